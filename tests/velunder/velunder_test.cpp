// velunder as a black box: whole stdout, whole stderr, exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "magenc.hpp"
#include "run.hpp"
#include "velfix.hpp"

namespace {

// The pictures, the runs and the names of magenc and run.hpp they use.
using namespace veltest;

// Compared byte for byte, so the program's help text and this string have to change together. The
// revision also stands in the "--version" line and in the "#Converted by" header lines expected
// further down. The name in the first line is the one taken from the command path, so a run under
// another path shows another name there.
const std::string kUsage =
    "* velunder $Revision: 1.12 $ *\n"
    "usage : velunder [-v] [-p] [-t|-b] [-o outfile] filename.mag\n"
    "        velunder [-v] [-p] [-t|-b|-P] [-j n] -D folder filename.mag ...\n"
    "option: -b  binary out\n -t  text out\n -v  verbose\n"
    " -p  no color look up table information\n"
    " -P  PNG out\n"
    " -D  one file a picture into the folder\n"
    " -j  pictures at once (default: one a processor)\n";

// Looks only at the starts of lines, so the prefix inside a memo line would not count. The scan
// runs over the binary rows of a P6 output as well, so the prefix has to be long enough not to
// turn up there after a 0x0a byte. An empty string gives 0, and a last line without its newline
// still counts.
int count_lines_starting(const std::string& s, const std::string& prefix)
{
    int n = 0;
    for (std::size_t at = 0; at < s.size();) {
        // compare() clips its range at the end of the string, so a last line shorter than the
        // prefix is merely unequal. It would throw for a start beyond the end, which the loop
        // condition rules out.
        if (s.compare(at, prefix.size(), prefix) == 0)
            ++n;
        std::size_t nl = s.find('\n', at);
        // Has to come before the step below: npos + 1 wraps to 0, and the scan would start again
        // from the top without end.
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return n;
}

TEST(Velunder, UsageText)
{
    // The letters of a group are read from left to right: "-bh" gets past b to the help, while
    // "-hx" ends at h and does not reach x, which alone is an unknown option with status 1. No
    // open error appears for the name that follows, so the help ends the run before the input is
    // tried.
    for (const char* opt : {"-h", "-?", "-V", "-bh", "-hx"}) {
        SCOPED_TRACE(opt);
        RunResult r = velunder({opt, "never-opened"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
    }
    RunResult help = velunder({"-t", "--help", "x"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kUsage);
    RunResult version = velunder({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "velunder $Revision: 1.12 $\n");
    EXPECT_EQ(version.err, "");
    // After the input name nothing is read, these words included.
    RunResult after = velunder({"-", "--version"}, "not a picture");
    // Status 1 comes from the input, which is read from standard input and is no picture; had
    // "--version" been taken, the status would be 0 and stdout would hold the version line.
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.out, "");
    // The program name comes from the command path.
    RunResult r = pixtest::run(pixtest::bin("velunder"), {"-h"}, {}, "A:\\BIN\\VEL.EXE");
    // The directory and the extension both go, with DOS separators too: "A:\BIN\VEL.EXE" shows as
    // "VEL". Only the first line is compared, up to and including its newline.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "* VEL $Revision: 1.12 $ *\n");
}

TEST(Velunder, UnknownOption)
{
    // text is what the message quotes: the rest of the group from the first letter that is not
    // known. "-bxq" takes b and then reports "xq"; "-xh" stops at x, so the help behind it is not
    // reached. Long options count only as whole words, so "--hel" is read as a group whose first
    // letter is the second dash, and "-hel" is reported.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"-x"}, "x"},
        {{"-bxq"}, "xq"},
        {{"-t", "-Z", "pic"}, "Z"},
        {{"-xh"}, "xh"},
        {{"--hel"}, "-hel"},
        {{"---help"}, "--help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RunResult r = velunder(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, " velunder:unknown option ``" + c.text + "''!?!\a\n");
        // The usage goes to stdout and the message alone to stderr; the usage is the same text as
        // for -h, but the status is 1 here.
        EXPECT_EQ(r.out, kUsage);
    }
}

// A 3 x 2 picture in full, both forms: the header block, then the rows.
TEST(Velunder, WholeOutputOfASmallPicture)
{
    const std::string file = encode(small_picture());
    // The position line gives both corners inclusive: 3 columns from 100 end at 100 + 3 - 1 = 102,
    // and 2 rows from -4 end at -3. Negative coordinates thus have to stay signed. A comment of
    // two lines takes a memo line for each.
    const std::string head =
        "#Converted by velunder $Revision: 1.12 $\n"
        "# file: <stdin>\n"
        "# position:  100   -4  102   -3\n"
        "# header: 0x00 0x00 0x00 0x00\n"
        "# memo:two\n"
        "# memo:lines\n";
    // With -p the colour lines are left out, so the header block is followed at once by the size.
    // The rows use the entries 0 1 2 and then 2 1 0, which would show up a mirrored or swapped
    // row.
    RunResult bin = velunder({"-p"}, file);
    EXPECT_EQ(bin.status, 0);
    EXPECT_EQ(bin.err, "");
    EXPECT_EQ(bin.out, "P6\n" + head + "3 2\n255\n" +
                           pixtest::bytes({10, 20, 30, 255, 0, 128, 1, 2, 3,
                                           1, 2, 3, 255, 0, 128, 10, 20, 30}));
    RunResult text = velunder({"-t"}, file);
    EXPECT_EQ(text.status, 0);
    std::string colors = "# color:  0  10  20  30\n"
                         "# color:  1 255   0 128\n"
                         "# color:  2   1   2   3\n";
    // The palette lines cover the whole colour count, not just the three entries given; the others
    // come out black. The index is right-aligned in three columns: "  3", but " 10".
    for (int i = 3; i < 16; ++i)
        colors += "# color:" + std::string(i < 10 ? "  " : " ") + std::to_string(i) +
                  "   0   0   0\n";
    EXPECT_EQ(text.out, "P3\n" + head + colors + "3 2\n255\n" +
                            "10 20 30 255 0 128 1 2 3\n"
                            "1 2 3 255 0 128 10 20 30\n");
}

// Of -t and -b the last one read decides, within a group as well as across arguments: "-pbt" ends
// as text. -p works apart from both and only takes away the colour lines, which number 16 or 256
// by the picture's colour count.
TEST(Velunder, FormatOptions)
{
    struct Case {
        std::vector<std::string> args;
        std::string magic;
        int colors;
    } cases[] = {
        {{}, "P6", 16},           {{"-t", "-b"}, "P6", 16}, {{"-b", "-t"}, "P3", 16},
        {{"-tp"}, "P3", 0},       {{"-pbt"}, "P3", 0},      {{"-p", "-b"}, "P6", 0},
        {{"-", "-t"}, "P6", 16},  // "-" is the input, so -t is not read
    };
    const std::string file = encode(picture(5, 4, 16));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult r = velunder(c.args, file);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, 3), c.magic + "\n");
        EXPECT_EQ(count_lines_starting(r.out, "# color:"), c.colors);
    }
    EXPECT_EQ(count_lines_starting(velunder({}, encode(picture(5, 4, 256))).out, "# color:"),
              256);
}

// A name is tried as given and with ".mag" or ".MAG" added; the "file:" line shows the name that
// opened, without its directory and cut to 14 characters, so "abcdefghijklmnopq.mag" shows as
// "abcdefghijklmn".
TEST(Velunder, InputNames)
{
    const std::string file = encode(picture(4, 2, 16));
    struct Case {
        const char* stored;
        std::string arg;
        std::string shown;  // the "file:" line text
    } cases[] = {
        {"pic", "pic", "pic"},
        {"pic.mag", "pic", "pic.mag"},
        {"pic.MAG", "pic", "pic.MAG"},
        {"pic.mag", "./pic.mag", "pic.mag"},
        {"abcdefghijklmnopq.mag", "abcdefghijklmnopq", "abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        RunOptions o;
        o.cwd = dir_with(c.stored, file);
        RunResult r = velunder({c.arg}, {}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("\n# file: " + c.shown + "\n"), std::string::npos);
    }
    RunOptions o;
    o.cwd = dir_with("other.mag", file);
    RunResult r = velunder({"pic"}, {}, o);
    EXPECT_EQ(r.status, 1);
    // When no form of the name opens, the message quotes the argument as typed, with no suffix
    // added.
    EXPECT_EQ(r.err, " velunder:``pic'' open error!\a\n");
    EXPECT_EQ(r.out, "");
}

// The suffixes are tried whatever the name's length, and a message shows
// the name whole.
TEST(Velunder, LongNamesTakeTheirSuffixToo)
{
    const std::string file = encode(picture(4, 2, 16));
    // 200 characters plus a suffix make 204, still within the 255 bytes that Linux file systems
    // commonly allow for a name, so a failure here would come from the program and not from the
    // system.
    const std::string name(200, 'n');
    for (const char* suffix : {"", ".mag", ".MAG"}) {
        SCOPED_TRACE(suffix);
        RunOptions o;
        o.cwd = dir_with(name + suffix, file);
        RunResult r = velunder({name}, {}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    RunOptions o;
    // The stored file opens and then fails as a picture, so the message must name the file that
    // was found, suffix included. In the empty directory below nothing opens, and the message goes
    // back to the name as typed.
    o.cwd = dir_with(name + ".mag", "MAKI02  cut");
    RunResult r = velunder({name}, {}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " velunder:``" + name + ".mag'' is not MAG file!\a\n");
    o.cwd = pixtest::tmpdir();
    r = velunder({name}, {}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " velunder:``" + name + "'' open error!\a\n");
}

TEST(Velunder, OutputFile)
{
    const MagPicture p = picture(7, 3, 16);
    const std::string file = encode(p);
    const std::string dir = dir_with("pic.mag", file);
    RunOptions o;
    o.cwd = dir;
    // The letter o ends its group: in "-ot" the t is dropped and the output stays binary, while in
    // "-to" the t has been read before and gives text. A last "-o" with no name after it is no
    // error; the picture goes to stdout.
    struct Case {
        std::vector<std::string> args;
        std::string magic_in_file;  // empty: the picture goes to stdout
    } cases[] = {
        {{"-o", "out.ppm"}, "P6"},  // input from stdin
        {{"-ot", "out.ppm", "pic"}, "P6"},
        {{"-to", "out.ppm", "pic"}, "P3"},
        {{"pic", "-o", "out.ppm"}, ""},  // options after the name are not read
        {{"-o"}, ""},
        {{"-po"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // All cases write the same name, so the file of the case before has to go, or it could
        // pass for this one's output. The check for an empty string below also relies on
        // read_file() giving "" for a file that is not there.
        std::remove((dir + "/out.ppm").c_str());
        RunResult r = velunder(c.args, file, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string written = pixtest::read_file(dir + "/out.ppm");
        if (c.magic_in_file.empty()) {
            EXPECT_EQ(written, "");
            EXPECT_EQ(r.out.substr(0, 3), "P6\n");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(written.substr(0, 3), c.magic_in_file + "\n");
        }
    }
}

TEST(Velunder, OutputFileStaysEmptyWhenTheInputDoesNotOpen)
{
    std::string dir = pixtest::tmpdir();
    RunOptions o;
    o.cwd = dir;
    RunResult r = velunder({"-o", "out.ppm", "missing"}, {}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " velunder:``missing'' open error!\a\n");
    // The output is created before the input is tried, so a PPM run that finds no input leaves a
    // file of zero bytes: -f says that it exists, the negated -s that it is empty. PNG output
    // differs, as there the file is removed.
    EXPECT_EQ(pixtest::sh("test -f '" + dir + "/out.ppm' && ! test -s '" + dir + "/out.ppm'"),
              0);
}

TEST(Velunder, OutputFileThatCannotBeCreated)
{
    // The input is a whole picture, so only the output can fail. Nothing reaches stdout: it is not
    // a fallback for a file that cannot be made.
    RunResult r = velunder({"-o", "/nonexistent-dir/x.ppm"}, encode(picture(4, 2, 16)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " velunder:``/nonexistent-dir/x.ppm'' open error!\a\n");
    EXPECT_EQ(r.out, "");
}

TEST(Velunder, TextLinesCloseAt70Columns)
{
    // Palette entry 0 white, 1 black; rows of 6 and 7 white pixels, a
    // row of 13 blacks, and a 1-pixel column.
    struct Case {
        int w;
        std::uint8_t index;
        std::string row;
        int odd_at = -1;  // this pixel takes entry 2, "255 255 0 "
    } cases[] = {
        {7, 0,  // five whites and "255 255 0 " close the line at exactly 70
         "255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 0\n"
         "255 255 255\n",
         5},
        {6, 0, "255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255\n", -1},
        {7, 0,
         "255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255\n"
         "255 255 255\n", -1},
        {13, 1,  // 12 pixels of "0 0 0 " make 72 columns
         "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
         "0 0 0\n", -1},
        {1, 0, "255 255 255\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        MagPicture p;
        p.width = c.w;
        // Two equal rows, so that the expected body is the row text twice: a new row starts on a
        // new line even when the line before it is not full.
        p.height = 2;
        p.palette = {255, 255, 255, 0, 0, 0, 255, 255, 0};
        p.pixels.assign(static_cast<std::size_t>(2 * c.w), c.index);
        if (c.odd_at >= 0) {
            p.pixels[static_cast<std::size_t>(c.odd_at)] = 2;
            // The same column in the second row, to keep both rows equal.
            p.pixels[static_cast<std::size_t>(c.w + c.odd_at)] = 2;
        }
        RunResult r = velunder({"-tp"}, encode(p));
        // The 5 is the length of the marker "\n255\n", which ends the header; the rows start right
        // behind it.
        std::string body = r.out.substr(r.out.find("\n255\n") + 5);
        EXPECT_EQ(body, c.row + c.row);
    }
}

TEST(Velunder, TextLinesNeverEndInABlank)
{
    RunResult r = velunder({"-t"}, encode(picture(61, 9, 256)));
    ASSERT_EQ(r.status, 0);
    std::string body = r.out.substr(r.out.find("\n255\n") + 5);
    for (std::size_t at = 0; at < body.size();) {
        std::size_t nl = body.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        // The bound follows from the closing rule: a line still open holds at most 69 columns, and
        // one more pixel adds at most the 12 of "255 255 255 ", which makes 81 with the newline in
        // place of the last blank.
        ASSERT_LE(nl - at + 1, 81u);
        ASSERT_NE(body[nl - 1], ' ');
        at = nl + 1;
    }
}

TEST(Velunder, NetpbmReadsBothForms)
{
    NETPBM_OR_SKIP("pamtopnm");
    NETPBM_OR_SKIP("pnmfile");
    struct Case {
        int w, h, colors;
    } cases[] = {{61, 37, 16}, {1, 5, 16}, {5, 9, 256}, {2048, 3, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        MagPicture p = picture(c.w, c.h, c.colors);
        std::string dir = dir_with("pic.mag", encode(p));
        // pnmfile tells the two forms apart as "raw" and "plain". pamtopnm then rewrites either
        // one as raw PPM, so both can be compared with the same expected bytes.
        for (const char* form : {"-b", "-t"}) {
            std::string out = dir + "/out.ppm";
            ASSERT_EQ(velunder({form, "-o", out, dir + "/pic.mag"}).status, 0);
            std::string info, raw;
            ASSERT_EQ(pixtest::sh("pnmfile '" + out + "'", &info), 0);
            const std::string kind = std::string(form) == "-b" ? "raw" : "plain";
            EXPECT_NE(info.find("PPM " + kind + ", " + std::to_string(c.w) + " by " +
                                std::to_string(c.h) + "  maxval 255"),
                      std::string::npos)
                << info;
            ASSERT_EQ(pixtest::sh("pamtopnm '" + out + "'", &raw), 0);
            EXPECT_EQ(raw, raw_ppm(p));
        }
    }
}

// The stored height of 20000 fits a signed 16-bit number, but the doubled 40000 does not, so the
// output height has to be held in a wider type. The expected picture has each row twice.
TEST(Velunder, Aspect2HeightAbove32767)
{
    NETPBM_OR_SKIP("pamtopnm");
    MagPicture p = picture(2, 20000, 16);
    p.scrmode = 0x01;
    std::string dir = dir_with("tall.mag", encode(p));
    ASSERT_EQ(velunder({"-o", dir + "/tall.ppm", dir + "/tall.mag"}).status, 0);
    std::string out = pixtest::read_file(dir + "/tall.ppm");
    EXPECT_NE(out.find("\n2 40000\n255\n"), std::string::npos);
    std::string raw;
    ASSERT_EQ(pixtest::sh("pamtopnm '" + dir + "/tall.ppm'", &raw), 0);
    EXPECT_EQ(raw, raw_ppm(p, 2));
}

TEST(Velunder, VerboseDump)
{
    MagPicture p = picture(5, 3, 16);
    p.comment = "note";
    MagLayout l;
    MagEncodeOptions plain;
    // Two zero nibbles for each of the 3 rows mean that no unit is copied from elsewhere. The 6
    // units of 2 bytes give the 12 pixel bytes in the dump, and flag B stays empty.
    plain.nibbles.assign(3 * 2, 0);  // every unit stored
    const std::string file = encode(p, plain, &l);
    // The header offset of 13 is the 8 bytes of the magic, the 4 of "note" and the end mark. The
    // corners are inclusive, so a width of 5 from 0 ends at 4.
    const std::string dump =
        "<stdin>         5 x   3  16 note\n"
        " header offset  13\n"
        " top    0,    0\n"
        " end    4,    2\n"
        " machine $00, $00\n"
        " screen mode $00    \n";
    // The counter rewrites itself with a carriage return, from 0 up to the number of rows. All of
    // it goes to stderr, so it does not mix with a picture on stdout.
    const std::string counter = "   0\r   1\r   2\r   3 fin.\n";
    RunResult v = velunder({"-v"}, file);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, dump + counter);
    RunResult vd = velunder({"-vd"}, file);
    // -d adds the section lines between the header dump and the counter, and does nothing without
    // -v. Flag A starts at 80, behind 32 header bytes and 48 palette bytes; its single byte moves
    // flag B to 81, and as that is empty the pixels start at 81 too.
    EXPECT_EQ(vd.err, dump +
                          " flag A         80,          1\n"
                          " flag B         81,          0\n"
                          " pixel          81,         12\n"
                          " layout aligned8\n" +
                          counter);
    EXPECT_EQ(velunder({"-d"}, file).err, "");
}

// Exit status and messages of a picture that is not delivered as it
// should be.
TEST(Velunder, FailuresAndTheirStatus)
{
    const PlainFile f;
    const std::string& good = f.good;
    const MagLayout& l = f.layout;
    // The cut below depends on this number. The 72 bytes cover 6 rows of 12 bytes each, and they
    // end the file; 40 of them hold 3 whole rows and 4 bytes of the next, hence the 3 rows
    // expected.
    ASSERT_EQ(l.pixel_size, 72);
    auto patched = [&](int at, std::int32_t v) { return f.patched32(at, v); };
    const std::string wide = f.patched16(pixtest::kHdrX2, 2048);
    const std::string name = "``<stdin>''";
    struct Case {
        const char* what;
        std::string input;
        int status;
        std::string err;
        // A fault found before the rows start, such as 20 palette bytes in place of 48, leaves
        // stdout empty. Once rows are being written, those already whole stay in the output. A
        // stated pixel size that differs while all rows decode is only a warning with status 0.
        int rows;  // whole rows written, -1 for no header either
    } cases[] = {
        {"not MAG", "P6\n1 1\n255\nabc", 1, " velunder:" + name + " is not MAG file!\a\n", -1},
        {"too large", wide, 1, " velunder:" + name + " is too large!\a\n", -1},
        {"pixels cut in row 3", good.substr(0, good.size() - 72 + 40), 1,
         " velunder:" + name + " decode error!\a\n velunder:" + name +
             " pixlen may be 40 not 72!\a\n",
         3},
        {"pixel size overstated", patched(pixtest::kHdrPixelSize, 80), 0,
         " velunder:" + name + " pixlen may be 72 not 80!\a\n", 6},
        {"palette cut", good.substr(0, static_cast<std::size_t>(l.hdroff) + 32 + 20), 1,
         " velunder:" + name + " decode error!\a\n", -1},
        {"flag B size negative", patched(pixtest::kHdrFlagBSize, -1), 255,
         " velunder:more core!\a\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = velunder({"-p"}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.rows < 0) {
            EXPECT_EQ(r.out, "");
        } else {
            std::size_t body = r.out.find("\n255\n");
            ASSERT_NE(body, std::string::npos);
            // Takes off the header and the 5 bytes of the marker; a row of 20 pixels is 60 bytes.
            // A part of a row at the end would break the equality.
            EXPECT_EQ(r.out.size() - body - 5, static_cast<std::size_t>(c.rows) * 60);
        }
    }
}

TEST(Velunder, StandardInputFromAPipe)
{
    MagPicture p = picture(33, 21, 16);
    std::string dir = dir_with("pic.mag", encode(p));
    std::string piped, named;
    ASSERT_EQ(pixtest::sh("cat '" + dir + "/pic.mag' | '" + pixtest::bin("velunder") + "'",
                          &piped),
              0);
    RunResult r = velunder({dir + "/pic.mag"});
    ASSERT_EQ(r.status, 0);
    named = r.out;
    const std::string from = "# file: pic.mag\n", to = "# file: <stdin>\n";
    // The two runs may differ in the "file:" line only, so that one is exchanged before the whole
    // outputs are compared. If the line were absent, replace() would throw at npos and the test
    // would fail there.
    named.replace(named.find(from), from.size(), to);
    EXPECT_EQ(piped, named);
}

TEST(Velunder, PixelsRightAfterAnOddFlagBNeedASeekableInput)
{
    MagPicture p = picture(13, 20, 16);
    MagLayout l;
    MagEncodeOptions o;
    o.flags = MagFlags::greedy;
    // A first encoding only to learn the size of flag B, so the flag choice has to be set before
    // it. The extra bytes then make the size odd: 1 for an even size, 2 for an odd one.
    pixtest::mag_encode(p, o, &l);
    o.flagB_extra = l.flagB_size % 2 == 0 ? 1 : 2;
    o.pad_overlap = true;
    std::string dir = dir_with("seek.mag", encode(p, o));
    RunResult named = velunder({dir + "/seek.mag"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.err, "");
    std::string out;
    // The order of the redirections matters: stderr first goes to the captured stdout, then stdout
    // itself is thrown away. The other way round the message would be lost. The status is that of
    // the last command in the pipe, which is velunder.
    int status = pixtest::sh("cat '" + dir + "/seek.mag' | '" + pixtest::bin("velunder") +
                                 "' 2>&1 >/dev/null",
                             &out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, " velunder:``<stdin>'' decode error!\a\n");
}

TEST(Velunder, WriteErrors)
{
    // A small picture waits in the output buffer and fails when it is
    // flushed at the end; a large one fails while rows are written.
    struct Case {
        int w, h;
    } cases[] = {{4, 2}, {2048, 64}};
    // The pixels alone are 4 * 2 * 3 = 24 bytes in the first case and 2048 * 64 * 3 = 393216 in
    // the second. Both have to end with the same message and status, wherever the failure is
    // noticed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        RunResult r = velunder({"-o", "/dev/full"}, encode(picture(c.w, c.h, 16)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, " velunder:dump error!\a\n");
    }
}

// The bundled samples, named without their extension: a 200-line one
// comes out with its rows doubled, and the metadata lines carry its
// position, header bytes and Shift-JIS comment as stored.
TEST(Velunder, BundledSample)
{
    NETPBM_OR_SKIP("pnmfile");
    struct Case {
        const char* name;
        // Searched for as one string, so the lines must follow each other in this order with
        // nothing between them.
        const char* meta;
    } cases[] = {
        {"sample",
         "# file: sample.mag\n# position:    0    0  639  399\n"
         "# header: 0x00 0x00 0x00 0x00\n"
         "# memo:PC98pixtools          \x97\x5b\x95\xe9\x82\xea\x82\xcc\x8d\x60\x92\xac\n"
         "# memo:A harbour town at dusk\n"},
        {"sample200",
         "# file: sample200.mag\n# position:    0    0  639  199\n"
         "# header: 0x00 0x00 0x00 0x01\n"
         "# memo:PC98pixtools          \x8c\x8e\x96\xe9\x82\xcc\x8c\xce\n"
         "# memo:A lake by moonlight, 200 lines\n"},
    };
    std::string dir = pixtest::tmpdir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = velunder(
            {"-o", dir + "/s.ppm", std::string(PIX_SOURCE_DIR) + "/samples/" + c.name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string info;
        ASSERT_EQ(pixtest::sh("pnmfile '" + dir + "/s.ppm'", &info), 0);
        // Both samples come out 400 rows high. The second stores rows 0 to 199 and has 0x01 as its
        // last header byte, which doubles them.
        EXPECT_NE(info.find("PPM raw, 640 by 400  maxval 255"), std::string::npos) << info;
        std::string ppm = pixtest::read_file(dir + "/s.ppm");
        EXPECT_NE(ppm.find(c.meta), std::string::npos);
    }
}

// ---------------------------------------------------------------------
// The MAG family as real archives hold it.

std::string body_of(const std::string& ppm)
{
    std::size_t at = ppm.find("\n255\n");
    return at == std::string::npos ? std::string() : ppm.substr(at + 5);
}

// Rows stored from x1 rounded down to the pixel unit, as the era's
// savers wrote them: every column offset, widths where the plain rule
// needs the same and fewer flag bytes, and the plain rule where only it
// fits flag A's size.
TEST(Velunder, AlignedAndPlainRowsDecodeToTheirPicture)
{
    struct Case {
        int colors, x1, w;
        pix::MagRowKind rows;
    };
    std::vector<Case> cases;
    for (int colors : {16, 256})
        for (int x1 = 1; x1 <= 7; ++x1)
            for (int w : {26, 48, 5})
                cases.push_back({colors, x1, w, pix::MagRowKind::aligned4});
    // A flag byte covers 8 pixels at 16 colours. Counted from the picture's own edge, 48 pixels
    // need 6 bytes; counted from column 0, with x1 at 3, the row ends at column 50 and needs 7.
    // The size of flag A is what tells the two rules apart.
    cases.push_back({16, 3, 48, pix::MagRowKind::plain});  // 6 flag bytes plain, 7 aligned
    cases.push_back({256, 3, 6, pix::MagRowKind::aligned8});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colors << " colours, x1 " << c.x1 << ", width "
                                        << c.w << ", rule " << pix::mag_rowkind_name(c.rows));
        const MagPicture p = frame(c.w, 16, c.colors, c.x1);
        MagEncodeOptions o;
        o.rows = c.rows;
        RunResult r = velunder({"-p"}, encode(p, o));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The position keeps the true x1, not the rounded one: x1 3 and width 48 give 3 to 50. The
        // body check below then shows that the pixels stored left of x1 are not output.
        EXPECT_NE(r.out.find(position_line(c.x1, 3, c.x1 + c.w - 1, 18)), std::string::npos);
        EXPECT_EQ(body_of(r.out), body_of(raw_ppm(p)));
    }
}

// Gives the picture as fields and not yet as bytes: the tests set the text, the start and the
// extension on it before maki_encode() makes the file.
pixtest::MakiPicture maki_of(const MagPicture& p, bool kindB)
{
    return pixtest::maki_picture(p, kindB);
}

// MAKI01 pictures convert with the metadata lines: the text as the memo,
// the start position, the palette.
TEST(Velunder, Maki01PicturesConvertWithTheirMetadata)
{
    struct Case {
        bool kindB, aspect;
        int w, h, x1, y1;
    } cases[] = {
        {false, false, 640, 400, 0, 0}, {true, false, 100, 37, 64, 8},
        {false, true, 130, 21, 0, 179}, {true, true, 1, 1, 639, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.kindB ? "B " : "A ") << c.w << "x" << c.h);
        MagPicture p = frame(c.w, c.h, 16, 0);
        pixtest::MakiPicture m = maki_of(p, c.kindB);
        m.text = "PC98user";
        m.x1 = static_cast<std::uint16_t>(c.x1);
        m.y1 = static_cast<std::uint16_t>(c.y1);
        m.ext = c.aspect ? 1 : 0;
        const std::string dir = dir_with("pic.mki", pixtest::maki_encode(m));
        RunResult r = velunder({dir + "/pic.mki"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The end position counts stored rows, not doubled ones: 21 rows from 179 end at 199,
        // although the 2:1 bit makes 42 rows in the output. The head stops after the first colour
        // line; the count below covers the other fifteen.
        const std::string head = "P6\n#Converted by velunder $Revision: 1.12 $\n# file: pic.mki\n" +
                                 position_line(c.x1, c.y1, c.x1 + c.w - 1, c.y1 + c.h - 1) +
                                 // the 2:1 bit as a MAG header has it
                                 (c.aspect ? "# header: 0x00 0x00 0x00 0x01\n"
                                           : "# header: 0x00 0x00 0x00 0x00\n") +
                                 "# memo:PC98user\n# color:  0  11 200  77\n";
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        EXPECT_EQ(count_lines_starting(r.out, "# color:"), 16);
        EXPECT_EQ(body_of(r.out), body_of(raw_ppm(p, c.aspect ? 2 : 1)));
        // From a pipe too: the sections lie in file order.
        EXPECT_EQ(body_of(velunder({}, pixtest::maki_encode(m)).out), body_of(r.out));
    }
}

TEST(Velunder, Maki01VerboseDump)
{
    MagPicture p = frame(64, 4, 16, 0);
    pixtest::MakiPicture m = maki_of(p, false);
    m.text = "PC98note";
    pixtest::MakiLayout l;
    const std::string file = pixtest::maki_encode(m, {}, &l);
    RunResult r = velunder({"-vd"}, file);
    EXPECT_EQ(r.status, 0);
    char sections[256];
    // Flag A takes 1000 bytes even for this 64 x 4 picture, so flag B starts at 96 + 1000 = 1096,
    // and each later section starts where the one before ends. The pixel bytes are split in two
    // halves with the odd byte in B: 5 would give 2 and 3.
    std::snprintf(sections, sizeof sections,
                  " flag A         96,       1000\n"
                  " flag B       1096, %10d\n"
                  " pixel A%10d, %10d\n"
                  " pixel B%10d, %10d\n",
                  l.flagB_size, 1096 + l.flagB_size, l.pixel_size / 2,
                  1096 + l.flagB_size + l.pixel_size / 2, l.pixel_size - l.pixel_size / 2);
    EXPECT_EQ(r.err, std::string("<stdin>        64 x   4  16 PC98note\n"
                                 " magic MAKI01A \n"
                                 " top    0,    3\n"
                                 " end   63,    6\n"
                                 " extension $0000  \n") +
                         sections + "   0\r   1\r   2\r   3\r   4 fin.\n");
}

// Pictures of the family that are not read: a message that names the
// kind, status 1, nothing written.
TEST(Velunder, RefusedMagFamilyPictures)
{
    MagPicture yjk = picture(16, 4, 16);
    yjk.machine = 0x03;
    yjk.machflag = 0x44;
    pixtest::MakiPicture fixed8 = maki_of(picture(64, 4, 16), true);
    // Bit 0 alone is the 2:1 aspect, which converts; it is the added bit 1 that has the picture
    // refused.
    fixed8.ext = 0x0003;
    MagLayout l;
    std::string norows = encode(picture(16, 4, 16), {}, &l);
    // Both ends are set so that y2 - y1 + 1 is exactly 0, the nearest value that is not a picture.
    pixtest::mag_put16(norows, l, pixtest::kHdrY1, 5);
    pixtest::mag_put16(norows, l, pixtest::kHdrY2, 4);
    std::string maki_norows = pixtest::maki_encode(maki_of(picture(64, 4, 16), false));
    pixtest::maki_put16(maki_norows, pixtest::kMakiY2, 0);
    const std::string name = " velunder:``<stdin>''";
    struct Case {
        const char* what;
        std::string input, err;
    } cases[] = {
        {"MSX YJK", encode(yjk), name + " is MSX YJK picture, not supported!\a\n"},
        {"MAKI01 8 fixed colours", pixtest::maki_encode(fixed8),
         name + " is MAKI01 with 8 fixed colors, not supported!\a\n"},
        {"MAG without rows", norows, name + " has no rows!\a\n"},
        {"MAKI01 without rows", maki_norows, name + " has no rows!\a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = velunder({}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The comment shown by -v is converted from Shift-JIS when the terminal
// takes UTF-8; the memo lines keep the file's bytes, and other locales,
// or bytes that are no Shift-JIS, show them as they are.
TEST(Velunder, ShiftJisCommentShownInTheTerminalsCharset)
{
    const std::string sjis = "PC98\x93\xfa\x96\x7b\x8c\xea \\~\xb1";  // 日本語 \~ and a kana
    // The backslash and the tilde stay as they are, where a strict JIS X 0201 table would turn
    // them into a yen sign and an overline. The single byte 0xb1 becomes a half-width kana of
    // three bytes.
    const std::string utf8 = "PC98\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \\~\xef\xbd\xb1";
    // One bad byte leaves the whole text unconverted, the readable "PC98" included.
    const std::string broken = "PC98\x93";  // a lead byte without its trail
    struct Case {
        std::string comment, locale, shown;
    } cases[] = {
        {sjis, "C.UTF-8", utf8},
        {sjis, "C", sjis},
        {broken, "C.UTF-8", broken},
        {"plain text", "C.UTF-8", "plain text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale + " " + c.comment);
        MagPicture p = picture(4, 1, 16);
        p.comment = c.comment;
        RunOptions o;
        // LC_ALL overrides LANG and the other locale variables, so the tester's own settings do
        // not decide the result.
        o.env = {"LC_ALL=" + c.locale};
        RunResult r = velunder({"-v"}, encode(p), o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "<stdin>         4 x   1  16 " + c.shown + "\n");
        // The memo line is checked in each locale with the stored bytes, since the picture output
        // must not depend on the terminal.
        EXPECT_NE(r.out.find("\n# memo:" + c.comment + "\n"), std::string::npos);
    }
    // MAKI01 text too.
    pixtest::MakiPicture m = maki_of(picture(8, 4, 16), false);
    m.text = sjis;
    RunOptions o;
    o.env = {"LC_ALL=C.UTF-8"};
    RunResult r = velunder({"-v"}, pixtest::maki_encode(m), o);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "<stdin>         8 x   4  16 " + utf8 + "\n");
}

}  // namespace

