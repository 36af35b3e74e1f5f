// magwrite: the MAG writer of orvantel.
//
// The plainest encoding the format allows: every flag nibble is 0, so
// flag A is all zero bits, flag B is empty and every pixel unit is stored
// in the pixel section.  The header describes the picture as it is, x2 =
// x1 + W - 1; stored rows run from x1 rounded down to 8 (16 colours) or
// 4 (256 colours) to whole flag bytes past the last column (magunits.hpp),
// and the padding pixels on both sides take palette index 0.  With -z,
// magpack chooses copy flags first and puts them into the layout; the
// same writers then write them.
//
//   "MAKI02  ", comment, 0x1A           text block
//   header (32 bytes)                   the layout's, from sethead
//   palette, 16 or 256 x G, R, B        entries past the colours in use 0
//   flag A, flagA_size bytes            zeros in the plain form
//   flag B (+ a pad byte when odd)      empty in the plain form
//   pixels, H rows of `stored` bytes (256 colours) or stored / 2 (16, two
//   pixels a byte), the units whose nibble is 0
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "colorscan.hpp"
#include "converr.hpp"
#include "mag.hpp"
#include "magfmt.hpp"
#include "magunits.hpp"

namespace pix {

// The comment written when the PPM header carried no "memo:" lines; by
// position a 4-character machine word and an 18-character user name,
// then the free text.
inline constexpr std::string_view kDefaultComment =
    "orv2 oru                Converted by orvantel $Revision: 1.3 $";
static_assert(kDefaultComment.size() == 62);

// The file being written, settled by sethead (and magpack, for -z) and
// handed to every writer.
struct MagLayout {
    MagHeader head;               // as written
    std::int32_t flagA_size = 0;  // flagB_off - flagA_off
    MagRowKind kind = MagRowKind::aligned8;  // the rule of the stored rows
    MagRowGeom rows;                         // the stored rows
    std::int16_t width = 0;       // W, index bytes a row of the index file
    std::int16_t height = 0;      // H
    std::int16_t colors = 16;     // 16 or 256
    // The flag sections chosen by magpack, kept by it; empty in the plain
    // form.  Flag A is padded with zeros up to flagA_size.
    std::span<const std::uint8_t> flagA;
    std::span<const std::uint8_t> flagB;
};

// The writer of one file: its comment, as the "memo:" lines give it,
// and a row of the pixel section.
struct MagWriter {
    char comment[kMagCommentMax] = {};
    std::size_t commentlen = 0;
    std::uint8_t row[kMagMaxStored] = {};  // one row of indexes, packed in place
};

// Appends "memo:" text to the comment; what does not fit is dropped.
void magcomment_append(MagWriter& w, std::string_view text);
std::string_view magcomment(const MagWriter& w);

// The layout of the plain form of a width x height picture at x1, y1:
// 256 colours when color256 is set or more than 16 colours of pal are in
// use.  Settles the comment too.
MagLayout sethead(MagWriter& w, const Palette& pal, int width, int height, bool color256,
                  std::int16_t x1 = 0, std::int16_t y1 = 0);

// The section offsets after flag A, which starts at lay.head.flagA_off:
// flag B directly after flag A, the pixels after flag B and the pad byte
// that follows an odd flag B.
void setsections(MagLayout& lay, std::int32_t flagA_size, std::int32_t flagB_size,
                 std::int32_t pixel_size);

// The record of lay for mag_showhead: the name "*outfile*", W, H and
// the colours, offset 0 and no comment (its text is the writer's).
void setinfo(const MagLayout& lay, MagInfo& m);

// Magic, the writer's comment, 0x1A and header; error write on a short
// write.
[[nodiscard]] ConvError writehead(std::FILE* out, const MagLayout& lay, const MagWriter& w);
// The palette section, the colours of pal; error palette_write.
[[nodiscard]] ConvError writepal(std::FILE* out, const MagLayout& lay, const Palette& pal);
// Flag A, flag B and its pad byte; error flag_write.
[[nodiscard]] ConvError writeflag(std::FILE* out, const MagLayout& lay);
// The pixel section from the index file tmp, read from its start, and a
// flush of out; error pixel_write when a row is short or cannot be
// written.
[[nodiscard]] ConvError writepixel(std::FILE* out, std::FILE* tmp, const MagLayout& lay,
                                   MagWriter& w);

// One row of W index bytes from tmp into a stored row of lay
// (lay.rows.stored bytes), the padding index 0.  False when it is short.
[[nodiscard]] bool readindexrow(std::FILE* tmp, const MagLayout& lay,
                                std::span<std::uint8_t> row);

}  // namespace pix
