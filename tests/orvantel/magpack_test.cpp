// The copy-flag encoder of orvantel -z, driven through the writers as
// orvantel calls them, and read back two ways: through our MAG reader
// (pixels, and no complaint) and by taking the flags apart here, so that
// the nibbles themselves can be checked (a copy from above row 0 or left
// of unit 0 decodes to zeros in the reader and could hide behind pad
// pixels of index 0).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "colorscan.hpp"
#include "mag.hpp"
#include "magpack.hpp"
#include "magwalk.hpp"
#include "magwrite.hpp"
#include "memio.hpp"
#include "run.hpp"
#include "told.hpp"

namespace {

using pixtest::bytes;
using Indexes = std::vector<std::uint8_t>;

// The copy positions, written out here rather than taken from the
// encoder's own table.
struct Copy {
    int dx, dy;
};
constexpr Copy kCopy[16] = {
    {0, 0}, {1, 0}, {2, 0}, {4, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
    {2, 2}, {0, 4}, {1, 4}, {2, 4}, {0, 8}, {1, 8}, {2, 8}, {0, 16},
};

using pixtest::stream;
using Sink = pixtest::MemSink;

// The layout of the last write_mag, and the encoder that keeps its flags.
pix::MagLayout g_layout;
std::unique_ptr<pix::MagPacker> g_packer;

// The MAG file of a w x h picture of palette indexes, with `colours`
// distinct entries in the palette (index i is colour i), as orvantel
// writes it with -z (pack) or without, at x1, 0.
std::string write_mag(const Indexes& idx, int w, int h, int colours, bool pack,
                      std::int16_t x1 = 0)
{
    auto scan = std::make_unique<pix::ColorScan>();
    auto writer = std::make_unique<pix::MagWriter>();
    g_packer = std::make_unique<pix::MagPacker>();
    for (int i = 0; i < colours; ++i) {
        const std::uint8_t c[3] = {static_cast<std::uint8_t>(i), 0x40,
                                   static_cast<std::uint8_t>(255 - i)};
        (void)pix::palindex(*scan, c);
    }
    std::FILE* tmp = stream(std::string(idx.begin(), idx.end()));
    pix::MagLayout lay = pix::sethead(*writer, scan->pal, w, h, false, x1, 0);
    if (pack) {
        EXPECT_FALSE(pix::magpack(*g_packer, tmp, lay));
    }
    Sink sink;
    std::FILE* out = sink.f;
    EXPECT_FALSE(pix::writehead(out, lay, *writer));
    EXPECT_FALSE(pix::writepal(out, lay, scan->pal));
    EXPECT_FALSE(pix::writeflag(out, lay));
    std::rewind(tmp);
    EXPECT_FALSE(pix::writepixel(out, tmp, lay, *writer));
    std::fclose(tmp);
    g_layout = lay;
    return sink.take();
}

bool collect(void* user, std::span<const std::uint8_t> rgb, std::int16_t)
{
    auto& rows = *static_cast<std::vector<std::uint8_t>*>(user);
    rows.insert(rows.end(), rgb.begin(), rgb.end());
    return true;
}

struct Decoded {
    std::vector<std::uint8_t> rgb;  // every row, RGB
    std::string err;                // what the reader said
    bool complete = false;
};

Decoded decode(const std::string& mag)
{
    Decoded d;
    auto r = std::make_unique<pix::MagReader>();
    orvtest::Told told;
    std::FILE* f = stream(mag);
    pix::mag_open(*r, "t.mag", f, 0);
    r->hooks.user = &d.rgb;
    r->hooks.row = collect;
    r->rep = told.rep();
    pix::ReadError e = pix::mag_readhead(*r);
    if (!e)
        e = pix::mag_decode(*r);
    pix::read_report(r->rep, e);
    d.err = told.text;
    d.complete = !e;
    std::fclose(f);
    return d;
}

// A MAG file taken apart independently of the reader, by the era's
// aligned rule.
pixtest::MagWalk parse(const std::string& f)
{
    return pixtest::mag_walk(f, pixtest::WalkRule::aligned);
}

// Units to indexes: four 4-bit pixels (16 colours) or two 8-bit pixels
// (256), highest first.
Indexes from_units(const std::vector<std::uint16_t>& units, int colours)
{
    Indexes idx;
    for (std::uint16_t v : units) {
        if (colours == 256) {
            idx.push_back(static_cast<std::uint8_t>(v >> 8));
            idx.push_back(static_cast<std::uint8_t>(v & 0xFF));
        } else {
            for (int s = 12; s >= 0; s -= 4)
                idx.push_back(static_cast<std::uint8_t>((v >> s) & 0x0F));
        }
    }
    return idx;
}

// Bands, a dither-like patch and a few lone pixels, with index 0 rare so
// that the pad pixels (index 0) differ from the picture.
Indexes art(int w, int h, int colours)
{
    Indexes idx;
    std::uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int c = 1 + (x / 16 + y / 3) % (colours - 1);
            if (x > w / 2 && y % 2 == 1)
                c = 1 + (x + y) % 3;  // a dither-like patch
            if ((seed >> 24) < 6)
                c = static_cast<int>(seed >> 8) % colours;  // lone pixels
            idx.push_back(static_cast<std::uint8_t>(c));
        }
    return idx;
}

// Sizes and decoding for the shapes that matter: widths 1 (one unit of
// picture, the rest pad), 8, 13 (a part unit) and 2048 (the widest), in
// both unit sizes, one row, two rows and more rows than the ring.
TEST(MagPack, DecodesToThePlainPictureAndIsSmaller)
{
    struct Case {
        int w, h, colours;
    } cases[] = {
        {1, 1, 6},     {1, 2, 6},    {1, 17, 6},   {8, 1, 6},      {8, 2, 6},
        {8, 17, 6},    {13, 1, 6},   {13, 2, 6},   {13, 17, 6},    {2048, 1, 6},
        {2048, 2, 6},  {2048, 17, 16}, {1, 1, 40}, {1, 17, 40},    {8, 2, 40},
        {13, 17, 40},  {2048, 1, 40}, {2048, 2, 256}, {2048, 17, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                     std::to_string(c.colours) + " colours");
        const Indexes idx = art(c.w, c.h, c.colours);
        const std::string plain = write_mag(idx, c.w, c.h, c.colours, false);
        const std::string packed = write_mag(idx, c.w, c.h, c.colours, true);
        const Decoded want = decode(plain);
        const Decoded got = decode(packed);
        ASSERT_TRUE(want.complete);
        EXPECT_TRUE(got.complete);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.rgb, want.rgb);
        EXPECT_LT(packed.size(), plain.size());

        const pixtest::MagWalk p = parse(packed);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.copies_outside, 0);
        EXPECT_EQ(p.picture(), idx);
        EXPECT_EQ(p.flagA.size(), (static_cast<std::size_t>(p.flagbytes * p.height) + 7) / 8);
        EXPECT_EQ(p.pixel_off, p.flagB_off + p.flagB_size + p.flagB_size % 2);
        EXPECT_EQ(p.pixel_size, 2 * p.stored_units);
        EXPECT_EQ(p.pixels.size(), static_cast<std::size_t>(p.pixel_size));
        EXPECT_EQ(p.hdroff + static_cast<std::size_t>(p.pixel_off + p.pixel_size), packed.size());
    }
}

// At an x1 off the alignment the rows are stored from x1 rounded down,
// padded with index 0; copies still never reach outside the stored rows
// and the padding decodes as 0, in both forms.
TEST(MagPack, UnalignedPositionStoredAligned)
{
    struct Case {
        int x1, w, h, colours;
    } cases[] = {
        {1, 1, 3, 6},   {3, 48, 17, 6}, {3, 26, 17, 6}, {5, 13, 9, 6},  {7, 2048, 3, 16},
        {-3, 10, 17, 6}, {1, 3, 17, 40}, {2, 13, 17, 40}, {-1, 7, 9, 40}, {3, 2048, 3, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("x1 " + std::to_string(c.x1) + ", " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + ", " + std::to_string(c.colours) + " colours");
        const Indexes idx = art(c.w, c.h, c.colours);
        for (bool pack : {false, true}) {
            const pixtest::MagWalk p =
                parse(write_mag(idx, c.w, c.h, c.colours, pack, static_cast<std::int16_t>(c.x1)));
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(p.x1, c.x1);
            EXPECT_GT(p.skip, 0);
            EXPECT_EQ(p.copies_outside, 0);
            EXPECT_EQ(p.picture(), idx);
            const Indexes pad = p.padding();
            EXPECT_EQ(pad, Indexes(pad.size(), 0));
        }
    }
}

// Noise of few colours makes short-lived copies everywhere, the case
// where flag B bytes could cost more than the copies save: the file may
// come out no smaller, but never larger.
TEST(MagPack, NoiseIsNeverLargerThanThePlainForm)
{
    struct Case {
        int w, h, colours;
    } cases[] = {
        {8, 3, 2}, {8, 4, 2}, {13, 17, 2}, {64, 4, 2}, {64, 17, 3}, {200, 40, 2}, {33, 9, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            Indexes idx;
            std::uint32_t s = seed;
            for (int i = 0; i < c.w * c.h; ++i) {
                s = s * 1664525u + 1013904223u;
                idx.push_back(static_cast<std::uint8_t>((s >> 16) % static_cast<std::uint32_t>(c.colours)));
            }
            const std::string plain = write_mag(idx, c.w, c.h, c.colours, false);
            const std::string packed = write_mag(idx, c.w, c.h, c.colours, true);
            ASSERT_LE(packed.size(), plain.size()) << seed;
            ASSERT_EQ(decode(packed).rgb, decode(plain).rgb) << seed;
        }
    }
}

// Every unit unlike any other, except one per copy position in the last
// row, which equals only the unit at that position: each must be copied
// with just that nibble.
TEST(MagPack, EveryCopyPosition)
{
    for (int colours : {16, 256}) {
        SCOPED_TRACE(colours);
        // Targets 5 units apart, so that no target is another's source.
        const int units = 76, height = 17, row = 16;
        const int w = colours == 256 ? 2 * units : 4 * units;
        std::vector<std::uint16_t> grid(static_cast<std::size_t>(units * height));
        for (std::size_t i = 0; i < grid.size(); ++i)
            grid[i] = static_cast<std::uint16_t>((i + 1) * 40503u);  // odd factor: all distinct
        auto target = [&](int n) { return row * units + 5 * n - 1; };
        for (int n = 1; n < 16; ++n) {
            const int from = target(n) - kCopy[n].dy * units - kCopy[n].dx;
            grid[static_cast<std::size_t>(target(n))] = grid[static_cast<std::size_t>(from)];
        }
        const Indexes idx = from_units(grid, colours);
        const std::string packed = write_mag(idx, w, height, colours, true);
        EXPECT_EQ(decode(packed).rgb, decode(write_mag(idx, w, height, colours, false)).rgb);
        const pixtest::MagWalk p = parse(packed);
        ASSERT_TRUE(p.ok);
        for (int n = 1; n < 16; ++n)
            EXPECT_EQ(p.nib[static_cast<std::size_t>(target(n))], n) << "nibble " << n;
        EXPECT_EQ(p.stored_units, units * height - 15);
    }
}

// Small pictures whose flags are worked out by hand.
TEST(MagPack, WorkedFlags)
{
    auto unit_rows = [](std::vector<int> letters) {
        Indexes idx;  // each letter a unit of four equal 16-colour pixels
        for (int v : letters)
            idx.insert(idx.end(), 4, static_cast<std::uint8_t>(v));
        return idx;
    };
    struct Case {
        const char* what;
        int w, h;
        Indexes idx;
        std::string flagA, flagB;  // flag B without its pad byte
        std::string pixels;
    } cases[] = {
        // Row 0 stores unit 0 and copies it to the right (0x01); row 1
        // copies from above into unit 0 and keeps the 1 (change 0x40);
        // row 2 keeps both and needs no flag B byte.
        {"one colour", 8, 3, Indexes(24, 1), bytes({0xC0}), bytes({0x01, 0x40}),
         bytes({0x11, 0x11})},
        // Unit 2 of row 1 equals its left neighbour and the unit above;
        // only the copy from above goes on in row 2, so that one is
        // taken and row 2 keeps it.  One flag B byte: a pad byte follows.
        {"the copy that lasts", 16, 3,
         unit_rows({1, 2, 6, 4, 5, 6, 6, 7, 8, 9, 6, 10}), bytes({0x10}), bytes({0x40}),
         bytes({0x11, 0x11, 0x22, 0x22, 0x66, 0x66, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66,
                0x77, 0x77, 0x88, 0x88, 0x99, 0x99, 0xAA, 0xAA})},
        // Unit 2 copies unit 0 (2) in row 0 and still may in row 1, where
        // the copy from above (4) would last one row longer: keeping the
        // 2 costs nothing in row 1, and row 2 changes that flag byte for
        // unit 3 anyway.
        {"the nibble above is kept", 16, 3, unit_rows({1, 2, 1, 3, 1, 4, 1, 5, 6, 7, 1, 1}),
         bytes({0x6C}), bytes({0x20, 0x40, 0x40, 0x61}),
         bytes({0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66,
                0x77, 0x77})},
        // As above, but unit 3 changes its nibble in row 1: the byte
        // changes there anyway, so unit 2 moves to the copy from above,
        // which lasts, and row 2 needs no change of that byte.
        {"a kept nibble moves with its byte", 16, 3,
         unit_rows({1, 2, 1, 3, 1, 4, 1, 1, 6, 7, 1, 1}), bytes({0x78}),
         bytes({0x20, 0x40, 0x61, 0x40}),
         bytes({0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x66, 0x66, 0x77, 0x77})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string packed = write_mag(c.idx, c.w, c.h, 16, true);
        const pixtest::MagWalk p = parse(packed);
        EXPECT_EQ(p.flagA_off, 80);
        EXPECT_EQ(p.flagA, c.flagA);
        EXPECT_EQ(p.flagB, c.flagB);
        EXPECT_EQ(p.pixels, c.pixels);
        const std::size_t end_b = p.hdroff + static_cast<std::size_t>(p.flagB_off) + c.flagB.size();
        EXPECT_EQ(p.pixel_off, p.flagB_off + p.flagB_size + p.flagB_size % 2);
        if (c.flagB.size() % 2 != 0) {
            EXPECT_EQ(packed[end_b], '\0');  // the pad byte
        }
        EXPECT_EQ(decode(packed).err, "");
    }
}

// Where every row repeats the one above, flag B changes only in the
// first two rows and only the first row stores units.
TEST(MagPack, RepeatedRowsCostNoFlagBytes)
{
    const int w = 40, h = 30;
    Indexes idx;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            idx.push_back(static_cast<std::uint8_t>(1 + x * 7 % 11));
    const pixtest::MagWalk p = parse(write_mag(idx, w, h, 12, true));
    ASSERT_TRUE(p.ok);
    const auto k = static_cast<std::size_t>(p.flagbytes);
    for (std::size_t bit = 2 * k; bit < k * h; ++bit)
        ASSERT_EQ(static_cast<std::uint8_t>(p.flagA[bit / 8]) & (0x80 >> (bit % 8)), 0) << bit;
    for (std::size_t i = static_cast<std::size_t>(p.units); i < p.nib.size(); ++i)
        ASSERT_NE(p.nib[i], 0) << i;
}

TEST(MagPack, ShortIndexFileFails)
{
    pix::ColorScan scan;
    pix::MagWriter writer;
    pix::MagLayout lay = pix::sethead(writer, scan.pal, 3, 2, false);
    ASSERT_EQ(lay.colors, 16);
    std::FILE* tmp = stream(bytes({1, 2, 3, 4, 5}));
    auto packer = std::make_unique<pix::MagPacker>();
    EXPECT_EQ(pix::magpack(*packer, tmp, lay).code, pix::ConvErr::tmp_read);
    std::fclose(tmp);
}

TEST(MagPack, WriteFailures)
{
    const Indexes idx = art(64, 4, 6);
    write_mag(idx, 64, 4, 6, true);  // leaves the flags of that picture
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_TRUE(pix::writeflag(full, g_layout));
    std::fclose(full);

    full = std::fopen("/dev/full", "wb");
    std::FILE* tmp = stream(std::string(idx.begin(), idx.end()));
    pix::MagWriter writer;
    EXPECT_TRUE(pix::writepixel(full, tmp, g_layout, writer));
    std::fclose(tmp);
    std::fclose(full);
}

}  // namespace
