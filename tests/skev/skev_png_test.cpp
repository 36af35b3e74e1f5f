// skev on PNG input: every kind prints as the PNM of its pixels does, in
// every form and in the preview; the refusals of PNM (sizes) and PNG's
// own, each leaving an empty job; a picture cut in its image data
// reported and, in the counted forms, completed with white rows as a PNM
// through a pipe is; and PNGs of other writers as netpbm reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pngenc.hpp"
#include "run.hpp"
#include "skevrun.hpp"

namespace {

using namespace skevtest;
using pixtest::PngPicture;

// The -v text without its header line, "PNG ..." or "P5/P6 ...".
std::string without_header_line(std::string s)
{
    for (const char* head : {"PNG ", "P5 ", "P6 "})
        if (const std::size_t at = s.find(head); at != std::string::npos && (at == 0 || s[at - 1] == '\n'))
            return s.erase(at, s.find('\n', at) - at + 1);
    return s;
}

const Args kForms[] = {
    {"-o"},       {"-o", "-t", "-s1"}, {"-b"},        {"-b", "-c"},      {"-b", "-a", "-s2"},
    {"-b", "-V", "-l41", "-c"},        {"-e", "-o"}, {"-b", "-7", "-s4"}, {"-v", "-b", "-z"},
};

TEST(SkevPng, EveryKindPrintsAsThePnmOfItsPixels)
{
    struct Kind {
        int colortype, depth;
        bool interlaced, trns;
    } kinds[] = {
        {0, 1, false, false}, {0, 2, false, true}, {0, 4, true, false}, {0, 8, false, false},
        {0, 16, false, true}, {2, 8, false, false}, {2, 8, true, true}, {2, 16, false, false},
        {3, 1, false, false}, {3, 2, true, false},  {3, 4, false, true}, {3, 8, false, false},
        {3, 8, true, true},   {4, 8, false, false}, {4, 16, true, false}, {6, 8, false, false},
        {6, 16, false, false},
    };
    const std::string dir = pixtest::tmpdir();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::to_string(k.colortype) + "/" + std::to_string(k.depth) +
                     (k.interlaced ? " interlaced" : "") + (k.trns ? " tRNS" : ""));
        PngPicture p = pixtest::png_pattern(29, 13, k.colortype, k.depth);
        p.interlaced = k.interlaced;
        if (k.trns && k.colortype == 3)
            p.trns = {0, 90, 255, 17, 200};
        else if (k.trns)
            p.trns.assign(p.samples.begin(), p.samples.begin() + pixtest::png_channels(k.colortype));
        const std::string png = pixtest::png_encode(p);
        const std::string pnm = pixtest::png_as_pnm(p);
        for (const Args& form : kForms) {
            SCOPED_TRACE(testing::PrintToString(form));
            const RunResult want = skev(dir, form, pnm);
            const RunResult got = skev(dir, form, png);
            ASSERT_EQ(want.status, 0) << want.err;
            EXPECT_EQ(got.status, 0);
            EXPECT_TRUE(got.out == want.out);
            EXPECT_EQ(without_header_line(got.err), without_header_line(want.err));
        }
    }
}

// A picture refused before its first row leaves the job a picture that
// is no picture leaves: the frame alone.
TEST(SkevPng, RefusedPicturesLeaveAnEmptyJob)
{
    const std::string dir = pixtest::tmpdir();
    pixtest::write_file(dir + "/junk", "no picture");
    const std::string png = pixtest::png_encode(pixtest::png_pattern(9, 5, 2, 8));
    std::string ihdr = png.substr(16, 13);
    ihdr[12] = 2;
    struct Case {
        const char* what;
        std::string data;
        Args opts;
        std::string err;
    } cases[] = {
        {"too wide", pixtest::png_encode(pixtest::png_pattern(2049, 1, 0, 8)), {},
         "2049x1 is too large size (max 2048x32767)!"},
        {"too high", pixtest::png_encode(pixtest::png_pattern(1, 32768, 0, 1)), {},
         "1x32768 is too large size (max 2048x32767)!"},
        {"scaled height over 32767", pixtest::png_encode(pixtest::png_pattern(2, 10923, 0, 1)), {},
         "2x10923 is too large size (max 2048x32767)!"},
        {"cut in IHDR", png.substr(0, 20), {}, "``junk'' png error: the file ends early!"},
        {"an unknown critical chunk",
         pixtest::png_insert(png, "IDAT", pixtest::png_make_chunk("QUUX", "")), {"-a"},
         "``junk'' png error: QUUX: unhandled critical chunk!"},
        {"interlace method 2", png.substr(0, 8) + pixtest::png_make_chunk("IHDR", ihdr) + png.substr(33),
         {"-V"}, "``junk'' png error: Invalid IHDR data!"},
    };
    const std::string other = pixtest::tmpdir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::write_file(other + "/junk", c.data);
        const RunResult r = skev(other, c.opts + Args{"-b", "junk"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, " skev:" + c.err + "\a\n");
        EXPECT_EQ(r.out, skev(dir, c.opts + Args{"-b", "junk"}).out);
    }
}

// Image data cut in row 2: the rows before it go out, and in the forms
// that announce the picture's size (-a, -V) the rest comes as white rows;
// the stream is the one a PGM cut in the same row gives through a pipe,
// from a file or through a pipe alike.  Only the message differs.
TEST(SkevPng, CutInTheImageDataAsAPnmThroughAPipe)
{
    const std::string dir = pixtest::tmpdir();
    PngPicture p;
    p.width = 2048;
    p.height = 4;
    p.colortype = 0;
    p.depth = 8;
    p.level = 0;  // stored: the rows lie in the file as they are
    for (int i = 0; i < p.width * p.height; ++i)
        p.samples.push_back(static_cast<std::uint16_t>(i % 3 == 0 ? 0 : 90));
    const std::string png = pixtest::png_encode(p);
    const auto chunks = pixtest::png_chunks(png);
    std::size_t data = 0;
    for (const auto& c : chunks)
        if (c.name == "IDAT" && data == 0)
            data = c.at + 8;
    // zlib's 2 header bytes and a stored block's 5, then rows of a filter
    // byte and 2048 samples: cut 2000 bytes into row 2 (a kilobyte past
    // row 1: the image data is read a kilobyte at a time).
    const std::size_t cut = data + 2 + 5 + 2 * 2049 + 2000;
    pixtest::write_file(dir + "/cut.png", png.substr(0, cut));
    const std::string pgm = pixtest::png_as_pnm(p);
    pixtest::write_file(dir + "/cut.pgm", pgm.substr(0, pgm.size() - 2048 - 48));
    for (const Args& form : {Args{"-b"}, Args{"-b", "-a"}, Args{"-b", "-V", "-7"},
                             Args{"-b", "-a", "-c"}, Args{"-o"}, Args{"-o", "-t"}}) {
        SCOPED_TRACE(testing::PrintToString(form));
        const RunResult want = skev_piped(dir, "cut.pgm", form + Args{"-s1"});
        EXPECT_EQ(want.err, " skev:decode line error!\a\n");
        for (bool piped : {false, true}) {
            const RunResult r = piped ? skev_piped(dir, "cut.png", form + Args{"-s1"})
                                      : skev(dir, form + Args{"-s1"}, png.substr(0, cut));
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, " skev:``*stdin*'' png error: the file ends early!\a\n");
            EXPECT_TRUE(r.out == want.out);
        }
    }
}

// PNGs that netpbm's pngtopam reads as the same pixels: written by
// ImageMagick, Pillow and pnmtopng, 8 bits a sample.
TEST(SkevPngPeers, PrintsWhatNetpbmReads)
{
    NETPBM_OR_SKIP("pngtopam");
    NETPBM_OR_SKIP("pnmtopng");
    PEER_OR_SKIP(pixtest::have_pillow(), "Pillow");
    PEER_OR_SKIP(pixtest::have_imagemagick(), "ImageMagick");
    const std::string dir = pixtest::tmpdir();
    PngPicture rgb = pixtest::png_pattern(61, 17, 2, 8);
    pixtest::write_file(dir + "/rgb.ppm", pixtest::png_as_pnm(rgb));
    const char* makers[] = {
        "/usr/bin/convert rgb.ppm -interlace PNG out.png",
        "/usr/bin/convert rgb.ppm -colors 40 png8:out.png",
        "/usr/bin/convert rgb.ppm -colorspace Gray -depth 16 out.png",
        ("/usr/bin/python3 -c 'from PIL import Image; "
         "Image.open(\"rgb.ppm\").convert(\"P\", palette=Image.ADAPTIVE, colors=9).save(\"out.png\")'"),
        "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"rgb.ppm\").convert(\"L\").save(\"out.png\")'",
        "pnmtopng -interlace rgb.ppm > out.png",
        "ppmtopgm rgb.ppm | pnmtopng > out.png",
    };
    for (const char* m : makers) {
        SCOPED_TRACE(m);
        ASSERT_EQ(pixtest::sh("cd " + dir + " && " + m), 0);
        std::string pnm;
        ASSERT_EQ(pixtest::sh("pngtopam " + dir + "/out.png", &pnm), 0);
        for (const Args& form : {Args{"-o", "-s1"}, Args{"-b", "-c"}}) {
            const RunResult want = skev(dir, form, pnm);
            const RunResult got = skev(dir, form, pixtest::read_file(dir + "/out.png"));
            ASSERT_EQ(got.status, 0) << got.err;
            EXPECT_TRUE(got.out == want.out);
        }
    }
}

}  // namespace
