// What velunder's black-box tests share: the test pictures, their MAG
// files, running the program, and the lines the metadata block shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "magenc.hpp"
#include "run.hpp"

namespace veltest {

using pixtest::MagEncodeOptions;
using pixtest::MagFlags;
using pixtest::MagLayout;
using pixtest::MagPicture;
using pixtest::RunOptions;
using pixtest::RunResult;

inline MagPicture picture(int w, int h, int colors)
{
    MagPicture p;
    p.width = w;
    p.height = h;
    p.colors = colors;
    for (int i = 0; i < colors; ++i) {
        p.palette.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        p.palette.push_back(static_cast<std::uint8_t>(i * 101 + 200));
        p.palette.push_back(static_cast<std::uint8_t>(i * 59 + 77));
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels.push_back(static_cast<std::uint8_t>((x / 3 + y * 5 + x * y / 7) % colors));
    return p;
}

inline std::string encode(const MagPicture& p, MagEncodeOptions o = {}, MagLayout* l = nullptr)
{
    if (o.nibbles.empty() && o.flags == MagFlags::plain)
        o.flags = MagFlags::greedy;
    std::string f = pixtest::mag_encode(p, o, l);
    EXPECT_FALSE(f.empty());
    return f;
}

// The picture as raw "P6" without comments, as pamtopnm writes it.
inline std::string raw_ppm(const MagPicture& p, int times = 1)
{
    std::string s = "P6\n" + std::to_string(p.width) + " " +
                    std::to_string(p.height * times) + "\n255\n";
    for (int y = 0; y < p.height; ++y)
        for (int t = 0; t < times; ++t)
            for (int x = 0; x < p.width; ++x) {
                auto i = static_cast<std::size_t>(p.pixels[static_cast<std::size_t>(y * p.width + x)]);
                s.append(reinterpret_cast<const char*>(&p.palette[3 * i]), 3);
            }
    return s;
}

inline RunResult velunder(const std::vector<std::string>& args, std::string_view input = {},
                   RunOptions opt = {})
{
    opt.input = input;
    return pixtest::run(pixtest::bin("velunder"), args, opt);
}

inline std::string dir_with(const std::string& name, const std::string& data)
{
    std::string dir = pixtest::tmpdir();
    pixtest::write_file(dir + "/" + name, data);
    return dir;
}

// 3 x 2 pixels of three colours, a comment of two lines, a position
// with a negative edge: small enough to be written out in full.
inline MagPicture small_picture()
{
    MagPicture p;
    p.width = 3;
    p.height = 2;
    p.colors = 16;
    p.palette = {10, 20, 30, 255, 0, 128, 1, 2, 3};
    p.pixels = {0, 1, 2, 2, 1, 0};
    p.comment = "two\nlines";
    p.x1 = 100;
    p.y1 = -4;
    return p;
}

// picture(20, 6, 16) with every unit stored, 12 pixel bytes a row, 72 in
// all, and copies of it with one header field changed: the inputs of the
// failure tests.
struct PlainFile {
    MagLayout layout;
    std::string good;

    PlainFile()
    {
        MagEncodeOptions plain;
        plain.nibbles.assign(6 * 6, 0);
        good = encode(picture(20, 6, 16), plain, &layout);
    }
    std::string patched32(int at, std::int32_t v) const
    {
        std::string f = good;
        pixtest::mag_put32(f, layout, at, v);
        return f;
    }
    std::string patched16(int at, std::int16_t v) const
    {
        std::string f = good;
        pixtest::mag_put16(f, layout, at, v);
        return f;
    }
};

// A frame of colour 1 around the picture: a column shift shows at both
// edges.
inline MagPicture frame(int w, int h, int colors, int x1)
{
    MagPicture p = picture(w, h, colors);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                p.pixels[static_cast<std::size_t>(y * w + x)] = 1;
    p.x1 = static_cast<std::int16_t>(x1);
    p.y1 = 3;
    return p;
}

inline std::string position_line(int x1, int y1, int x2, int y2)
{
    char line[64];
    std::snprintf(line, sizeof line, "# position: %4d %4d %4d %4d\n", x1, y1, x2, y2);
    return line;
}

}  // namespace veltest
