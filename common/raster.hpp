// raster: input rows to printer dots.
//
// Each input row is turned to grey (or, in colour, kept as three 4-bit
// channels), enlarged by the scale in both directions and, in monochrome,
// dithered through a table of ordered patterns or, with -e, by error
// diffusion over the enlarged dots.  The output rows collect in the band,
// which goes to the job's sink as soon as it holds one row; the sink says
// whether its dots carry colour (sink.hpp gives the band row layouts).
//
// Error diffusion: Floyd-Steinberg weights in sixteenths, the dot rows
// taken in serpentine order (even rows of the picture left to right, odd
// rows right to left).  A dot is black when its grey plus the error it
// received is below 128; its own error (that sum less 0 or 255) goes on
// as 7 to the next dot of the row and 3, 5 and 1 to the dots behind,
// below and ahead in the row beneath.  The 7, 3 and 5 parts are rounded
// (e * k + 8) >> 4 and the 1 part is the rest, so no error is lost inside
// the picture; what would fall past its edges is dropped.
#pragma once

#include <cstdint>
#include <span>

#include "pnm.hpp"
#include "settings.hpp"
#include "sink.hpp"

namespace pix {

// dithtab[scale][level][subrow]: the low `scale` bits of a sub-row are its
// dots, bit scale - 1 the leftmost; 1 = black.  Level 0 is the darkest
// grey (sample >> 4).  Index 0 of the scale is unused.
extern const std::uint8_t dithtab[kMaxScale + 1][16][4];

// The raster stage of one job.
struct Raster {
    const Settings* set = nullptr;  // the scale (gsize) and error diffusion
    const Sink* sink = nullptr;     // takes the bands; its colour sets the layout
    std::int16_t picwidth = 0;      // picture size in pixels that print, set at
    std::int16_t picheight = 0;     // image begin
    std::int16_t inwidth = 0;       // pixels of the picture's rows, and its rows:
    std::int16_t inheight = 0;      // more than print when it is thinned
    std::int16_t inrow = 0;         // rows of the picture taken so far
    std::int16_t keptrows = 0;      // of them, rows that printed
    std::int16_t bandrows = 0;      // output rows in the band
    std::int16_t bandbytes = 0;
    // The converted input row: grey, or R, G, B per pixel.  White past the
    // row's width, so the last dither group of 8 reads white.
    std::uint8_t rowbuf[kRowBytes];
    std::uint8_t scratch[kRowBytes];  // a PNM row before conversion
    std::uint8_t band[kBandSize];
    // Error diffusion: the errors carried into the current dot row and
    // into the next, each with one dot of margin at both ends to take
    // what falls past the edges.  Two rows whatever the picture's height.
    std::int32_t err[2][kMaxDots + 2];
    int errcur = 0;           // the row of err that the current dot row reads
    std::int32_t dotrow = 0;  // dot rows of the picture built so far
};

// grey = (77 R + 152 G + 28 B) >> 8, for count pixels of src.
void rgbtogray(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src,
               int count);

// One row of grey samples as dots, one a sample (a page at the printer's
// resolution), into packed bits: the ordered pattern of scale 1, or error
// diffusion as above, the row's direction by the parity of dotrow.  in
// holds the errors carried into this row and below takes those for the
// next, each grey.size() + 2 long (a margin dot at both ends; every dot
// of below is written), and the caller swaps them for the next row.  out
// takes (grey.size() + 7) / 8 bytes, the bits after the last dot 0.
void ditherrow(std::span<const std::uint8_t> grey, bool diffuse, std::int32_t dotrow,
               std::span<std::int32_t> in, std::span<std::int32_t> below,
               std::span<std::uint8_t> out);

// Starts a picture: empty band, white row buffer, fresh diffusion errors.
void picbegin(Raster& r);

// Picture size in pixels (width 1 to 2048); all of them print.
void setpicsize(Raster& r, std::int16_t width, std::int16_t height);

// The picture prints as width x height of its pixels (at most its own
// size): whole pixels dropped evenly, each printed one the one nearest
// the middle of the span of pixels it stands for.
void setthinning(Raster& r, std::int16_t width, std::int16_t height);

// count pixels of spp samples (1 grey, 3 R, G, B) from src into dst as
// the sink needs them: grey in monochrome, R, G, B in colour (a
// one-sample picture repeats its sample).
void convertrow(const Raster& r, std::span<std::uint8_t> dst, std::span<const std::uint8_t> src,
                int count, int spp);

// Reads the next row of the PNM picture into dst as convertrow leaves it.
// false for a short row.
[[nodiscard]] bool loadrow(Raster& r, std::span<std::uint8_t> dst, PnmReader& in);

// The gsize output rows of the buffered row (none when the picture is
// thinned and the row is one it drops); stops at the first band the sink
// refused (false).
[[nodiscard]] bool putrows(Raster& r);

// Builds output sub-row `subrow` of the buffered row into the band and
// flushes the full band.  false when the flush failed.  Error diffusion
// takes the dot rows in the order they come and does not read `subrow`.
[[nodiscard]] bool putrow(Raster& r, int subrow);

// Hands the band to the sink and empties it.  false when the sink
// refused it; the band is dropped then too, since the picture ends at it.
[[nodiscard]] bool flushband(Raster& r);

}  // namespace pix
