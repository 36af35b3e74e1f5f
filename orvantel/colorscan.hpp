// colorscan: the first pass of orvantel.  Gives every distinct colour a
// palette index in order of first appearance and writes one index byte
// per pixel to the temporary index file.
//
// The palette is seeded first by the "color:" lines of the PPM header
// (through palindex), so a picture that came from a MAG file keeps its
// palette order.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pix {

inline constexpr int kPalMax = 256;

struct Palette {
    std::uint8_t rgb[kPalMax][3] = {};  // R, G, B; unused entries stay 0
    std::int16_t count = 0;             // entries in use, 0 to 256
};

// The index of the colour rgb (R, G, B), appended when new.  256 when it
// is new and the palette is full (nothing changes then).  Verbose: each
// added colour is reported on standard error.
std::int16_t palindex(const std::uint8_t* rgb);

// Reads the pnm_info() picture's rows from in (header already read) and
// writes width x height index bytes to tmp, flushed.  Grey and bitmap
// pictures give grey colours.  0, or -1 after "read error!", "color
// over!" or "temp file write error!".
//
// With `pairs` (a 2:1 picture whose rows came doubled), rows 2k and
// 2k + 1 that are equal are written once, so the file holds half the
// rows.  At the first pair that differs, the rows written so far are
// doubled again in the file and every later row is written.
int colorscan(std::FILE* tmp, std::FILE* in, bool pairs = false);

// What the last scan wrote: the rows in the index file, and the row that
// differed from the one above it (-1 when every pair held, or pairs were
// not asked for).
struct ScanRows {
    int rows = 0;
    int differs = -1;
};
ScanRows colorscan_rows();

const Palette& palette();

void colorscan_setverbose(bool on);

// Back to program start: empty palette, quiet.
void colorscan_reset();

}  // namespace pix
