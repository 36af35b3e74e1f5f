// pixtools: the library under velunder, orvantel, skev and the CUPS
// filter rastertoskev, for programs that embed it.  Include this header,
// or the module headers it names, and link the pixtools target.
//
// Every reader, writer and job is a context that its caller owns and
// passes: two contexts share nothing, so any number of callers, on any
// threads, use the library at once, and a fresh context is a fresh
// start.  Nothing in the library writes to standard error: each context
// takes a Reporter (report.hpp) that gets the messages a run goes on
// after and, when asked for, the verbose text; failures come back as
// error values (ReadError, ConvError, JobError) whose *_message function
// gives the text the programs print.
//
// Decode a MAG or MAKI01 picture (mag.hpp) to palette indexes, the
// palette and what the file says of the picture:
//
//   pix::MagReader r;                       // ~7 KB
//   r.hooks.user = &mine;
//   r.hooks.palette = on_palette;           // RGB triples, once
//   r.hooks.indexes = on_index_row;         // each row's palette indexes
//   // (or r.hooks.row for RGB rows; rows come twice for a 2:1 picture)
//   const pix::Sniff s = pix::imgtype(f);   // kFmtMag, kFmtMakiA, kFmtMakiB
//   pix::mag_open(r, "pic.mag", f, s.consumed, s.format);
//   pix::ReadError e = pix::mag_readhead(r); // r.info: size, comment,
//   if (!e)                                  // header bytes, position
//       e = pix::mag_decode(r);
//   if (e) pix::read_report(rep, e);         // "``pic.mag'' decode error!"
//
// Read a PNG (pngread.hpp, libpng): rows as grey or R, G, B with any
// alpha flattened on black, or an indexed picture's palette indexes with
// its PLTE; velunder's mgMt lines go to a comment hook, as a PNM header's
// comment lines do:
//
//   pix::PngReader r;                       // ~9 KB
//   r.want_indexes = true;                  // else pixels, 1 or 3 samples
//   r.hooks = pix::ppmmeta_pnmhooks(meta);  // the mgMt lines
//   pix::png_open(r, "pic.png", f, s.consumed);   // after imgtype: kFmtPng
//   pix::ReadError e = pix::png_readhead(r);      // r.info, r.info.palette
//   for (int y = 0; !e && y < r.info.height; ++y)
//       e = pix::png_readrow(r, row);             // width x r.info.samples
//   if (e) pix::read_report(rep, e);        // "``pic.png'' png error: ...!"
//
// Write one (convert.hpp): a PNM or PNG picture of at most 256 colours
// (of any, reduced, with opt.colours or opt.bits), or an indexed PNG, to
// MAG, with the palette order, comment and position
// its metadata comment lines (ppmmeta.hpp) carry; plain, or with copy
// flags (opt.pack):
//
//   auto c = std::make_unique<pix::Conversion>();   // ~90 KB
//   c->opt.pack = true;                  // orvantel -z
//   c->opt.colours = 16;                 // orvantel -n 16: reduce a picture of more
//   c->opt.dither = true;                // -e; c->opt.bits = 4: PC-98 levels (-m 4)
//   c->opt.tmpdir = "/tmp";              // the index file, removed at once
//   c->opt.name = "pic.png";             // in the messages that name it
//   c->rep = rep;
//   if (const pix::ConvError e = pix::convert(*c, out, in))
//       pix::report(rep, pix::conv_message(e));
//
// The writing pieces stand alone too: colorscan.hpp (the palette and the
// index rows), magwrite.hpp (header, palette, flags, pixels), magpack.hpp
// (the copy flags).  A PPM with the metadata lines: ppmwrite.hpp
// (ppm_hooks gives the MAG reader's hooks that write one).  A whole RGB
// picture to a palette of at most 256 entries and an index a pixel, on a
// machine's levels and with error diffusion if asked: quantize.hpp.
//
//   pix::Quantizer q;                    // its work memory, kept for the next
//   pix::QuantSettings s;                // colours, bits, dither
//   pix::QuantPalette pal;
//   if (pix::quantize(q, s, rgb, w, h, indexes, pal) != pix::QuantErr::none) ...
//
// An indexed PNG with the palette in its order and the same lines in its
// mgMt chunk: pngwrite.hpp, through libpng (PNG::PNG comes with the
// pixtools target):
//
//   pix::PngWriter w;                    // w.out, w.name for its messages
//   w.info = &r.info;
//   r.hooks = pix::png_hooks(w);         // begin, palette, indexes
//   ... mag_readhead, mag_decode as above ...
//   pix::PngWriteError pe = e ? pix::pngw_error(w) : pix::pngw_finish(w);
//   if (pe) pix::report(rep, pix::pngw_message(pe));   // "png write error"
//
// Print a picture (job.hpp, prtjob.hpp): a PNM, PNG or MAG-family
// picture as a LIPS stream (raster forms, vector form, colour) or as the PBM preview
// of the same dots:
//
//   pix::Settings set;                   // settings.hpp: skev's options
//   set.pbmmode = false;                 // true: PBM pictures on set.outfile
//   pix::Channel chan;                   // prtchan.hpp
//   pix::prt_setstream(chan, out);       // or prt_opendevice(chan)
//   auto job = std::make_unique<pix::Job>(set, rep, chan);   // ~140 KB
//   pix::makejobname(*job, "pic.mag");
//   pix::prtbegin(*job);
//   pix::JobError e = pix::prtinput(*job, "pic.mag", in);   // reported
//   if (const pix::JobError end = pix::prtend(*job)) e = end;
//
// Rows the caller decodes itself go through prtrows (prtimage.hpp), as
// the CUPS filter's pages at a scale do.  set.printer (settings.hpp) holds
// what the printer does with the sheets (paper source, copies, sides,
// face-up output, pages per sheet, toner through PJL), all sent with the
// job start; set.fitwidth and set.fitheight make a picture too large for
// them print smaller (picfit.hpp), as the CUPS filter's pictures do.
//
// Many pictures into one folder on threads (batch.hpp), as velunder -D
// and orvantel -D run them: the caller's function converts one picture
// with contexts of its own; each output is renamed into place only when
// whole, and the messages come out in input order:
//
//   pix::Batch b;
//   b.folder = "png"; b.ext = ".png"; b.threads = 8;
//   b.work = {&mine, convert_one};       // (user, name, out, outname, rep)
//   b.rep = rep;
//   pix::BatchCount n;
//   if (const pix::BatchError e = pix::batch_run(b, names, n))
//       pix::report(rep, pix::batch_message(e));   // the folder's
//
// Print a document's pages at the printer's resolution (lipsctl.hpp,
// lipsblock.hpp, raster.hpp): one LIPS job of many pages, each sent as the
// blocks of its non-white parts in their shortest forms (lipscomp.hpp):
//
//   pix::docbegin(lips);                 // a LipsOut with its settings
//   pix::docarea(lips, width, height);   // the printable area, in dots
//   pix::BlockPage page;
//   pix::blockpage_begin(page, chan, pix::doclevel(level), dpi, width);
//   ... pix::ditherrow(grey, diffuse, y, err0, err1, bits) per row ...
//   ... pix::blockpage_row(page, bits) per row ...
//   pix::blockpage_end(page); pix::docpageend(lips);
//   pix::docend(lips);
#pragma once

#include "batch.hpp"
#include "convert.hpp"
#include "imgtype.hpp"
#include "job.hpp"
#include "lipsblock.hpp"
#include "lipscomp.hpp"
#include "mag.hpp"
#include "pngread.hpp"
#include "pnm.hpp"
#include "ppmmeta.hpp"
#include "pngwrite.hpp"
#include "ppmwrite.hpp"
#include "prtchan.hpp"
#include "quantize.hpp"
#include "prtimage.hpp"
#include "prtjob.hpp"
#include "readerr.hpp"
#include "report.hpp"
