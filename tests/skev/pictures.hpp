// Small PNM pictures for skev's program tests, in every form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace skevtest {

using Rgb = std::array<int, 3>;

// "P<form>", an optional comment line, and the size line.
inline std::string header(int form, int w, int h, const std::string& comment = {})
{
    std::string s(1, 'P');
    s += std::to_string(form);
    s += '\n';
    s += comment;
    s += std::to_string(w);
    s += ' ';
    s += std::to_string(h);
    s += '\n';
    return s;
}

// A grey picture as "P2" (text) or "P5" (binary).
inline std::string pgm(int w, int h, const std::vector<int>& g, int form, int maxval = 255)
{
    std::string s = header(form, w, h) + std::to_string(maxval) + "\n";
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (form == 2) {
            s += std::to_string(g[i]) + ((i + 1) % 12 == 0 ? "\n" : " ");
        } else if (maxval > 255) {
            s += static_cast<char>(g[i] >> 8);
            s += static_cast<char>(g[i] & 255);
        } else {
            s += static_cast<char>(g[i]);
        }
    }
    return s;
}

// A colour picture as "P3" or "P6".
inline std::string ppm(int w, int h, const std::vector<Rgb>& px, int form)
{
    std::string s = header(form, w, h, "# a comment line\n") + "255\n";
    for (const Rgb& p : px)
        for (int c : p)
            s += form == 3 ? std::to_string(c) + " " : std::string(1, static_cast<char>(c));
    return s;
}

// A black-and-white picture as "P1" or "P4"; 1 = black.
inline std::string pbm(int w, int h, const std::vector<int>& bits, int form)
{
    std::string s = header(form, w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t acc = 0;
        for (int x = 0; x < w; ++x) {
            const int b = bits[static_cast<std::size_t>(y * w + x)];
            if (form == 1) {
                s += b != 0 ? '1' : '0';
                continue;
            }
            acc = static_cast<std::uint8_t>(acc | (b != 0 ? 0x80 >> (x % 8) : 0));
            if (x % 8 == 7 || x == w - 1) {
                s += static_cast<char>(acc);
                acc = 0;
            }
        }
        if (form == 1)
            s += "\n";
    }
    return s;
}

// Distinct values everywhere, no symmetry: a wrong row order, a swapped
// channel or an off-by-one column changes the dots.
inline std::vector<int> greys(int w, int h)
{
    std::vector<int> g;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.push_back((x * 37 + y * 91 + (x * y) % 13 * 7) % 256);
    return g;
}

inline std::vector<Rgb> colours(int w, int h)
{
    std::vector<Rgb> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back({(x * 41 + y * 7) % 256, (x * 13 + y * 57) % 256, (255 - x * 29 - y * 3) & 255});
    return px;
}

}  // namespace skevtest
