// quantize: colour reduction of a whole RGB picture to a palette of at
// most 256 entries, optionally with error diffusion and with palette
// entries held to the levels a machine's palette shows.
//
// The reduction optimises the squared RGB error, the measure PSNR is
// taken over:
//
//   1. a histogram of 6-bit-per-channel cells, each with its pixel count
//      and the exact sums of its pixels (so a cell stands at the mean of
//      its own pixels, not at its centre);
//   2. a first palette by splitting, again and again, the box of cells
//      with the largest squared error where the two halves leave the
//      least error (the variance rule of Wu's method);
//   3. Lloyd's k-means over the cells, weighted by their counts, until
//      no cell changes its entry; with machine levels each entry moves
//      to the level nearest its cluster's mean in each channel, which
//      is the best level for the cluster's squared error;
//   4. every pixel to its nearest entry, or with error diffusion
//      (Floyd-Steinberg on serpentine rows) to the entry nearest the
//      pixel plus the error carried to it.
//
// A picture of no more distinct colours than asked keeps them exactly
// (with levels: each snapped to the nearest levels, colours that become
// equal merged).  The palette lists the entries in the order the pixels
// first use them, unused ones dropped.  Every step is integer arithmetic
// with fixed orders and ties to the lower index, but for the split
// rule's comparison in double, summed in a fixed order and built without
// fused multiply-add: the same picture gives the same bytes on every run,
// build and thread.
//
// The Quantizer is the caller's context: its work memory (some 19 MiB:
// the histogram and the cells, and 1.25 MiB of colour cache) is made at
// the first reduction and kept for the next.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace pix {

inline constexpr int kQuantMaxColours = 256;
inline constexpr int kQuantMinColours = 2;

// Machine palettes by bits per channel: 3 (MSX), 4 (PC-98 analogue),
// 5 (X68000); 0 is any 8-bit value.
inline constexpr int kLevelsAny = 0;

struct QuantSettings {
    int colours = kQuantMaxColours;  // at most this many entries, 2 to 256
    int bits = kLevelsAny;           // machine levels, or kLevelsAny
    bool dither = false;             // error diffusion
};

struct QuantPalette {
    std::uint8_t rgb[kQuantMaxColours][3] = {};  // R, G, B
    int count = 0;
};

enum class QuantErr : std::uint8_t { none, more_core };

// Whether bits names a machine palette (or none).
constexpr bool levels_known(int bits) { return bits == kLevelsAny || (bits >= 3 && bits <= 5); }

// The 8-bit value of level v (0 to 2^bits - 1) as the machine shows it:
// its bits repeated down to the 8th.
std::uint8_t level_value(int bits, int v);

// The machine level nearest the 8-bit value (the lower at a tie), as its
// 8-bit value; value itself for kLevelsAny.
std::uint8_t level_snap(int bits, std::uint8_t value);

struct QuantWork;  // the histogram, cells and caches

struct Quantizer {
    std::unique_ptr<QuantWork> work;
    Quantizer();
    ~Quantizer();
};

// The distinct colours of rgb (R, G, B triples) in the order of first
// appearance, into out, while there are no more than fit (out.size(), at
// most 256); answers how many, or one more than fit when there are more.
[[nodiscard]] int distinct_colours(std::span<const std::uint8_t> rgb,
                                   std::span<std::uint8_t[3]> out);

// Reduces the picture rgb (width x height R, G, B triples, row by row)
// by s: the palette into pal, one palette index a pixel into index (room
// for width x height).  more_core when the work memory cannot be had.
[[nodiscard]] QuantErr quantize(Quantizer& q, const QuantSettings& s,
                                std::span<const std::uint8_t> rgb, int width, int height,
                                std::span<std::uint8_t> index, QuantPalette& pal);

}  // namespace pix
