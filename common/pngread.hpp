// pngread: the PNG reader, on libpng.
//
// Reads forward only, from where imgtype stopped (after the signature):
// png_readhead reads the chunks before the image data, png_readrow each
// row.  Of the ancillary chunks only tRNS and velunder's mgMt are read;
// the others (text, gamma, colour profiles ...) are passed over, and so
// is everything after the last row's image data.
//
// Rows come as the callers need them, one byte a sample:
//   - pixels: grey (colour types 0 and 4: one sample) or R, G, B (types
//     2, 3 and 6: three samples).  A 16-bit sample gives its high byte,
//     as the PNM reader does for maxval 65535; depths below 8 are scaled
//     to 0..255 as the PNG standard does (a 4-bit 15 is 255).  An alpha
//     channel, or a tRNS chunk, is flattened on black: each sample times
//     alpha / 255, rounded.  Gamma and colour chunks are not applied.
//   - indexes (want_indexes, colour type 3): one palette index a pixel as
//     stored, the PLTE in info.palette; tRNS is not applied.
// A picture that is not interlaced is read one row at a time; an
// interlaced one (Adam7) is read whole at the first row, since every
// pass adds pixels to every part of it: it takes height x the row's bytes
// (4 a pixel with alpha, 3 RGB, 1 grey or index) until the reader goes.
//
// libpng reports its errors through a long jump: every libpng call is in
// a small function of pngread.cpp whose frame holds nothing that needs a
// destructor.  Its message is kept in the reader and comes back in a
// ReadErr::png error; a stream that ends early is "the file ends early".
// Nothing goes to standard error: libpng's warnings are dropped.
//
//   pix::PngReader r;
//   r.want_indexes = true;                 // orvantel: an indexed PNG's indexes
//   r.hooks = pix::ppmmeta_pnmhooks(meta); // the mgMt lines
//   pix::png_open(r, "pic.png", f, sniff.consumed);
//   if (auto e = pix::png_readhead(r)) { ... pix::read_message(e) ... }
//   for (each of r.info.height rows) pix::png_readrow(r, row);
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "limits.hpp"
#include "pnm.hpp"
#include "readerr.hpp"
#include "report.hpp"

// libpng's own types, kept out of this header.
struct png_struct_def;
struct png_info_def;

namespace pix {

inline constexpr int kPngMessageLen = 192;       // libpng's reason, cut to fit
inline constexpr int kPngRawRow = kMaxWidth * 4;  // one row with alpha, 8 bits

struct PngInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t depth = 0;      // bits a sample (an index): 1, 2, 4, 8 or 16
    std::uint8_t colortype = 0;  // 0 grey, 2 RGB, 3 indexed, 4 grey, alpha, 6 RGB, alpha
    bool interlaced = false;     // Adam7
    bool trns = false;           // a tRNS chunk came
    bool indexes = false;        // the rows are palette indexes
    std::uint8_t samples = 0;    // bytes a pixel of a row: 1 or 3
    std::int16_t colors = 0;     // PLTE entries, 0 to 256
    std::uint8_t palette[3 * 256] = {};  // R, G, B of each entry
    std::int16_t alphas = 0;     // tRNS entries of an indexed picture
    std::uint8_t alpha[256] = {};  // their alphas, entries past them opaque
};

struct PngReader {
    PngReader() = default;
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    PnmHooks hooks;             // the mgMt lines, newline included
    bool want_indexes = false;  // an indexed picture's rows as its indexes
    PngInfo info;               // from png_readhead

    // The reader's own.
    std::FILE* in = nullptr;
    std::string name;
    std::int16_t consumed = 0;
    png_struct_def* png = nullptr;
    png_info_def* pinfo = nullptr;
    bool started = false;       // transforms set: rows may be read
    ReadErr failed = ReadErr::none;  // answered again: libpng is not called again
    std::int32_t next = 0;      // the row png_readrow gives next
    int channels = 0;           // samples a pixel as libpng gives it, 1 to 4
    std::size_t rowbytes = 0;   // bytes a row as libpng gives it
    char message[kPngMessageLen] = {};
    std::uint8_t raw[kPngRawRow] = {};      // a row before its alpha is applied
    std::unique_ptr<std::uint8_t[]> image;  // an interlaced picture, whole
};

// Starts a fresh reader on in, after `consumed` bytes of the signature;
// name is the display name of its messages.  hooks and want_indexes
// stay.
void png_open(PngReader& r, std::string_view name, std::FILE* in, std::int16_t consumed);

// The chunks up to the image data: r.info, the mgMt lines to
// hooks.comment.  Errors: png (libpng's reason), more_core.  A picture
// wider than kMaxWidth or higher than kMaxHeight is read no further (its
// size is in r.info; png_readrow refuses it).
[[nodiscard]] ReadError png_readhead(PngReader& r);

// The next row into row, which holds width x info.samples bytes at
// least.  Errors: png, too_large (no rows for the size), more_core (an
// interlaced picture that does not fit in memory); after one, every later
// call answers it again.
[[nodiscard]] ReadError png_readrow(PngReader& r, std::span<std::uint8_t> row);

// The colour each index of an indexed picture gives as pixels: its PLTE
// entry with its tRNS alpha flattened on black, black past the PLTE.  A
// caller that maps the indexes itself gets the pixel rows' colours.
void png_colours(const PngInfo& info, std::uint8_t (&rgb)[256][3]);

// "PNG %dx%d <kind> <depth>[ tRNS][ interlaced]\n" as trace text; the
// kind is grey, rgb, indexed, grey+alpha or rgb+alpha.
void png_showhead(const PngInfo& info, const Reporter& rep);

}  // namespace pix
