// skev on PNG input: every kind prints as the PNM of its pixels does, in
// every form and in the preview (its refusals are with PNM's in
// skev_test.cpp); a picture cut in its image data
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

const Args kForms[] = {
    {"-o"},       {"-o", "-t", "-s1"}, {"-b"},        {"-b", "-c"},      {"-b", "-a", "-s2"},
    {"-b", "-V", "-l41", "-c"},        {"-e", "-o"}, {"-b", "-7", "-s4"}, {"-v", "-b", "-z"},
};

TEST(SkevPng, EveryKindPrintsAsThePnmOfItsPixels)
{
    const std::string dir = pixtest::tmpdir();
    for (const pixtest::PngKind& k : pixtest::kPngKinds) {
        SCOPED_TRACE(pixtest::png_kind_name(k));
        const PngPicture p = pixtest::png_of_kind(k, 29, 13);
        const std::string png = pixtest::png_encode(p);
        const std::string pnm = pixtest::png_as_pnm(p);
        for (const Args& form : kForms) {
            SCOPED_TRACE(testing::PrintToString(form));
            const RunResult want = skev(dir, form, pnm);
            const RunResult got = skev(dir, form, png);
            ASSERT_EQ(want.status, 0) << want.err;
            EXPECT_EQ(got.status, 0);
            EXPECT_TRUE(got.out == want.out);
            EXPECT_EQ(pixtest::without_header_line(got.err), pixtest::without_header_line(want.err));
        }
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
