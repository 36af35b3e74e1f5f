// Test support: a photograph's kind of picture for the colour reduction,
// smooth ramps in each channel, crossed, with a little noise, so nearly
// every pixel has a colour of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pixtest {

// w x h pixels as R, G, B, row by row (w and h at least 2).
inline std::vector<std::uint8_t> photo_rgb(int w, int h)
{
    std::vector<std::uint8_t> rgb;
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 29);  // 0 to 7
            rgb.push_back(static_cast<std::uint8_t>(x * 255 / (w - 1)));
            rgb.push_back(static_cast<std::uint8_t>(std::min(255, y * 240 / (h - 1) + noise)));
            rgb.push_back(static_cast<std::uint8_t>((x * 5 + y * 3 + noise) % 256));
        }
    return rgb;
}

}  // namespace pixtest
