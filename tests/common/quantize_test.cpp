// The colour reduction: machine levels, pictures of few colours kept
// exactly, at most the colours asked, each pixel on its nearest entry,
// clusters found, error diffusion within the palette rule, and the same
// answer every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "photo.hpp"
#include "quantize.hpp"

namespace {

using pix::QuantPalette;
using pix::QuantSettings;

struct Pic {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    std::size_t pixels() const { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }
};

Pic photo(int w, int h)
{
    return Pic{w, h, pixtest::photo_rgb(w, h)};
}

// Exactly n distinct colours, met in an order no sort would give.
Pic few(int w, int h, int n)
{
    Pic p{w, h, {}};
    for (int i = 0; i < w * h; ++i) {
        const int c = i * 7919 % n;
        p.rgb.push_back(static_cast<std::uint8_t>(c * 97 % 256));
        p.rgb.push_back(static_cast<std::uint8_t>(255 - c));
        p.rgb.push_back(static_cast<std::uint8_t>(c / 3 + 9));
    }
    return p;
}

struct Reduced {
    QuantPalette pal;
    std::vector<std::uint8_t> index;
};

Reduced reduce(const Pic& p, QuantSettings s)
{
    pix::Quantizer q;
    Reduced r;
    r.index.assign(p.pixels(), 0);
    EXPECT_EQ(pix::quantize(q, s, p.rgb, p.w, p.h, r.index, r.pal), pix::QuantErr::none);
    return r;
}

QuantSettings settings(int colours, int bits = pix::kLevelsAny, bool dither = false)
{
    QuantSettings s;
    s.colours = colours;
    s.bits = bits;
    s.dither = dither;
    return s;
}

std::int64_t dist(const std::uint8_t* a, const std::uint8_t* b)
{
    std::int64_t d = 0;
    for (int k = 0; k < 3; ++k)
        d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
}

// Indexes within the palette, every entry used, in the order of first use.
void expect_first_use_order(const Reduced& r)
{
    int next = 0;
    for (std::uint8_t i : r.index) {
        ASSERT_LT(i, r.pal.count);
        ASSERT_LE(i, next);
        if (i == next)
            ++next;
    }
    EXPECT_EQ(next, r.pal.count);
}

TEST(Levels, ValuesAreTheMachinesOwn)
{
    struct Case {
        int bits;
        std::vector<int> values;  // of levels 0, 1, 2, ...
    } cases[] = {
        {3, {0, 36, 73, 109, 146, 182, 219, 255}},
        {4, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
             0xee, 0xff}},
        {5, {0,   8,   16,  24,  33,  41,  49,  57,  66,  74,  82,  90,  99,  107, 115, 123,
             132, 140, 148, 156, 165, 173, 181, 189, 198, 206, 214, 222, 231, 239, 247, 255}},
    };
    for (const Case& c : cases)
        for (std::size_t v = 0; v < c.values.size(); ++v)
            EXPECT_EQ(pix::level_value(c.bits, static_cast<int>(v)), c.values[v])
                << c.bits << " bits, level " << v;
}

TEST(Levels, SnapGoesToTheNearestTheLowerAtATie)
{
    struct Case {
        int bits, value, snapped;
    } cases[] = {
        {4, 8, 0},     {4, 9, 17},   {4, 0xff, 0xff}, {4, 0x88, 0x88}, {3, 18, 0},
        {3, 19, 36},   {3, 254, 255}, {5, 4, 0},      {5, 5, 8},       {5, 128, 132},
        {5, 251, 247}, {5, 252, 255}, {0, 77, 77},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pix::level_snap(c.bits, static_cast<std::uint8_t>(c.value)), c.snapped)
            << c.bits << " bits, " << c.value;
}

TEST(Distinct, CountsUpToTheRoomGiven)
{
    const Pic p = few(13, 7, 40);
    std::uint8_t out[64][3];
    struct Case {
        std::size_t room;
        int answer;
    } cases[] = {{64, 40}, {40, 40}, {39, 40}, {1, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(pix::distinct_colours(p.rgb, std::span<std::uint8_t[3]>(out, c.room)), c.answer)
            << c.room;
    ASSERT_EQ(pix::distinct_colours(p.rgb, out), 40);
    EXPECT_TRUE(std::equal(&out[0][0], &out[0][0] + 3, p.rgb.begin()));  // first met first
    // Room past 256 is not used: 300 colours are "more than fit".
    const Pic many = few(40, 10, 300);
    std::uint8_t room[400][3];
    EXPECT_EQ(pix::distinct_colours(many.rgb, room), 257);
}

// A picture of no more colours than asked comes back pixel for pixel,
// its colours in the order they are met.
TEST(Quantize, FewColoursComeBackExactly)
{
    struct Case {
        int colours, asked;
    } cases[] = {{2, 2}, {16, 16}, {5, 16}, {200, 256}, {256, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colours);
        const Pic p = few(41, 19, c.colours);
        for (bool dither : {false, true}) {
            const Reduced r = reduce(p, settings(c.asked, pix::kLevelsAny, dither));
            ASSERT_EQ(r.pal.count, c.colours);
            for (std::size_t i = 0; i < p.pixels(); ++i)
                ASSERT_TRUE(std::equal(r.pal.rgb[r.index[i]], r.pal.rgb[r.index[i]] + 3,
                                       &p.rgb[3 * i]))
                    << "pixel " << i;
            expect_first_use_order(r);
        }
    }
}

// More colours than asked: at most as many entries, and without
// diffusion each pixel on an entry no other is nearer to.
TEST(Quantize, ManyColoursGiveAtMostTheCountEachPixelOnItsNearest)
{
    const Pic p = photo(67, 43);
    for (int asked : {2, 3, 16, 17, 100, 255, 256}) {
        SCOPED_TRACE(asked);
        const Reduced r = reduce(p, settings(asked));
        EXPECT_LE(r.pal.count, asked);
        EXPECT_GE(r.pal.count, std::min(asked, 2));
        expect_first_use_order(r);
        for (std::size_t i = 0; i < p.pixels(); ++i) {
            const std::int64_t got = dist(&p.rgb[3 * i], r.pal.rgb[r.index[i]]);
            for (int e = 0; e < r.pal.count; ++e)
                ASSERT_LE(got, dist(&p.rgb[3 * i], r.pal.rgb[e])) << "pixel " << i << " entry " << e;
        }
    }
}

// Blobs of one colour each, with a little noise: with as many entries as
// blobs, every blob gets its own entry, within the noise of its colour.
TEST(Quantize, FindsTheClusters)
{
    const std::uint8_t centre[5][3] = {
        {20, 200, 40}, {200, 30, 60}, {90, 90, 220}, {240, 240, 240}, {128, 128, 10}};
    Pic p{50, 30, {}};
    std::uint32_t seed = 7;
    for (int i = 0; i < p.w * p.h; ++i) {
        const int blob = (i / 7) % 5;  // blobs of unequal share at the end
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            p.rgb.push_back(static_cast<std::uint8_t>(centre[blob][k] + static_cast<int>(seed >> 28) - 8));
        }
    }
    const Reduced r = reduce(p, settings(5));
    ASSERT_EQ(r.pal.count, 5);
    for (std::size_t i = 0; i < p.pixels(); ++i) {
        const std::uint8_t* c = centre[(i / 7) % 5];
        EXPECT_LE(dist(r.pal.rgb[r.index[i]], c), 3 * 2 * 2) << "pixel " << i;
    }
}

// With machine levels every entry is made of levels, dithered or not,
// pictures of few colours too, and never more entries than asked.
TEST(Quantize, MachineLevelsOnly)
{
    const Pic pics[] = {photo(67, 43), few(29, 11, 60)};
    for (const Pic& p : pics)
        for (int bits : {3, 4, 5})
            for (int asked : {16, 256})
                for (bool dither : {false, true}) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, " << asked << ", dither "
                                                    << dither << ", " << p.w << " wide");
                    const Reduced r = reduce(p, settings(asked, bits, dither));
                    EXPECT_LE(r.pal.count, asked);
                    expect_first_use_order(r);
                    std::set<std::vector<int>> entries;
                    for (int e = 0; e < r.pal.count; ++e) {
                        for (int k = 0; k < 3; ++k)
                            EXPECT_EQ(pix::level_snap(bits, r.pal.rgb[e][k]), r.pal.rgb[e][k]);
                        entries.insert({r.pal.rgb[e][0], r.pal.rgb[e][1], r.pal.rgb[e][2]});
                    }
                    EXPECT_EQ(entries.size(), static_cast<std::size_t>(r.pal.count))
                        << "an entry twice";
                }
}

// Few colours and levels: each colour to its nearest levels, and those
// that land on the same levels become one entry.
TEST(Quantize, FewColoursSnapAndMerge)
{
    const Pic p{4, 1, {5, 5, 5, 30, 30, 30, 0, 0, 0, 250, 1, 128}};
    const Reduced r = reduce(p, settings(16, 4));
    ASSERT_EQ(r.pal.count, 3);
    EXPECT_EQ(r.index, (std::vector<std::uint8_t>{0, 1, 0, 2}));
    const std::uint8_t want[3][3] = {{0, 0, 0}, {34, 34, 34}, {255, 0, 136}};
    for (int e = 0; e < 3; ++e)
        EXPECT_TRUE(std::equal(r.pal.rgb[e], r.pal.rgb[e] + 3, want[e])) << "entry " << e;
}

// Error diffusion changes pixels but keeps the palette's rule, and on a
// smooth ramp keeps the mean colour closer than nearest entries do.
TEST(Quantize, DiffusionChangesPixelsWithinThePalette)
{
    const Pic p = photo(67, 43);
    for (int bits : {pix::kLevelsAny, 4}) {
        SCOPED_TRACE(bits);
        const Reduced plain = reduce(p, settings(16, bits));
        const Reduced diffused = reduce(p, settings(16, bits, true));
        EXPECT_NE(plain.index, diffused.index);
        EXPECT_LE(diffused.pal.count, 16);
        for (int e = 0; e < diffused.pal.count; ++e)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(pix::level_snap(bits, diffused.pal.rgb[e][k]), diffused.pal.rgb[e][k]);
        // The mean of every 8 x 8 block in red, summed over the blocks:
        // diffusion holds it nearer the source's.
        auto block_error = [&p](const Reduced& r) {
            std::int64_t total = 0;
            for (int by = 0; by + 8 <= p.h; by += 8)
                for (int bx = 0; bx + 8 <= p.w; bx += 8) {
                    std::int64_t src = 0, got = 0;
                    for (int y = by; y < by + 8; ++y)
                        for (int x = bx; x < bx + 8; ++x) {
                            const std::size_t i = static_cast<std::size_t>(y * p.w + x);
                            src += p.rgb[3 * i];
                            got += r.pal.rgb[r.index[i]][0];
                        }
                    total += std::abs(src - got);
                }
            return total;
        };
        EXPECT_LT(block_error(diffused), block_error(plain));
    }
}

// The same picture gives the same palette and indexes, from a fresh
// context and from one that reduced another picture before.
TEST(Quantize, SameAnswerEveryTime)
{
    const Pic p = photo(67, 43);
    const Pic other = photo(31, 97);
    for (bool dither : {false, true}) {
        const QuantSettings s = settings(64, pix::kLevelsAny, dither);
        const Reduced a = reduce(p, s);
        pix::Quantizer q;
        Reduced b;
        b.index.assign(std::max(p.pixels(), other.pixels()), 0);
        ASSERT_EQ(pix::quantize(q, s, other.rgb, other.w, other.h, b.index, b.pal), pix::QuantErr::none);
        ASSERT_EQ(pix::quantize(q, s, p.rgb, p.w, p.h, b.index, b.pal), pix::QuantErr::none);
        b.index.resize(p.pixels());
        EXPECT_EQ(a.index, b.index);
        ASSERT_EQ(a.pal.count, b.pal.count);
        EXPECT_TRUE(std::equal(&a.pal.rgb[0][0], &a.pal.rgb[0][0] + 3 * a.pal.count, &b.pal.rgb[0][0]));
    }
}

}  // namespace
