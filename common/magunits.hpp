// magunits: how MAG pixel rows are laid out, for the reader and the
// writers alike.
//
// Units and flag bytes
//
//   P, pixels per unit     4 (16 colours, 4-bit pixels, highest nibble
//                          leftmost) or 2 (256 colours, first byte left)
//   unit                   16 bits, stored high byte first in the pixel
//                          section, so a row's section bytes are its
//                          pixels packed two to a byte (16 colours) or
//                          one to a byte (256 colours)
//   flag byte              governs two neighbouring units, the high nibble
//                          the even one: it spans 2P pixels, 8 or 4
//
// Stored columns.  A header gives the picture's edges x1..x2 (inclusive,
// W = x2 - x1 + 1 in 16 bits).  A decoded row holds `stored` pixels from
// column sx1 on, of which the W picture columns start at `skip`; the rest
// is padding that no one shows.  Writers choose one of three rules:
//
//   kind      sx1                        stored
//   plain     x1                         W rounded up to 2P
//   aligned8  x1 rounded down to 8       skip + W rounded up to 8
//   aligned4  x1 rounded down to 4       skip + W rounded up to 4
//
// with skip = x1 - sx1, K = stored / 2P flag bytes and U = 2K units a
// row.  aligned4 is a 256-colour rule: in 16 colours a flag byte spans 8
// pixels, so the alignment is 8 there.  Rounding down goes towards minus
// infinity, so a negative x1 gets padding on its left as well.  When x1
// is a multiple of the alignment the picture starts each decoded row
// under every rule; only aligned8 in 256 colours may still add a flag
// byte on the right.
//
// Flag A holds one bit per flag byte of the picture (K x H bits, MSB
// first, no alignment at row ends); writers round its size up to whole
// bytes at least.  Which rule a file used shows in that size when the
// rules give different K.
//
// Flag-row replay.  A flag row of K bytes starts all zero; for each row
// and each flag byte j, a set flag A bit means "xor the next flag B byte
// into flag-row byte j", a clear one keeps byte j as in the row above.
// Nibble 0 of the resulting row stores its unit in the pixel section,
// nibble n copies as mag_postab[n] says (mag.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "limits.hpp"
#include "numparse.hpp"

namespace pix {

enum class MagRowKind { plain, aligned8, aligned4 };

// Pixels a decoded row may hold: a kMaxWidth picture with 7 columns of
// padding on the left, rounded up to 8.  Units and flag bytes of a row
// are at most half and a quarter of it.
inline constexpr int kMagMaxStored = kMaxWidth + 8;
inline constexpr int kMagMaxUnits = kMagMaxStored / 2;
inline constexpr int kMagMaxFlagRow = kMagMaxStored / 4;

// The stored row of one picture.  All zero but sx1 when W < 1.
struct MagRowGeom {
    std::int32_t sx1 = 0;        // first stored column
    std::int32_t stored = 0;     // pixels of a decoded row, U x P
    std::int32_t units = 0;      // U = 2K
    std::int32_t flagbytes = 0;  // K
    std::int32_t skip = 0;       // x1 - sx1: the picture's first column
};

MagRowGeom mag_rowgeom(std::int16_t x1, std::int16_t x2, int colors, MagRowKind kind);

// Bytes that K x rows flag A bits take (0 for rows < 1).
std::int32_t mag_flagA_bytes(const MagRowGeom& geom, std::int32_t rows);

// The flag A size orvantel writes for rows of geom: each row's U units
// rounded up to whole bytes of 8, times rows, halved (a flag bit covers
// two units) rounding up, then made even.  Never less than
// mag_flagA_bytes, and kept because it is the size orvantel's files
// have always had; the even count keeps the sections after it on even
// offsets.  0 for rows < 1.
std::int32_t mag_flagA_written(const MagRowGeom& geom, std::int32_t rows);

// The rule a file was written by, told by its flag A size: a rule fits
// when its K x rows bits take flagA_size bytes, or that rounded up to an
// even count.  The aligned rules are tried first (aligned4 before
// aligned8 in 256 colours, the alignment most loaders use), plain last;
// when none fits, the aligned rule is the era's and is answered.
MagRowKind mag_rowkind_for(std::int16_t x1, std::int16_t x2, int colors, std::int32_t rows,
                           std::int32_t flagA_size);

// The rule of a file whose flag B is empty, so that every flag nibble is
// 0 and every unit is stored: the rule whose rows take pixel_size bytes,
// 2 x U x rows, when the rules that do all store the same columns (the
// aligned name first).  It names the rule where flag A's size cannot,
// as for the plain form orvantel wrote before its rows were aligned.
// false when no rule does, or rules of other columns do too.
bool mag_rowkind_stored(std::int16_t x1, std::int16_t x2, int colors, std::int32_t rows,
                        std::int32_t pixel_size, MagRowKind& kind);

// "plain", "aligned8" or "aligned4".
const char* mag_rowkind_name(MagRowKind kind);

inline int mag_unit_pixels(int colors) { return colors == 256 ? 2 : 4; }

// One unit from its P pixels (4-bit ones masked), and back.
inline std::uint16_t mag_unit(const std::uint8_t* px, int colors)
{
    if (colors == 256)
        return static_cast<std::uint16_t>(px[0] << 8 | px[1]);
    return static_cast<std::uint16_t>((px[0] & 0x0F) << 12 | (px[1] & 0x0F) << 8 |
                                      (px[2] & 0x0F) << 4 | (px[3] & 0x0F));
}

inline void mag_unit_split(std::uint16_t v, int colors, std::uint8_t* px)
{
    if (colors == 256) {
        px[0] = static_cast<std::uint8_t>(v >> 8);
        px[1] = static_cast<std::uint8_t>(v & 0xFF);
    } else {
        px[0] = static_cast<std::uint8_t>(v >> 12);
        px[1] = static_cast<std::uint8_t>((v >> 8) & 0x0F);
        px[2] = static_cast<std::uint8_t>((v >> 4) & 0x0F);
        px[3] = static_cast<std::uint8_t>(v & 0x0F);
    }
}

// The units.size() units of a stored row from its pixels (units x P of
// them).
void mag_pack_units(std::span<const std::uint8_t> px, int colors,
                    std::span<std::uint16_t> units);

// Packs len 4-bit indexes two to a byte, first pixel in the high nibble,
// over the start of buf (an odd last pixel gets a low nibble of 0): the
// pixel-section bytes of a 16-colour row.  Answers the packed length.
std::size_t packrow(std::span<std::uint8_t> buf, std::size_t len);

// The flag sections as a decoder reads them: cursors that run past their
// section read 0 (no change), so a file with short sections, or none,
// stores every unit.
struct MagFlagCursor {
    std::span<const std::uint8_t> a;
    std::span<const std::uint8_t> b;
    std::size_t ai = 0, bi = 0;
    std::uint8_t mask = 0x80;

    // The next flag byte's change: a flag B byte, or 0 for a clear bit.
    std::uint8_t next_change()
    {
        const bool set = ai < a.size() && (a[ai] & mask) != 0;
        mask = static_cast<std::uint8_t>(mask >> 1);
        if (mask == 0) {
            mask = 0x80;
            ++ai;
        }
        if (!set)
            return 0;
        const std::uint8_t c = bi < b.size() ? b[bi] : 0;
        ++bi;
        return c;
    }

    // The flag row of the next picture row from that of the row above.
    void replay(std::span<std::uint8_t> flagrow)
    {
        for (std::uint8_t& f : flagrow)
            f ^= next_change();
    }
};

// Little-endian numbers of the header.
inline std::int16_t mag_get16le(const std::uint8_t* p)
{
    return wrap16(p[0] | p[1] << 8);
}

inline std::int32_t mag_get32le(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

inline void mag_put16le(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFFu);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void mag_put32le(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace pix
