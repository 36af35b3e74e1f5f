// pbmout: the PBM sink of -o.
//
// One PBM picture per input, all into the same output stream:
//   "P4" or "P1", "# first second", "width height" (in dots, after
//   scaling), each line ending in a line feed; no maximum value.
// P4 rows are the band rows as they are.  P1 writes one digit per dot,
// '1' black, each followed by a blank, except that every 33rd digit of a
// row, and its last, is followed by a line feed instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "sink.hpp"

namespace pix {

struct PbmOut {
    std::FILE* out = nullptr;  // the pictures' stream
    bool text = false;         // "P1" instead of "P4"
    std::int32_t dots = 0;     // dots of a row of the current picture
    char textrow[2 * kMaxDots + 1];  // one P1 row: two characters per dot at most
};

// The sink that writes pb's pictures.  A PBM holds only black and white,
// so its dots are the dithered monochrome picture whatever the colour
// mode says; it announces no counts, so a picture owes nothing.  The job's
// end flushes the stream (and clears its error for the next job).
Sink pbm_sink(PbmOut& pb);

// Writes one band of PBM rows.  false when the stream refused bytes.
[[nodiscard]] bool pbmwrite(PbmOut& pb, std::span<const std::uint8_t> band);

}  // namespace pix
