// raster: input rows to printer dots.
//
// Each input row is turned to grey (or, in colour, kept as three 4-bit
// channels), enlarged by the scale in both directions and, in monochrome,
// dithered through a table of ordered patterns or, with -e, by error
// diffusion over the enlarged dots.  The output rows collect in the band,
// which goes to the PBM writer (-o) or the LIPS transfer as soon as it
// holds one row.
//
// Error diffusion: Floyd-Steinberg weights in sixteenths, the dot rows
// taken in serpentine order (even rows of the picture left to right, odd
// rows right to left).  A dot is black when its grey plus the error it
// received is below 128; its own error (that sum less 0 or 255) goes on
// as 7 to the next dot of the row and 3, 5 and 1 to the dots behind,
// below and ahead in the row beneath.  The 7, 3 and 5 parts are rounded
// (e * k + 8) >> 4 and the 1 part is the rest, so no error is lost inside
// the picture; what would fall past its edges is dropped.
//
// Band row layouts: monochrome rows are packed bits, 1 = black, first dot
// in the most significant bit, (width x scale + 7) / 8 bytes, the bits
// after the last dot 0.  Colour rows are three bytes R, G, B (0 to 15) per
// dot, width x scale x 3 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "pnm.hpp"
#include "settings.hpp"

namespace pix {

// One colour row of the widest picture at the largest scale
// (2048 x 4 dots x 3 bytes = 24576) and 128 bytes more: a monochrome row
// may be built up to scale - 1 bytes past its length.
inline constexpr int kBandSize = 24704;
static_assert(kBandSize >= kMaxWidth * kMaxScale * 3 + kMaxScale - 1);
inline constexpr int kBandHeight = 1;  // output rows per band
inline constexpr int kMaxDots = kMaxWidth * kMaxScale;  // dots of a row

// dithtab[scale][level][subrow]: the low `scale` bits of a sub-row are its
// dots, bit scale - 1 the leftmost; 1 = black.  Level 0 is the darkest
// grey (sample >> 4).  Index 0 of the scale is unused.
extern const std::uint8_t dithtab[kMaxScale + 1][16][4];

// grey = (77 R + 152 G + 28 B) >> 8, for count pixels of src.
void rgbtogray(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src,
               int count);

// Starts a picture: empty band, white row buffer, no write error seen.
void picbegin();

// Picture size in pixels, set at image begin (width 1 to 2048).
void setpicsize(std::int16_t width, std::int16_t height);
std::int16_t picwidth();
std::int16_t picheight();

// Reads PNM row of the current input (pnm_info()->format) into dst as the
// mode needs it: one grey per pixel, or R, G, B per pixel in colour (a
// one-sample format repeats its sample).  0, or 1 for a short row.
int loadrow(std::span<std::uint8_t> dst, std::FILE* in);

// The whole work for PNM row `row` (from 0).  0, or -1 after " abort!",
// "decode line error!" or "write error!".
int pnmline(int row, std::FILE* in);

// The MAG reader's row hook: count RGB pixels.  0, or -1 after " abort!"
// or "write error!".
int magline(std::span<const std::uint8_t> data, std::int16_t count);

// A row decoded by the caller (the CUPS filter's raster pages): count
// pixels of `samples` bytes each, 1 (grey) or 3 (R, G, B).  Answers as
// magline.
int pixline(std::span<const std::uint8_t> data, std::int16_t count, int samples);

// Builds output sub-row `subrow` of the buffered row into the band and
// flushes the full band.  0, or 1 when the flush failed.  Error diffusion
// takes the dot rows in the order they come and does not read `subrow`.
int putrow(int subrow);

// Hands the band to its writer and empties it.  0, or 1 when the writer
// failed; the band is dropped then too, since the picture ends at it.
int flushband();

// Band state, for the picture stage and the tests.
std::int16_t bandrows();
std::span<const std::uint8_t> band();

// Ends a picture at a refused band: " abort!" when the abort key caused
// it, else "write error!".  Answers -1.
int rowfail();

// Reports "write error!" once per picture; answers -1.
int writeerr();
bool writeerr_seen();

// Back to program start, for tests.
void raster_reset();

}  // namespace pix
