// skev as a program: the printed stream, checked by reading it back and
// comparing its dots with the -o preview, the command line, the jobs and
// the exit statuses.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "lipsread.hpp"
#include "magenc.hpp"
#include "pictures.hpp"
#include "pngenc.hpp"
#include "run.hpp"
#include "skevrun.hpp"

namespace {

using namespace skevtest;
using pixtest::RunResult;

// Compared with skev's output as one whole string, so spelling, spacing and line ends here have to
// stay equal to the program's text. It is expected on standard error for -h, for ? within an
// option group and after an unknown option, and on standard output for --help.
std::string usage()
{
    return "* skev $Revision: 1.11 $ *\n"
           "usage : skev [-7abelNnp{0|1}rNs{1|2|3|4}tVvxNyNzo[ppmfile]] [inputfile]\n"
           "option:\n"
           "  -7    hex mode\n"
           "  -a    non blocking (no compression)\n"
           "  -v    verbose mode\n"
           "  -lN   LIPS level (21:II+ 41:IVc)\n"
           "  -rN   resorution (DPI)\n"
           "  -sN   scale (1...4)\n"
           "  -e    error diffusion\n"
           "  -z    no compression\n"
           "  -c[N] color mode (0:monochrome 1:color)\n"
           "  -V    vector mode\n";
}

// The job set-up with all defaults, for the job name given.
std::string initprt(const std::string& name)
{
    // The name goes in twice, and the reader returns the two places as name and name2. 21 and 240
    // are the level and resolution without -l and -r, and 800e and the zeros belong to runs
    // without -x, -y and -p, so a test that sets one of these can't compare against this string.
    return "\033%@\033P21;240;0J" + name + "\033\\\033<\033[0q\033[0;0;0p\033P1y" + name
           + "\033\\\033[?6 I\033[11h\033[0;1;0x\033[800e\033[1;49;0x\033[7 I\033[?2h\033[&z";
}
// The bytes that close a job. A page that was printed has a form feed right before them; a refused
// picture has them directly after the set-up, with no form feed.
const std::string kEndprt = "\033[1v\033P0J\033\\";

// Reads a run's output back into jobs. The check is EXPECT because gtest's ASSERT macros need a
// void function, so after a read error the caller still gets the stream and has to check the
// number of jobs before it indexes them.
LipsStream readlips(const RunResult& r, const LipsReadOptions& o = {})
{
    LipsStream s = lips_read(r.out, o);
    EXPECT_EQ(s.error, "");
    return s;
}

// Like readlips, but for previews: a read error marks the test as failed and the pictures are
// returned all the same, so callers assert the count before they use pics[0].
std::vector<PbmPicture> readpbm(const std::string& data)
{
    std::string err;
    auto pics = pbm_read(data, &err);
    EXPECT_EQ(err, "");
    return pics;
}

// Prints `file` with `opts` and previews it with the same options: the
// page must hold exactly the preview's dots.
void print_matches_preview(const std::string& dir, const Args& opts, const std::string& file,
                           const LipsReadOptions& ro = {})
{
    // An ASSERT below leaves this helper but not the test that called it, so a loop over cases
    // goes on with its next case; the trace tells which file a failure belongs to.
    SCOPED_TRACE(file);
    // The options come before the file, since anything after the first input is taken as another
    // input.
    const RunResult print = skev(dir, opts + Args{"-b", file});
    const RunResult preview = skev(dir, opts + Args{"-o", file});
    ASSERT_EQ(print.status, 0) << print.err;
    ASSERT_EQ(preview.status, 0) << preview.err;
    // Standard error has to be empty, so opts can't hold -v or -d, which write their traces there.
    EXPECT_EQ(print.err, "");
    const LipsStream s = readlips(print, ro);
    const auto pics = readpbm(preview.out);
    ASSERT_EQ(s.jobs.size(), 1u);
    ASSERT_EQ(pics.size(), 1u);
    const LipsJob& j = s.jobs[0];
    EXPECT_TRUE(j.ejected);
    EXPECT_TRUE(j.ended);
    EXPECT_EQ(j.rows, pics[0].height);
    // Eight dots to a byte, rounded up: 13 pixels at scale 3 are 39 dots, and (39 + 7) / 8 = 5
    // bytes. This holds for black-and-white pages; colour pages have three bytes a dot, so callers
    // leave -c out.
    EXPECT_EQ(j.rowbytes(), (pics[0].width + 7) / 8);
    EXPECT_TRUE(j.page == pics[0].bits);
}

// gtest builds a new fixture object for each test, so dir is set anew before each test body runs.
class Skev : public testing::Test {
protected:
    std::string dir = pixtest::tmpdir();
    // Writes the file into dir but returns the bare name. The tests pass that name to skev, which
    // repeats it as given in job names, preview comments and messages, so the expected strings
    // stay free of the temporary path.
    std::string put(const std::string& name, const std::string& data)
    {
        pixtest::write_file(dir + "/" + name, data);
        return name;
    }
};

TEST_F(Skev, PrintsTheOverviewPictureToThePrinter)
{
    // pic.ppm, 100 x 50, all defaults: 300 x 150 dots, rows of 38 bytes,
    // one band each; the printer is a plain file here.
    put("pic.ppm", ppm(100, 50, colours(100, 50), 6));
    const std::string printer = dir + "/lp";
    pixtest::write_file(printer, "");
    // With neither -b nor -o the stream goes to the printer that SKEV_PRINTER names, so standard
    // output has to stay empty.
    const RunResult r = skev(dir, {"pic.ppm"}, {}, {"SKEV_PRINTER=" + printer});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string stream = pixtest::read_file(printer);
    // rfind with position 0 looks at the very start and nowhere else, so a result of 0 means
    // "begins with". The same idiom serves as the prefix test in the rest of these tests.
    ASSERT_EQ(stream.rfind(initprt("pic") + "\033[0;49;0x\033[1e\033[", 0), 0u);
    ASSERT_GE(stream.size(), kEndprt.size() + 1);
    // The form feed that ejects the page has to be the last byte before the closing commands,
    // hence the one extra byte in the length.
    EXPECT_EQ(stream.substr(stream.size() - kEndprt.size() - 1), "\f" + kEndprt);

    LipsStream s = lips_read(stream);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.jobs.size(), 1u);
    const LipsJob& j = s.jobs[0];
    EXPECT_EQ(j.name, "pic");
    EXPECT_EQ(j.name2, "pic");
    EXPECT_EQ(j.level, 21);
    EXPECT_EQ(j.resolution, 240);
    EXPECT_EQ(j.form, "blocked");
    EXPECT_EQ(j.rows, 150);
    EXPECT_EQ(j.rowbytes(), 38);

    const RunResult prev = skev(dir, {"-o", "pic.ppm"});
    ASSERT_EQ(prev.status, 0);
    // The preview header has the magic, a comment with the input's name, and the size in dots, not
    // pixels: 100 x 50 at the default scale of 3.
    ASSERT_EQ(prev.out.rfind("P4\n# pic.ppm skev\n300 150\n", 0), 0u);
    const auto pics = readpbm(prev.out);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_TRUE(j.page == pics[0].bits);
}

// One set of greys written in five ways. The P5 file gives the reference dots; the others have to
// match it in the preview, and then each file is also printed and compared with its own preview.
TEST_F(Skev, EveryPnmFormGivesTheSameDots)
{
    const int w = 13, h = 7;
    const auto g = greys(w, h);
    std::vector<Rgb> grey_rgb;
    // Equal channels have to come back from the colour-to-grey conversion as the same grey v, or
    // the P3 and P6 files would give other dots than the PGMs.
    for (int v : g)
        grey_rgb.push_back({v, v, v});
    std::vector<int> g16;
    // Multiplying by 257 puts the same byte in both halves: 0x12 becomes 0x1212, and 255 becomes
    // 65535, the maxval written for this file. Scaled down to 8 bits it is the old grey again.
    for (int v : g)
        g16.push_back(v * 257);  // the same greys with 16-bit samples
    const std::string files[] = {
        put("g.pgm", pgm(w, h, g, 5)),       put("g2.pgm", pgm(w, h, g, 2)),
        put("g6.ppm", ppm(w, h, grey_rgb, 6)), put("g3.ppm", ppm(w, h, grey_rgb, 3)),
        put("g16.pgm", pgm(w, h, g16, 5, 65535)),
    };
    const std::string first = skev(dir, {"-o", files[0]}).out;
    const auto ref = readpbm(first);
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(ref[0].width, 39);
    EXPECT_EQ(ref[0].height, 21);
    // The loop includes files[0], the reference itself. Its comparison of dots is trivially true,
    // but it still needs the printed stream checked.
    for (const auto& f : files) {
        const auto pics = readpbm(skev(dir, {"-o", f}).out);
        ASSERT_EQ(pics.size(), 1u) << f;
        EXPECT_TRUE(pics[0].bits == ref[0].bits) << f;
        print_matches_preview(dir, {}, f);
    }
}

TEST_F(Skev, BlackAndWhiteAtScaleTwoIsTheEnlargedPicture)
{
    // Black is level 0 and white level 15: at scale 2 both patterns are
    // solid, so every pixel becomes a 2 x 2 block (netpbm's pamenlarge).
    NETPBM_OR_SKIP("pamenlarge");
    // 11 pixels fill neither a whole byte in the P4 file nor, as 22 dots, in the output, so the
    // unused bits at the end of a row are tested too.
    const int w = 11, h = 5;
    std::vector<int> bits;
    for (int i = 0; i < w * h; ++i)
        bits.push_back((i * 7 + i / 3) % 5 < 2 ? 1 : 0);
    put("b1.pbm", pbm(w, h, bits, 1));
    put("b4.pbm", pbm(w, h, bits, 4));
    std::string enlarged;
    ASSERT_EQ(pixtest::sh("pamenlarge 2 '" + dir + "/b4.pbm'", &enlarged), 0);
    // The first line of pamenlarge's output is replaced by the magic and a comment line, which
    // gives it the same header layout as skev's own previews before pbm_read takes it.
    const auto want = readpbm("P4\n# x\n" + enlarged.substr(enlarged.find('\n') + 1));
    ASSERT_EQ(want.size(), 1u);
    for (const char* f : {"b1.pbm", "b4.pbm"}) {
        const auto got = readpbm(skev(dir, {"-s2", "-o", f}).out);
        ASSERT_EQ(got.size(), 1u) << f;
        EXPECT_EQ(got[0].width, 22);
        EXPECT_TRUE(got[0].bits == want[0].bits) << f;
        print_matches_preview(dir, {"-s2"}, f);
    }
}

// Runs one picture through the output forms, levels and scales. The picture is 21 x 9, so at
// scales 1, 2 and 3 its rows end within a byte (21, 42 and 63 dots).
TEST_F(Skev, EveryFormAndScalePrintsThePreviewsDots)
{
    const std::string f = put("p.ppm", ppm(21, 9, colours(21, 9), 6));
    struct Case {
        // The reader has to be told what it can't see in the stream: the cases with -n pass their
        // scale as the first value, and those with -7 and -V together pass true as the second. A
        // new case with these options needs the matching values.
        Args opts;
        LipsReadOptions ro;
    } cases[] = {
        {{}, {}},          {{"-z"}, {}},      {{"-a"}, {}},       {{"-V"}, {}},
        {{"-7"}, {}},      {{"-7", "-a"}, {}}, {{"-7V"}, {0, true}}, {{"-n"}, {3, false}},
        {{"-n", "-a", "-s2"}, {2, false}}, {{"-l41"}, {}}, {{"-s1"}, {}}, {{"-s4"}, {}},
        {{"-l41", "-V", "-s2"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.opts));
        print_matches_preview(dir, c.opts, f, c.ro);
    }
}

// The share of black dots of a PBM picture (the bits after a row's last
// dot are 0).
double blackshare(const PbmPicture& p)
{
    // Counts set bits over whole bytes, which is right only as long as the padding bits are 0. A 3
    // x 2 picture has two bytes with five unused bits each; with 5 black dots the share is 5 / 6,
    // as the division uses the dots and not the bits stored.
    long black = 0;
    for (std::uint8_t b : p.bits)
        black += std::popcount(b);
    return static_cast<double>(black) / (static_cast<double>(p.width) * p.height);
}

TEST_F(Skev, ErrorDiffusionPrintsAFlatGreyAsItsShareOfBlackDots)
{
    // 64 x 64 pixels of one grey: with -e, (255 - g) / 255 of the dots are
    // black at every scale, within a hundredth (the error that falls past
    // the picture's edges is lost).  The ordered dither misses that at
    // every scale for some grey: a threshold at scale 1, 5, 10 and 17
    // levels at scales 2 to 4, and its darkest level at scale 4 leaves one
    // dot in 16 white.
    constexpr double kTolerance = 0.01;
    // Both ends and greys between them. 0 and 255 must come out exact, the rest within the
    // tolerance.
    const int levels[] = {0, 16, 32, 64, 100, 128, 192, 240, 255};
    for (int scale = 1; scale <= 4; ++scale) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const std::string s = "-s" + std::to_string(scale);
        // Collected over the levels of one scale, since the ordered dither may hit some greys
        // well; one clear miss per scale is enough to show that the tolerance tells the two
        // methods apart.
        bool ordered_misses = false;
        for (int g : levels) {
            SCOPED_TRACE("grey " + std::to_string(g));
            const std::string f = put("flat.pgm", pgm(64, 64, std::vector<int>(64 * 64, g), 5));
            // Black is 0 in a PGM, so the share of black dots falls as the grey rises: 0 gives 1,
            // 128 gives 127 / 255 = 0.498, and 255 gives 0.
            const double want = (255.0 - g) / 255.0;
            const auto e = readpbm(skev(dir, {"-e", s, "-o", f}).out);
            const auto o = readpbm(skev(dir, {s, "-o", f}).out);
            ASSERT_EQ(e.size(), 1u);
            ASSERT_EQ(o.size(), 1u);
            ASSERT_EQ(e[0].width, 64 * scale);
            // No error arises from pure black or pure white, so the count is exact and comparing
            // doubles for equality is sound: the share is n / n = 1 or 0 / n = 0.
            if (g == 0 || g == 255) {
                EXPECT_EQ(blackshare(e[0]), want);
            }
            EXPECT_NEAR(blackshare(e[0]), want, kTolerance);
            // At scale 1, grey 64 shows the difference: the ordered dither is a plain threshold
            // there and prints all dots, a share of 1, while 191 / 255 = 0.749 is wanted.
            ordered_misses = ordered_misses || std::abs(blackshare(o[0]) - want) > kTolerance;
        }
        EXPECT_TRUE(ordered_misses);
    }
}

// The print and preview comparison once more with -e added, then with a MAG picture, whose rows
// come from another decoder than the PNM ones. The last check makes sure that -e changes the dots
// at all; without it an ignored option would pass.
TEST_F(Skev, ErrorDiffusionPrintsThePreviewsDotsInEveryForm)
{
    const std::string f = put("p.ppm", ppm(21, 9, colours(21, 9), 6));
    struct Case {
        Args opts;
        LipsReadOptions ro;
    } cases[] = {
        {{"-e"}, {}},           {{"-e", "-z"}, {}},          {{"-e", "-a"}, {}},
        {{"-e", "-V"}, {}},     {{"-e", "-s1"}, {}},         {{"-e", "-s2", "-7"}, {}},
        {{"-e", "-7V"}, {0, true}}, {{"-e", "-s4", "-n"}, {4, false}}, {{"-l41", "-e", "-a", "-s2"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.opts));
        print_matches_preview(dir, c.opts, f, c.ro);
    }
    pixtest::MagPicture m;
    m.width = 13;
    m.height = 9;
    m.colors = 16;
    // 15 * 17 = 255, so the sixteen entries run evenly from 0 to 255 in red and green while blue
    // runs the other way.
    for (int i = 0; i < 16; ++i)
        m.palette.insert(m.palette.end(), {static_cast<std::uint8_t>(i * 17),
                                           static_cast<std::uint8_t>(i * 17),
                                           static_cast<std::uint8_t>(255 - i * 17)});
    for (int i = 0; i < m.width * m.height; ++i)
        m.pixels.push_back(static_cast<std::uint8_t>((i * 5 + i / 7) % 16));
    print_matches_preview(dir, {"-e", "-s2"}, put("m.mag", pixtest::mag_encode(m)));
    // And -e is not the ordered dither.
    EXPECT_NE(skev(dir, {"-e", "-o", f}).out, skev(dir, {"-o", f}).out);
}

// Both halves are needed: -e must change nothing in the printed colour stream, yet it must still
// act on the preview of a colour run, because that preview is made of black-and-white dots.
TEST_F(Skev, ErrorDiffusionLeavesColourAlone)
{
    // Colour dots keep their 4-bit channels; the preview of a colour run
    // is the black and white one, diffused.
    const std::string f = put("c.ppm", ppm(9, 4, colours(9, 4), 6));
    for (const Args& opts : {Args{"-c", "-b"}, Args{"-c", "-a", "-s1", "-b"}})
        EXPECT_TRUE(skev(dir, Args{"-e"} + opts + Args{f}).out == skev(dir, opts + Args{f}).out)
            << testing::PrintToString(opts);
    EXPECT_EQ(skev(dir, {"-e", "-c", "-o", f}).out, skev(dir, {"-e", "-o", f}).out);
}

// The colour page that a picture must give: each pixel's channels >> 4,
// repeated for every dot of its scale x scale block.
std::vector<std::uint8_t> colourpage(int w, int h, const std::vector<Rgb>& px, int scale)
{
    // The nesting gives the order of the bytes: row, sub-row, pixel, repeated dot, channel, with
    // one byte for each channel. A 5 x 3 picture at scale 2 gives 10 dots x 6 rows x 3 = 180
    // bytes, and a channel of 255 becomes 15.
    std::vector<std::uint8_t> page;
    for (int y = 0; y < h; ++y)
        for (int sy = 0; sy < scale; ++sy)
            for (int x = 0; x < w; ++x)
                for (int sx = 0; sx < scale; ++sx)
                    for (int c : px[static_cast<std::size_t>(y * w + x)])
                        page.push_back(static_cast<std::uint8_t>(c >> 4));
    return page;
}

// The cases pair the colour option with the blocked, non-blocking and vector forms. -c, -c1 and
// -c2 all turn colour on; the number makes no difference as long as it isn't 0.
TEST_F(Skev, ColourModePrintsFourBitChannels)
{
    const int w = 5, h = 3;
    const auto px = colours(w, h);
    const std::string f = put("c.ppm", ppm(w, h, px, 6));
    struct Case {
        Args opts;
        const char* form;
        int scale;
        LipsReadOptions ro;
    } cases[] = {
        {{"-c"}, "blocked", 3, {}},
        {{"-c1", "-s2", "-z"}, "blocked", 2, {}},
        {{"-c2", "-a", "-s1"}, "noblock", 1, {}},
        {{"-c", "-V", "-7", "-s2"}, "vector", 2, {0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.opts));
        const RunResult r = skev(dir, c.opts + Args{"-b", f});
        ASSERT_EQ(r.status, 0) << r.err;
        const LipsStream s = readlips(r, c.ro);
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_TRUE(s.jobs[0].colour);
        EXPECT_EQ(s.jobs[0].form, c.form);
        // The job's width is counted in dots, so 5 pixels at scale 3 are 15, although a row of the
        // page holds 45 bytes.
        EXPECT_EQ(s.jobs[0].width, w * c.scale);
        EXPECT_TRUE(s.jobs[0].page == colourpage(w, h, px, c.scale));
    }
}

TEST_F(Skev, ColourModeTakesAOneSampleGreyForAllThreeChannels)
{
    // Shifted right by 4 these become 0, 8, 15 and 3, each expected in all three channels.
    const std::vector<int> g = {0, 0x80, 0xFF, 0x37};
    std::vector<Rgb> rgb;
    for (int v : g)
        rgb.push_back({v, v, v});
    // P2 and P5 are read in different ways, as text and as bytes, so both have to spread their one
    // sample over three channels.
    for (int form : {2, 5}) {
        const std::string f = put("g.pgm", pgm(2, 2, g, form));
        const RunResult r = skev(dir, {"-c", "-s1", "-b", f});
        ASSERT_EQ(r.status, 0) << r.err;
        const LipsStream s = readlips(r);
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_TRUE(s.jobs[0].page == colourpage(2, 2, rgb, 1)) << form;
    }
    // And a black-and-white PBM: black is 0, white 15 in every channel.
    const std::string f = put("b.pbm", pbm(2, 1, {1, 0}, 4));
    // In PBM the bit 1 is black, so the pixels 1, 0 have to turn into channel values 0 and 15, the
    // reverse of the bits' own order.
    const LipsStream s = readlips(skev(dir, {"-c", "-s1", "-b", f}));
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_TRUE(s.jobs[0].page == colourpage(2, 1, {{0, 0, 0}, {255, 255, 255}}, 1));
}

TEST_F(Skev, TheWidestPictureAtTheLargestScaleFillsOneBand)
{
    // 2048 pixels at scale 4 in colour: 24576 bytes per band, the most
    // the band holds (the sanitizer build watches its end).
    const std::string f = put("wide.ppm", ppm(2048, 2, colours(2048, 2), 6));
    // The uncompressed colour run comes first, then the same with compression, then black and
    // white.
    for (const Args& opts : {Args{"-c", "-s4", "-z"}, Args{"-c", "-s4"}, Args{"-s4"}}) {
        const RunResult r = skev(dir, opts + Args{"-b", f});
        ASSERT_EQ(r.status, 0) << r.err;
        const LipsStream s = readlips(r);
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_EQ(s.jobs[0].rows, 8);
        // In colour a row is 2048 x 4 dots x 3 bytes = 24576; in black and white it is 8192 dots /
        // 8 = 1024 bytes. The 8 rows are 2 pixel rows at scale 4. The test tells the cases apart
        // by their first option, so -c has to stay in front.
        EXPECT_EQ(s.jobs[0].rowbytes(), opts[0] == "-c" ? 24576 : 1024);
    }
    print_matches_preview(dir, {"-s4"}, f);
}

// The whole outputs are compared, header included, so -c must leave no trace in a preview.
TEST_F(Skev, PreviewOfAColourRunIsTheMonochromePbm)
{
    const std::string f = put("c.ppm", ppm(9, 4, colours(9, 4), 6));
    const RunResult mono = skev(dir, {"-o", f});
    const RunResult colour = skev(dir, {"-c", "-o", f});
    ASSERT_EQ(colour.status, 0) << colour.err;
    EXPECT_EQ(colour.out, mono.out);
}

TEST_F(Skev, TextPreviewIsReadByNetpbmAsTheBinaryOne)
{
    NETPBM_OR_SKIP("pamtopnm");
    const std::string f = put("p.pgm", pgm(23, 6, greys(23, 6), 5));
    // The file name is joined to -o, as a separate argument would be taken for an input. The two
    // previews differ in name and in -t alone, and pamtopnm then brings both to one form for the
    // comparison.
    ASSERT_EQ(skev(dir, {"-o" + dir + "/t.pbm", "-t", f}).status, 0);
    ASSERT_EQ(skev(dir, {"-o" + dir + "/b.pbm", f}).status, 0);
    std::string fromtext, frombin;
    ASSERT_EQ(pixtest::sh("pamtopnm '" + dir + "/t.pbm'", &fromtext), 0);
    ASSERT_EQ(pixtest::sh("pamtopnm '" + dir + "/b.pbm'", &frombin), 0);
    EXPECT_TRUE(fromtext == frombin);
    std::string info;
    ASSERT_EQ(pixtest::sh("pnmfile '" + dir + "/b.pbm'", &info), 0);
    // 23 x 6 pixels at the default scale of 3 are 69 x 18 dots.
    EXPECT_NE(info.find("69 by 18"), std::string::npos) << info;
}

// Each picture keeps a complete header of its own in the joined output, so the reader finds two
// pictures with their own sizes and names, also in the text form.
TEST_F(Skev, SeveralPicturesGoOneAfterAnotherIntoOnePbm)
{
    const std::string a = put("a.pgm", pgm(3, 2, greys(3, 2), 5));
    const std::string b = put("b.ppm", ppm(4, 1, colours(4, 1), 3));
    const RunResult r = skev(dir, {"-s1", "-t", "-o", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto pics = readpbm(r.out);
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].comment, "a.pgm skev");
    EXPECT_EQ(pics[1].comment, "b.ppm skev");
    EXPECT_EQ(pics[1].width, 4);
}

TEST_F(Skev, AMissingInputIsSkippedAndFailsTheRun)
{
    const std::string a = put("a.pgm", pgm(3, 2, greys(3, 2), 5));
    const std::string c = put("c.pbm", pbm(3, 1, {1, 0, 1}, 4));
    const RunResult r = skev(dir, {"-b", a, "missing.pgm", c});
    // 255 is the status when an input fails while the run goes on; errors on the command line or
    // in opening the output give 1 and end the run before any picture.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, " skev:``missing.pgm'' open error!\a\n");
    const LipsStream s = readlips(r);
    // An input that can't be opened leaves no job at all, unlike a picture that is opened and then
    // refused, which leaves an empty one. So two jobs are expected here, not three.
    ASSERT_EQ(s.jobs.size(), 2u);
    EXPECT_EQ(s.jobs[0].name, "a");
    EXPECT_EQ(s.jobs[1].name, "c");
    for (const auto& j : s.jobs) {
        EXPECT_TRUE(j.ejected);
        EXPECT_TRUE(j.ended);
    }
}

// The third argument of skev() is fed to standard input. With no file named, *stdin* takes the
// place of the file name in the trace and in the job name, and the 2 rows become 6 at the default
// scale.
TEST_F(Skev, StandardInputIsTheInputWhenNoneIsNamed)
{
    const RunResult r = skev(dir, {"-b", "-d"}, pgm(3, 2, greys(3, 2), 5));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "skev output [*stdout*]\nskev input  [*stdin*]\n"
                     "lips level=21\ngpaper=0 gsize=3\n");
    const LipsStream s = readlips(r);
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_EQ(s.jobs[0].name, "*stdin*");
    EXPECT_EQ(s.jobs[0].rows, 6);
}

TEST_F(Skev, JobNameIsTheStemCutToSixteenCharactersWithoutControlBytes)
{
    // Only the last suffix is taken off, so ".d" stays in the second name; control bytes, 0x7F
    // among them, become "_"; directories stay in, and "x.y/long-picture" is just 16 characters.
    // The literal "\x01" "c" is split because c is a hex digit and would be read as part of the
    // escape.
    struct Case {
        std::string file;
        std::string job;
    } cases[] = {
        {"sunset.pnm", "sunset"},
        {"a\033b\x01" "c\x7f.d.pgm", "a_b_c_.d"},
        {"x.y/long-picture-name.pgm", "x.y/long-picture"},
        {"noext", "noext"},
    };
    // One case lies in a subdirectory, which has to exist before put writes the file.
    std::system(("mkdir -p '" + dir + "/x.y'").c_str());
    for (const auto& c : cases) {
        put(c.file, pgm(2, 1, {0, 255}, 5));
        const RunResult r = skev(dir, {"-b", c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        const LipsStream s = readlips(r);
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_EQ(s.jobs[0].name, c.job);
        EXPECT_EQ(s.jobs[0].name2, c.job);
    }
}

// Reads the scale in effect from the preview's size line for a 10 x 5 picture. A scale outside 1
// to 4 or without a number leaves the earlier value: -s2 -s0 stays at 2. The range is checked on
// the full number, so 65537 isn't taken as 1. Signs, hex and octal are accepted, letters may be
// joined, and a lone "-" has no effect.
TEST_F(Skev, CommandLineSettings)
{
    const std::string f = put("p.pgm", pgm(10, 5, greys(10, 5), 5));
    struct Case {
        Args args;
        std::string size;   // dot size line of the PBM header
    } cases[] = {
        {{"-o"}, "30 15"},          {{"-s0", "-o"}, "30 15"},     {{"-s5", "-o"}, "30 15"},
        {{"-s", "-o"}, "30 15"},    {{"-s2", "-s0", "-o"}, "20 10"}, {{"-s65537", "-o"}, "30 15"},
        {{"-s1o"}, "10 5"},         {{"-l41s4o"}, "40 20"},       {{"-", "-s+2", "-o"}, "20 10"},
        {{"-s0x2", "-o"}, "20 10"}, {{"-s04", "-o"}, "40 20"},
    };
    for (const auto& c : cases) {
        const RunResult r = skev(dir, c.args + Args{f});
        ASSERT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
        // Cuts the output after the size line. The magic and comment lines take 16 bytes, so the
        // size starts at 16, and the shortest one, "10 5", has its line end at 20. A search from
        // 20 finds the right line end for all cases; another file name would need another number.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n', 20)), "P4\n# p.pgm skev\n" + c.size)
            << testing::PrintToString(c.args);
    }
}

// Follows numbers from the options into the job start. 0x29 and 051 are both 41; 65577 is 65536 +
// 41 and keeps its low 16 bits, again 41; -l without a number gives 0. By the same cut -c65536
// becomes 0, which means black and white.
TEST_F(Skev, OptionNumbersReachTheJobStart)
{
    const std::string f = put("p.pgm", pgm(2, 1, {0, 255}, 5));
    struct Case {
        Args args;
        std::string start;  // job start parameters
        bool colour;
    } cases[] = {
        {{}, "21;240;0J", false},         {{"-l"}, "0;240;0J", false},
        {{"-l0x29"}, "41;240;0J", false}, {{"-l051", "-r300"}, "41;300;0J", false},
        {{"-l65577"}, "41;240;0J", false}, {{"-l-3"}, "-3;240;0J", false},
        {{"-c0"}, "21;240;0J", false},    {{"-c"}, "21;240;0J", true},
        {{"-c2"}, "21;240;0J", true},     {{"-c65536"}, "21;240;0J", false},
        {{"-l99999999999"}, "-1;240;0J", false},  // held at the 32-bit limit, low 16 bits
    };
    for (const auto& c : cases) {
        const RunResult r = skev(dir, c.args + Args{"-b", f});
        ASSERT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
        // The first bytes of the stream up to the end of the first job name; "p" is the stem of
        // p.pgm.
        EXPECT_EQ(r.out.rfind("\033%@\033P" + c.start + "p\033\\", 0), 0u)
            << testing::PrintToString(c.args);
        // This sequence has to appear in colour runs and be absent from the others, so it shows
        // which mode the option chose.
        EXPECT_EQ(r.out.find("\033[1\"p") != std::string::npos, c.colour)
            << testing::PrintToString(c.args);
    }
}

TEST_F(Skev, OffsetsAndPaperReachThePageSetUp)
{
    const std::string f = put("p.pgm", pgm(2, 1, {0, 255}, 5));
    const RunResult r = skev(dir, {"-x-50", "-y0", "-p3", "-b", f});
    ASSERT_EQ(r.status, 0);
    // The paper number replaces the first 0 of the default "\033[0;0;0p".
    EXPECT_NE(r.out.find("\033[3;0;0p"), std::string::npos);
    // Compared with the default set-up, -y0 takes out "\033[800e" altogether, since an offset of 0
    // sends no command, and -x-50 puts in "\033[-50a". The search covers the neighbours on both
    // sides, so a leftover 800e would make it fail.
    EXPECT_NE(r.out.find("\033[0;1;0x\033[-50a\033[1;49;0x"), std::string::npos);
}

// Text joined to -o is the file name up to the end of the argument, so no further option letters
// can follow it there. That is why -o goes last in joined groups such as -s1o.
TEST_F(Skev, OutputFileOption)
{
    const std::string f = put("p.pgm", pgm(2, 1, {0, 255}, 5));
    // -ofile -v names "file" and turns on verbose; -ofilev names "filev".
    RunResult r = skev(dir, {"-ofile", "-v", f});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The verbose output is the picture's header and then a row counter that overwrites itself by
    // carriage returns, from 0 up to the row count.
    EXPECT_EQ(r.err, "P5 2x1 255\n   0\r   1 fin.\n");
    EXPECT_EQ(pixtest::read_file(dir + "/file").rfind("P4\n# p.pgm skev\n6 3\n", 0), 0u);
    r = skev(dir, {"-ofilev", f});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pixtest::read_file(dir + "/filev").rfind("P4\n", 0), 0u);
    // An argument after the first input is an input, whatever it begins with.
    r = skev(dir, {"-o", f, "-v"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, " skev:``-v'' open error!\a\n");
}

// With two inputs the output line is expected once and the input's block twice, so nothing of the
// first job may carry over into the second one's trace.
TEST_F(Skev, VerboseAndDebugTraces)
{
    const std::string f = put("p.pgm", pgm(4, 2, greys(4, 2), 5));
    const RunResult r = skev(dir, {"-vd", "-b", f, f});
    ASSERT_EQ(r.status, 0);
    const std::string job = "skev input  [p.pgm]\nlips level=21\ngpaper=0 gsize=3\n"
                            "initprt fin.\nP5 4x2 255\n   0\r   1\r   2 fin.\n"
                            "eject paper\nendprt fin.\n";
    EXPECT_EQ(r.err, "skev output [*stdout*]\n" + job + job);

    // The three names that the output line can show: the printer, standard output for a bare -o,
    // and the file name given with -o.
    struct Case {
        Args args;
        std::vector<std::string> env;
        const char* label;
    } labels[] = {
        {{"-d"}, {"SKEV_PRINTER=/dev/null"}, "*prtbios*"},
        {{"-d", "-o"}, {}, "*stdout*"},
        {{"-d", "-onamed.pbm"}, {}, "named.pbm"},
    };
    for (const auto& c : labels) {
        const RunResult l = skev(dir, c.args + Args{f}, {}, c.env);
        // Just the first line of the trace is compared, as the rest is the same for all outputs
        // and is checked above.
        EXPECT_EQ(l.err.substr(0, l.err.find('\n')), std::string("skev output [") + c.label + "]");
    }
}

// Help and version end with 0 even when an input is named, and nothing is printed. An unknown
// option gives 1 with the usage text after the message; "--" counts as unknown too. An output that
// can't be opened is found before any picture is read, so that also gives 1 and leaves standard
// output empty.
TEST_F(Skev, UsageAndTheStatusesOfTheCommandLine)
{
    const std::string f = put("p.pgm", pgm(2, 1, {0, 255}, 5));
    struct Case {
        Args args;
        std::vector<std::string> env;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-h"}, {}, 0, "", usage()},
        {{"-v?", f}, {}, 0, "", usage()},
        {{"--help", f}, {}, 0, usage(), ""},
        {{"-b", "--version"}, {}, 0, "skev $Revision: 1.11 $\n", ""},
        {{"-q", f}, {}, 1, "", " skev:unknown option!\a\n" + usage()},
        {{"--", f}, {}, 1, "", " skev:unknown option!\a\n" + usage()},
        {{"-o/nonexistent/x.pbm", f}, {}, 1, "", " skev:``/nonexistent/x.pbm'' open error!\a\n"},
        {{f}, {"SKEV_PRINTER=/nonexistent/lp"}, 1, "", " skev:``/nonexistent/lp'' open error!\a\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = skev(dir, c.args, {}, c.env);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}

// The limits apply to width in pixels and to height in dots. 10923 rows are refused since 10923 x
// 3 = 32769 is over 32767, and the message still shows the size as written in the picture. One row
// or column beyond the limit is tested where possible.
TEST_F(Skev, RefusedPicturesLeaveAnEmptyJobAndFailTheRun)
{
    const std::string png = pixtest::png_encode(pixtest::png_pattern(9, 5, 2, 8));
    // A PNG starts with 8 signature bytes, then a chunk's 4 length and 4 type bytes, so the 13
    // bytes of IHDR data start at 16. With the 4 CRC bytes the chunk ends at 33, where the last
    // case takes up the rest of the file again.
    std::string ihdr = png.substr(16, 13);
    ihdr[12] = 2;  // no interlace method
    struct Case {
        const char* what;
        std::string data;
        Args opts;
        std::string err;
    } cases[] = {
        {"unknown format", "GIF89a", {}, " skev:unknown format.\a\n"},
        {"empty input", "", {}, " skev:unknown format.\a\n"},
        {"header cut short", "P5\n12", {}, " skev:eof error!\a\n"},
        {"too wide", pgm(2049, 10, {}, 5), {},
         " skev:2049x10 is too large size (max 2048x32767)!\a\n"},
        {"too high, shown as written", "P5 10 40000 255\n", {},
         " skev:10x40000 is too large size (max 2048x32767)!\a\n"},
        {"too wide for 16 bits", "P4 70000 1\n", {},
         " skev:70000x1 is too large size (max 2048x32767)!\a\n"},
        {"scaled height over 32767", "P5 10 10923 255\n", {},
         " skev:10x10923 is too large size (max 2048x32767)!\a\n"},
        {"PNG too wide", pixtest::png_encode(pixtest::png_pattern(2049, 1, 0, 8)), {},
         " skev:2049x1 is too large size (max 2048x32767)!\a\n"},
        {"PNG too high", pixtest::png_encode(pixtest::png_pattern(1, 32768, 0, 1)), {},
         " skev:1x32768 is too large size (max 2048x32767)!\a\n"},
        {"PNG scaled height over 32767", pixtest::png_encode(pixtest::png_pattern(2, 10923, 0, 1)),
         {}, " skev:2x10923 is too large size (max 2048x32767)!\a\n"},
        {"PNG cut in IHDR", png.substr(0, 20), {}, " skev:``bad'' png error: the file ends early!\a\n"},
        {"PNG with an unknown critical chunk",
         pixtest::png_insert(png, "IDAT", pixtest::png_make_chunk("QUUX", "")), {},
         " skev:``bad'' png error: QUUX: unhandled critical chunk!\a\n"},
        {"PNG of interlace method 2",
         png.substr(0, 8) + pixtest::png_make_chunk("IHDR", ihdr) + png.substr(33), {},
         " skev:``bad'' png error: Invalid IHDR data!\a\n"},
    };
    for (const auto& c : cases) {
        const std::string f = put("bad", c.data);
        const RunResult r = skev(dir, c.opts + Args{"-b", f});
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The job is opened and closed with nothing in between: no picture data and no form feed,
        // so no blank page comes out.
        EXPECT_EQ(r.out, initprt("bad") + kEndprt) << c.what;
    }
}

TEST_F(Skev, AShortRowEndsThePictureWithoutEject)
{
    std::string data = pgm(4, 3, greys(4, 3), 5);
    // Five bytes fewer take away row 2 and the last sample of row 1, so row 0 is the only whole
    // one left.
    data.resize(data.size() - 5);
    const std::string f = put("short.pgm", data);
    const RunResult r = skev(dir, {"-s1", "-b", f});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, " skev:decode line error!\a\n");
    const LipsStream s = readlips(r);
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_EQ(s.jobs[0].rows, 1);
    // A picture that ends early isn't ejected, but the job is still closed, so a following job
    // starts from a clean state.
    EXPECT_FALSE(s.jobs[0].ejected);
    EXPECT_TRUE(s.jobs[0].ended);
    // The preview gets the header and the rows before.
    const RunResult p = skev(dir, {"-s1", "-o", f});
    EXPECT_EQ(p.status, 255);
    // The header still gives the full 3 rows; after it comes one byte, the 4 dots of row 0.
    EXPECT_EQ(p.out.size(), std::string("P4\n# short.pgm skev\n4 3\n").size() + 1);
}

// The non-blocking and vector forms announce the whole picture's bytes
// up front: a picture that ends early is completed with white rows, so
// the job's closing commands are not taken for picture data.  Through a
// pipe, where the shortness shows only at the row that is cut.
TEST_F(Skev, AShortPictureInAWholePictureFormIsFilledWithWhite)
{
    std::string data = pgm(9, 4, std::vector<int>(36, 0), 5);
    // 24 of the 36 samples are left: 18 for rows 0 and 1, and 6 of the 9 for row 2.
    data.resize(data.size() - 12);  // rows 0 and 1 whole, row 2 cut
    const std::string f = put("short.pgm", data);
    struct Case {
        Args opts;
        LipsReadOptions ro;
        // 9 pixels at scale 2 are 18 dots: 3 bytes in black and white, or 18 x 3 = 54 in colour.
        int rowbytes;  // of a dot row at scale 2
    } cases[] = {
        {{"-a"}, {}, 3},
        {{"-V"}, {}, 3},
        {{"-V", "-7"}, {0, true}, 3},
        {{"-a", "-7", "-n"}, {2, false}, 3},
        {{"-V", "-e"}, {}, 3},
        {{"-a", "-c"}, {}, 18 * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opts.front() + (c.opts.size() > 1 ? " " + c.opts[1] : ""));
        const RunResult r = skev_piped(dir, f, c.opts + Args{"-s2", "-b"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, " skev:decode line error!\a\n");
        const LipsStream s = readlips(r, c.ro);
        ASSERT_EQ(s.jobs.size(), 1u);
        const LipsJob& j = s.jobs[0];
        // All 4 rows x 2 dots are there, as many as were announced, though just two input rows
        // could be read.
        EXPECT_EQ(j.rows, 8);
        EXPECT_FALSE(j.ejected);
        EXPECT_TRUE(j.ended);
        ASSERT_EQ(j.page.size(), static_cast<std::size_t>(8 * c.rowbytes));
        // Black rows as read, then white: no dot in mono, 15 in colour.
        const std::uint8_t white = c.opts.back() == "-c" ? 15 : 0;
        // The two whole input rows give 4 dot rows, so the page's second half is filler. The check
        // on the first half makes sure that the black rows really came out and the page isn't
        // simply all white.
        const auto half = j.page.begin() + 4 * c.rowbytes;
        EXPECT_TRUE(std::all_of(half, j.page.end(), [&](std::uint8_t b) { return b == white; }));
        EXPECT_FALSE(std::all_of(j.page.begin(), half, [&](std::uint8_t b) { return b == white; }));
    }
}

// A regular file can be measured before the picture is announced: one
// that holds fewer bytes than its header calls for is refused there, in
// the forms that announce the size, instead of being padded with white.
TEST_F(Skev, AFileShorterThanItsHeaderIsRefusedInTheCountedForms)
{
    std::vector<int> g16;
    for (int v : greys(3, 4))
        g16.push_back(v * 257);
    // One entry for each way of counting bytes in a row: one per sample, two per sample, three per
    // pixel, and packed bits. The P4 picture needs 2 bytes for each row of 9, 6 in all; 27 bits in
    // one go would need just 4 and let the cut file pass.
    struct Case {
        const char* what;
        std::string whole;  // the picture as its header says
        int height;
    } cases[] = {
        {"P5", pgm(5, 4, greys(5, 4), 5), 4},
        {"P5 with two bytes a sample", pgm(3, 4, g16, 5, 65535), 4},
        {"P6", ppm(4, 3, colours(4, 3), 6), 3},
        {"P4, rows from a new byte", pbm(9, 3, std::vector<int>(27, 1), 4), 3},
    };
    const Args forms[] = {{"-a"}, {"-V"}, {"-a", "-7"}, {"-V", "-l41", "-c"}};
    // A job of the same name whose input is no picture at all: what a
    // refused picture leaves on the stream.
    const std::string junkdir = pixtest::tmpdir();
    // The file has the same name in another directory, because the job name is part of the stream
    // and the two outputs are compared byte by byte.
    pixtest::write_file(junkdir + "/cut", "no picture");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A single missing byte is enough for a refusal.
        const std::string f = put("cut", c.whole.substr(0, c.whole.size() - 1));
        for (const Args& form : forms) {
            SCOPED_TRACE(form[0]);
            const RunResult r = skev(dir, form + Args{"-s1", "-b", f});
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, " skev:``cut'' is cut short!\a\n");
            EXPECT_EQ(r.out, skev(junkdir, form + Args{"-s1", "-b", "cut"}).out);

            // The same bytes through a pipe are padded as before.
            const RunResult p = skev_piped(dir, f, form + Args{"-s1", "-b"});
            EXPECT_EQ(p.status, 255);
            EXPECT_EQ(p.err, " skev:decode line error!\a\n");
            const LipsStream s = readlips(p);
            ASSERT_EQ(s.jobs.size(), 1u);
            // Scale 1, so the padded job has one dot row for each row in the header.
            EXPECT_EQ(s.jobs[0].rows, c.height);
        }
        // The whole file, and one with bytes to spare, are printed.
        for (const std::string& data : {c.whole, c.whole + "spare"}) {
            const std::string w = put("whole", data);
            for (const Args& form : forms) {
                const RunResult r = skev(dir, form + Args{"-s1", "-b", w});
                EXPECT_EQ(r.status, 0) << form[0] << r.err;
                EXPECT_EQ(r.err, "");
            }
        }
        // The blocked form and the preview read the file as far as it goes.
        for (const Args& other : {Args{"-b"}, Args{"-o"}}) {
            const RunResult r = skev(dir, other + Args{"-s1", f});
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, " skev:decode line error!\a\n");
        }
    }
}

TEST_F(Skev, TheHeightLimitHoldsForTheScaledHeightOnly)
{
    // 10923 rows fit 32767 dots at scale 2, not at scale 3.
    const std::string f = put("tall.pgm", pgm(1, 10923, std::vector<int>(10923, 255), 5));
    // At the default scale the height would be 10923 x 3 = 32769 dots, two over the limit; at
    // scale 2 below it is 21846.
    EXPECT_EQ(skev(dir, {"-o", f}).status, 255);
    const RunResult r = skev(dir, {"-s2", "-o", f});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("P4\n# tall.pgm skev\n2 21846\n", 0), 0u);
}

TEST_F(Skev, WriteErrorsAreReportedOncePerPictureAndFailTheRun)
{
    // Big enough that the output fails in the middle of each picture.
    const std::string f = put("big.pgm", pgm(2048, 40, greys(2048, 40), 5));
    const std::string small = put("small.pgm", pgm(3, 2, greys(3, 2), 5));
    // The same two pictures go to each kind of output. /dev/full takes the open but fails writes
    // for lack of space, so these are errors while printing, not in opening as with /nonexistent.
    struct Case {
        const char* what;
        Args args;
        std::string stdout_path;
        std::vector<std::string> env;
    } cases[] = {
        {"-b to a full standard output", {"-b", f, small}, "/dev/full", {}},
        {"-o to a full standard output", {"-o", f, small}, "/dev/full", {}},
        {"-o into a full file", {"-o/dev/full", f, small}, "", {}},
        {"-o text into a full file", {"-t", "-o/dev/full", f, small}, "", {}},
        {"a printer that refuses", {f, small}, "", {"SKEV_PRINTER=/dev/full"}},
    };
    for (const auto& c : cases) {
        pixtest::RunOptions o;
        o.cwd = dir;
        o.env = c.env;
        o.stdout_path = c.stdout_path;
        // Calls the runner directly because standard output itself has to be sent to a device in
        // some cases, which is what stdout_path is for.
        const RunResult r = pixtest::run(pixtest::bin("skev"), c.args, o);
        EXPECT_EQ(r.status, 255) << c.what;
        // Two equal lines: one for each picture and not one for each of the 40 rows that fail. The
        // second picture is tried although the first one failed.
        EXPECT_EQ(r.err, " skev:write error!\a\n skev:write error!\a\n") << c.what;
    }
}

TEST_F(Skev, AReaderThatGoesAwayIsAWriteError)
{
    // More than a pipe holds, so skev is still writing when head ends.
    put("big.pgm", pgm(2048, 60, greys(2048, 60), 5));
    // At 2048 x 60 the dots take 768 bytes x 180 rows = 138240 bytes, more than the 65536 a Linux
    // pipe normally holds. -z keeps compression from making the printed stream smaller than that.
    for (const char* opts : {"-b -z", "-o"}) {
        std::string out;
        // bash -c takes the argument after the command text as $0, here the path of skev.
        // PIPESTATUS is needed, and with it bash instead of sh, because $? would give the status
        // of head.
        const std::string cmd = "cd '" + dir + "' && bash -c '\"$0\" " + opts
                                + " big.pgm 2>err | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}' '"
                                + pixtest::bin("skev") + "'";
        ASSERT_EQ(pixtest::sh(cmd, &out), 0);
        // A status of 255 means that skev saw the write fail and ended by itself; a process killed
        // by SIGPIPE would show 128 + 13 = 141.
        EXPECT_EQ(out, "255\n") << opts;
        EXPECT_EQ(pixtest::read_file(dir + "/err"), " skev:write error!\a\n") << opts;
    }
}

// ---- MAG input ------------------------------------------------------------

pixtest::MagPicture magpic(int w, int h, int colors)
{
    // Builds a test picture of palette indices. The palette has three bytes for each colour in the
    // order red, green, blue, and the pixel formula ends in % colors, so no index points past it.
    pixtest::MagPicture m;
    m.width = w;
    m.height = h;
    m.colors = colors;
    for (int i = 0; i < colors; ++i)
        m.palette.insert(m.palette.end(), {static_cast<std::uint8_t>(i * 37 % 256),
                                           static_cast<std::uint8_t>(255 - i * 16 % 256),
                                           static_cast<std::uint8_t>(i * 91 % 256)});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.pixels.push_back(static_cast<std::uint8_t>((x / 3 + y * 5 + x * y) % colors));
    return m;
}

// The same picture as a P6, rows repeated `rep` times.
std::string magasppm(const pixtest::MagPicture& m, int rep = 1)
{
    // Looks up each index in the palette: index 2 takes bytes 6, 7 and 8. With rep 2 each row is
    // written twice in a row and the height in the header doubles to match.
    std::vector<Rgb> px;
    for (int y = 0; y < m.height; ++y)
        for (int r = 0; r < rep; ++r)
            for (int x = 0; x < m.width; ++x) {
                const std::size_t i = m.pixels[static_cast<std::size_t>(y * m.width + x)];
                px.push_back({m.palette[3 * i], m.palette[3 * i + 1], m.palette[3 * i + 2]});
            }
    return ppm(m.width, m.height * rep, px, 6);
}

// Prints a MAG picture and its PNM twin with the same options and compares the pages, so the PNM
// path serves as the reference for the MAG decoder.
TEST_F(Skev, MagPicturesPrintAsTheSamePixelsInPnm)
{
    struct Case {
        const char* what;
        int w, h, colors;
        pixtest::MagFlags flags;
        std::uint8_t scrmode;
        Args opts;
    } cases[] = {
        {"16 colours, odd width", 13, 9, 16, pixtest::MagFlags::plain, 0, {}},
        {"256 colours with copies", 22, 20, 256, pixtest::MagFlags::greedy, 0, {"-s2"}},
        {"16 colours with copies, colour", 9, 18, 16, pixtest::MagFlags::greedy, 0, {"-c", "-s1"}},
        {"2:1 aspect: rows twice", 7, 5, 16, pixtest::MagFlags::plain, 0x01, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::MagPicture m = magpic(c.w, c.h, c.colors);
        m.scrmode = c.scrmode;
        pixtest::MagEncodeOptions eo;
        eo.flags = c.flags;
        const std::string mag = pixtest::mag_encode(m, eo);
        ASSERT_FALSE(mag.empty());
        const std::string f = put("m.mag", mag);
        // Bit 0 of scrmode marks the 2:1 aspect, for which skev prints rows twice, so the twin
        // gets doubled rows: 5 rows become 10, and 30 dots high at scale 3.
        const std::string p = put("m.ppm", magasppm(m, c.scrmode & 1 ? 2 : 1));
        const RunResult rm = skev(dir, c.opts + Args{"-b", f});
        const RunResult rp = skev(dir, c.opts + Args{"-b", p});
        ASSERT_EQ(rm.status, 0) << rm.err;
        EXPECT_EQ(rm.err, "");
        const LipsStream sm = readlips(rm);
        const LipsStream sp = readlips(rp);
        ASSERT_EQ(sm.jobs.size(), 1u);
        ASSERT_EQ(sp.jobs.size(), 1u);
        EXPECT_EQ(sm.jobs[0].name, "m");
        EXPECT_TRUE(sm.jobs[0].ejected);
        EXPECT_EQ(sm.jobs[0].rows, sp.jobs[0].rows);
        EXPECT_TRUE(sm.jobs[0].page == sp.jobs[0].page);
        // The comparison with the preview is for black-and-white pages, so the colour case is left
        // out.
        if (c.opts.empty() || c.opts[0] != "-c")
            print_matches_preview(dir, c.opts, f);
    }
}

TEST_F(Skev, MagCommentFillsThePreviewHeaderAsOneLine)
{
    pixtest::MagPicture m = magpic(5, 2, 16);
    // The length is given by hand and has to match the literal: 8 + 2 spaces + CR and LF + 6 + tab
    // + 4 + 0x7F = 24 bytes.
    m.comment = std::string("PC98user  \r\nsecond\tline\x7f", 24);
    const std::string f = put("c.mag", pixtest::mag_encode(m));
    const RunResult r = skev(dir, {"-s1", "-o", f});
    ASSERT_EQ(r.status, 0) << r.err;
    // The comment stands where "skev" stands otherwise. CR, LF, tab and 0x7F each become one
    // space, so four spaces follow "PC98user"; a line end left in would break the PBM header.
    EXPECT_EQ(r.out.rfind("P4\n# c.mag PC98user    second line \n5 2\n", 0), 0u) << r.out;
}

TEST_F(Skev, FailedMagPicturesFailTheRun)
{
    pixtest::MagPicture m = magpic(6, 8, 16);
    pixtest::MagLayout lay;
    const std::string good = pixtest::mag_encode(m, {}, &lay);
    std::string cut = good.substr(0, good.size() - 10);  // pixel section ends early
    std::string wide = good;
    // The field holds the last column, so 3000 makes the picture 3001 wide, over the limit of
    // 2048. The edit is made in a copy of the encoded file, and the pixel data stays as it was.
    pixtest::mag_put16(wide, lay, pixtest::kHdrX2, 3000);
    std::string tall = good;
    pixtest::mag_put16(tall, lay, pixtest::kHdrY2, 20000);  // 20001 rows at scale 3
    struct Case {
        const char* what;
        std::string data;
        std::string err;
        bool ejected;
        // -1 stands for "some rows, number left open", for the picture whose pixel data breaks
        // off.
        int rows;
    } cases[] = {
        {"pixel section cut short", cut, " skev:``f.mag'' decode error!\a\n", true, -1},
        {"refused header", wide, " skev:``f.mag'' is too large!\a\n", false, 0},
        {"scaled height too large", tall,
         " skev:6x20001 is too large size (max 2048x32767)!\a\n", false, 0},
        {"not MAG after the magic", "MAKI02  no end of text", " skev:``f.mag'' is not MAG file!\a\n",
         false, 0},
    };
    for (const auto& c : cases) {
        const std::string f = put("f.mag", c.data);
        const RunResult r = skev(dir, {"-b", f});
        EXPECT_EQ(r.status, 255) << c.what;
        // Compares just the start of standard error, so more text after the expected message
        // doesn't fail the case.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.what << r.err;
        const LipsStream s = readlips(r);
        ASSERT_EQ(s.jobs.size(), 1u) << c.what;
        // A MAG picture with cut pixel data is still ejected, unlike a PNM that ends early; the
        // refused ones print nothing and aren't.
        EXPECT_EQ(s.jobs[0].ejected, c.ejected) << c.what;
        EXPECT_TRUE(s.jobs[0].ended) << c.what;
        if (c.rows >= 0)
            EXPECT_EQ(s.jobs[0].rows, c.rows) << c.what;
        else
            EXPECT_GT(s.jobs[0].rows, 0) << c.what;
    }
}

// The encoder is told to misstate the pixel section's size by 4 while the data stays whole. The
// warning has to appear, yet all 4 rows x 3 = 12 come out, the page is ejected and the status is
// 0.
TEST_F(Skev, APixelLengthWarningAloneKeepsTheRunGood)
{
    const pixtest::MagPicture m = magpic(6, 4, 16);
    pixtest::MagEncodeOptions eo;
    eo.pixel_size_delta = 4;
    const std::string f = put("w.mag", pixtest::mag_encode(m, eo));
    const RunResult r = skev(dir, {"-b", f});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find(" skev:``w.mag'' pixlen may be"), 0u) << r.err;
    const LipsStream s = readlips(r);
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_TRUE(s.jobs[0].ejected);
    EXPECT_EQ(s.jobs[0].rows, 12);
}

// A frame of one colour around the picture, so a column shift shows.
pixtest::MagPicture framepic(int w, int h, int colors, int x1)
{
    // Starts from magpic's pixels and overwrites the border with index 1. If the decoder starts a
    // row some columns too early or too late, the frame moves and the dots no longer match.
    pixtest::MagPicture m = magpic(w, h, colors);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                m.pixels[static_cast<std::size_t>(y * w + x)] = 1;
    m.x1 = static_cast<std::int16_t>(x1);
    return m;
}

pixtest::MakiPicture as_maki(pixtest::MagPicture m, bool kindB, bool aspect)
{
    // m is a copy, so setting the comment leaves the caller's picture as it is; the PPM for
    // comparison is still made from that one.
    m.comment = "PC98user";
    return pixtest::maki_picture(m, kindB, aspect ? 1 : 0);
}

// MAG files stored from x1 rounded down to the pixel unit, at every
// column offset, and MAKI01 pictures of both kinds: the preview is the
// one of the same picture as a PPM.
TEST_F(Skev, MagFamilyPicturesPreviewAsTheSamePixelsInPnm)
{
    // file and ppm hold the contents of the two files, not their names; they are written under the
    // same two names for each case.
    struct Case {
        std::string what, file, ppm;
    };
    std::vector<Case> cases;
    // 2 colour counts x 7 offsets x 2 widths make 28 cases, and the MAKI01 loops below add 4. Each
    // is run at two scales.
    for (int colors : {16, 256})
        for (int x1 = 1; x1 <= 7; ++x1)
            for (int w : {26, 48}) {
                const pixtest::MagPicture m = framepic(w, 9, colors, x1);
                pixtest::MagEncodeOptions eo;
                eo.flags = pixtest::MagFlags::greedy;
                cases.push_back({std::to_string(colors) + " colours, x1 " + std::to_string(x1) +
                                     ", width " + std::to_string(w),
                                 pixtest::mag_encode(m, eo), magasppm(m)});
            }
    for (bool kindB : {false, true})
        for (bool aspect : {false, true}) {
            // The size is the same for both kinds and aspects; with the 2:1 aspect the PPM for
            // comparison has 74 rows instead of 37.
            const pixtest::MagPicture m = framepic(100, 37, 16, 0);
            cases.push_back({std::string("MAKI01") + (kindB ? "B" : "A") + (aspect ? " 2:1" : ""),
                             pixtest::maki_encode(as_maki(m, kindB, aspect)),
                             magasppm(m, aspect ? 2 : 1)});
        }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops at once if the encoder gave nothing, since an empty file would otherwise show up
        // as a failure of skev.
        ASSERT_FALSE(c.file.empty());
        const std::string f = put("f.mag", c.file);
        const std::string p = put("f.ppm", c.ppm);
        for (const char* scale : {"-s1", "-s2"}) {
            const RunResult rm = skev(dir, {scale, "-o", f});
            const RunResult rp = skev(dir, {scale, "-o", p});
            ASSERT_EQ(rm.status, 0) << rm.err;
            EXPECT_EQ(rm.err, "");
            const auto pm = readpbm(rm.out);
            const auto pp = readpbm(rp.out);
            ASSERT_EQ(pm.size(), 1u);
            ASSERT_EQ(pp.size(), 1u);
            EXPECT_EQ(pm[0].width, pp[0].width);
            EXPECT_EQ(pm[0].height, pp[0].height);
            EXPECT_TRUE(pm[0].bits == pp[0].bits);
        }
    }
    // And printed: the page holds the preview's dots.
    print_matches_preview(dir, {"-s1"}, put("k.mki", cases.back().file));
}

// Files of the MAG family that are no palette pictures, or have no rows:
// refused by name, the run fails, nothing is previewed.
TEST_F(Skev, RefusedMagFamilyPictures)
{
    pixtest::MagPicture yjk = magpic(16, 4, 16);
    yjk.machine = 0x03;
    yjk.machflag = 0x44;
    pixtest::MakiPicture fixed8 = as_maki(magpic(64, 4, 16), false, false);
    fixed8.ext = 0x0002;
    pixtest::MagPicture none = magpic(16, 4, 16);
    pixtest::MagLayout lay;
    std::string norows = pixtest::mag_encode(none, {}, &lay);
    // The field holds the last row, so -1 makes the height -1 + 1 = 0. The file passes the MAG
    // header check and is then refused by the general size check, as the 16x0 in the message
    // shows.
    pixtest::mag_put16(norows, lay, pixtest::kHdrY2, -1);
    struct Case {
        const char* what;
        std::string data, err;
    } cases[] = {
        {"MSX YJK", pixtest::mag_encode(yjk), " skev:``f.mag'' is MSX YJK picture, not supported!\a\n"},
        {"MAKI01 8 fixed colours", pixtest::maki_encode(fixed8),
         " skev:``f.mag'' is MAKI01 with 8 fixed colors, not supported!\a\n"},
        {"no rows", norows, " skev:16x0 is too large size (max 2048x32767)!\a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = put("f.mag", c.data);
        const RunResult r = skev(dir, {"-o", f});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
        // Not even a preview header may be written, as the refusal comes before any output.
        EXPECT_EQ(r.out, "");
    }
}

// The -v header dump shows a Shift-JIS comment in UTF-8 under a UTF-8
// locale; the preview's header line keeps the stored bytes.
TEST_F(Skev, ShiftJisCommentInTheVerboseDump)
{
    pixtest::MagPicture m = magpic(8, 2, 16);
    // Two characters of two bytes each. The last byte, 0x7B, is "{" in ASCII, so a conversion that
    // doesn't take the bytes in pairs would show here.
    m.comment = "PC98\x93\xfa\x96\x7b";
    const std::string f = put("j.mag", pixtest::mag_encode(m));
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        // LC_ALL overrides the other locale variables, so the result doesn't depend on the
        // environment the tests run in.
        const RunResult r = skev(dir, {"-v", "-s1", "-o", f}, {}, {std::string("LC_ALL=") + locale});
        ASSERT_EQ(r.status, 0) << r.err;
        // In the C locale the dump passes the stored bytes through; under UTF-8 the same two
        // characters take three bytes each.
        const std::string shown = std::string(locale) == "C" ? m.comment
                                                             : "PC98\xe6\x97\xa5\xe6\x9c\xac";
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "j.mag           8 x   2  16 " + shown + "\n");
        // The preview is expected to be the same in both locales, since a file's contents
        // shouldn't change with the user's settings.
        EXPECT_EQ(r.out.rfind("P4\n# j.mag " + m.comment + "\n", 0), 0u);
    }
}

}  // namespace

