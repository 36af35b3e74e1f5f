// magfmt: the MAG picture format ("MAKI02  "), for its reader and its
// writers alike.
//
// File layout
//
//   0               8      magic "MAKI02  "
//   8               any    text block: any bytes but 0x1A (by convention a
//                          4-byte machine code, an 18-byte user name, then
//                          a free comment)
//   after the text  1      0x1A, end of the text block
//   hdroff          32     MagHeader, numbers little-endian
//   hdroff + 32     3 x c  palette, c = 16 or 256 entries of G, R, B
//   hdroff + flagA_off     flag A: one bit per flag byte, MSB first
//   hdroff + flagB_off     flag B: flagB_size bytes (+1 pad byte if odd)
//   hdroff + pixel_off     pixel section: pixel_size bytes of 2-byte units
//
// Header (offsets from its first byte; all offsets and sizes signed)
//
//    0  u8   headbyte    written 0          12  i32 flagA_off
//    1  u8   machine     shown only         16  i32 flagB_off
//    2  u8   machflag    shown only         20  i32 flagB_size
//    3  u8   scrmode     bits below         24  i32 pixel_off
//    4  i16  x1, 6 y1, 8 x2, 10 y2          28  i32 pixel_size
//        edges, inclusive: W = x2 - x1 + 1, H = y2 - y1 + 1 (16-bit)
//
// Pixels come in 16-bit units of four 4-bit or two 8-bit pixels, one
// flag nibble each; magunits.hpp gives the row layout (stored columns,
// units and flag bytes a row) and the flag-row replay.  Decoding: after
// the replay of a row, each nibble n decodes one unit u: n = 0 takes the
// next unit of the pixel section, n = 1..15 copies unit u - dx of row
// r - dy with (dx, dy) = mag_postab[n].
//
// The MSX YJK pictures stored under the MAG magic (machine 0x03, machflag
// & 0xF8 of 0x20, 0x40 or 0x60) hold no palette indexes.
#pragma once

#include <cstdint>
#include <span>

#include "imgtype.hpp"

namespace pix {

inline constexpr int kMagMagicLen = kMagicLen;
inline constexpr int kMagHeadLen = 32;
inline constexpr std::uint8_t kMagTextEnd = 0x1A;

// Comment bytes a MAG text block keeps when read and holds when written.
inline constexpr int kMagCommentMax = 1023;

// Screen-mode bits of scrmode.
inline constexpr std::uint8_t kMode256 = 0x80;      // "256col": 256 colours
inline constexpr std::uint8_t kModeDigital = 0x04;  // "digital": shown only
inline constexpr std::uint8_t kMode8 = 0x02;        // "8col": shown only
inline constexpr std::uint8_t kModeAspect2 = 0x01;  // "aspect2": rows twice

struct MagHeader {
    std::uint8_t headbyte = 0;
    std::uint8_t machine = 0;
    std::uint8_t machflag = 0;
    std::uint8_t scrmode = 0;
    std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::int32_t flagA_off = 0;
    std::int32_t flagB_off = 0;
    std::int32_t flagB_size = 0;
    std::int32_t pixel_off = 0;
    std::int32_t pixel_size = 0;
};

// The 32 header bytes into their fields, and back: one table of fields
// serves both ways.
void mag_gethead(std::span<const std::uint8_t, kMagHeadLen> bytes, MagHeader& h);
void mag_puthead(const MagHeader& h, std::span<std::uint8_t, kMagHeadLen> bytes);

// Copy positions: nibble n copies the unit dx units left and dy rows up.
// Entry 0 is never a copy.  The farthest reach is 16 rows and 4 units.
struct MagPos {
    std::int8_t dx, dy;
};
inline constexpr MagPos mag_postab[16] = {
    {0, 0}, {1, 0}, {2, 0}, {4, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
    {2, 2}, {0, 4}, {1, 4}, {2, 4}, {0, 8}, {1, 8}, {2, 8}, {0, 16},
};

// Whether a header is an MSX YJK picture's.
inline constexpr std::uint8_t kMachineMsx = 0x03;
bool mag_isyjk(const MagHeader& h);

}  // namespace pix
