// What orvantel's black-box tests share: running orvantel and velunder,
// pictures as RGB and as PPM, a MAG file taken apart independently of
// the reader, and the MAG pictures of the round trips.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imgtype.hpp"
#include "magenc.hpp"
#include "magwalk.hpp"
#include "memio.hpp"
#include "pnm.hpp"
#include "run.hpp"

namespace orvtest {

using pixtest::RunOptions;
using pixtest::RunResult;

inline RunResult orv(const std::vector<std::string>& args, std::string_view input = {},
              RunOptions opt = {})
{
    opt.input = input;
    return pixtest::run(pixtest::bin("orvantel"), args, opt, "orvantel");
}

inline RunResult velunder(std::string_view mag, const std::vector<std::string>& args = {})
{
    RunOptions opt;
    opt.input = mag;
    return pixtest::run(pixtest::bin("velunder"), args, opt, "velunder");
}

// The two ways from a MAG file to a picture orvantel reads, velunder's
// PPM and its PNG, each with the metadata.
struct Route {
    const char* name;
    std::vector<std::string> args;  // velunder's
};
inline const Route kRoutes[] = {{"PPM", {}}, {"PNG", {"-P"}}};

// A picture as RGB triples, row by row.
struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const Picture&) const = default;

    const std::uint8_t* at(int x, int y) const
    {
        return &rgb[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x))];
    }
    Picture left(int width) const  // the first width columns
    {
        Picture p{width, h, {}};
        for (int y = 0; y < h; ++y)
            p.rgb.insert(p.rgb.end(), at(0, y), at(0, y) + 3 * width);
        return p;
    }
};

inline std::string p6(const Picture& p, const std::string& comments = {})
{
    std::string s = "P6\n" + comments + std::to_string(p.w) + " " +
                    std::to_string(p.h) + "\n255\n";
    s.append(p.rgb.begin(), p.rgb.end());
    return s;
}

// Any PNM picture read with our reader; grey samples give grey colours.
inline Picture readpnm(const std::string& data)
{
    Picture p;
    std::FILE* f = pixtest::stream(data);
    auto pnm = std::make_unique<pix::PnmReader>();
    pnm->in = f;
    const std::int16_t kind = pix::imgtype(f).format;
    pnm->info.format = kind;
    if (kind >= 1 && kind <= 6 && !pix::pnm_readhead(*pnm)) {
        const pix::ImageInfo& i = pnm->info;
        const bool rgb = kind == pix::kFmtP3 || kind == pix::kFmtP6;
        std::vector<std::uint8_t> row(pix::kRowBytes);
        p.w = i.width;
        p.h = i.height;
        for (int y = 0; y < i.height && pix::pnm_readrow(*pnm, row); ++y)
            for (int x = 0; x < i.width; ++x)
                for (int k = 0; k < 3; ++k)
                    p.rgb.push_back(row[static_cast<std::size_t>(rgb ? 3 * x + k : x)]);
    }
    std::fclose(f);
    return p;
}

// Width x height pixels of `colours` distinct colours, all of them used
// when there are pixels enough; no symmetry a swapped row or channel
// could hide behind.
inline Picture pattern(int w, int h, int colours)
{
    Picture p{w, h, {}};
    for (int i = 0; i < w * h; ++i) {
        // 7919 is a prime above every colour count, so the first
        // `colours` pixels meet every colour once.
        const int c = static_cast<int>(static_cast<long>(i) * 7919 % colours);
        p.rgb.push_back(static_cast<std::uint8_t>(c & 0xFF));
        p.rgb.push_back(static_cast<std::uint8_t>(17 + 100 * (c >> 8)));
        p.rgb.push_back(static_cast<std::uint8_t>((c * 37 + 11) & 0xFF));
    }
    return p;
}

// The parts of a MAG file, taken apart here independently of the reader.
struct Mag {
    bool ok = false;
    std::string comment;
    std::size_t hdroff = 0;
    int headbyte = 0, machine = 0, machflag = 0;
    int scrmode = 0;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::int32_t flagA_off = 0, flagB_off = 0, flagB_size = 0, pixel_off = 0, pixel_size = 0;
    std::string palette, flagA, pixels;
};

inline Mag parse(const std::string& f)
{
    Mag m;
    std::size_t end = f.find('\x1a', 8);
    if (f.compare(0, 8, "MAKI02  ") != 0 || end == std::string::npos || f.size() < end + 33)
        return m;
    m.comment = f.substr(8, end - 8);
    m.hdroff = end + 1;
    auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(f[m.hdroff + at]); };
    auto i16 = [&](std::size_t at) { return static_cast<std::int16_t>(u8(at) | u8(at + 1) << 8); };
    auto i32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(u8(at)) | static_cast<std::uint32_t>(u8(at + 1)) << 8 |
                                         static_cast<std::uint32_t>(u8(at + 2)) << 16 | static_cast<std::uint32_t>(u8(at + 3)) << 24);
    };
    m.headbyte = u8(0), m.machine = u8(1), m.machflag = u8(2);
    m.scrmode = u8(3);
    m.x1 = i16(4), m.y1 = i16(6), m.x2 = i16(8), m.y2 = i16(10);
    m.flagA_off = i32(12), m.flagB_off = i32(16), m.flagB_size = i32(20);
    m.pixel_off = i32(24), m.pixel_size = i32(28);
    const std::size_t colours = (m.scrmode & 0x80) ? 256 : 16;
    m.palette = f.substr(m.hdroff + 32, 3 * colours);
    m.flagA = f.substr(m.hdroff + static_cast<std::size_t>(m.flagA_off),
                       static_cast<std::size_t>(m.flagB_off - m.flagA_off));
    m.pixels = f.substr(m.hdroff + static_cast<std::size_t>(m.pixel_off));
    m.ok = m.hdroff + static_cast<std::size_t>(m.pixel_off) + static_cast<std::size_t>(m.pixel_size) == f.size();
    return m;
}

// The MAG file read back through velunder: no complaint, and the picture.
inline Picture readback(const std::string& mag)
{
    RunResult r = velunder(mag);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return readpnm(r.out);
}

// The picture of a walked file in RGB, looked up in its palette (stored
// green, red, blue).
inline Picture walked_picture(const pixtest::MagWalk& w)
{
    Picture p{w.width, w.height, {}};
    for (std::uint8_t i : w.picture()) {
        const std::size_t at = 3 * std::size_t{i};
        p.rgb.push_back(static_cast<std::uint8_t>(w.palette[at + 1]));
        p.rgb.push_back(static_cast<std::uint8_t>(w.palette[at]));
        p.rgb.push_back(static_cast<std::uint8_t>(w.palette[at + 2]));
    }
    return p;
}

// The picture with each row twice, as velunder writes a 2:1 one.
inline Picture doubled(const Picture& p)
{
    Picture d{p.w, 2 * p.h, {}};
    for (int y = 0; y < p.h; ++y)
        for (int k = 0; k < 2; ++k)
            d.rgb.insert(d.rgb.end(), p.at(0, y), p.at(0, y) + 3 * p.w);
    return d;
}

// A MAG picture for the round trips: distinct palette entries in an order
// no scan would give (entry 0 and the last unused), pixels in runs of 3
// that repeat every `rows` rows, so copies have something to copy.
inline pixtest::MagPicture round_trip_picture(int w, int h, int colors, const std::string& comment,
                                       std::int16_t x1, std::int16_t y1, int rows)
{
    pixtest::MagPicture pic;
    pic.width = w;
    pic.height = h;
    pic.colors = colors;
    pic.comment = comment;
    pic.x1 = x1;
    pic.y1 = y1;
    for (int i = 0; i < colors; ++i)
        for (int k = 0; k < 3; ++k)
            pic.palette.push_back(static_cast<std::uint8_t>((colors - 1 - i) * (k + 1) + k));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pic.pixels.push_back(static_cast<std::uint8_t>((x / 3 + y / rows * 5) % (colors - 2) + 1));
    return pic;
}

// The header bytes up to y2, as a list for a comparison that names them.
inline std::vector<int> header_bytes(const Mag& m)
{
    return {m.headbyte, m.machine, m.machflag, m.scrmode, m.x1, m.y1, m.x2, m.y2};
}

}  // namespace orvtest
