/*
 * Covers both directions of a picture's metadata as lines starting with #: ppmmeta_write puts a
 * MetaBlock out as text, and ppmmeta_line takes such lines back one at a time. The writer tests
 * look at the text that written() collects in memory. The reader tests feed lines to a MetaReader
 * whose hooks record the decoded values in Seen. The reader ignores everything until a marker line
 * has gone through that same MetaReader, so order matters within a test. One test joins the halves
 * by feeding the writer's own output to the reader.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "memio.hpp"
#include "ppmmeta.hpp"

namespace {

// The writer's bool becomes an exit-style number in result, 0 for success and 1 for failure;
// callers that want only the text leave it null.
std::string written(const pix::MetaBlock& b, int* result = nullptr)
{
    pixtest::MemSink sink;
    int r = pix::ppmmeta_write(sink.f, b) ? 0 : 1;
    if (result)
        *result = r;
    return sink.take();
}

TEST(PpmMetaWrite, BlockLinesInTheirFixedForm)
{
    std::vector<std::uint8_t> pal = {0, 0, 0, 255, 255, 255};
    pix::MetaBlock b;
    b.filename = "PIC.MAG";
    b.x1 = 0;
    b.y1 = -3;
    b.x2 = 639;
    b.y2 = 399;
    b.head = {0x00, 0x03, 0x44, 0x81};
    b.comment = "first line";
    b.palette = pal;
    int r = 1;
    // Position numbers are padded into columns, so 0 follows four blanks and -3 follows three. The
    // six palette bytes make two color lines, each led by its entry's index.
    EXPECT_EQ(written(b, &r),
              "#Converted by velunder $Revision: 1.12 $\n"
              "# file: PIC.MAG\n"
              "# position:    0   -3  639  399\n"
              "# header: 0x00 0x03 0x44 0x81\n"
              "# memo:first line\n"
              "# color:  0   0   0   0\n"
              "# color:  1 255 255 255\n");
    EXPECT_EQ(r, 0);
}

// A newline separates pieces, so an empty comment or one ending in a newline still yields a last,
// empty memo line.
TEST(PpmMetaWrite, CommentBecomesOneMemoLinePerPiece)
{
    // The last case states its lengths, 7 and 22, because a string built from the bare literal
    // would stop at the NUL. CR, 0x80 and NUL must pass unchanged.
    struct Case {
        std::string comment;
        std::string memo;
    } cases[] = {
        {"", "# memo:\n"},
        {"a\nb", "# memo:a\n# memo:b\n"},
        {"a\n", "# memo:a\n# memo:\n"},
        {std::string("c\r\n\x80z\0y", 7), std::string("# memo:c\r\n# memo:\x80z\0y\n", 22)},
    };
    for (const auto& c : cases) {
        pix::MetaBlock b;
        b.filename = "<stdin>";
        b.comment = c.comment;
        std::string s = written(b);
        std::string head =
            "#Converted by velunder $Revision: 1.12 $\n# file: <stdin>\n"
            "# position:    0    0    0    0\n"
            "# header: 0x00 0x00 0x00 0x00\n";
        EXPECT_EQ(s, head + c.memo);
    }
}

TEST(PpmMetaWrite, FileNameShowsAtMost14Characters)
{
    pix::MetaBlock b;
    b.filename = "a-very-long-file-name.mag";
    EXPECT_NE(written(b).find("# file: a-very-long-fi\n"), std::string::npos);
}

TEST(PpmMetaWrite, FirstFailedWriteAnswers1)
{
    std::FILE* f = std::fopen("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    // Unbuffered, so that the no-space error of /dev/full comes up inside the writer's own calls;
    // a buffer could hold this short block and fail only at fclose.
    std::setvbuf(f, nullptr, _IONBF, 0);
    pix::MetaBlock b;
    EXPECT_FALSE(pix::ppmmeta_write(f, b));
    std::fclose(f);
}

// The reading hook, with a sink that records what it is given.
struct Seen {
    std::vector<std::vector<int>> colors;
    std::vector<std::vector<int>> positions;
    std::vector<std::vector<int>> heads;
    // Appended without a separator: line ends show here only when the hook's text brings them.
    std::string memo;
};
// The hooks are lambdas without captures, so they reach the recorder through the user pointer,
// which SetUp points at seen.
Seen& of(void* user) { return *static_cast<Seen*>(user); }

class PpmMetaHook : public testing::Test {
protected:
    void SetUp() override
    {
        pix::MetaHooks& s = meta.hooks;
        s.user = &seen;
        s.color = [](void* u, const std::uint8_t* rgb) -> std::int16_t {
            of(u).colors.push_back({rgb[0], rgb[1], rgb[2]});
            return 0;
        };
        s.position = [](void* u, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                        std::int16_t y2) { of(u).positions.push_back({x1, y1, x2, y2}); };
        s.header = [](void* u, const pix::MetaHead& h) {
            of(u).heads.push_back({h.headbyte, h.machine, h.machflag, h.scrmode});
        };
        s.memo = [](void* u, std::string_view t) { of(u).memo.append(t); };
    }
    void feed(std::initializer_list<std::string> lines)
    {
        for (const auto& l : lines)
            pix::ppmmeta_line(meta, l);
    }
    Seen seen;
    // Holds the marker state from one feed() to the next; GoogleTest makes a new fixture per test,
    // so each starts before the marker.
    pix::MetaReader meta;
};

// The blank between # and Converted already spoils the marker, while the text after velunder is
// free.
TEST_F(PpmMetaHook, LinesBeforeTheMarkerAreIgnored)
{
    feed({"# memo:x\n", "# Converted by velunder x\n", "# memo:y\n"});
    EXPECT_EQ(seen.memo, "");
    feed({"#Converted by velunder anything\n", "# memo:x\n"});
    EXPECT_EQ(seen.memo, "x\n");
}

// Hex, octal and signs are read, so 010 is 8. A value beyond 16 bits wraps instead of dropping the
// line: 70000 arrives as 4464.
TEST_F(PpmMetaHook, PositionNeedsAllFourNumbers)
{
    feed({"#Converted by velunder $Revision: 1.12 $\n",
          "# position: 8 16\n", "# position: 8 16 0 0\n",
          "# position: 0x10 010 -1 +2\n", "# position: 70000 -70000 0 0\n"});
    std::vector<std::vector<int>> expect = {
        {8, 16, 0, 0}, {16, 8, -1, 2}, {70000 - 65536, -70000 + 65536, 0, 0}};
    EXPECT_EQ(seen.positions, expect);
}

// The first number, the entry's index, is not passed on: 1 2 3 4 gives 2, 3, 4. Channels 256, 257
// and -1 become 0, 1 and 255. A missing channel or a capital C drops the line.
TEST_F(PpmMetaHook, ColorLinesPassTheLow8BitsOfEachChannel)
{
    feed({"#Converted by velunder\n", "# color:  3 255   0   0\n",
          "#color: 1 2 3 4\n", "#\tcolor: 0 256 257 -1\n",
          "# color: 5 1 2\n", "# Color: 5 1 2 3\n", "# file: x\n"});
    std::vector<std::vector<int>> expect = {
        {255, 0, 0}, {2, 3, 4}, {0, 1, 255}};
    EXPECT_EQ(seen.colors, expect);
}

// Four bytes in any number form, or the line is ignored: a number
// missing or beyond a byte, by its whole value (0x10003 and -65535 are
// no bytes, though their low 16 bits are 3 and 1).
TEST_F(PpmMetaHook, HeaderLineNeedsFourBytes)
{
    feed({"# header: 0x00 0x03 0x44 0x81\n", "#Converted by velunder\n",
          "# header: 0x00 0x03 0x44 0x81\n", "#header:0 255 0x7f 010\n",
          "# header: 0x00 0x03 0x44\n", "# header: 0 0 0 0x100\n", "# header: -1 0 0 0\n",
          "# header: 0 0x10003 0 0\n", "# header: 0 0 0 -65535\n",
          "# header: 0 0 0 99999999999\n", "# Header: 1 2 3 4\n"});
    std::vector<std::vector<int>> expect = {{0, 3, 0x44, 0x81}, {0, 255, 0x7f, 8}};
    EXPECT_EQ(seen.heads, expect);
}

// What the writer puts out, the hook reads back as it was.
TEST_F(PpmMetaHook, ReadsTheBlockTheWriterWrites)
{
    pix::MetaBlock b;
    b.x1 = -5;
    b.y1 = 7;
    b.x2 = 2047;
    b.y2 = -32768;
    b.head = {0xFF, 0x00, 0x80, 0x07};
    b.comment = "m\n";
    std::string text = written(b);
    // Cuts after each newline and keeps it in the piece, since the memo hook's text includes the
    // line end.
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        feed({text.substr(at, nl + 1 - at)});
    EXPECT_EQ(seen.positions, (std::vector<std::vector<int>>{{-5, 7, 2047, -32768}}));
    EXPECT_EQ(seen.heads, (std::vector<std::vector<int>>{{0xFF, 0x00, 0x80, 0x07}}));
    // The comment went out as two memo lines, m and an empty one, and each brings its newline, so
    // one more comes back than was put in.
    EXPECT_EQ(seen.memo, "m\n\n");
}

// The blank after the colon is optional, a CR stays, and a last line without a newline gets none
// added.
TEST_F(PpmMetaHook, MemoKeepsEverythingAfterTheKeyword)
{
    feed({"#Converted by velunder\n", "# memo:a b\r\n", "# memo:\n",
          "#memo: c"});
    EXPECT_EQ(seen.memo, "a b\r\n\n c");
}

}  // namespace
