// convert: orvantel's conversion of one picture, PNM or PNG in, MAG out.
// Two passes, since the colour count decides the whole layout: the colour
// scan builds the palette and writes one index byte per pixel to the
// temporary index file; the writers then put out header, palette and
// flags, and the pixel section from that file.  An indexed PNG brings its
// palette and indexes, which go to the file as they are.
//
// All a conversion changes lives in the Conversion its caller owns, so
// conversions on threads side by side need one each and nothing else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "colorscan.hpp"
#include "converr.hpp"
#include "magpack.hpp"
#include "magwrite.hpp"
#include "pngread.hpp"
#include "pnm.hpp"
#include "ppmmeta.hpp"
#include "quantize.hpp"
#include "report.hpp"
#include "tmpindex.hpp"

namespace pix {

// orvantel's settings, as its options give them.
struct ConvertOptions {
    bool verbose = false;    // progress, colours and header dump as trace text
    bool color256 = false;   // 256 colours even when 16 would do
    bool sections = false;   // header dump adds the section lines
    bool pack = false;       // copy flags instead of storing every unit
    int colours = 0;         // reduce to at most this many colours (2 to 256); 0: refuse over 256
    int bits = kLevelsAny;   // palette entries on a machine's levels (3, 4, 5 bits); implies 256 colours at most
    bool dither = false;     // error diffusion when colours are reduced
    const char* tmpdir = "/tmp";  // directory of the index file
    const char* name = "<stdin>"; // the input's name, in the messages that name it
};

// What the metadata lines said beyond palette and comment, as they came
// while the PNM header (or a PNG's mgMt chunk) was read: the picture's place on the screen (0, 0
// unless a "position:" line comes) and the header bytes.
struct MetaSeen {
    bool have_position = false;
    std::int16_t x1 = 0, y1 = 0, y2 = 0;  // y1..y2: the source's rows
    bool have_head = false;
    MetaHead head;
};

// The whole picture, for a colour reduction: its pixels as R, G, B and
// the palette indexes the reduction gave them, and the row a scan of it
// reads next.
struct HeldPicture {
    std::unique_ptr<std::uint8_t[]> rgb;    // width x height x 3
    std::unique_ptr<std::uint8_t[]> index;  // width x height
    std::int32_t width = 0, height = 0;
    std::int32_t next = 0;
};

// One conversion: its settings, the Reporter it speaks through (the
// messages the run goes on after, and with verbose the progress and dump
// text) and the state of its passes.  Some 90 KiB: its owner may put it
// on the heap.
struct Conversion {
    ConvertOptions opt;
    Reporter rep;
    std::int16_t format = kFmtNone;  // the input's, as imgtype found it
    PnmReader pnm;
    std::unique_ptr<PngReader> png;  // made for PNG input
    MetaReader metalines;  // the PNM header's comment lines, a PNG's mgMt lines
    ColorScan scan;
    MagWriter writer;
    MetaSeen meta;
    std::unique_ptr<MagPacker> packer;  // made for -z
    HeldPicture held;                   // made for a reduction
    Quantizer quant;
    char tmpbuf[kTmpBuffer];            // the index file's stream buffer
};

// Converts the picture of in into a MAG file on out, with the metadata
// comment lines of its header (a PNG's mgMt chunk): "color:" lines seed
// the palette (not an indexed PNG's, whose PLTE is the palette),
// "position:" sets x1 and y1, "memo:" lines make the comment.  Every
// conversion starts afresh.  Error input when the PNM header ends early
// or the PNG is refused before its image data.
//
// With colours or bits set, a picture of more colours than asked (any
// picture, with bits; an indexed PNG, when its PLTE has more entries) is
// held whole in memory, width x height x 4 bytes, and reduced by
// quantize; one of no more colours converts as without them.
[[nodiscard]] ConvError convert(Conversion& c, std::FILE* out, std::FILE* in);

}  // namespace pix
