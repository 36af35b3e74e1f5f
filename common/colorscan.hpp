// colorscan: the first pass of orvantel.  Gives every distinct colour a
// palette index in order of first appearance and writes one index byte
// per pixel to the temporary index file.
//
// The palette is seeded first by the "color:" lines of the PPM header
// (through palindex), so a picture that came from a MAG file keeps its
// palette order.  A picture that has a palette of its own (an indexed
// PNG) gives it whole (palset) and its rows as indexes, written as they
// are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "converr.hpp"
#include "limits.hpp"
#include "pnm.hpp"
#include "report.hpp"

namespace pix {

inline constexpr int kPalMax = 256;

struct Palette {
    std::uint8_t rgb[kPalMax][3] = {};  // R, G, B; unused entries stay 0
    std::int16_t count = 0;             // entries in use, 0 to 256
};

// What a scan wrote: the rows in the index file, and the row that
// differed from the one above it (-1 when every pair held, or pairs were
// not asked for).
struct ScanRows {
    int rows = 0;
    int differs = -1;
    int highest = -1;  // the highest index written, or -1 for none
};

// Open-addressing table from a 24-bit colour to its palette index.  The
// palette never holds a colour twice, so the table answers what a linear
// search from entry 0 would.  512 slots keep it at most half full.
inline constexpr int kPalSlotBits = 9;
inline constexpr int kPalSlots = 1 << kPalSlotBits;
static_assert(kPalSlots >= 2 * kPalMax);

// The colour scan of one picture: its palette and the rows it reads.
// Verbose, the added colours and a row counter go to rep as trace text.
struct ColorScan {
    Reporter rep;
    bool verbose = false;
    Palette pal;
    ScanRows rows;                        // of the last colorscan
    std::int16_t slot[kPalSlots];         // palette index, -1 empty
    std::uint8_t row[kRowBytes] = {};     // one PNM row
    std::uint8_t index[kMaxWidth] = {};   // its index bytes
    std::uint8_t above[kMaxWidth] = {};   // those of the row above, for pairs

    ColorScan();
};

// Back to an empty palette; rep and verbose stay.
void colorscan_clear(ColorScan& cs);

// The index of the colour rgb (R, G, B), appended when new.  256 when it
// is new and the palette is full (nothing changes then).
[[nodiscard]] std::int16_t palindex(ColorScan& cs, const std::uint8_t* rgb);

// The palette of a picture that has its own: rgb's entries (R, G, B) in
// their order, duplicates too, at most 256.  Verbose, each is listed as
// palindex lists a new colour.
void palset(ColorScan& cs, std::span<const std::uint8_t> rgb);

// The rows of a picture, from whichever reader has it.
struct ScanSource {
    void* user = nullptr;
    // Fills row (width x samples bytes) with the next row; an error
    // ends the scan and is its answer.
    ConvError (*row)(void* user, std::span<std::uint8_t> row) = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    int samples = 3;       // 1 grey, 3 R, G, B
    bool indexes = false;  // one palette index a pixel instead, of palset's palette
};

// Reads the rows of src and writes width x height index bytes to tmp,
// flushed.  Grey pictures give grey colours; indexes are written as they
// come.  Errors: the source's, color_over (the pixels before the 257th
// colour are written), tmp_write, read for a width the scan cannot take.
//
// With `pairs` (a 2:1 picture whose rows came doubled), rows 2k and
// 2k + 1 that are equal are written once, so the file holds half the
// rows.  At the first pair that differs, the rows written so far are
// doubled again in the file and every later row is written.  cs.rows
// tells which happened.
[[nodiscard]] ConvError colorscan(ColorScan& cs, const ScanSource& src, std::FILE* tmp,
                                  bool pairs = false);

// The rows of the picture of pnm (header already read): bitmaps and grey
// as grey; a short row is the error read.
ScanSource pnm_source(PnmReader& pnm);

// colorscan of pnm_source(pnm).
[[nodiscard]] ConvError colorscan(ColorScan& cs, PnmReader& pnm, std::FILE* tmp,
                                  bool pairs = false);

}  // namespace pix
