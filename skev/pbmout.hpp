// pbmout: the image-begin step of every picture, and the PBM writer of -o.
//
// One PBM picture per input, all into the same output stream:
//   "P4" or "P1", "# first second", "width height" (in dots, after
//   scaling), each line ending in a line feed; no maximum value.
// P4 rows are the band rows as they are.  P1 writes one digit per dot,
// '1' black, each followed by a blank, except that every 33rd digit of a
// row, and its last, is followed by a line feed instead.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pix {

// Checks and records the picture size, then writes the PBM header (-o) or
// starts the LIPS image.  The two texts fill the PBM comment line: the
// display name, and "skev" (PNM) or the MAG comment.  0; -1 after
// "%dx%d is too large size (max %dx%d)!" (a width outside 1 to 2048, a
// height outside 1 to 32767, or a height that passes 32767 dots at the
// scale) or "write error!".
int imgbegin(std::int32_t width, std::int32_t height, std::string_view first,
             std::string_view second);

// Writes one band of PBM rows.  0, or 1 when the stream refused bytes.
int pbmwrite(std::span<const std::uint8_t> band);

}  // namespace pix
