// mag: the MAG picture format ("MAKI02  ") and its streaming reader.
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
// r - dy with (dx, dy) = mag_postab[n].  The reader takes the row rule
// (plain, aligned8, aligned4) from the pixel size of a file without flag
// B (mag_rowkind_stored), else from the size of flag A (mag_rowkind_for):
// of the U x P pixels of a decoded row, the W from column skip on are the
// picture.
//
// The reader also takes MAKI01 pictures (maki.hpp) behind the same
// interface, and refuses the MSX YJK pictures stored under the MAG magic
// (machine 0x03, machflag & 0xF8 of 0x20, 0x40 or 0x60): their pixels
// are no palette indexes.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "magunits.hpp"
#include "maki.hpp"
#include "pnm.hpp"

namespace pix {

inline constexpr char kMagMagic[] = "MAKI02  ";  // 8 bytes, no NUL
inline constexpr int kMagMagicLen = 8;
inline constexpr int kMagHeadLen = 32;
inline constexpr std::uint8_t kMagTextEnd = 0x1A;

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

// Copy positions: nibble n copies the unit dx units left and dy rows up.
// Entry 0 is never a copy.  The farthest reach is 16 rows and 4 units.
struct MagPos {
    std::int8_t dx, dy;
};
inline constexpr MagPos mag_postab[16] = {
    {0, 0}, {1, 0}, {2, 0}, {4, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
    {2, 2}, {0, 4}, {1, 4}, {2, 4}, {0, 8}, {1, 8}, {2, 8}, {0, 16},
};

// Any name a file can be opened by, and its NUL.
inline constexpr int kMagNameLen = PATH_MAX;
inline constexpr int kMagCommentLen = 1024;  // 1023 bytes and a NUL

// Whether a header is an MSX YJK picture's: machine kMachineMsx and
// machflag & 0xF8 of 0x20, 0x40 or 0x60.
inline constexpr std::uint8_t kMachineMsx = 0x03;
bool mag_isyjk(const MagHeader& h);

// The record of the current picture.  For a MAKI01 picture head holds
// what a MAG header would say of it: the edges x1..x2, y1..y2 (inclusive)
// and kModeAspect2 for its 2:1 aspect; the rest is 0.
struct MagInfo {
    MagHeader head;
    std::int16_t format = kFmtMag;          // kFmtMag, kFmtMakiA or kFmtMakiB
    MagRowKind layout = MagRowKind::plain;  // the row rule of a MAG file
    MakiHeader maki;                        // MAKI01 only
    std::int32_t flagA_size = 0;  // flagB_off - flagA_off (MAKI01: 1000)
    std::int16_t width = 0;       // x2 - x1 + 1
    std::int16_t height = 0;      // y2 - y1 + 1, stored (not doubled)
    std::int16_t colors = 0;      // 256 with kMode256, else 16
    std::int32_t hdroff = 0;      // bytes before the header
    char name[kMagNameLen] = {};
    char comment[kMagCommentLen] = {};
    std::int16_t commentlen = 0;  // bytes stored in comment (may hold NULs)
};

// Hooks; each answers 0 to go on.
//   1, image begin: width, height to produce (doubled for aspect2, in 32
//      bits so it never wraps), display name, comment.
//   2, row out: width RGB triples, valid during the call only.
//   3, palette: colors RGB triples, once before the first row.
using MagBeginHook = int (*)(std::int16_t width, std::int32_t height,
                             std::string_view name, std::string_view comment);
using MagRowHook = int (*)(std::span<const std::uint8_t> rgb,
                           std::int16_t count);

inline constexpr int kMagHookBegin = 1;
inline constexpr int kMagHookRow = 2;
inline constexpr int kMagHookPalette = 3;

inline constexpr int kMagFlagSections = 1;  // dump adds section lines
inline constexpr int kMagFlagVerbose = 2;   // dump in readhead, row counter

// Binds a stream positioned after `consumed` bytes (0, or 8 when the
// caller has read the magic; then format says which magic it was: kFmtMag,
// kFmtMakiA or kFmtMakiB).  Answers the stream.
std::FILE* mag_open(const char* name, std::FILE* stream,
                    std::int16_t consumed, std::int16_t format = kFmtMag);
int mag_setflag(int which, int value);             // 0, or 1 for unknown
int mag_sethook(int which, MagBeginHook hook);     // slot 1 only
int mag_sethook(int which, MagRowHook hook);       // slots 2 and 3
int mag_readhead();  // 0; -1 after a message; else the begin hook's answer
int mag_decode();    // 0 ran; -1 "more core!"; 1 palette hook refused
MagInfo* mag_info();
void mag_showhead();

// Whether the last mag_decode delivered the whole picture: false after a
// decode error, a refused row, or a silent failure of the reader (in those
// it has reported "``%s'' decode error!").  A pixel-length difference
// alone keeps it true.
bool mag_complete();

// Back to program start: switches off, default hooks, zeroed record.
void mag_reset();

}  // namespace pix
