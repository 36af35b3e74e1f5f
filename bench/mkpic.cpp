// mkpic: writes a deterministic P6 picture for the benchmarks.
//
//   mkpic WIDTH HEIGHT COLOURS [SEED] > pic.ppm
//
// The picture looks like palette art: flat bands, filled circles and a
// dithered patch, using exactly min(COLOURS, 256) distinct colours, so
// both the copy-flag encoders and the plain paths have realistic work.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::uint32_t lcg(std::uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

struct Circle {
    int cx, cy, r, colour;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: mkpic WIDTH HEIGHT COLOURS [SEED]\n");
        return 2;
    }
    int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    int n = std::atoi(argv[3]);
    std::uint32_t seed = argc > 4 ? static_cast<std::uint32_t>(std::atol(argv[4])) : 1u;
    if (w < 1 || h < 1 || n < 2 || n > 256)
        return 2;

    std::vector<std::uint8_t> pal(static_cast<std::size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        // Distinct colours: the index itself sits in the low bits.
        std::uint32_t v = lcg(seed);
        std::uint8_t* entry = &pal[static_cast<std::size_t>(i) * 3];
        entry[0] = static_cast<std::uint8_t>((v & 0xF0) | (i & 0x0F));
        entry[1] = static_cast<std::uint8_t>(((v >> 8) & 0xF0) | ((i >> 4) & 0x0F));
        entry[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
    }
    std::vector<Circle> circles;
    int count = 6 + (w * h) / 40000;
    if (count > 400)
        count = 400;
    for (int i = 0; i < count; ++i) {
        Circle c;
        c.cx = static_cast<int>(lcg(seed) % static_cast<std::uint32_t>(w));
        c.cy = static_cast<int>(lcg(seed) % static_cast<std::uint32_t>(h));
        c.r = 4 + static_cast<int>(lcg(seed) % 60u);
        c.colour = static_cast<int>(lcg(seed) % static_cast<std::uint32_t>(n));
        circles.push_back(c);
    }

    std::printf("P6\n%d %d\n255\n", w, h);
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(w));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    // Index and row positions: x is never negative.
    auto at = [](int x) { return static_cast<std::size_t>(x); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            idx[at(x)] = static_cast<std::uint8_t>((y / 24 + x / 96) % n);
        // Every colour appears at least once, in the first row.
        if (y == 0)
            for (int x = 0; x < w && x < n; ++x)
                idx[at(x)] = static_cast<std::uint8_t>(x);
        for (const auto& c : circles) {
            int dy = y - c.cy;
            if (dy < -c.r || dy > c.r)
                continue;
            int half = static_cast<int>(std::sqrt(double(c.r * c.r - dy * dy)));
            int x0 = c.cx - half < 0 ? 0 : c.cx - half;
            int x1 = c.cx + half >= w ? w - 1 : c.cx + half;
            for (int x = x0; x <= x1; ++x)
                idx[at(x)] = static_cast<std::uint8_t>(c.colour);
        }
        // A dithered patch in the lower right quarter.
        if (y > h / 2 && y > 0)
            for (int x = w / 2; x < w; ++x)
                if (((x + y) & 1) != 0 && (x / 128 + y / 128) % 3 == 0)
                    idx[at(x)] = static_cast<std::uint8_t>((idx[at(x)] + 1) % n);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                row[at(x * 3 + k)] = pal[at(idx[at(x)] * 3 + k)];
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
