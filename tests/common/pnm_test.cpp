/*
 * Runs the PNM reader over small pictures written as literals, from sniffing the first bytes to
 * the last row. The fixture holds one reader, the comment lines it hands over and its last
 * message; head sniffs a stream and reads the header, and picture goes on through the rows and
 * turns a failure into an empty list. picture does not renew the reader, so pictures read in turn
 * share its state unless a test calls fresh. Grey and colour samples are expected as v x 256 /
 * (maxval + 1), rounded down and kept to 8 bits.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diag.hpp"
#include "memio.hpp"
#include "pnm.hpp"
#include "report.hpp"
#include "run.hpp"

namespace {

using pixtest::bytes;
using Row = std::vector<int>;

using pixtest::rest;
using pixtest::stream;

class Pnm : public testing::Test {
protected:
    void SetUp() override { fresh(); }

    // A new reader whose comment hook records the lines.
    void fresh()
    {
        // Replaces the reader with all its fields but leaves comments alone; that list starts
        // empty because gtest makes a new fixture for each test.
        rd = pix::PnmReader{};
        rd.hooks = {&comments, [](void* u, std::string_view l) {
                       static_cast<std::vector<std::string>*>(u)->emplace_back(l);
                   }};
    }

    // Sniffs and reads the header of data; 0, or -1 with the message in err.
    int head(std::FILE* f)
    {
        rd.in = f;
        // The format has to be known before the header is read. imgtype also takes the two bytes
        // of a "P6" from the stream, so pnm_readhead starts right after them.
        rd.info.format = pix::imgtype(f).format;
        const pix::ReadError e = pix::pnm_readhead(rd);
        err = pix::read_message(e);
        return e ? -1 : 0;
    }

    // pnm_readrow's answer in the old form: 0, or 1 for no row.
    int readrow(std::span<std::uint8_t> row, std::FILE* f)
    {
        rd.in = f;
        return pix::pnm_readrow(rd, row) ? 0 : 1;
    }

    std::vector<std::string> comments;
    pix::PnmReader rd;
    std::string err;

    // The whole picture as rows of samples; empty on any failure.
    std::vector<Row> picture(std::string_view data)
    {
        std::FILE* f = stream(data);
        std::vector<Row> rows;
        if (head(f) != 0) {
            std::fclose(f);
            return rows;
        }
        const pix::ImageInfo& i = rd.info;
        // Only P3 and P6 have three samples to a pixel; a bitmap pixel also comes as a whole byte,
        // 0 or 255.
        int per = i.format == pix::kFmtP3 || i.format == pix::kFmtP6 ? 3 : 1;
        std::vector<std::uint8_t> buf(pix::kRowBytes);
        for (int r = 0; r < i.height; ++r) {
            if (readrow(buf, f) != 0) {
                rows.clear();
                break;
            }
            rows.emplace_back(buf.begin(), buf.begin() + i.width * per);
        }
        std::fclose(f);
        return rows;
    }
};

TEST_F(Pnm, SniffingAnswersKindAndBytesConsumed)
{
    // The count covers bytes taken even when the format is unknown, because they are gone from the
    // stream: an X is given up after 1 byte, "MAKI01a " only after 8. A P format takes 2 and
    // leaves the white space for the header.
    struct Case {
        std::string data;
        int kind, count;
    } cases[] = {
        {"", 0, 0},
        {"P", 0, 1},
        {"P7", 0, 2},
        {"P1", 1, 2},
        {"P6\n", 6, 2},
        {"MAKI02  \x1a rest", 7, 8},
        {"MAKI01  ", 0, 8},
        {"MAKI01A PC98", 8, 8},
        {"MAKI01B ", 9, 8},
        {"MAKI01a ", 0, 8},
        {"MAKI01A", 0, 7},
        {"MA", 0, 2},
        {"X", 0, 1},
        {std::string("\0P6", 3), 0, 1},
        // The PNG signature, whole, cut, and with the line ends a text
        // transfer changes.
        {"\x89PNG\r\n\x1a\n\0\0", 10, 8},
        {"\x89PNG\r\n\x1a", 0, 7},
        {"\x89", 0, 1},
        {"\x89PNG\n\x1a\nX", 0, 8},
        {"\x89PNG\r\n\x1a\r", 0, 8},
    };
    for (const auto& c : cases) {
        std::FILE* f = stream(c.data);
        const pix::Sniff s = pix::imgtype(f);
        EXPECT_EQ(s.consumed, c.count) << c.data;
        EXPECT_EQ(s.format, c.kind) << c.data;
        std::fclose(f);
    }
}

TEST_F(Pnm, HeaderNumbers)
{
    // Prefixes count: 0x10 is 16 and 010 is 8. A zero does not fill a field but is passed over, so
    // "0 4 3 255" gives 4 x 3. Once the last field is filled the rest of its line goes, and the
    // raster begins after the newline. A number too large for an int stays at 2147483647.
    struct Case {
        std::string data;
        int width, height, maxval;
        std::string rest;  // what the raster starts with
    } cases[] = {
        {"P5 0x10 010 255\nR", 16, 8, 255, "R"},
        {"P5\n0 4 3 255\nR", 4, 3, 255, "R"},
        {"P6 2 1 255\nABCDEF", 2, 1, 255, "ABCDEF"},
        {"P2\n3\n\n\t1\n15\nR", 3, 1, 15, "R"},
        // Numbers after the last field are dropped with their line.
        {"P2 2 1 255 0 1\nR", 2, 1, 255, "R"},
        // A carriage return or a "#" after the numbers ends the line's scan.
        {"P6 3 2\r\n255\r\nR", 3, 2, 255, "R"},
        {"P6 3 #2\n2 255\nR", 3, 2, 255, "R"},
        {"P6 3 x 9\n2 255\nR", 3, 2, 255, "R"},
        {"P6 0x\n5 6 7\nR", 5, 6, 7, "R"},
        // Sizes and maxval as written, not wrapped to 16 bits.
        {"P6 40000 65536 65535\nR", 40000, 65536, 65535, "R"},
        {"P5 99999999999 1 1\nR", 2147483647, 1, 1, "R"},
        // PBM has no maxval.
        {"P4 10 2\nR", 10, 2, 0, "R"},
        {"P1 1 1", 1, 1, 0, ""},
    };
    for (const auto& c : cases) {
        fresh();
        std::FILE* f = stream(c.data);
        EXPECT_EQ(head(f), 0) << c.data;
        const pix::ImageInfo& i = rd.info;
        EXPECT_EQ(i.width, c.width) << c.data;
        EXPECT_EQ(i.height, c.height) << c.data;
        EXPECT_EQ(i.maxval, c.maxval) << c.data;
        EXPECT_EQ(rest(f), c.rest) << c.data;
        std::fclose(f);
    }
}

TEST_F(Pnm, HeaderEndingEarlyIsAnEofError)
{
    // The last case has three numbers, but its 0 does not count, so maxval is still missing when
    // the file ends.
    for (std::string data : {"P6 4 3", "P6 4 3\n# c\n", "P2", "P6 4 3 0\n"}) {
        fresh();
        rd.info.width = 4;  // a field not reached keeps its value
        std::FILE* f = stream(data);
        EXPECT_EQ(head(f), -1) << data;
        EXPECT_EQ(err, "eof error!");
        EXPECT_EQ(rd.info.width, 4) << data;
        std::fclose(f);
    }
}

TEST_F(Pnm, FormatZeroReadsNoHeaderAndNoRows)
{
    std::FILE* f = stream("12 34\n");
    rd.in = f;
    rd.info.format = 0;
    EXPECT_FALSE(pix::pnm_readhead(rd));
    EXPECT_EQ(rest(f), "12 34\n");
    std::uint8_t row[8];
    rd.info.width = 2;
    for (std::int16_t fmt : {pix::kFmtNone, pix::kFmtMag}) {
        rd.info.format = fmt;
        EXPECT_EQ(readrow(row, f), 1);
    }
    std::fclose(f);
}

TEST_F(Pnm, CommentLinesReachTheHookWhole)
{
    std::string memo = "# memo:" + std::string(3000, 'm') + "\n";
    // Only a # at the start of a line makes a comment for the hook; the one after the 3 goes with
    // the rest of its line. The long line must arrive in one call.
    std::string data = "P2\n# first\n3 " "#not a comment\n" + memo +
                       "1\n#\n15\n0 8 15\n";
    std::vector<Row> expect = {{0, 128, 240}};
    EXPECT_EQ(picture(data), expect);
    std::vector<std::string> lines = {"# first\n", memo, "#\n"};
    EXPECT_EQ(comments, lines);
}

TEST_F(Pnm, NoCommentHookDropsTheLines)
{
    rd.hooks = {};
    EXPECT_EQ(picture("P1\n# c\n1 1\n0\n"), std::vector<Row>{{255}});
    EXPECT_TRUE(comments.empty());
}

TEST_F(Pnm, Rows)
{
    // At maxval 15, 8 x 256 / 16 = 128 and 15 gives 240, so the top value falls short of 255. At
    // maxval 1000, 500 x 256 / 1001 = 127.9 becomes 127. Bitmaps turn 1 into 0 and 0 into 255. In
    // P4 the high bit comes first, and a row 10 wide uses two bits of its second byte and skips
    // the other six.
    struct Case {
        const char* what;
        std::string data;
        std::vector<Row> rows;
    } cases[] = {
        {"P1 with separators", "P1 2 2\n1 0\n0 1\n", {{0, 255}, {255, 0}}},
        {"P1 without separators", "P1 4 1\n0101", {{255, 0, 255, 0}}},
        {"P1 skips any other character", "P1 3 1\nx1#2 0\t\n1", {{0, 255, 0}}},
        {"P2 rescaled from maxval 15", "P2 3 1 15\n0 8 15\n", {{0, 128, 240}}},
        {"P2 maxval 1", "P2 2 1 1\n1 0", {{128, 0}}},
        {"P2 eighth digit dropped, modulo 256", "P2 2 1 255\n12345678 -7x300",
         {{1234567 % 256, 7}}},
        {"P2 maxval 65535, 16-bit values", "P2 3 1 65535\n65535 32768 255\n",
         {{255, 128, 0}}},
        {"P2 16-bit, 7 digits then modulo 65536", "P2 1 1 65535\n12345678\n",
         {{(1234567 % 65536) * 256 / 65536}}},
        {"P3 maxval 255 unchanged", "P3 2 1 255\n1 2 3 253 254 255\n",
         {{1, 2, 3, 253, 254, 255}}},
        {"P3 maxval 1000", "P3 1 1 1000\n1000 500 0\n", {{255, 127, 0}}},
        {"P4 10 wide, each row on a new byte",
         "P4 10 2\n" + bytes({0xA5, 0xFF, 0x3C, 0x40}),
         {{0, 255, 0, 255, 255, 0, 255, 0, 0, 0},
          {255, 255, 0, 0, 0, 0, 255, 255, 255, 0}}},
        {"P5 maxval 255", "P5 3 1 255\n" + bytes({0, 127, 255}), {{0, 127, 255}}},
        {"P5 maxval 3", "P5 4 1 3\n" + bytes({0, 1, 2, 3}), {{0, 64, 128, 192}}},
        // Above maxval: 255 x 256 / 101 = 646, of which the low 8 bits stay.
        {"P5 sample above maxval", "P5 1 1 100\n" + bytes({255}), {{646 & 0xFF}}},
        {"P5 16-bit, most significant byte first", "P5 3 1 65535\n" +
         bytes({0xFF, 0xFF, 0x80, 0x00, 0x00, 0xFF}), {{255, 128, 0}}},
        {"P5 maxval 256 is 16-bit", "P5 2 1 256\n" + bytes({1, 0, 0, 128}),
         {{255, 127}}},
        {"P6 two rows", "P6 2 2 255\n" + bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
        {"P6 16-bit", "P6 1 1 65535\n" + bytes({0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}),
         {{0x12, 0xAB, 0xFF}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(picture(c.data), c.rows) << c.what;
}

TEST_F(Pnm, ShortRowsFail)
{
    // Each header is good and each raster one sample or byte short. A P4 row 9 wide takes 2 bytes,
    // so two rows need 4 and 3 are there: the first row reads and the second fails.
    const char* cases[] = {
        "P1 3 1\n0 1",
        "P2 3 1 255\n1 2",
        "P3 1 1 255\n1 2",
        "P4 9 2\n\xff\xff\xff",
        "P5 3 1 255\n\x01\x02",
        "P5 2 1 65535\n\x01\x02\x03",
        "P6 2 1 255\n\x01\x02\x03\x04\x05",
    };
    for (const char* data : cases)
        EXPECT_TRUE(picture(data).empty()) << data;
}

TEST_F(Pnm, RowBufferTooSmallFails)
{
    std::FILE* f = stream("P6 2 1 255\nabcdef");
    ASSERT_EQ(head(f), 0);
    std::uint8_t row[5];
    EXPECT_EQ(readrow(row, f), 1);
    std::fclose(f);
}

// Bytes of one P4 block refill are not taken for the next picture.
TEST_F(Pnm, P4BitSourceStartsEmptyForEachHeader)
{
    std::vector<Row> first = {{255, 255, 255, 255, 0, 0, 0, 0}};
    std::vector<Row> second = {{0, 0, 0, 0, 255, 255, 255, 255}};
    // The literal is split because the e would otherwise count as one more hex digit of the
    // escape. If a byte of "extra" were left over, the second picture would get 0x65 for its row
    // and not 0xF0.
    EXPECT_EQ(picture("P4 8 1\n\x0f" "extra"), first);
    EXPECT_EQ(picture("P4 8 1\n\xf0"), second);
}

TEST_F(Pnm, ShowHead)
{
    struct Case {
        std::string data;
        std::string line;
    } cases[] = {
        {"P5 320 200 255\n", "P5 320x200 255\n"},
        {"P6 640 400 255\n", "P6 640x400 255\n"},
        {"P4 640 400\n", "P4 640x400\n"},
        {"P1 3 2\n", "P1 3x2\n"},
        {"P2 70000 1 65535\n", "P2 70000x1 65535\n"},
    };
    // The reader is not renewed between cases: the P4 line must come without a maxval although the
    // P6 picture before it had 255.
    for (const auto& c : cases) {
        std::FILE* f = stream(c.data);
        ASSERT_EQ(head(f), 0);
        std::fclose(f);
        testing::internal::CaptureStderr();
        pix::pnm_showhead(rd.info, pix::stderr_reporter({}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

// Every prefix of a picture, and the picture with any one byte changed,
// ends in a result and never reads past a buffer (run under the
// sanitizers in CI).
TEST_F(Pnm, CutAndCorruptedPicturesEndCleanly)
{
    const std::string pictures[] = {
        "P6\n# c\n3 2\n255\n" + bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                          13, 14, 15, 16, 17, 18}),
        "P3 2 2 15\n1 2 3 4 5 6\n7 8 9 10 11 12\n",
        "P4 10 2\n" + bytes({0xA5, 0xC0, 0x3C, 0x40}),
        "P5 3 2 65535\n" + bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
        "P2 3 1 7\n1 2 3\n",
        "P1 3 1\n101\n",
    };
    testing::internal::CaptureStderr();
    for (const std::string& full : pictures) {
        for (std::size_t n = 0; n < full.size(); ++n) {
            picture(full.substr(0, n));
            // The lowest bit turns a digit into its neighbour, 3 into 2; the other two values make
            // a digit into a byte that is no ASCII text. The results are not looked at, since a
            // changed byte can still leave a good picture.
            for (int flip : {0x01, 0x80, 0xFF}) {
                std::string bad = full;
                bad[n] = static_cast<char>(bad[n] ^ flip);
                picture(bad);
            }
        }
        // The whole picture is read with the reader that met all the damaged ones, so this also
        // shows that no failure leaves it unfit.
        EXPECT_FALSE(picture(full).empty());
    }
    testing::internal::GetCapturedStderr();
}

// Pictures written by netpbm: the binary, the plain and the 16-bit forms
// of one picture read to the same samples.
TEST_F(Pnm, NetpbmFormsOfOnePictureAgree)
{
    NETPBM_OR_SKIP("pnmtoplainpnm");
    NETPBM_OR_SKIP("pamdepth");
    NETPBM_OR_SKIP("ppmpat");
    NETPBM_OR_SKIP("pgmramp");
    NETPBM_OR_SKIP("pbmmake");
    const char* sources[] = {
        "ppmpat -g2 13 7",
        "pgmramp -lr 13 5",
        "pgmramp -ellipse 9 4 | pamdepth 15",
        "pbmmake -gray 13 3",
    };
    for (const char* src : sources) {
        std::string binary, plain, wide;
        ASSERT_EQ(pixtest::sh(src, &binary), 0) << src;
        // ppmpat picks random colours: convert the one picture made.
        ASSERT_EQ(pixtest::sh("pnmtoplainpnm", &plain, binary), 0);
        std::vector<Row> want = picture(binary);
        ASSERT_FALSE(want.empty()) << src;
        EXPECT_EQ(picture(plain), want) << src;
        // A bitmap has no maxval, so only the other sources get a 16-bit form. From 255 to 65535 a
        // sample grows 257 times, and v x 257 x 256 / 65536 rounds down to v again: 200 gives
        // 200.78.
        if (binary[1] != '4') {
            ASSERT_EQ(pixtest::sh("pamdepth 65535", &wide, binary), 0);
            std::vector<Row> w = picture(wide);
            if (std::string(src).find("pamdepth 15") == std::string::npos) {
                EXPECT_EQ(w, want) << src;
            } else {
                // 15 -> 65535 multiplies by 4369; v x 4369 x 256 / 65536
                // = v x 17.07, against v x 16 at maxval 15.
                ASSERT_EQ(w.size(), want.size());
                // want holds v x 16, so dividing by 16 gives v back exactly: 240 is 15, which
                // becomes 65535 and then 255. An 8 gives 136 here against 128.
                for (std::size_t r = 0; r < w.size(); ++r)
                    for (std::size_t i = 0; i < w[r].size(); ++i)
                        EXPECT_EQ(w[r][i], want[r][i] / 16 * 4369 * 256 / 65536);
            }
        }
    }
}

}  // namespace
