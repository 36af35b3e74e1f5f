// Fuzz target: the colour reduction.  The first input byte chooses the
// colour count (2 + byte % 255), the second the machine levels (bits 0-1:
// none, 3, 4, 5) and diffusion (bit 2), the third the width (1 + byte %
// 64); the rest, in whole rows, is the picture as R, G, B.
//
// The palette must have at least one and at most the count of entries,
// every index within it and every entry used, in the order of first use;
// with levels every value a level; a picture of no more colours than the
// count, without levels, must come back exactly.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzzio.hpp"
#include "quantize.hpp"

using fuzzio::need;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    pix::QuantSettings s;
    s.colours = 2 + data[0] % 255;
    const int kBits[] = {pix::kLevelsAny, 3, 4, 5};
    s.bits = kBits[data[1] & 3];
    s.dither = (data[1] & 4) != 0;
    const int w = 1 + data[2] % 64;
    const std::size_t rowbytes = 3 * static_cast<std::size_t>(w);
    const int h = static_cast<int>((size - 3) / rowbytes);
    const std::uint8_t* rgb = data + 3;
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);

    auto q = std::make_unique<pix::Quantizer>();
    auto pal = std::make_unique<pix::QuantPalette>();
    std::vector<std::uint8_t> index(pixels);
    need(pix::quantize(*q, s, {rgb, 3 * pixels}, w, h, index, *pal) == pix::QuantErr::none,
         "quantize");
    need(pal->count <= s.colours && (pixels == 0 || pal->count >= 1), "entries");
    int next = 0;
    for (std::uint8_t i : index) {
        need(i < pal->count && i <= next, "first use order");
        next += i == next;
    }
    need(next == pal->count, "every entry used");
    for (int e = 0; e < pal->count; ++e)
        for (int k = 0; k < 3; ++k)
            need(pix::level_snap(s.bits, pal->rgb[e][k]) == pal->rgb[e][k], "levels");

    std::uint8_t colours[pix::kQuantMaxColours][3];
    const int n = pix::distinct_colours(
        {rgb, 3 * pixels},
        std::span<std::uint8_t[3]>(colours, static_cast<std::size_t>(s.colours)));
    if (n <= s.colours && s.bits == pix::kLevelsAny)
        for (std::size_t i = 0; i < pixels; ++i)
            need(std::memcmp(pal->rgb[index[i]], rgb + 3 * i, 3) == 0, "few colours exact");
    return 0;
}
