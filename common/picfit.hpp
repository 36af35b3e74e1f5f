// picfit: how a picture prints in an area of the sheet.  At its scale
// when it fits; else at the largest scale from there down to 1 at which it
// fits; and when it is too large even at scale 1, thinned to the largest
// size of the same shape that fits, by dropping whole pixels evenly
// across and down.  The CUPS filter fits its pictures to the sheet; skev
// prints them as they are.
#pragma once

#include <cstdint>

namespace pix {

struct PicFit {
    int scale = 1;            // dots per pixel, each way
    std::int32_t width = 0;   // pixels that print: the picture's, or fewer
    std::int32_t height = 0;  // when it is thinned
};

// The fit of width x height pixels (each at least 1) at `scale` (1 to 4)
// in areaw x areah dots (each at least 1).
PicFit picfit(std::int32_t width, std::int32_t height, int scale, std::int32_t areaw,
              std::int32_t areah);

}  // namespace pix
