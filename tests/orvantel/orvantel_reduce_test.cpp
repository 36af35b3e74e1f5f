// orvantel's colour reduction as a black box: -n, -e and -m on the
// command line, pictures of few colours kept exactly, more colours
// reduced to at most the count, machine levels in the palette written,
// the MAG files read back by velunder, and by Pillow through velunder's
// PNG.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orvfix.hpp"
#include "photo.hpp"
#include "pngenc.hpp"
#include "run.hpp"

namespace {

using namespace orvtest;

const std::string kUsage =
    "* orvantel $Revision: 1.3 $ *\n"
    "usage : orvantel [-v] [-o outfile] [-z] [-n colors] [-e] [-m bits] filename.ppm\n"
    "        orvantel [-v] [-z] [-n colors] [-e] [-m bits] [-j n] -D folder filename.ppm ...\n";

Picture photo(int w, int h)
{
    return Picture{w, h, pixtest::photo_rgb(w, h)};
}

std::set<std::vector<int>> colours_of(const Picture& p)
{
    std::set<std::vector<int>> s;
    for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        s.insert({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]});
    return s;
}

// Whether every value of the picture is one of the machine's levels:
// level v of 3 bits is v<<5 | v<<2 | v>>1, of 4 bits v * 0x11, of 5 bits
// v<<3 | v>>2.
bool on_levels(const Picture& p, int bits)
{
    std::set<int> levels;
    for (int v = 0; v < (1 << bits); ++v)
        levels.insert(bits == 3 ? (v << 5 | v << 2 | v >> 1) : bits == 4 ? v * 0x11 : (v << 3 | v >> 2));
    for (std::uint8_t v : p.rgb)
        if (levels.count(v) == 0)
            return false;
    return true;
}

TEST(OrvantelReduce, BadValuesAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-n", "1"}, "bad color count ``1'' (2...256)!"},
        {{"-n", "257"}, "bad color count ``257'' (2...256)!"},
        {{"-n0"}, "bad color count ``0'' (2...256)!"},
        {{"-n", "-16"}, "bad color count ``-16'' (2...256)!"},
        {{"-n", "16x"}, "bad color count ``16x'' (2...256)!"},
        {{"-n", "0x10"}, "bad color count ``0x10'' (2...256)!"},
        {{"-n", ""}, "bad color count ``'' (2...256)!"},
        {{"-vn", "pic.ppm"}, "bad color count ``pic.ppm'' (2...256)!"},
        {{"-m", "2"}, "bad palette bits ``2'' (3, 4 or 5)!"},
        {{"-m6"}, "bad palette bits ``6'' (3, 4 or 5)!"},
        {{"-m", "8"}, "bad palette bits ``8'' (3, 4 or 5)!"},
        {{"-n", "16", "-m", "four"}, "bad palette bits ``four'' (3, 4 or 5)!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        RunResult r = orv(c.args, p6(photo(9, 5)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, " orvantel:" + c.err + "\a\n");
    }
}

// Without -n or -m more than 256 colours are refused as ever, -e or not;
// the value goes with its letter or in the next argument, and a last
// letter with nothing after it is ignored.
TEST(OrvantelReduce, ValueFormsAndTheRefusalWithoutThem)
{
    const std::string many = p6(photo(40, 20));
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-e"}, {"-n"}, {"-m"}}) {
        RunResult r = orv(args, many);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, " orvantel:color over!\a\n orvantel:color scan error!\a\n");
    }
    const std::string want = orv({"-n", "16"}, many).out;
    ASSERT_TRUE(parse(want).ok);
    for (std::vector<std::string> args : {std::vector<std::string>{"-n16"}, {"-en", "16", "-e"},
                                          {"-n", "16", "-m"}}) {
        RunResult r = orv(args, many);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "");
        if (args[0] == "-en")
            EXPECT_NE(r.out, want);  // diffused
        else
            EXPECT_EQ(r.out, want);
    }
}

// A picture of no more colours than asked is the file it makes without
// -n, byte for byte, and comes back pixel for pixel; -e changes nothing.
TEST(OrvantelReduce, FewColoursComeBackExactly)
{
    struct Case {
        int colours, asked;
        int scrmode;
    } cases[] = {{2, 2, 0x00}, {16, 16, 0x00}, {5, 16, 0x00}, {16, 256, 0x00},
                 {17, 100, 0x80}, {256, 256, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colours << " colours, -n " << c.asked);
        const Picture pic = pattern(23, 17, c.colours);
        const std::string plain = orv({}, p6(pic)).out;
        for (std::vector<std::string> args : {std::vector<std::string>{"-n", std::to_string(c.asked)},
                                              {"-e", "-n", std::to_string(c.asked)}}) {
            RunResult r = orv(args, p6(pic));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, plain);
            EXPECT_EQ(parse(r.out).scrmode, c.scrmode);
            EXPECT_EQ(readback(r.out).left(23), pic);
        }
    }
}

// velunder's copy of a MAG file keeps its metadata through -n: palette
// order, comment, position.
TEST(OrvantelReduce, MetadataKeptWhenTheColoursFit)
{
    const std::string mag = pixtest::mag_encode(round_trip_picture(31, 6, 16, "memo", 8, 4, 2));
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        const std::string copy = velunder(mag, route.args).out;
        const std::string plain = orv({}, copy).out;
        EXPECT_EQ(orv({"-n", "16"}, copy).out, plain);
        EXPECT_EQ(orv({"-n", "256"}, copy).out, plain);
    }
}

// More colours than asked: at most that many in the picture read back,
// a 16-colour file for 16 or fewer.
TEST(OrvantelReduce, ManyColoursGiveAtMostTheCount)
{
    const Picture pic = photo(61, 37);
    for (int asked : {2, 7, 16, 17, 100, 256}) {
        for (bool dither : {false, true}) {
            SCOPED_TRACE(testing::Message() << "-n " << asked << (dither ? " -e" : ""));
            std::vector<std::string> args = {"-n", std::to_string(asked)};
            if (dither)
                args.push_back("-e");
            RunResult r = orv(args, p6(pic));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const Mag m = parse(r.out);
            EXPECT_TRUE(m.ok);
            EXPECT_EQ(m.scrmode, asked <= 16 ? 0x00 : 0x80);
            const Picture back = readback(r.out).left(61);
            EXPECT_EQ(back.w, 61);
            EXPECT_EQ(back.h, 37);
            EXPECT_LE(colours_of(back).size(), static_cast<std::size_t>(asked));
            EXPECT_GE(colours_of(back).size(), 2u);
        }
    }
}

// Grey in, grey out: every entry of a reduced grey ramp is a grey.
TEST(OrvantelReduce, GreyStaysGrey)
{
    std::string pgm = "P5 128 3 255\n";
    for (int i = 0; i < 3 * 128; ++i)
        pgm.push_back(static_cast<char>(i * 2 % 256));
    for (const char* e : {"", "-e"}) {
        std::vector<std::string> args = {"-n", "16"};
        if (*e != '\0')
            args.push_back(e);
        const Picture back = readback(orv(args, pgm).out);
        ASSERT_EQ(back.w, 128);
        for (const auto& c : colours_of(back))
            EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_LE(colours_of(back).size(), 16u);
    }
}

// -m: the palette written, and so every pixel, holds only the machine's
// levels, for a photograph and for a picture of few colours, dithered or
// not; dithering changes the pixels but not that rule.
TEST(OrvantelReduce, MachineLevelsOnly)
{
    const Picture pics[] = {photo(61, 37), pattern(23, 17, 40)};
    for (const Picture& pic : pics)
        for (int bits : {3, 4, 5})
            for (const char* n : {"16", "256"}) {
                SCOPED_TRACE(testing::Message() << "-m " << bits << " -n " << n << ", " << pic.w << " wide");
                Picture plain, diffused;
                for (bool dither : {false, true}) {
                    std::vector<std::string> args = {"-m", std::to_string(bits), "-n", n};
                    if (dither)
                        args.push_back("-e");
                    RunResult r = orv(args, p6(pic));
                    ASSERT_EQ(r.status, 0) << r.err;
                    const Mag m = parse(r.out);
                    ASSERT_TRUE(m.ok);
                    // The palette's unused entries are 0, a level too.
                    Picture pal{static_cast<int>(m.palette.size() / 3), 1,
                                std::vector<std::uint8_t>(m.palette.begin(), m.palette.end())};
                    EXPECT_TRUE(on_levels(pal, bits)) << "palette";
                    (dither ? diffused : plain) = readback(r.out).left(pic.w);
                    EXPECT_TRUE(on_levels(dither ? diffused : plain, bits)) << "pixels";
                }
                if (pic.w == 61) {
                    EXPECT_NE(plain, diffused);
                }
            }
}

// -m alone reduces to 256 colours at most, and applies to a picture of
// few colours too: each to its nearest levels, equal ones merged.
TEST(OrvantelReduce, LevelsAloneSnapAndMerge)
{
    const Picture pic{4, 1, {5, 5, 5, 30, 30, 30, 0, 0, 0, 250, 1, 128}};
    RunResult r = orv({"-m4"}, p6(pic));
    ASSERT_EQ(r.status, 0) << r.err;
    const Mag m = parse(r.out);
    EXPECT_EQ(m.scrmode, 0x00);
    // Stored green, red, blue; then the 13 unused entries.
    EXPECT_EQ(m.palette, pixtest::bytes({0, 0, 0, 34, 34, 34, 0, 255, 136}) + std::string(39, '\0'));
    EXPECT_EQ(readback(r.out).left(4),
              (Picture{4, 1, {0, 0, 0, 34, 34, 34, 0, 0, 0, 255, 0, 136}}));
    RunResult many = orv({"-m", "5"}, p6(photo(61, 37)));
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(parse(many.out).scrmode, 0x80);
}

// An indexed PNG whose PLTE fits the count converts as without -n, its
// entries and indexes as they are; one with more entries is reduced from
// its colours.
TEST(OrvantelReduce, IndexedPngByItsPlte)
{
    std::vector<std::uint8_t> palette;
    for (int i = 0; i < 40; ++i)
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 6), static_cast<std::uint8_t>(250 - i * 5),
                                       static_cast<std::uint8_t>(i * 37 % 256)});
    std::vector<std::uint16_t> indexes;
    for (int i = 0; i < 23 * 9; ++i)
        indexes.push_back(static_cast<std::uint16_t>(i * 7 % 40));
    const std::string png = pixtest::png_encode(pixtest::png_indexed(23, 9, 8, palette, indexes));
    ASSERT_FALSE(png.empty());
    const std::string plain = orv({}, png).out;
    EXPECT_EQ(orv({"-n", "40"}, png).out, plain);
    RunResult r = orv({"-n", "16"}, png);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(r.out).scrmode, 0x00);
    EXPECT_LE(colours_of(readback(r.out).left(23)).size(), 16u);
}

// A picture that fails fails as it does without -n: the same messages,
// in the same order, and the same status.
TEST(OrvantelReduce, FailuresAsWithout)
{
    const std::string ppm = p6(photo(20, 6));
    const std::string png = pixtest::png_encode(pixtest::png_pattern(20, 6, 2, 8));
    ASSERT_FALSE(png.empty());
    const struct {
        const char* what;
        std::string input;
    } cases[] = {
        {"short raster", ppm.substr(0, ppm.size() - 5)},
        {"cut PNG", png.substr(0, png.size() - 30)},
        {"PNG header cut", png.substr(0, 20)},
        {"too wide", "P6 2049 1 255\n"},
        {"MAG", pixtest::mag_encode(round_trip_picture(8, 2, 16, "", 0, 0, 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult plain = orv({}, c.input);
        ASSERT_NE(plain.status, 0);
        for (std::vector<std::string> args : {std::vector<std::string>{"-n", "16"}, {"-m", "4", "-e"}}) {
            const RunResult r = orv(args, c.input);
            EXPECT_EQ(r.status, plain.status);
            EXPECT_EQ(r.err, plain.err);
        }
    }
}

TEST(OrvantelReduce, VerboseNamesTheReduction)
{
    RunResult r = orv({"-v", "-n", "4"}, p6(photo(9, 5)));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("reduced to 4 colors\n  color  0: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("total 4 colors.\n"), std::string::npos) << r.err;
}

// The same picture gives the same file, run after run.
TEST(OrvantelReduce, SameFileEveryRun)
{
    const std::string ppm = p6(photo(61, 37));
    for (std::vector<std::string> args : {std::vector<std::string>{"-n", "256"}, {"-n", "16", "-e", "-m", "4"}}) {
        const std::string first = orv(args, ppm).out;
        EXPECT_EQ(orv(args, ppm).out, first);
    }
}

// Pillow reads velunder's PNG of a reduced MAG file: a palette picture
// of the pixels velunder gives, its entries in use on the machine's
// levels.
TEST(OrvantelReducePeers, PillowReadsTheReducedPicture)
{
    PEER_OR_SKIP(pixtest::have_pillow(), "Pillow");
    const std::string dir = pixtest::tmpdir();
    RunResult r = orv({"-n", "16", "-e", "-m", "4"}, p6(photo(61, 37)));
    ASSERT_EQ(r.status, 0) << r.err;
    pixtest::write_file(dir + "/pic.png", velunder(r.out, {"-P"}).out);
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.mode, im.size[0], im.size[1])\n"
        "pal = im.getpalette()\n"
        "used = sorted(set(im.getdata()))\n"
        "print(all(pal[3 * i + k] % 17 == 0 for i in used for k in range(3)), len(used) <= 16)\n"
        "print(im.convert('RGB').tobytes().hex())\n";
    std::string out;
    ASSERT_EQ(pixtest::sh("/usr/bin/python3 -c \"$(cat)\" '" + dir + "/pic.png'", &out, script), 0);
    const Picture back = readback(r.out);
    std::string hex;
    for (std::uint8_t v : back.rgb) {
        const char* digits = "0123456789abcdef";
        hex += digits[v >> 4];
        hex += digits[v & 15];
    }
    EXPECT_EQ(out, "P " + std::to_string(back.w) + " " + std::to_string(back.h) + "\nTrue True\n" + hex + "\n");
}

}  // namespace
