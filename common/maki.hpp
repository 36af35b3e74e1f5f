// maki: the MAKI01 picture format ("MAKI01A " / "MAKI01B "), the screen
// format that MAG replaced.  The MAG reader dispatches here after the
// magic; this module knows the layout and turns the flag and pixel
// sections into rows of colour indexes.
//
// File layout (numbers big-endian)
//
//      0     8     magic "MAKI01A " or "MAKI01B "
//      8    24     text: a 4-byte machine code and the user name, ended
//                  by 0x1A (the text shown and kept is what precedes it)
//     32     2     flagB_size     bytes of flag B
//     34     2     pixelA_size    bytes of pixel data A
//     36     2     pixelB_size    bytes of pixel data B
//     38     2     ext            bit 0: 2:1 dot aspect (rows twice),
//                                 bit 1: 8 fixed colours (not read)
//     40     2     x1, 42 y1      first column and row
//     44     2     x2, 46 y2      one past the last column and row
//     48    48     palette: 16 entries of G, R, B
//     96  1000     flag A
//   1096     flagB_size bytes of flag B, then pixel data A and pixel
//                  data B, read as one run
//
// W = x2 - x1, H = y2 - y1.  The picture is decoded at a stored size of
// W rounded up to 64 and H rounded up to 4, then cut to W x H.  A stored
// row has one byte per two pixels (high nibble left).
//
// Decoding: the stored rows form a bitmap of one bit per pixel byte, cut
// into blocks of 4 bytes across and 4 rows down.  Flag A has one bit per
// block (MSB first, the blocks of rows 0..3 left to right, then rows
// 4..7, ...): clear, the block's bits are all 0; set, the next 2 bytes
// of flag B give its rows, one nibble a row (high nibble of the first
// byte for the top row), the high bit of a nibble the leftmost byte.  A
// set bit takes the next byte of the pixel data, a clear bit gives 0.
// Then each byte is xored with the byte d rows above it: d = 2 for
// "MAKI01A ", 4 for "MAKI01B ".
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "imgtype.hpp"
#include "report.hpp"

namespace pix {

inline constexpr int kMakiMagicLen = kMagicLen;  // kMakiMagicA, kMakiMagicB (imgtype.hpp)
inline constexpr int kMakiTextLen = 24;
inline constexpr int kMakiHeadLen = 40;    // from the text to the palette
inline constexpr int kMakiColors = 16;
inline constexpr int kMakiFlagAOff = 96;
inline constexpr int kMakiFlagALen = 1000;  // 8000 blocks: a 640 x 400 screen
inline constexpr int kMakiFlagBOff = kMakiFlagAOff + kMakiFlagALen;
inline constexpr int kMakiMaxWidth = 640;
inline constexpr int kMakiMaxHeight = 400;

// Bits of ext.
inline constexpr std::uint16_t kMakiAspect2 = 0x0001;
inline constexpr std::uint16_t kMakiFixed8 = 0x0002;

struct MakiHeader {
    bool kindB = false;  // "MAKI01B ": the xor reaches 4 rows up, else 2
    std::uint8_t text[kMakiTextLen] = {};
    std::uint16_t flagB_size = 0;
    std::uint16_t pixelA_size = 0;
    std::uint16_t pixelB_size = 0;
    std::uint16_t ext = 0;
    std::uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // x2, y2 one past the end
};

// Reads the 40 header bytes after the magic.  false when the file ends.
[[nodiscard]] bool maki_readhead(std::FILE* in, MakiHeader& h);

// The text before its 0x1A (all 24 bytes when there is none).
int maki_textlen(const MakiHeader& h);

// Picture size from the edges, in 32 bits so no edges wrap.
std::int32_t maki_width(const MakiHeader& h);
std::int32_t maki_height(const MakiHeader& h);

// Stored size: the width rounded up to 64, the height to 4.
std::int32_t maki_storedwidth(const MakiHeader& h);
std::int32_t maki_storedheight(const MakiHeader& h);

inline constexpr int kMakiBlockRows = 4;       // a block is 4 rows down
inline constexpr int kMakiBlockBytes = 4;      // and 4 pixel bytes across
inline constexpr int kMakiMaxRowBytes = kMakiMaxWidth / 2;
inline constexpr int kMakiMaxBlocks = kMakiMaxRowBytes / kMakiBlockBytes;
inline constexpr int kMakiRingRows = 4;        // the xor reaches 4 rows up at most

// The row decoder of one picture, from maki_start to its last row.
struct MakiRows {
    std::span<const std::uint8_t> flagA, flagB;
    std::int32_t ai = 0;   // next flag A bit
    std::int32_t bi = 0;   // next flag B byte
    int rowbytes = 0;      // pixel bytes of a stored row
    int reach = 2;         // rows up that the xor reaches
    std::int32_t row = 0;  // next stored row
    std::int32_t pixused = 0;  // pixel bytes taken from the file
    std::uint8_t bits[kMakiBlockRows][kMakiMaxBlocks] = {};  // nibbles of the band
    std::uint8_t ring[kMakiRingRows][kMakiMaxRowBytes] = {};
};

// Starts the rows of a picture whose flag sections the caller holds
// (flag A its 1000 bytes, flag B as many as the file gave; a cursor
// past either reads 0 bits).  They must stay valid until the last row.
void maki_start(MakiRows& rows, const MakiHeader& h, std::span<const std::uint8_t> flagA,
                std::span<const std::uint8_t> flagB);

// The next stored row, maki_storedwidth indexes, into idx; the pixel
// bytes are read from in.  false when the file ends inside the row.
[[nodiscard]] bool maki_row(MakiRows& rows, std::FILE* in, std::span<std::uint8_t> idx);

// The dump lines after the first, in the MAG dump's style, as trace text;
// with sections, also where the sections lie.
void maki_showhead(const MakiHeader& h, bool sections, const Reporter& rep);

}  // namespace pix
