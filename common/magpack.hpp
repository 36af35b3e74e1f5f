// magpack: the copy-flag encoder of orvantel -z.
//
// Each pixel unit is either copied from one of the 15 earlier positions
// of mag_postab that holds an equal unit, or stored in the pixel section.
// The flag row carries over from row to row, so what a unit costs is:
//
//   nibble as in the row above, copy still equal   nothing
//   flag byte changed                              one flag B byte (both
//                                                  nibbles share it)
//   unit stored (nibble 0)                         two pixel bytes
//
// plus one flag A bit per flag byte, always.  Per unit the encoder keeps
// the nibble above when its copy is still equal, else takes the equal
// position that stays equal for the most rows below (it looks ahead a
// few rows), else stores the unit; when a flag byte changes anyway, a
// kept nibble may move to a copy that lasts longer.  A copy never
// reaches above row 0 or left of unit 0.
//
// The file is never larger than the plain form: flag A is no longer,
// and every flag B byte starts or ends a run of one copy nibble, each
// run saving two pixel bytes at least, so flag B costs no more than the
// copies save; it costs as much only when it is even (every run one row,
// started and ended alone), so an odd one also pays for its pad byte.
//
// Rows are those of the layout sethead gives, aligned, with index 0 in
// the pad pixels, as in the plain form, so both forms decode to the same
// picture.  Memory: a ring of index rows, fixed, and the two flag
// sections, which grow with the height (at most 2 MiB of flag A and
// 16 MiB of flag B).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "converr.hpp"
#include "magunits.hpp"
#include "magwrite.hpp"

namespace pix {

// A choice is judged on how many rows below it would still copy an equal
// unit, since there the nibble carries over for nothing.
inline constexpr int kPackLookahead = 8;
// The rows a choice reads: 16 above (the farthest copy), its own,
// kPackLookahead below.
inline constexpr int kPackRingRows = 32;

// The rows that the choices of one row read: row r and those below it,
// and for each the row that every nibble copies from.
struct PackWindow {
    const std::uint16_t* row[kPackLookahead + 1] = {};
    const std::uint16_t* from[kPackLookahead + 1][16] = {};
    int below = 0;             // rows below r in the picture, up to kPackLookahead
    std::uint16_t inside = 0;  // bit n: nibble n's row lies in the picture
};

// The encoder of one picture.  It keeps the flag sections it chose, which
// the layout it fills points into, so it outlives the writes of that
// layout.  About 70 KiB besides the flag sections: its owner may put it
// on the heap.
struct MagPacker {
    MagLayout lay;  // of the picture being packed, its flags not yet chosen
    std::uint16_t ring[kPackRingRows][kMagMaxUnits] = {};  // units of row r in slot r & 31
    std::uint8_t idx[kMagMaxStored] = {};                  // one stored row of indexes
    std::uint8_t flagrow[kMagMaxFlagRow] = {};
    PackWindow win;  // of the row being chosen
    std::unique_ptr<std::uint8_t[]> flagA;
    std::unique_ptr<std::uint8_t[]> flagB;
};

// Chooses every unit's nibble for the picture of lay (from sethead) from
// the index file tmp, read from its current position.  lay gets the flag
// sections, kept in p until its next magpack, and the section sizes and
// offsets that follow, so the writers of magwrite then write the packed
// form.  Errors: tmp_read when a row of the file is short, more_core.
[[nodiscard]] ConvError magpack(MagPacker& p, std::FILE* tmp, MagLayout& lay);

}  // namespace pix
