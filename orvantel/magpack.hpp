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

#include <cstdio>

#include "magwrite.hpp"

namespace pix {

// Chooses every unit's nibble for the picture of lay (from sethead) from
// the index file tmp, read from its current position.  The flag sections
// stay here, until the next magpack or magpack_reset; lay gets them and
// the section sizes and offsets that follow, so the writers of magwrite
// then write the packed form.  0; 1 when a row of the file is short; -1
// after "more core!".
int magpack(std::FILE* tmp, MagLayout& lay);

// Back to program start: no picture, flag sections released.
void magpack_reset();

}  // namespace pix
