// sink: where the raster stage's dots go.  A job chooses one sink when it
// starts (the LIPS stream, or PBM pictures with -o); the picture stage and
// the raster stage speak to it only through this record.
//
// Band row layouts: monochrome rows are packed bits, 1 = black, first dot
// in the most significant bit, (dots + 7) / 8 bytes, the bits after the
// last dot 0.  Colour rows are three bytes R, G, B (0 to 15) per dot.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "limits.hpp"
#include "settings.hpp"

namespace pix {

// One colour row of the widest picture at the largest scale
// (2048 x 4 dots x 3 bytes = 24576) and 128 bytes more: a monochrome row
// may be built up to scale - 1 bytes past its length.
inline constexpr int kBandSize = 24704;
static_assert(kBandSize >= kMaxWidth * kMaxScale * 3 + kMaxScale - 1);
inline constexpr int kBandHeight = 1;  // output rows per band
inline constexpr int kMaxDots = kMaxWidth * kMaxScale;  // dots of a row

struct Sink {
    void* user = nullptr;
    bool colour = false;   // rows of R, G, B dots; else packed bits
    bool counted = false;  // a picture's whole data count goes out before
                           // its first row
    // The job's start, before its picture.
    void (*jobbegin)(void* user) = nullptr;
    // A picture of w x h dots.  The two texts name it (the PBM comment
    // line): the display name, and "skev" or the MAG comment.  false when
    // the destination refused bytes.
    bool (*picbegin)(void* user, std::int16_t w, std::int16_t h, std::string_view first,
                     std::string_view second) = nullptr;
    // One band of `rows` output rows; the sink may pack it in place.
    // false when a byte was refused.
    bool (*band)(void* user, std::span<std::uint8_t> band, std::int16_t rows) = nullptr;
    // Output rows the current picture still owes (a counted form announced
    // them); 0 once a byte was refused, since nothing more goes out then.
    std::int32_t (*owed)(void* user) = nullptr;
    // The picture's end (the eject); false when refused.
    bool (*picend)(void* user) = nullptr;
    // The job's end: every byte handed to the destination.  false when the
    // destination refused bytes.
    bool (*jobend)(void* user) = nullptr;
};

inline void sink_jobbegin(const Sink& s) { s.jobbegin(s.user); }

[[nodiscard]] inline bool sink_picbegin(const Sink& s, std::int16_t w, std::int16_t h,
                                        std::string_view first, std::string_view second)
{
    return s.picbegin(s.user, w, h, first, second);
}

[[nodiscard]] inline bool sink_band(const Sink& s, std::span<std::uint8_t> band,
                                    std::int16_t rows)
{
    return s.band(s.user, band, rows);
}

inline std::int32_t sink_owed(const Sink& s) { return s.owed(s.user); }

[[nodiscard]] inline bool sink_picend(const Sink& s) { return s.picend(s.user); }

[[nodiscard]] inline bool sink_jobend(const Sink& s) { return s.jobend(s.user); }

}  // namespace pix
