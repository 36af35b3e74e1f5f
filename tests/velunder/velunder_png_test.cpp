// velunder's PNG output as a black box: its chunks as they stand in the
// file, its pixels as libpng decodes them, the same pixels in Pillow,
// ImageMagick and netpbm, and what is left behind when it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "magenc.hpp"
#include "pngfile.hpp"
#include "run.hpp"
#include "velfix.hpp"

namespace {

// The pictures, the runs and the names of magenc and run.hpp they use.
using namespace veltest;
using pixtest::PngFile;

const std::string kSignature = "\x89PNG\r\n\x1a\n";
const std::string kSoftware = "velunder $Revision: 1.12 $";
// A comment in Shift-JIS, "PC98 日本語 \~" and a half-width kana, and its UTF-8.
const std::string kSjis = "PC98\x93\xfa\x96\x7b\x8c\xea \\~\xb1";
const std::string kUtf8 = "PC98\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \\~\xef\xbd\xb1";

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The palette as the PLTE must hold it: every entry of the colour count,
// those the picture leaves out black.
std::string full_palette(const MagPicture& p)
{
    std::string s(static_cast<std::size_t>(p.colors) * 3, '\0');
    for (std::size_t i = 0; i < p.palette.size() && i < s.size(); ++i)
        s[i] = static_cast<char>(p.palette[i]);
    return s;
}

// The indexes, each row `times` times.
std::string index_rows(const MagPicture& p, int times)
{
    std::string s;
    const auto w = static_cast<std::size_t>(p.width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y)
        for (int t = 0; t < times; ++t)
            s.append(reinterpret_cast<const char*>(&p.pixels[y * w]), w);
    return s;
}

std::string str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The metadata lines of velunder's PPM header for the same input (run
// with -p, so without the "color:" lines): what mgMt must hold.
std::string ppm_meta(const std::vector<std::string>& args, const std::string& input = {})
{
    std::vector<std::string> a = {"-p"};
    a.insert(a.end(), args.begin(), args.end());
    const std::string ppm = velunder(a, input).out;
    const std::size_t start = ppm.find('\n') + 1;
    std::size_t end = start;
    while (end < ppm.size() && ppm[end] == '#')
        end = ppm.find('\n', end) + 1;
    return ppm.substr(start, end - start);
}

// The chunk list of a whole PNG as velunder writes it.
std::string layout(bool comment)
{
    return comment ? "IHDR PLTE tEXt iTXt mgMt IDAT IEND" : "IHDR PLTE tEXt mgMt IDAT IEND";
}

MagPicture with_comment(MagPicture p, std::string comment)
{
    p.comment = std::move(comment);
    return p;
}

MagPicture aspect2(MagPicture p)
{
    p.scrmode = 0x01;
    return p;
}

// Entries 3 and 7 the colour of entry 0, only 11 entries given (the
// others black), entries 9 and 10 never used.
MagPicture duplicates()
{
    MagPicture p = picture(12, 6, 16);
    p.palette.resize(11 * 3);
    for (int c = 0; c < 3; ++c)
        p.palette[static_cast<std::size_t>(9 + c)] = p.palette[static_cast<std::size_t>(21 + c)] =
            p.palette[static_cast<std::size_t>(c)];
    constexpr std::uint8_t kUsed[] = {0, 3, 7, 1, 15, 8};
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = kUsed[i % 6];
    return p;
}

// 256 entries of one colour: only the indexes tell the pixels apart.
MagPicture one_colour_256()
{
    MagPicture p = picture(40, 8, 256);
    p.palette.assign(256 * 3, 77);
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<std::uint8_t>(i * 7 % 256);
    return p;
}

MagPicture machine_bytes()
{
    MagPicture p = picture(9, 4, 16);
    p.headbyte = 0x00;
    p.machine = 0x68;
    p.machflag = 0x12;
    p.scrmode = 0x04;  // digital
    p.x1 = 16;
    p.y1 = 200;
    return p;
}

struct PictureCase {
    const char* what;
    MagPicture pic;
    MagEncodeOptions opt = {};
    bool itxt = false;  // an iTXt Comment, the comment in UTF-8
    std::string utf8 = {};
};

std::vector<PictureCase> picture_cases()
{
    MagEncodeOptions plain;
    plain.rows = pix::MagRowKind::plain;
    return {
        {"16 colours, odd width", with_comment(picture(61, 37, 16), "note"), {}, true, "note"},
        {"256 colours", picture(5, 9, 256)},
        {"one pixel", picture(1, 1, 16)},
        {"widest, 256 colours", picture(2048, 3, 256)},
        {"16 colours, x1 off the alignment", frame(13, 7, 16, 3)},
        {"256 colours, x1 off the alignment", frame(26, 5, 256, 5)},
        {"rows stored from x1", frame(48, 4, 16, 3), plain},
        {"aspect2, 16 colours", aspect2(picture(7, 3, 16))},
        {"aspect2, 256 colours", aspect2(frame(9, 4, 256, 2))},
        {"duplicate and unused entries", duplicates()},
        {"256 entries of one colour", one_colour_256()},
        {"machine bytes and position", machine_bytes()},
        {"Shift-JIS comment", with_comment(picture(8, 2, 16), kSjis), {}, true, kUtf8},
        {"comment of two lines", with_comment(picture(8, 2, 16), "two\nlines\n"), {}, true,
         "two\nlines\n"},
        {"a lone lead byte", with_comment(picture(8, 2, 16), "PC98\x93")},
        {"a NUL in the comment", with_comment(picture(8, 2, 16), std::string("a\0b", 3))},
        {"empty comment", picture(8, 2, 16)},
    };
}

// Every chunk velunder writes, and every pixel, for each kind of picture;
// mgMt holds the PPM header's metadata lines.
TEST(VelunderPng, ChunksAndPixelsOfEveryKindOfPicture)
{
    for (const PictureCase& c : picture_cases()) {
        SCOPED_TRACE(c.what);
        const std::string dir = dir_with("pic.mag", encode(c.pic, c.opt));
        RunOptions o;
        o.cwd = dir;
        RunResult r = velunder({"-o", "out.png", "pic.mag"}, {}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        const PngFile png = pixtest::png_parse(pixtest::read_file(dir + "/out.png"));
        ASSERT_EQ(png.error, "");
        EXPECT_EQ(pixtest::png_layout(png), layout(c.itxt));
        EXPECT_EQ(png.color_type, 3);
        EXPECT_EQ(png.depth, c.pic.colors == 16 ? 4 : 8);
        EXPECT_EQ(png.interlace, 0);
        const int times = (c.pic.scrmode & 0x01) != 0 ? 2 : 1;
        EXPECT_EQ(png.width, static_cast<std::uint32_t>(c.pic.width));
        EXPECT_EQ(png.height, static_cast<std::uint32_t>(c.pic.height * times));
        EXPECT_EQ(str(png.palette), full_palette(c.pic));
        EXPECT_TRUE(str(png.samples) == index_rows(c.pic, times)) << "the indexes differ";
        EXPECT_EQ(pixtest::png_text(png, "tEXt", "Software"), kSoftware);
        bool found = false;
        const std::string comment = pixtest::png_text(png, "iTXt", "Comment", &found);
        EXPECT_EQ(found, c.itxt);
        EXPECT_EQ(comment, c.utf8);
        const pixtest::PngChunk* meta = pixtest::png_chunk(png, "mgMt");
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(meta->data, ppm_meta({dir + "/pic.mag"}));
    }
}

// A small picture from standard input with -P, the metadata chunk in full.
TEST(VelunderPng, MetadataChunkOfASmallPicture)
{
    MagPicture p = small_picture();
    p.scrmode = 0x01;
    p.machine = 0x03;
    p.machflag = 0x01;
    RunResult r = velunder({"-P"}, encode(p));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const PngFile png = pixtest::png_parse(r.out);
    ASSERT_EQ(png.error, "");
    const pixtest::PngChunk* meta = pixtest::png_chunk(png, "mgMt");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->data,
              "#Converted by velunder $Revision: 1.12 $\n"
              "# file: <stdin>\n"
              "# position:  100   -4  102   -3\n"
              "# header: 0x00 0x03 0x01 0x01\n"
              "# memo:two\n"
              "# memo:lines\n");
    EXPECT_EQ(str(png.samples), pixtest::bytes({0, 1, 2, 0, 1, 2, 2, 1, 0, 2, 1, 0}));
}

// MAKI01 pictures become the same PNG as their MAG form would, the text
// as the comment.
TEST(VelunderPng, Maki01Pictures)
{
    struct Case {
        bool kindB, aspect;
        int w, h;
    } cases[] = {{false, false, 640, 400}, {true, false, 100, 37}, {true, true, 130, 21}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.kindB ? "B " : "A ") << c.w << "x" << c.h);
        MagPicture p = frame(c.w, c.h, 16, 0);
        pixtest::MakiPicture m = pixtest::maki_picture(p, c.kindB);
        m.text = kSjis;
        m.x1 = 64;
        m.y1 = 8;
        m.ext = c.aspect ? 1 : 0;
        const std::string file = pixtest::maki_encode(m);
        RunResult r = velunder({"-P"}, file);
        ASSERT_EQ(r.status, 0) << r.err;
        const PngFile png = pixtest::png_parse(r.out);
        ASSERT_EQ(png.error, "");
        EXPECT_EQ(pixtest::png_layout(png), layout(true));
        EXPECT_EQ(png.depth, 4);
        EXPECT_EQ(str(png.palette), full_palette(p));
        EXPECT_TRUE(str(png.samples) == index_rows(p, c.aspect ? 2 : 1));
        EXPECT_EQ(pixtest::png_text(png, "iTXt", "Comment"), kUtf8);
        EXPECT_EQ(pixtest::png_chunk(png, "mgMt")->data, ppm_meta({}, file));
    }
}

// Which runs write PNG: -P, or an output name that ends in ".png" in any
// case; everything else PPM as before.  -t and -p do not apply to PNG.
TEST(VelunderPng, OutputChoice)
{
    const MagPicture p = picture(7, 3, 16);
    const std::string dir = dir_with("pic.mag", encode(p));
    struct Case {
        std::vector<std::string> args;
        const char* file;  // where the picture goes; "" standard output
        bool png;
    } cases[] = {
        {{"-P"}, "", true},
        {{}, "", false},
        {{"-o", "out.png"}, "out.png", true},
        {{"-o", "OUT.PNG"}, "OUT.PNG", true},
        {{"-o", "out.pNg"}, "out.pNg", true},
        {{"-o", ".png"}, ".png", true},
        {{"-o", "out.ppm"}, "out.ppm", false},
        {{"-P", "-o", "out.ppm"}, "out.ppm", true},
        {{"-o", "out.png.ppm"}, "out.png.ppm", false},
        {{"-o", "png"}, "png", false},
        {{"-o", "outpng"}, "outpng", false},
        {{"-tP"}, "", true},
        {{"-Pt"}, "", true},
        {{"-pP"}, "", true},
        {{"-oP", "out.ppm"}, "out.ppm", false},  // the rest of the group is not read
        {{"-", "-P"}, "", false},                // nor what follows the input
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const std::string out = *c.file ? dir + "/" + c.file : "";
        if (!out.empty())
            std::remove(out.c_str());
        RunOptions o;
        o.cwd = dir;
        RunResult r = velunder(c.args, encode(p), o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string written = out.empty() ? r.out : pixtest::read_file(out);
        if (!out.empty()) {
            EXPECT_EQ(r.out, "");
        }
        if (c.png) {
            const PngFile png = pixtest::png_parse(written);
            EXPECT_EQ(png.error, "");
            EXPECT_EQ(str(png.palette), full_palette(p));  // all 16, -p or not
            EXPECT_TRUE(str(png.samples) == index_rows(p, 1));
        } else {
            EXPECT_EQ(written.substr(0, 3), "P6\n");
        }
    }
}

// -v describes the header on standard error as for PPM.
TEST(VelunderPng, VerboseDumpIsThatOfPpm)
{
    const std::string file = encode(with_comment(picture(5, 3, 16), "note"));
    RunResult ppm = velunder({"-vd"}, file);
    RunResult png = velunder({"-vdP"}, file);
    EXPECT_EQ(png.status, 0);
    EXPECT_EQ(png.err, ppm.err);
    EXPECT_EQ(png.out.substr(0, 8), kSignature);
}

// A picture not delivered whole leaves no PNG file behind, whatever stood
// there before; the messages and statuses are those of PPM.
TEST(VelunderPng, FailuresLeaveNoFile)
{
    const PlainFile f;
    const std::string& good = f.good;
    const MagLayout& l = f.layout;
    MagPicture yjk = picture(16, 4, 16);
    yjk.machine = 0x03;
    yjk.machflag = 0x44;
    const std::string name = " velunder:``pic.mag''";
    struct Case {
        const char* what;
        std::string input;  // as pic.mag
        int status;
        std::string err;
    } cases[] = {
        {"pixels cut in row 3", good.substr(0, good.size() - 72 + 40), 1,
         name + " decode error!\a\n" + name + " pixlen may be 40 not 72!\a\n"},
        {"palette cut", good.substr(0, static_cast<std::size_t>(l.hdroff) + 32 + 20), 1,
         name + " decode error!\a\n"},
        {"not MAG", "P6\n1 1\n255\nabc", 1, name + " is not MAG file!\a\n"},
        {"too large", f.patched16(pixtest::kHdrX2, 2048), 1, name + " is too large!\a\n"},
        {"no rows", f.patched16(pixtest::kHdrY2, -1), 1, name + " has no rows!\a\n"},
        {"MSX YJK", encode(yjk), 1, name + " is MSX YJK picture, not supported!\a\n"},
        {"flag B size negative", f.patched32(pixtest::kHdrFlagBSize, -1), 255,
         " velunder:more core!\a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* out : {"out.png", "new.png"}) {
            const std::string dir = dir_with("pic.mag", c.input);
            if (std::string(out) == "out.png")
                pixtest::write_file(dir + "/out.png", "an older picture");
            RunOptions o;
            o.cwd = dir;
            RunResult r = velunder({"-o", out, "pic.mag"}, {}, o);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
            EXPECT_FALSE(exists(dir + "/" + out)) << out << " was left behind";
        }
    }
    // An input that does not open: the file made for the output goes too.
    const std::string dir = pixtest::tmpdir();
    RunOptions o;
    o.cwd = dir;
    RunResult r = velunder({"-o", "out.png", "missing"}, {}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " velunder:``missing'' open error!\a\n");
    EXPECT_FALSE(exists(dir + "/out.png"));
    // A pixel count that differs alone is no failure: the picture stays.
    const std::string kept = dir_with("pic.mag", f.patched32(pixtest::kHdrPixelSize, 80));
    o.cwd = kept;
    r = velunder({"-o", "out.png", "pic.mag"}, {}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, name + " pixlen may be 72 not 80!\a\n");
    EXPECT_EQ(pixtest::png_parse(pixtest::read_file(kept + "/out.png")).error, "");
}

// Cut anywhere, the MAG file gives a whole PNG or none.
TEST(VelunderPng, EveryCutGivesAWholePictureOrNone)
{
    const MagPicture p = with_comment(picture(21, 5, 16), "cut");
    const std::string good = encode(p);
    const std::string dir = pixtest::tmpdir();
    RunOptions o;
    o.cwd = dir;
    for (std::size_t n = 0; n <= good.size(); ++n) {
        SCOPED_TRACE(n);
        pixtest::write_file(dir + "/pic.mag", good.substr(0, n));
        RunResult r = velunder({"-o", "out.png", "pic.mag"}, {}, o);
        if (r.status != 0) {
            EXPECT_FALSE(exists(dir + "/out.png"));
            continue;
        }
        const PngFile png = pixtest::png_parse(pixtest::read_file(dir + "/out.png"));
        EXPECT_EQ(png.error, "");
        EXPECT_TRUE(str(png.samples) == index_rows(p, 1));
        std::remove((dir + "/out.png").c_str());
    }
}

// A write that fails: the writer's message with the system's reason,
// status 1; a device named as the output is not removed.
TEST(VelunderPng, WriteErrors)
{
    struct Case {
        int w, h;
    } cases[] = {{4, 2}, {2048, 64}};  // held in the buffer until the end; written on the way
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        const std::string file = encode(picture(c.w, c.h, 16));
        RunResult r = velunder({"-P", "-o", "/dev/full"}, file);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, " velunder:``/dev/full'' png write error: No space left on device!\a\n");
        RunOptions o;
        o.stdout_path = "/dev/full";
        r = velunder({"-P"}, file, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, " velunder:``<stdout>'' png write error: No space left on device!\a\n");
    }
    EXPECT_EQ(pixtest::sh("test -c /dev/full"), 0);
}

// ---------------------------------------------------------------------
// Peers: what other PNG readers make of velunder's pictures.

struct PeerCase {
    const char* what;
    MagPicture pic;
};

std::vector<PeerCase> peer_cases()
{
    return {
        {"16 colours, odd width", with_comment(picture(61, 37, 16), kSjis)},
        {"256 colours", picture(5, 9, 256)},
        {"aspect2", aspect2(frame(13, 5, 16, 3))},
        {"duplicate and unused entries", duplicates()},
        {"widest, 256 colours", picture(2048, 3, 256)},
    };
}

// Each case's PNG, written into its own directory as out.png.
std::string png_of(const MagPicture& p)
{
    const std::string dir = dir_with("pic.mag", encode(p));
    EXPECT_EQ(velunder({"-o", dir + "/out.png", dir + "/pic.mag"}).status, 0);
    return dir + "/out.png";
}

std::string rgb_rows(const MagPicture& p)
{
    const std::string ppm = raw_ppm(p, (p.scrmode & 0x01) != 0 ? 2 : 1);
    return ppm.substr(ppm.find("\n255\n") + 5);
}

std::string hex(const std::string& s)
{
    std::string h;
    char b[3];
    for (char ch : s) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(ch)));
        h += b;
    }
    return h;
}

// Pillow: a palette picture, the palette in order, the indexes, the texts.
TEST(VelunderPng, PillowReadsTheIndexesAndTexts)
{
    PEER_OR_SKIP(pixtest::have_pillow(), "Pillow (python3-pil)");
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.mode, im.size[0], im.size[1])\n"
        "print(bytes(im.getpalette()).hex())\n"
        "print(im.tobytes().hex())\n"
        "print(im.info.get('Software'))\n"
        "print(im.info.get('Comment', '').encode('utf-8').hex())\n";
    for (const PeerCase& c : peer_cases()) {
        SCOPED_TRACE(c.what);
        const int times = (c.pic.scrmode & 0x01) != 0 ? 2 : 1;
        std::string out;
        ASSERT_EQ(pixtest::sh("/usr/bin/python3 -c \"$(cat)\" '" + png_of(c.pic) + "'", &out,
                              script),
                  0);
        const std::string comment = c.pic.comment == kSjis ? kUtf8 : "";
        EXPECT_EQ(out, "P " + std::to_string(c.pic.width) + " " +
                           std::to_string(c.pic.height * times) + "\n" +
                           hex(full_palette(c.pic)) + "\n" + hex(index_rows(c.pic, times)) +
                           "\n" + kSoftware + "\n" + hex(comment) + "\n");
    }
}

// ImageMagick's /usr/bin/convert: the colours of every pixel.
TEST(VelunderPng, ImageMagickReadsTheColours)
{
    PEER_OR_SKIP(pixtest::have_imagemagick(), "ImageMagick (/usr/bin/convert)");
    for (const PeerCase& c : peer_cases()) {
        SCOPED_TRACE(c.what);
        std::string out;
        ASSERT_EQ(pixtest::sh("/usr/bin/convert '" + png_of(c.pic) + "' -depth 8 rgb:-", &out), 0);
        EXPECT_TRUE(out == rgb_rows(c.pic)) << "the colours differ";
    }
}

// netpbm's pngtopam: the picture as velunder's PPM gives it.
TEST(VelunderPng, NetpbmReadsThePicture)
{
    NETPBM_OR_SKIP("pngtopam");
    for (const PeerCase& c : peer_cases()) {
        SCOPED_TRACE(c.what);
        std::string out;
        ASSERT_EQ(pixtest::sh("pngtopam '" + png_of(c.pic) + "'", &out), 0);
        EXPECT_TRUE(out == raw_ppm(c.pic, (c.pic.scrmode & 0x01) != 0 ? 2 : 1))
            << "the pixels differ";
    }
}

}  // namespace
