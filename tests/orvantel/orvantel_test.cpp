// orvantel as a black box: command line, messages and statuses, the
// temporary file, the MAG files it writes (read back by velunder through
// our MAG reader) and the round trip MAG -> velunder -> orvantel.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "magenc.hpp"
#include "magwalk.hpp"
#include "memio.hpp"
#include "orvfix.hpp"
#include "pnm.hpp"
#include "run.hpp"

namespace {

using namespace orvtest;

namespace fs = std::filesystem;
using pixtest::bytes;
using pixtest::RunOptions;
using pixtest::RunResult;

// Compared byte for byte with what the program prints on standard output, for help as well as for
// a refused option, so a change to the usage text or its revision string must be made here too.
// The reduction tests hold their own copy of the same text.
const std::string kUsage =
    "* orvantel $Revision: 1.3 $ *\n"
    "usage : orvantel [-v] [-o outfile] [-z] [-n colors] [-e] [-m bits] filename.ppm\n"
    "        orvantel [-v] [-z] [-n colors] [-e] [-m bits] [-j n] -D folder filename.ppm ...\n";

// --- command line ---------------------------------------------------------

TEST(OrvantelCommandLine, UsageAndRefusals)
{
    // Options are read letter by letter. A refusal quotes the argument from the letter that
    // failed, so -vxq gives xq, and --helpx gives -helpx with only its first dash gone. Help ends
    // the run with status 0 before a missing file is opened. A lone - is a file name, and after a
    // name nothing is read as an option, so missing.ppm -x fails on the open and not on x.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-h"}, 0, kUsage, ""},
        {{"--help", "-x"}, 0, kUsage, ""},
        {{"--version"}, 0, "orvantel $Revision: 1.3 $\n", ""},
        {{"--helpx"}, 1, kUsage, " orvantel:unknown option ``-helpx''!?!\a\n"},
        {{"-?", "missing.ppm"}, 0, kUsage, ""},
        {{"-vh", "missing.ppm"}, 0, kUsage, ""},
        {{"-x"}, 1, kUsage, " orvantel:unknown option ``x''!?!\a\n"},
        {{"-vxq"}, 1, kUsage, " orvantel:unknown option ``xq''!?!\a\n"},
        {{"-"}, 1, "", " orvantel:``-'' open error!\a\n"},
        {{"missing.ppm", "-x"}, 1, "", " orvantel:``missing.ppm'' open error!\a\n"},
    };
    RunOptions opt;
    // The cases with - and missing.ppm expect an open error, so neither name may exist in the
    // directory the program runs in.
    opt.cwd = pixtest::tmpdir();
    for (const auto& c : cases) {
        // A good picture waits on standard input in every case. The open error for - therefore
        // shows that a dash does not mean standard input here.
        RunResult r = orv(c.args, p6(pattern(3, 2, 2)), opt);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

// The same bytes are given on standard input, as in.ppm and as a file named -, so one reference
// output serves every case that does not ask for 256 colours, whichever source the program reads.
TEST(OrvantelCommandLine, WhereInputAndOutputGo)
{
    const std::string dir = pixtest::tmpdir();
    const std::string ppm = p6(pattern(5, 3, 4));
    pixtest::write_file(dir + "/in.ppm", ppm);
    pixtest::write_file(dir + "/-", ppm);
    const std::string want = orv({}, ppm).out;
    // The reference is checked once as a real MAG file. Otherwise two empty outputs would compare
    // equal in the cases below.
    ASSERT_EQ(parse(want).ok, true);

    // -o takes the whole next argument, even one that begins with a dash, and the letters after o
    // in its own argument are skipped. When -o is given twice the case names the last file, and
    // that is the one checked. A case with a file needs at least one argument, because args[0] is
    // read in that branch.
    struct Case {
        std::vector<std::string> args;
        std::string file;  // where the MAG goes; empty: standard output
    } cases[] = {
        {{}, ""},
        {{"-o"}, ""},                         // a last -o is ignored
        {{"in.ppm", "-v"}, ""},               // options end at the name
        {{"-"}, ""},                          // a file named -
        {{"-ov", "out1.mag", "in.ppm"}, "out1.mag"},  // v is not read
        {{"-o", "-v.mag", "in.ppm"}, "-v.mag"},
        {{"-co", "out2.mag", "-c", "-o", "out3.mag"}, "out3.mag"},
    };
    RunOptions opt;
    opt.cwd = dir;
    for (const auto& c : cases) {
        RunResult r = orv(c.args, ppm, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (c.file.empty()) {
            EXPECT_EQ(r.out, want);
        } else {
            // With a named output nothing may go to standard output as well.
            EXPECT_EQ(r.out, "");
            std::string got = pixtest::read_file(dir + "/" + c.file);
            // The -co case turns the picture's four colours into a 256-colour file, so its bytes
            // cannot equal the reference, and only the screen mode is compared.
            if (c.args[0] == "-co")
                EXPECT_EQ(parse(got).scrmode, 0x80);
            else
                EXPECT_EQ(got, want);
        }
    }
}

// --- failures ---------------------------------------------------------------

TEST(OrvantelFlow, RefusedInputs)
{
    // A small real MAG file, 8 x 1, serves as input that has to be recognised and refused.
    pixtest::MagPicture pic;
    pic.width = 8;
    pic.height = 1;
    pic.pixels.assign(8, 1);
    const std::string mag = pixtest::mag_encode(pic);
    // An empty string would be refused too, but as an unknown format, and the MAG case would then
    // fail for the wrong reason.
    ASSERT_FALSE(mag.empty());

    // The size cases consist of a header alone, so the size has to be refused before any pixel is
    // read. 2049 and 32768 are one past the limits. 70000 does not fit in 16 bits, where it would
    // become 4464 and pass as a height, so the message must show the full number. The short raster
    // has 7 of the 12 bytes that 2 x 2 pixels need. A cut header ends with status 1, the other
    // refusals with 255.
    struct Case {
        const char* what;
        std::string input;
        std::string err;
        int status;
    } cases[] = {
        {"MAG", mag, "already MAG file!", 255},
        {"neither", "hello\n", "unknown format.", 255},
        {"empty", "", "unknown format.", 255},
        {"P7", "P7\n", "unknown format.", 255},
        {"header cut", "P6 4", "eof error!", 1},
        {"too wide", "P6 2049 1 255\n", "2049x1 is too large size (max 2048x32767)!", 255},
        {"too high", "P5 1 32768 255\n", "1x32768 is too large size (max 2048x32767)!", 255},
        {"not wrapped", "P6 40000 70000 255\n",
         "40000x70000 is too large size (max 2048x32767)!", 255},
        {"short raster", "P6 2 2 255\n" + bytes({1, 2, 3, 4, 5, 6, 7}),
         "read error!\a\n orvantel:color scan error!", 255},
    };
    for (const auto& c : cases) {
        RunResult r = orv({}, c.input);
        EXPECT_EQ(r.status, c.status) << c.what;
        // The prefix and the ending are added once, so a case with two messages carries the end of
        // the first and the prefix of the second inside its own text.
        EXPECT_EQ(r.err, " orvantel:" + c.err + "\a\n") << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// The accepting side of the size limits: 2048 wide and 32767 high pass, where one more is refused
// in the test above. The last coordinates are one less than the size, 2047 and 32766.
TEST(OrvantelFlow, LargestPicturesAreAccepted)
{
    struct Case {
        int w, h;
    } cases[] = {{2048, 2}, {1, 32767}};
    for (const auto& c : cases) {
        std::string pgm = "P5 " + std::to_string(c.w) + " " + std::to_string(c.h) + " 255\n";
        // Seven greys from 0 to 180, so the picture stays within 16 colours at either size.
        for (int i = 0; i < c.w * c.h; ++i)
            pgm.push_back(static_cast<char>(i % 7 * 30));
        RunResult r = orv({}, pgm);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        Mag m = parse(r.out);
        EXPECT_TRUE(m.ok);
        EXPECT_EQ(m.x2, c.w - 1);
        EXPECT_EQ(m.y2, c.h - 1);
        EXPECT_EQ(readback(r.out), readpnm(pgm));
    }
}

// Two kinds of failure with two statuses: an output that cannot be opened ends with 1, and one
// that cannot be written ends with 255 and names the section being written at that moment.
TEST(OrvantelFlow, OutputFailures)
{
    const std::string dir = pixtest::tmpdir();
    const std::string ppm = p6(pattern(13, 3, 5));

    // The directory is missing, so the open fails, and the program must not fall back to standard
    // output.
    RunResult r = orv({"-o", dir + "/nodir/x.mag"}, ppm);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " orvantel:``" + dir + "/nodir/x.mag'' open error!\a\n");
    EXPECT_EQ(r.out, "");

    // The output is made before the input is opened, and stays empty.
    r = orv({"-o", dir + "/made.mag", dir + "/missing.ppm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(dir + "/made.mag"));
    EXPECT_EQ(fs::file_size(dir + "/made.mag"), 0u);

    // A full device: the small picture sits in the buffer until the end.
    r = orv({"-o", "/dev/full"}, ppm);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, " orvantel:pixel section write error!\a\n");

    // The same full device reached through standard output, without -o: status and message are the
    // same as for a named file.
    RunOptions opt;
    opt.stdout_path = "/dev/full";
    r = orv({}, ppm, opt);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, " orvantel:pixel section write error!\a\n");

    // A flag section larger than the 64 KB output buffer fails there.
    r = orv({"-c", "-o", "/dev/full"}, p6(pattern(2048, 1100, 3)));
    // The size is chosen for the buffer. With -c a flag byte stands for 4 pixels, so a row has
    // 2048 / 4 = 512 of them and needs 512 / 8 = 64 bytes of flag A. 1100 rows make 70400 bytes,
    // more than 65536. In 16 colours it would be 35200 bytes, which fit, and the error would come
    // later under another name.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, " orvantel:flag section write error!\a\n");
}

// --- the temporary file -----------------------------------------------------

bool empty_dir(const std::string& dir)
{
    // This overload throws when the directory cannot be read, so a directory that has gone fails
    // the test and is not taken for an empty one.
    return fs::is_empty(dir);
}

// Covers a run that succeeds, one stopped by the 257th colour and one stopped by a short raster,
// since the clean-up has to happen on each of these ways out. The directory is given with and
// without a final slash and then as the current directory.
TEST(OrvantelTemp, RemovedAfterEveryRunThatMadeIt)
{
    struct Case {
        const char* what;
        std::string input;
        int status;
    } cases[] = {
        {"success", p6(pattern(9, 4, 6)), 0},
        {"colour over", p6(pattern(300, 1, 257)), 255},
        {"read error", "P6 2 2 255\n" + bytes({1, 2, 3}), 255},
    };
    for (const auto& c : cases) {
        const std::string dir = pixtest::tmpdir();
        // Both spellings use the same directory, so a file left by the first run would also fail
        // the check after the second.
        for (std::string tmp : {dir, dir + "/"}) {
            RunOptions opt;
            opt.env = {"TMP=" + tmp};
            RunResult r = orv({}, c.input, opt);
            EXPECT_EQ(r.status, c.status) << c.what;
            EXPECT_TRUE(empty_dir(dir)) << c.what;
        }
        // An empty TMP is the current directory.
        RunOptions opt;
        opt.env = {"TMP="};
        opt.cwd = dir;
        EXPECT_EQ(orv({}, c.input, opt).status, c.status) << c.what;
        EXPECT_TRUE(empty_dir(dir)) << c.what;
    }
    RunOptions unset;
    // An entry with no equals sign takes the variable out of the environment, which is different
    // from the empty value tried above. With neither variable set the program has to find a place
    // by itself, so only the status is checked.
    unset.env = {"TMP", "TMPDIR"};
    EXPECT_EQ(orv({}, p6(pattern(9, 4, 6)), unset).status, 0);
}

// TMPDIR serves when TMP is not set; TMP wins when both are.
TEST(OrvantelTemp, TmpdirWhenTmpIsUnset)
{
    RunOptions opt;
    opt.env = {"TMP", "TMPDIR=/nonexistent-orv"};
    RunResult r = orv({}, p6(pattern(3, 1, 2)), opt);
    EXPECT_EQ(r.status, 255);
    // The 36 characters are the 12 of the message up to the quotes and the 24 of the path up to
    // ppm.tmp. The name goes on with characters that change from run to run, so the comparison
    // stops before them.
    EXPECT_EQ(r.err.substr(0, 36), " orvantel:``/nonexistent-orv/ppm.tmp");
    // TMPDIR still names a directory that does not exist, so the run can succeed only if TMP is
    // used.
    opt.env = {"TMP=" + pixtest::tmpdir(), "TMPDIR=/nonexistent-orv"};
    EXPECT_EQ(orv({}, p6(pattern(3, 1, 2)), opt).status, 0);
}

TEST(OrvantelTemp, ColourOverReportsBothSteps)
{
    // 257 colours are one too many, and 300 pixels have room for them all. Two messages are
    // expected in this order: the cause first, then the step that failed because of it.
    RunResult r = orv({}, p6(pattern(300, 1, 257)));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, " orvantel:color over!\a\n orvantel:color scan error!\a\n");
}

TEST(OrvantelTemp, CreationFailureNamesThePathTried)
{
    // The stem is text for a regular expression, hence the escaped dot. A final slash in TMP must
    // not be doubled in the path shown. The directory of 200 letters is a relative name that does
    // not exist, and the message has to show it uncut.
    struct Case {
        std::string tmp, stem;
    } cases[] = {
        {"/nonexistent-orv", "/nonexistent-orv/ppm\\.tmp"},
        {"/nonexistent-orv/", "/nonexistent-orv/ppm\\.tmp"},
        {std::string(200, 'd'), std::string(200, 'd') + "/ppm\\.tmp"},
    };
    for (const auto& c : cases) {
        RunOptions opt;
        // TMPDIR names a directory that exists. If a bad TMP made the program turn to TMPDIR, the
        // message would show another path or the run would succeed.
        opt.env = {"TMP=" + c.tmp, "TMPDIR=/"};
        opt.cwd = pixtest::tmpdir();
        RunResult r = orv({}, p6(pattern(3, 1, 2)), opt);
        EXPECT_EQ(r.status, 255);
        // The match covers the whole of the error output, so a second message would fail it. Six
        // letters or digits stand for the part of the name that differs in every run.
        EXPECT_TRUE(std::regex_match(r.err, std::regex(" orvantel:``" + c.stem +
                                                       "[A-Za-z0-9]{6}'' open error!\a\n")))
            << r.err;
    }
}

// Every prefix of a picture with metadata lines ends with a message and
// a failure status, and leaves no temporary file.
TEST(OrvantelTemp, CutPicturesFailCleanly)
{
    const std::string full =
        p6(pattern(5, 2, 3), "#Converted by velunder\n# memo:m\n# color: 0 1 2 3\n");
    const std::string dir = pixtest::tmpdir();
    RunOptions opt;
    opt.env = {"TMP=" + dir};
    // Starts with the empty input and ends one byte short of the full picture, so the cut falls in
    // the magic, in the comment lines, in the size and in the raster in turn.
    for (std::size_t n = 0; n < full.size(); ++n) {
        RunResult r = orv({}, full.substr(0, n), opt);
        // Both statuses are allowed because the place of the cut decides: a cut header ends with
        // 1, a cut raster with 255.
        EXPECT_TRUE(r.status == 1 || r.status == 255) << n;
        EXPECT_NE(r.err, "") << n;
        EXPECT_TRUE(empty_dir(dir)) << n;
    }
    // The uncut picture must succeed, otherwise the failures above would prove nothing about the
    // cut.
    EXPECT_EQ(orv({}, full, opt).status, 0);
}

// A symlink planted under the old fixed name is never followed, and the
// file it points to is left alone.
TEST(OrvantelTemp, PlantedSymlinkIsNotFollowed)
{
    const std::string dir = pixtest::tmpdir();
    // The target lies in a second directory, so it does not disturb the count of entries at the
    // end.
    const std::string victim = pixtest::tmpdir() + "/victim";
    pixtest::write_file(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/ppm.tmp").c_str()), 0);
    RunOptions opt;
    opt.env = {"TMP=" + dir};
    RunResult r = orv({}, p6(pattern(9, 4, 6)), opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pixtest::read_file(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(dir + "/ppm.tmp"));
    // The one entry left is the planted link itself: the program's own temporary file has been
    // removed, and the link has not.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// --- the MAG files written -----------------------------------------------

TEST(OrvantelMag, ColourCountDecidesTheLayout)
{
    // 16 and 17 colours are the two sides of the layout boundary, and 256 is the largest count
    // accepted. -c gives a picture of three colours the 256-colour layout.
    struct Case {
        int colours;
        std::vector<std::string> args;
        int scrmode;
    } cases[] = {
        {1, {}, 0x00},   {5, {}, 0x00},       {16, {}, 0x00},
        {17, {}, 0x80},  {256, {}, 0x80},     {3, {"-c"}, 0x80},
    };
    for (const auto& c : cases) {
        const Picture pic = pattern(23, 17, c.colours);
        RunResult r = orv(c.args, p6(pic));
        ASSERT_EQ(r.status, 0) << c.colours;
        Mag m = parse(r.out);
        SCOPED_TRACE(c.colours);
        EXPECT_TRUE(m.ok);
        EXPECT_EQ(m.scrmode, c.scrmode);
        const std::size_t entries = c.scrmode ? 256 : 16;
        EXPECT_EQ(m.palette.size(), 3 * entries);
        // Flag A follows the 32 header bytes and the palette: 32 + 48 = 80 in 16 colours, 32 + 768
        // = 800 in 256.
        EXPECT_EQ(m.flagA_off, static_cast<std::int32_t>(32 + 3 * entries));
        // Without -z nothing is stored as a copy, so flag A is all zero bits and flag B has no
        // bytes.
        EXPECT_EQ(m.flagA.find_first_not_of('\0'), std::string::npos);
        EXPECT_EQ(m.flagB_size, 0);
        // Entries past the colours in use are zero.
        EXPECT_EQ(m.palette.find_first_not_of('\0', 3 * static_cast<std::size_t>(c.colours)),
                  std::string::npos);
        // First colour met is entry 0, stored green, red, blue.
        EXPECT_EQ(m.palette.substr(0, 3), bytes({pic.rgb[1], pic.rgb[0], pic.rgb[2]}));
        // Rows of 23 pixels are stored as 24, at two pixels a byte in 16 colours and one in 256.
        // For 17 rows that makes 204 or 408 bytes.
        const std::size_t row = c.scrmode ? 24 : 12;  // W8 = 24
        EXPECT_EQ(m.pixels.size(), row * 17);
        EXPECT_EQ(readback(r.out).left(23), pic);
    }
    // One colour more than the largest case above is refused.
    RunResult r = orv({}, p6(pattern(23, 17, 257)));
    EXPECT_EQ(r.status, 255);
}

// The header gives the picture's own width; the stored rows pad it to
// whole flag bytes (8 pixels in 16 colours, 4 in 256) with entry 0.
TEST(OrvantelMag, ExactWidthPaddedWithEntryZero)
{
    for (int w : {1, 3, 7, 8, 9, 13, 2047}) {
        for (int colours : {4, 40}) {
            SCOPED_TRACE(std::to_string(w) + " wide, " + std::to_string(colours));
            const Picture pic = pattern(w, 3, colours);
            // -v stands for the plain form here. It only adds text on the error output, which this
            // test does not compare.
            for (const char* z : {"-v", "-z"}) {
                RunResult r = orv({z}, p6(pic));
                ASSERT_EQ(r.status, 0);
                const Mag m = parse(r.out);
                EXPECT_EQ(m.x2, w - 1);
                EXPECT_EQ(readback(r.out), pic);
                const pixtest::MagWalk walk = pixtest::mag_walk(r.out, pixtest::WalkRule::plain);
                ASSERT_TRUE(walk.ok);
                // The unit is taken from the file and not from the count asked for, because a
                // narrow picture cannot hold 40 colours: 1 x 3 has three pixels and becomes a
                // 16-colour file.
                const int unit = walk.colors == 256 ? 4 : 8;
                // Rounds up to whole units. Width 9 is stored as (9 + 7) / 8 * 8 = 16 in 16
                // colours and as (9 + 3) / 4 * 4 = 12 in 256.
                EXPECT_EQ(walk.stored, (w + unit - 1) / unit * unit);
                EXPECT_EQ(walk.copies_outside, 0);
                const std::vector<std::uint8_t> pad = walk.padding();
                EXPECT_EQ(std::count(pad.begin(), pad.end(), 0),
                          static_cast<std::ptrdiff_t>(pad.size()));
            }
        }
    }
}

// A frame: a border of colour 1 around bands, so that a shift or lost
// columns at either edge shows.
Picture frame(int w, int h, int colours)
{
    // The border is painted over the pattern in one fixed colour, so the picture may have one
    // colour more than asked for. At width 1 or 2 no inner pixel is left and the whole picture is
    // that colour.
    Picture p = pattern(w, h, colours);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                std::uint8_t* px = &p.rgb[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                               static_cast<std::size_t>(x))];
                px[0] = 250, px[1] = 1, px[2] = 2;
            }
    return p;
}

// A position whose x1 is not a multiple of the alignment (8 in 16
// colours, 4 in 256) is stored from x1 rounded down, padded with entry 0
// on both sides, as the era's loaders read it; the header keeps x1 and
// y1 of the position line.  Walked here by the aligned rule, and read
// back by velunder.
TEST(OrvantelMag, UnalignedPositionIsStoredAligned)
{
    // sx1 is x1 rounded down to the unit, and stored runs from there to the right edge rounded up.
    // For x1 3 and width 48 the right edge is 51, rounded up to 56, so 56 pixels are stored from
    // 0. Negative positions round away from zero: -3 goes to -8, the edge at 7 goes to 8, and 16
    // pixels are stored. In 256 colours 1023 goes to 1020 and 3071 to 3072, which gives 2052.
    struct Case {
        int x1, w, colours;
        int sx1, stored;
    } cases[] = {
        {3, 48, 5, 0, 56},     // 7 flag bytes aligned, 6 from x1
        {3, 26, 5, 0, 32},     // 4 flag bytes either way, shifted
        {1, 1, 5, 0, 8},       {7, 1, 5, 0, 8},      {7, 2, 5, 0, 16},
        {5, 13, 5, 0, 24},     {2, 6, 5, 0, 8},      {-3, 10, 5, -8, 16},
        {-8, 10, 5, -8, 16},   {9, 2047, 5, 8, 2048}, {6, 2048, 5, 0, 2056},
        {1, 3, 40, 0, 4},      {2, 7, 40, 0, 12},    {3, 13, 40, 0, 16},
        {4, 13, 40, 4, 16},    {-1, 5, 40, -4, 8},   {1023, 2048, 40, 1020, 2052},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("x1 " + std::to_string(c.x1) + ", " + std::to_string(c.w) + " wide, " +
                     std::to_string(c.colours) + " colours");
        const Picture pic = frame(c.w, 5, c.colours);
        char pos[80];
        // Only the top left corner is filled in. The end corner is left at 0 0, and x2 is expected
        // from x1 and the picture's own width all the same.
        std::snprintf(pos, sizeof pos, "# position: %4d %4d %4d %4d\n", c.x1, 7, 0, 0);
        const std::string ppm = p6(pic, std::string("#Converted by velunder\n") + pos);
        for (const char* z : {"-v", "-z"}) {
            // Few pixels have few colours: 256 colours are asked for.
            RunResult r = orv({z, c.colours > 16 ? "-c" : "-v"}, ppm);
            ASSERT_EQ(r.status, 0);
            const pixtest::MagWalk w = pixtest::mag_walk(r.out, pixtest::WalkRule::aligned);
            EXPECT_EQ(w.colors, c.colours > 16 ? 256 : 16);
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.x1, c.x1);
            EXPECT_EQ(w.y1, 7);
            EXPECT_EQ(w.x2, c.x1 + c.w - 1);
            EXPECT_EQ(w.sx1, c.sx1);
            EXPECT_EQ(w.stored, c.stored);
            EXPECT_EQ(w.copies_outside, 0);
            // The picture is compared twice, once as walked directly by the aligned rule and once
            // through velunder, so a mistake shared by writer and reader cannot hide a shift.
            EXPECT_EQ(walked_picture(w), pic);
            EXPECT_EQ(readback(r.out), pic);  // our reader tells the rule
            const std::vector<std::uint8_t> pad = w.padding();
            EXPECT_EQ(std::count(pad.begin(), pad.end(), 0),
                      static_cast<std::ptrdiff_t>(pad.size()));
        }
    }
}

TEST(OrvantelMag, DefaultCommentWithoutMetadata)
{
    RunResult r = orv({}, p6(pattern(8, 2, 3), "# memo:ignored before a marker\n"));
    Mag m = parse(r.out);
    EXPECT_EQ(m.comment, "orv2 oru                Converted by orvantel $Revision: 1.3 $");
    // The header starts after the 8 bytes of magic, the 62 of the comment and the byte that ends
    // it: 8 + 62 + 1 = 71. A revision string of another length moves this number.
    EXPECT_EQ(m.hdroff, 71u);
    EXPECT_EQ(m.x1, 0);
    EXPECT_EQ(m.y1, 0);
}

TEST(OrvantelMag, MetadataCommentsSetCommentPositionAndPalette)
{
    // The memo lines are the lines of the comment, joined by a line feed with none after the last,
    // so the empty second line gives the comment its final line feed. The carriage return belongs
    // to the first line and is kept.
    const std::string meta =
        "#Converted by velunder $Revision: 1.12 $\n"
        "# file: X.MAG\n"
        "# position:    8   16    0    0\n"
        "# memo:first\r\n"
        "# memo:\n"
        "#color:  5   9   8   7\n"
        "# color:  2   1   2   3\n"
        "# color:  0   9   8   7\n";
    Picture pic{3, 1, {1, 2, 3, 50, 50, 50, 9, 8, 7}};
    RunResult r = orv({}, p6(pic, meta));
    ASSERT_EQ(r.status, 0);
    Mag m = parse(r.out);
    EXPECT_EQ(m.comment, "first\r\n");
    EXPECT_EQ(m.x1, 8);
    EXPECT_EQ(m.y1, 16);
    // The position line gives the end as 0 0, but the end stored comes from the picture: 8 + 3 - 1
    // = 10 across and 16 + 1 - 1 = 16 down.
    EXPECT_EQ(m.x2, 10);
    EXPECT_EQ(m.y2, 16);
    // The numbers of the colour lines set the order, not their place in the header: 9 8 7 is entry
    // 0 though its line comes last. The gap at number 1 is closed, so 1 2 3, numbered 2, lands in
    // entry 1. 50 50 50 has no line and follows as entry 2. The bytes are stored green, red, blue.
    EXPECT_EQ(m.palette.substr(0, 9), bytes({8, 9, 7, 2, 1, 3, 50, 50, 50}));
    // The three pixels have the indexes 1, 2 and 0, two to a byte, and the padding is entry 0.
    EXPECT_EQ(m.pixels.substr(0, 2), bytes({0x12, 0x00}));
}

TEST(OrvantelMag, VerboseReportInItsOrder)
{
    // The colour line puts 10 20 30 in the palette before the picture is scanned, which is why the
    // report shows color 0 above the picture's size and color 1 inside row 0, where it is first
    // met.
    const std::string meta = "#Converted by velunder\n# color: 0 10 20 30\n";
    Picture pic{3, 2, {10, 20, 30, 10, 20, 30, 1, 2, 3, 1, 2, 3, 10, 20, 30, 10, 20, 30}};
    const std::string head =
        "  color  0:  10  20  30\n"
        "P6 3x2 255\n"
        "\r   0  color  1:   1   2   3\n"
        "\r   1\r   2\n"
        "total 2 colors.\n"
        "*outfile*       3 x   2  16 \n"
        " header offset   0\n"
        " top    0,    0\n"
        " end    2,    1\n"
        " machine $00, $00\n"
        " screen mode $00    \n";
    RunResult r = orv({"-v"}, p6(pic, meta));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, head);
    r = orv({"-vd"}, p6(pic, meta));
    // The numbers follow from the picture: 32 header bytes and 48 of palette put flag A at 80,
    // flag B is empty, and two rows of 3 pixels padded to 8 take 4 bytes each, 8 in all.
    EXPECT_EQ(r.err, head +
                         " flag A         80,          2\n"
                         " flag B         82,          0\n"
                         " pixel          82,          8\n"
                         " layout aligned8\n");
    // The dump names the rule the file was written by: 4 in 256 colours.
    r = orv({"-vdc"}, p6(pic, meta));
    EXPECT_NE(r.err.find(" layout aligned4\n"), std::string::npos);
    // d alone prints nothing.
    EXPECT_EQ(orv({"-d"}, p6(pic, meta)).err, "");
}

// The "header:" line's bytes come back, except where the picture
// decides: its colour count sets bit 0x80 (the line's bit asks for 256
// colours as -c does), and a YJK flag byte is no palette picture's.
TEST(OrvantelMag, HeaderLineBytesComeBack)
{
    // The position line of each case claims one row for a picture of 17, so bit 0x01 of the screen
    // mode cannot be kept and its note is expected. The machine flag is cleared for machine 3 with
    // $24 or $67, while $84 with machine 3 and $24 with machine 2 come back unchanged. A line with
    // three values in place of four is ignored as a whole.
    struct Case {
        const char* line;
        int colours;
        std::vector<int> head;  // head byte, machine, flag, screen mode
        std::string note;       // what -v adds
    } cases[] = {
        {"# header: 0x00 0x00 0x00 0x00\n", 5, {0, 0, 0, 0x00}, ""},
        {"# header: 0xff 0x03 0x01 0x06\n", 5, {0xFF, 3, 1, 0x06}, ""},
        {"# header: 0x00 0x88 0x24 0x7a\n", 5, {0, 0x88, 0x24, 0x7a}, ""},
        {"# header: 0x00 0x00 0x00 0x80\n", 5, {0, 0, 0, 0x80}, ""},
        {"# header: 0x00 0x00 0x00 0x82\n", 40, {0, 0, 0, 0x82}, ""},
        {"# header: 0x00 0x00 0x00 0x04\n", 40, {0, 0, 0, 0x84}, ""},
        {"# header: 0x00 0x03 0x24 0x00\n", 5, {0, 3, 0, 0x00},
         "machine flag $24 cleared: an MSX YJK picture\n"},
        {"# header: 0x00 0x03 0x67 0x80\n", 5, {0, 3, 0, 0x80},
         "machine flag $67 cleared: an MSX YJK picture\n"},
        {"# header: 0x00 0x03 0x84 0x00\n", 5, {0, 3, 0x84, 0x00}, ""},
        {"# header: 0x00 0x02 0x24 0x00\n", 5, {0, 2, 0x24, 0x00}, ""},
        {"# header: 0x00 0x03 0x01 0x01\n", 5, {0, 3, 1, 0x00},
         "aspect2 cleared: 17 rows are not twice the 1 of the position line\n"},
        {"# header: 0x00 0x03 0x01\n", 5, {0, 0, 0, 0x00}, ""},
        {"", 5, {0, 0, 0, 0x00}, ""},  // a file of before the line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Picture pic = pattern(23, 17, c.colours);
        const std::string ppm = p6(pic, std::string("#Converted by velunder\n") +
                                            "# position: 0 0 22 0\n" + c.line);
        RunResult r = orv({}, ppm);
        ASSERT_EQ(r.status, 0);
        // The changes made to the header bytes are reported only under -v. Without it the run is
        // silent though the file is the same.
        EXPECT_EQ(r.err, "");
        const Mag m = parse(r.out);
        EXPECT_TRUE(m.ok);
        EXPECT_EQ((std::vector<int>{m.headbyte, m.machine, m.machflag, m.scrmode}), c.head);
        EXPECT_EQ(m.palette.size(), (m.scrmode & 0x80) ? 768u : 48u);
        EXPECT_EQ(readback(r.out).left(23), pic);
        RunResult v = orv({"-v"}, ppm);
        EXPECT_EQ(v.out, r.out);
        const std::string total = "total " + std::to_string(c.colours) + " colors.\n";
        const std::size_t at = v.err.find(total);
        ASSERT_NE(at, std::string::npos);
        // The note must stand directly between the total and the outfile line. With an empty note
        // this comparison passes by itself, and the next one shows that nothing was printed in
        // between.
        EXPECT_EQ(v.err.substr(at + total.size(), c.note.size()), c.note);
        EXPECT_EQ(v.err.substr(at + total.size() + c.note.size(), 9), "*outfile*");
    }
    // The bit without a position line to measure the rows by.
    RunResult v = orv({"-v"}, p6(doubled(pattern(8, 2, 3)), "#Converted by velunder\n"
                                                             "# header: 0x00 0x00 0x00 0x01\n"));
    EXPECT_NE(v.err.find("colors.\naspect2 cleared: no position line\n*outfile*"),
              std::string::npos)
        << v.err;
    EXPECT_EQ(parse(v.out).scrmode, 0);
    // Before the marker the line is an ordinary comment.
    RunResult r = orv({}, p6(pattern(8, 2, 3), "# header: 0x00 0x03 0x01 0x80\n"));
    // Without the marker line the output must be the same as if the header line were not there at
    // all.
    EXPECT_EQ(r.out, orv({}, p6(pattern(8, 2, 3))).out);
}

// The position line claims y2 - y1 + 1 rows, which is the number the picture's height is measured
// against. Its columns, 0 to 7, do not match the 13 pixels of the pictures used, and the pairs are
// expected to be stored all the same.
std::string aspect2_meta(int y1, int y2)
{
    char pos[80];
    std::snprintf(pos, sizeof pos, "# position: %4d %4d %4d %4d\n", 0, y1, 7, y2);
    return std::string("#Converted by velunder\n") + pos + "# header: 0x00 0x00 0x00 0x01\n";
}

// Rows in equal pairs, twice the position line's rows: one of each pair
// is stored and the bit comes back.  Else every row is stored, the bit
// is cleared and -v says why.
TEST(OrvantelMag, Aspect2StoresOneRowOfEachPair)
{
    const Picture half = pattern(13, 5, 6);
    Picture edited = doubled(half);
    // Changes the red value of column 4 in row 7 by one, the smallest difference there can be. The
    // byte is 3 * (7 * 13 + 4) = 285.
    edited.rgb[3 * (7 * 13 + 4)] ^= 1;  // row 7 is no longer row 6
    // 100 to 104 is five rows, and so is -3 to 1, half of the ten in the picture. 100 to 105 is
    // six, and ten is not twice six. The undoubled picture has five rows where ten would be
    // needed. An empty note marks the cases in which the bit is kept.
    struct Case {
        const char* what;
        Picture pic;
        int y1, y2;
        int rows;  // stored
        std::string note;
    } cases[] = {
        {"pairs", doubled(half), 100, 104, 5, ""},
        {"pairs, negative position", doubled(half), -3, 1, 5, ""},
        {"an edited pair", edited, 100, 104, 10, "aspect2 cleared: rows 6 and 7 differ\n"},
        {"height not twice", doubled(half), 100, 105, 10,
         "aspect2 cleared: 10 rows are not twice the 6 of the position line\n"},
        {"the picture as it was", half, 100, 104, 5,
         "aspect2 cleared: 5 rows are not twice the 5 of the position line\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* z : {"", "z"}) {
            const std::string ppm = p6(c.pic, aspect2_meta(c.y1, c.y2));
            RunResult r = orv({std::string("-v") + z}, ppm);
            ASSERT_EQ(r.status, 0);
            EXPECT_NE(r.err.find("colors.\n" + c.note + "*outfile*"), std::string::npos)
                << r.err;
            const Mag m = parse(r.out);
            EXPECT_TRUE(m.ok);
            const bool paired = c.note.empty();
            EXPECT_EQ(m.scrmode, paired ? 0x01 : 0x00);
            EXPECT_EQ(m.y1, c.y1);
            // The last row counts stored rows and not those of the picture: 100 + 5 - 1 = 104 when
            // pairs are stored as one, 109 when all ten are.
            EXPECT_EQ(m.y2, c.y1 + c.rows - 1);
            // velunder doubles the rows of a 2:1 file again.
            EXPECT_EQ(readback(r.out).left(13), c.pic);
        }
    }
}

// --- round trips --------------------------------------------------------

// MAG -> velunder -> orvantel, through PPM and through PNG, gives back the
// plain encoding of the same picture: comment, position, palette order
// and pixels.
TEST(OrvantelRoundTrip, MagThroughPpmOrPngAndBack)
{
    // The comment is a std::string built with its length where it holds a NUL, since a plain
    // literal would end there. Both long comments have 1023 bytes, one as a single line and one as
    // 600 + 1 + 422.
    struct Case {
        const char* what;
        int w, h, colors;
        std::string comment;
        std::int16_t x1, y1;
        pixtest::MagFlags flags;
    } cases[] = {
        {"16 colours, two comment lines", 16, 5, 16, "orv2 user\nsecond line", 8, 16,
         pixtest::MagFlags::plain},
        {"256 colours, copy flags", 24, 20, 256, "a\n", -4, 100, pixtest::MagFlags::greedy},
        {"empty comment", 8, 1, 16, "", 0, 0, pixtest::MagFlags::plain},
        {"CR LF and high bytes", 32, 3, 16, "x\r\ny\r\n\x80\xfe", 1, 2,
         pixtest::MagFlags::greedy},
        {"a NUL in the comment", 8, 2, 256, std::string("n\0l", 3), 0, 0,
         pixtest::MagFlags::plain},
        {"long one-line comment", 8, 2, 16, std::string(1023, 'L'), 0, 0,
         pixtest::MagFlags::plain},
        {"long lines", 8, 2, 16, std::string(600, 'a') + "\n" + std::string(422, 'b'), 0, 0,
         pixtest::MagFlags::plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::MagPicture pic =
            round_trip_picture(c.w, c.h, c.colors, c.comment, c.x1, c.y1, 1);
        pixtest::MagEncodeOptions opt;
        // The source may hold copies, but the output is compared with the plain encoding in every
        // case: how the source was packed must leave no trace.
        opt.flags = c.flags;
        const std::string source = pixtest::mag_encode(pic, opt);
        ASSERT_FALSE(source.empty());
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(route.name);
            RunResult ppm = velunder(source, route.args);
            ASSERT_EQ(ppm.status, 0);
            RunResult mag = orv({}, ppm.out);
            ASSERT_EQ(mag.status, 0);
            EXPECT_EQ(mag.err, "");
            const Mag m = parse(mag.out);
            EXPECT_EQ(m.comment, c.comment);
            // The plain encoding with flag A as long as orvantel makes it
            // (its size is checked by the writer's own tests).
            pixtest::MagLayout layout;
            pixtest::mag_encode(pic, {}, &layout);
            pixtest::MagEncodeOptions same;
            same.filler = 0;
            // The header has no field for the length of flag A, so it is taken from the two
            // offsets. What it has beyond the encoder's own length is asked for as extra, and the
            // filler of 0 makes those bytes zero.
            same.flagA_extra = m.flagB_off - m.flagA_off - layout.flagA_size;
            EXPECT_EQ(mag.out, pixtest::mag_encode(pic, same));
        }
    }
}

// MAG -> velunder -> orvantel, through PPM and through PNG, plain and -z:
// every header byte but the section offsets and sizes, the comment, the
// palette, the pixels and their indexes are those of the source.
TEST(OrvantelRoundTrip, EveryHeaderByteCommentPaletteAndPixel)
{
    // With five or sixteen colours in use the count alone would choose the 16-colour layout, so
    // the 256-colour bit has to travel in the header line that velunder writes.
    struct Case {
        const char* what;
        int w, h, colors;
        int distinct;  // palette entries in use, the rest 0; 0: all distinct
        std::int16_t x1, y1;
        std::uint8_t scrmode, headbyte, machine, machflag;
    } cases[] = {
        {"16 colours, 640 wide", 640, 9, 16, 0, 0, 0, 0, 0, 0, 0},
        {"256 colours, 2048 wide", 2048, 3, 256, 0, 0, 0, 0, 0, 0, 0},
        {"256 colours, five in use", 24, 5, 256, 5, 0, 0, 0, 0, 0, 0},
        {"256 colours, sixteen in use", 40, 4, 256, 16, 0, 0, 0, 0, 0, 0},
        {"16 colours, three in use", 16, 4, 16, 3, 0, 0, 0, 0, 0, 0},
        {"aspect2", 16, 6, 16, 0, 8, 1, 0x01, 0, 0, 0},
        {"aspect2, 256 colours", 32, 5, 256, 9, 0, 0, 0x01, 0, 0, 0},
        {"machine and flag bytes", 24, 3, 16, 0, 0, 0, 0, 0, 0x68, 0x12},
        {"MSX, not YJK", 24, 3, 16, 0, 0, 0, 0, 0, 0x03, 0x84},
        {"8col and digital", 16, 2, 16, 8, 0, 0, 0x06, 0, 0, 0},
        {"every bit beside 256col", 8, 4, 16, 0, 0, 0, 0x7F, 0, 0, 0},
        {"head byte", 8, 2, 256, 0, 0, 0, 0, 0x5A, 0, 0},
        {"width 1", 1, 3, 16, 3, 0, 0, 0, 0, 0, 0},
        {"width 1, 256 colours", 1, 5, 256, 0, 0, 0, 0, 0, 0, 0},
        {"width 7", 7, 4, 16, 0, 0, 0, 0, 0, 0, 0},
        {"width 8", 8, 3, 16, 0, 0, 0, 0, 0, 0, 0},
        {"width 13", 13, 3, 16, 0, 0, 0, 0, 0, 0, 0},
        {"width 13, 256 colours", 13, 3, 256, 0, 0, 0, 0, 0, 0, 0},
        {"width 13, aspect2, 8col", 13, 3, 16, 0, 0, 0, 0x03, 0, 0x00, 0x01},
        {"x1 aligned", 16, 3, 16, 0, 8, 3, 0, 0, 0, 0},
        {"x1 aligned, negative", 24, 3, 256, 0, -16, -1, 0, 0, 0, 0},
        {"x1 3, a flag byte more aligned", 48, 4, 16, 0, 3, 0, 0, 0, 0, 0},
        {"x1 3, shifted", 26, 4, 16, 0, 3, 0, 0, 0, 0, 0},
        {"x1 5, width 13", 13, 3, 16, 0, 5, 2, 0x01, 0, 0, 0},
        {"x1 -3, 256 colours", 10, 3, 256, 0, -3, 0, 0, 0, 0, 0},
        {"x1 4, 256 colours", 24, 20, 256, 0, 4, 0, 0, 0, 0, 0},
        {"x1 -4, 256 colours", 24, 20, 256, 0, -4, 0, 0, 0, 0, 0},
        {"x1 7, 2048 wide", 2048, 2, 16, 0, 7, 0, 0, 0, 0, 0},
        {"x1 1, 2048 wide, 256 colours", 2048, 2, 256, 0, 1, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::MagPicture pic = round_trip_picture(c.w, c.h, c.colors, "orv2 user\nline",
                                                     c.x1, c.y1, 2);
        if (c.distinct > 0) {
            // Entries past those in use are made black and the pixels are folded into the rest:
            // with five in use, 137 becomes 137 % 5 = 2. A pixel left on one of the black entries
            // would come back under another index, because a repeated colour keeps its first place
            // only.
            std::fill(pic.palette.begin() + 3 * c.distinct, pic.palette.end(), 0);
            for (auto& px : pic.pixels)
                px = static_cast<std::uint8_t>(px % c.distinct);
        }
        pic.scrmode = c.scrmode;
        pic.headbyte = c.headbyte;
        pic.machine = c.machine;
        pic.machflag = c.machflag;
        pixtest::MagEncodeOptions greedy;
        greedy.flags = pixtest::MagFlags::greedy;
        const std::string source = pixtest::mag_encode(pic, greedy);
        ASSERT_FALSE(source.empty());
        const Mag src = parse(source);
        // Read once from velunder's default output and used as the reference for both routes, so
        // the routes are also held equal to each other.
        const Picture picture = readpnm(velunder(source).out);
        for (const Route& route : kRoutes) {
            RunResult via = velunder(source, route.args);
            ASSERT_EQ(via.status, 0);
            for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-z"}}) {
                SCOPED_TRACE(std::string(route.name) + (args.empty() ? "" : " -z"));
                RunResult r = orv(args, via.out);
                ASSERT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                const Mag m = parse(r.out);
                EXPECT_TRUE(m.ok);
                EXPECT_EQ(header_bytes(m), header_bytes(src));
                EXPECT_EQ(m.comment, src.comment);
                EXPECT_EQ(m.palette, src.palette);
                EXPECT_EQ(readback(r.out), picture);
                // Compares indexes and not colours. The walk gives the rows as stored, so a 2:1
                // picture is not doubled here and matches the source's own pixels.
                EXPECT_EQ(pixtest::mag_walk(r.out, pixtest::WalkRule::aligned).picture(), pic.pixels);
            }
        }
    }
}

// A palette with a colour twice keeps its first place only; the pixels
// keep their colours.
TEST(OrvantelRoundTrip, RepeatedPaletteColourTakesItsFirstPlace)
{
    pixtest::MagPicture pic;
    pic.width = 13;
    pic.height = 2;
    pic.x1 = 5;
    pic.y1 = 6;
    // Black stands in entries 0 and 2 and in the unused ones. The second black is dropped, so 7 7
    // 7 moves from entry 3 to entry 2: pixels of value 2 become 0 and those of value 3 become 2.
    pic.palette = {0, 0, 0, 9, 9, 9, 0, 0, 0, 7, 7, 7};  // rest black too
    // Cycles through the first four entries, so the repeated black is really used by pixels.
    for (int i = 0; i < 26; ++i)
        pic.pixels.push_back(static_cast<std::uint8_t>(i % 4));
    const std::string source = pixtest::mag_encode(pic);
    RunResult ppm = velunder(source);
    ASSERT_EQ(ppm.status, 0);
    RunResult r = orv({}, ppm.out);
    ASSERT_EQ(r.status, 0);
    Mag m = parse(r.out);
    EXPECT_EQ(m.palette.substr(0, 9), bytes({0, 0, 0, 9, 9, 9, 7, 7, 7}));
    EXPECT_EQ(m.x1, 5);
    EXPECT_EQ(m.y1, 6);
    EXPECT_EQ(m.x2, 5 + 12);
    EXPECT_EQ(readback(r.out), readpnm(ppm.out));
}

// --- -z: copy flags ---------------------------------------------------------

// Palette art: bands, a dither-like patch and a few lone pixels, so that
// copies have something to find and the pad pixels (entry 0) differ.
Picture bands(int w, int h, int colours)
{
    Picture p{w, h, {}};
    std::uint32_t seed = 11;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A generator with a fixed seed and unsigned wrap-around, so the same arguments give
            // the same picture in every run. It steps for each pixel, whether or not the value is
            // used.
            seed = seed * 1664525u + 1013904223u;
            int c = (x / 12 + y / 5) % colours;
            // In the right half each odd row alternates three colours, which needs at least 3
            // colours asked for to stay within the count.
            if (x > w / 2 && y % 2 == 1)
                c = (x + y) % 3;
            // The top byte is below 5 in 5 of 256 values, about one pixel in fifty. The shift by 8
            // leaves 24 bits, so the cast cannot turn negative.
            if ((seed >> 24) < 5)
                c = static_cast<int>(seed >> 8) % colours;
            // Comes last and so overrides the rules above. The first row can hold every colour
            // only if the picture is at least as wide as the count.
            if (y == 0 && x < colours)
                c = x;  // every colour in use
            // Red is the colour number itself, so two numbers cannot give the same colour. Green
            // wraps for numbers above 200: 210 gives 200 - 210 = -10, stored as 246.
            p.rgb.push_back(static_cast<std::uint8_t>(c));
            p.rgb.push_back(static_cast<std::uint8_t>(200 - c));
            p.rgb.push_back(static_cast<std::uint8_t>(c * 7 % 256));
        }
    return p;
}

// The first bytes of a MAG file up to the section fields: magic,
// comment, header up to flagB_off (with flagA_off), then the palette.
std::string before_sections(const std::string& mag)
{
    const Mag m = parse(mag);
    // The first 16 of the 32 header bytes are the four single bytes, the four coordinates and the
    // offset of flag A. The fields after them depend on how the pixels were packed and differ with
    // -z.
    return mag.substr(0, m.hdroff + 16) + m.palette;
}

TEST(OrvantelPack, WithTheOtherOptions)
{
    const std::string dir = pixtest::tmpdir();
    const std::string ppm = p6(bands(37, 21, 5));
    pixtest::write_file(dir + "/in.ppm", ppm);
    // The run with -zo reads in.ppm and its plain partner reads standard input. Both hold the same
    // bytes, so the outputs can still be compared.
    struct Case {
        std::vector<std::string> args, plain;  // with -z, and the same without
        std::string file;                      // the output, when named
    } cases[] = {
        {{"-z"}, {}, ""},
        {{"-zc"}, {"-c"}, ""},
        {{"-c", "-z", "in.ppm"}, {"-c", "in.ppm"}, ""},
        {{"-vz"}, {"-v"}, ""},
        {{"-zvd"}, {"-vd"}, ""},
        {{"-zo", "out.mag", "in.ppm"}, {}, "out.mag"},
    };
    RunOptions opt;
    opt.cwd = dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult want = orv(c.plain, ppm, opt);
        RunResult r = orv(c.args, ppm, opt);
        EXPECT_EQ(r.status, 0);
        const std::string mag = c.file.empty() ? r.out : pixtest::read_file(dir + "/" + c.file);
        EXPECT_TRUE(parse(mag).ok);
        EXPECT_EQ(before_sections(mag), before_sections(want.out));
        EXPECT_EQ(readback(mag), readback(want.out));
        EXPECT_LT(mag.size(), want.out.size());
        if (c.args[0] != "-zvd") {
            EXPECT_EQ(r.err, want.err);  // the section lines differ
        }
    }
}

// Through velunder, a -z file gives the whole picture of the plain form,
// pad columns included, with no complaint about the pixel length.
TEST(OrvantelPack, SamePictureSmallerFile)
{
    // Even 1 x 1 has to shrink. Its row is padded to 8 pixels of entry 0, the entry of its only
    // colour, so there are equal pixels for a copy to replace.
    struct Case {
        int w, h, colours;
        std::vector<std::string> args;
    } cases[] = {
        {1, 1, 3, {}},      {1, 17, 3, {}},    {8, 2, 6, {}},      {13, 17, 16, {}},
        {2048, 1, 6, {}},   {2048, 17, 9, {}}, {13, 2, 6, {"-c"}}, {1, 17, 40, {}},
        {2048, 2, 256, {}}, {640, 400, 16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                     std::to_string(c.colours));
        const std::string ppm = p6(bands(c.w, c.h, c.colours));
        std::vector<std::string> z = c.args;
        z.push_back("-z");
        RunResult plain = orv(c.args, ppm);
        RunResult packed = orv(z, ppm);
        ASSERT_EQ(packed.status, 0);
        EXPECT_EQ(packed.err, "");
        EXPECT_TRUE(parse(packed.out).ok);
        EXPECT_EQ(readback(packed.out), readback(plain.out));
        EXPECT_LT(packed.out.size(), plain.out.size());
    }
}

// MAG -> velunder -> orvantel -z keeps comment, position and palette
// order, as the plain form does.
TEST(OrvantelPack, RoundTripKeepsCommentPositionAndPalette)
{
    struct Case {
        int w, h, colors;
        std::string comment;
        std::int16_t x1, y1;
    } cases[] = {
        {24, 20, 256, "a\n", -4, 100},
        {32, 3, 16, "x\r\ny\r\n\x80\xfe", 1, 2},
        {13, 18, 16, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        pixtest::MagPicture pic =
            round_trip_picture(c.w, c.h, c.colors, c.comment, c.x1, c.y1, 2);
        pixtest::MagEncodeOptions greedy;
        greedy.flags = pixtest::MagFlags::greedy;
        RunResult ppm = velunder(pixtest::mag_encode(pic, greedy));
        ASSERT_EQ(ppm.status, 0);
        RunResult packed = orv({"-z"}, ppm.out);
        ASSERT_EQ(packed.status, 0);
        const Mag m = parse(packed.out);
        EXPECT_EQ(m.comment, c.comment);
        EXPECT_EQ(m.x1, c.x1);
        EXPECT_EQ(m.y1, c.y1);
        EXPECT_EQ(m.scrmode, c.colors == 256 ? 0x80 : 0);
        // The checks above hold the packed file to the source, and this one holds it to the plain
        // form, whose first part must not change with -z.
        EXPECT_EQ(before_sections(packed.out), before_sections(orv({}, ppm.out).out));
        EXPECT_EQ(readback(packed.out).left(c.w), readpnm(ppm.out).left(c.w));
    }
}

// The header dump shows the sections as written.
TEST(OrvantelPack, DumpShowsTheSectionsWritten)
{
    RunResult r = orv({"-vdz"}, p6(bands(100, 75, 7)));
    ASSERT_EQ(r.status, 0);
    const Mag m = parse(r.out);
    ASSERT_TRUE(m.ok);
    // With no flag B the packed dump would look like a plain one and the test would show nothing.
    EXPECT_GT(m.flagB_size, 0);
    char lines[200];
    std::snprintf(lines, sizeof lines,
                  " flag A %10d, %10d\n flag B %10d, %10d\n pixel  %10d, %10d\n"
                  " layout aligned8\n",
                  m.flagA_off, m.flagB_off - m.flagA_off, m.flagB_off, m.flagB_size,
                  m.pixel_off, m.pixel_size);
    const std::string tail = lines;
    // If the output were shorter than the expected end, the subtraction below would wrap round and
    // substr would throw.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

// orvantel, velunder, orvantel again: the second MAG file is the first
// byte for byte, plain and -z, whatever the first run was told.
TEST(OrvantelRoundTrip, SecondConversionGivesTheSameFile)
{
    const std::string meta = "#Converted by velunder\n# position:    3   -2    0    4\n"
                             "# header: 0x00 0x03 0x01 0x05\n# memo:m\x1a\n# memo:\n";
    // In the case without black the unused palette entries are still written as zeros, and these
    // must not turn into colours of the second file.
    struct Case {
        const char* what;
        std::string ppm;
        std::vector<std::string> args;
    } cases[] = {
        {"3 colours, 13 wide", p6(bands(13, 7, 3)), {}},
        {"16 colours, 1 wide", p6(bands(1, 9, 16)), {}},
        {"17 colours", p6(bands(29, 11, 17)), {}},
        {"256 colours", p6(pattern(640, 3, 256)), {}},
        {"few colours as 256", p6(bands(13, 7, 5)), {"-c"}},
        {"16 colours as 256", p6(bands(37, 9, 16)), {"-c"}},
        {"black not used", p6(Picture{2, 1, {9, 9, 9, 1, 2, 3}}), {}},
        {"metadata, 2:1 pairs", p6(doubled(bands(21, 5, 6)), meta), {}},
        {"2048 wide", p6(bands(2048, 4, 9)), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* z : {"", "-z"}) {
            std::vector<std::string> args = c.args;
            if (*z != '\0')
                args.push_back(z);
            RunResult first = orv(args, c.ppm);
            ASSERT_EQ(first.status, 0);
            RunResult ppm = velunder(first.out);
            ASSERT_EQ(ppm.status, 0);
            // The second run is not given the first one's -c, so a 256-colour choice must come
            // back from what velunder wrote. -v fills the place of -z and touches only the error
            // output.
            RunResult second = orv({*z != '\0' ? z : "-v"}, ppm.out);
            ASSERT_EQ(second.status, 0);
            EXPECT_EQ(second.out, first.out);
        }
    }
}

// Typical 640 x 400 16-colour palette art, from the benchmark's picture
// maker, shrinks at least threefold.
TEST(OrvantelPack, PaletteArtAtLeastThreeTimesSmaller)
{
    std::string ppm;
    ASSERT_EQ(pixtest::sh(std::string(PIX_MKPIC) + " 640 400 16", &ppm), 0);
    RunResult plain = orv({}, ppm);
    RunResult packed = orv({"-z"}, ppm);
    ASSERT_EQ(packed.status, 0);
    EXPECT_EQ(readback(packed.out), readback(plain.out));
    // Multiplied and not divided, so no remainder is lost. The pixels of the plain file alone take
    // 640 * 400 / 2 = 128000 bytes.
    EXPECT_GE(plain.out.size(), 3 * packed.out.size());
}

TEST(OrvantelPack, OutputFailures)
{
    struct Case {
        std::vector<std::string> args;
        std::string ppm, err;
    } cases[] = {
        {{"-z", "-o", "/dev/full"}, p6(bands(13, 3, 5)), "pixel section write error!"},
        // Flag A alone is larger than the 64 KB output buffer.
        {{"-zc", "-o", "/dev/full"}, p6(pattern(2048, 1100, 3)), "flag section write error!"},
    };
    for (const auto& c : cases) {
        RunResult r = orv(c.args, c.ppm);
        // Packing changes neither the status nor the names of the sections: the same errors are
        // expected as without -z.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, " orvantel:" + c.err + "\a\n");
    }
}

// --- pictures that netpbm writes ------------------------------------------

TEST(OrvantelNetpbm, AllFormsOfOnePictureGiveOneMag)
{
    for (const char* tool : {"pgmramp", "ppmpat", "pnmquant", "pnmtoplainpnm", "pamdepth", "pbmmake"})
        NETPBM_OR_SKIP(tool);
    // Reducing to 17 and to 256 colours aims just past the 16-colour layout and at the largest
    // count accepted.
    const char* sources[] = {
        "pgmramp -lr 13 5",
        "pgmramp -rect 31 9 | pnmquant 17",
        "ppmpat -g2 29 11",
        "ppmpat -madras 64 20 | pnmquant 256",
        "pbmmake -gray 13 3",
    };
    for (const char* src : sources) {
        SCOPED_TRACE(src);
        std::string binary, plain, wide;
        // The source command runs once and the other forms are made from its output. ppmpat picks
        // colours at random, so a second run could give another picture.
        ASSERT_EQ(pixtest::sh(std::string(src) + " 2>/dev/null", &binary), 0);
        ASSERT_EQ(pixtest::sh("pnmtoplainpnm", &plain, binary), 0);
        RunResult r = orv({}, binary);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const Picture pic = readpnm(binary);
        EXPECT_EQ(readback(r.out).left(pic.w), pic);
        EXPECT_EQ(orv({}, plain).out, r.out);
        // A raw bitmap, P4, has no maximum value in its header, so the 16-bit form is tried for
        // the others only.
        if (binary[1] != '4') {
            // Samples now take two bytes each and must scale back to the same 8-bit values for the
            // file to be the same.
            ASSERT_EQ(pixtest::sh("pamdepth 65535", &wide, binary), 0);
            EXPECT_EQ(orv({}, wide).out, r.out);
        }
    }
}

}  // namespace
