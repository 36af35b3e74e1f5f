// PBM output: the header, the size limits of image begin, and the P4 and
// P1 row layouts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pbmout.hpp"
#include "skevfix.hpp"

namespace {

using skevtest::SkevTest;

using PbmOut = SkevTest;

// The header gives the size after scaling: 100 by 50 at scale 3 becomes 300 by 150. Each control
// byte of the comment turns into one space, and the explicit length 16 is needed to carry the NUL
// inside that string.
TEST_F(PbmOut, HeaderNamesThePictureAndItsDotSize)
{
    struct Case {
        const char* what;
        bool text;
        int scale;
        std::string first, second;
        std::string expect;
    } cases[] = {
        {"P4 at scale 3", false, 3, "cat.pgm", "skev", "P4\n# cat.pgm skev\n300 150\n"},
        {"P1 at scale 1", true, 1, "*stdin*", "skev", "P1\n# *stdin* skev\n100 50\n"},
        {"MAG comment with control bytes", false, 2, "a.mag",
         std::string("line1\r\nline2\x7f\x1a\0!", 16), "P4\n# a.mag line1  line2   !\n200 100\n"},
    };
    for (const auto& c : cases) {
        clear();
        set.pbmmode = true;
        set.pbmtext = c.text;
        set.gsize = static_cast<std::int16_t>(c.scale);
        EXPECT_FALSE(pix::imgbegin(job(), 100, 50, c.first, c.second)) << c.what;
        EXPECT_EQ(out(), c.expect) << c.what;
    }
}

// The width limit of 2048 applies before scaling, the height limit of 32767 after it: 10922 * 3 =
// 32766 passes, 10923 * 3 = 32769 does not. Zero and negative sizes are refused with the same
// code.
TEST_F(PbmOut, SizesThatDoNotFitSixteenBitDotsAreRefused)
{
    struct Case {
        std::int32_t w, h;
        int scale;
        bool ok;
    } cases[] = {
        {2048, 10, 3, true},      {2049, 10, 3, false},     {1, 1, 1, true},
        {0, 10, 1, false},        {10, 0, 1, false},        {10, -4, 1, false},
        {10, 32767, 1, true},     {10, 32768, 1, false},    {10, 10922, 3, true},
        {10, 10923, 3, false},    {10, 8191, 4, true},      {10, 8192, 4, false},
        {70000, 5, 1, false},     {5, 100000, 1, false},
    };
    for (const auto& c : cases) {
        clear();
        set.pbmmode = true;
        set.gsize = static_cast<std::int16_t>(c.scale);
        pix::Job& j = job();
        testing::internal::CaptureStderr();
        const pix::JobError r = pix::imgbegin(j, c.w, c.h, "x", "skev");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.ok) {
            EXPECT_FALSE(r) << c.w << "x" << c.h;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(r.code, pix::JobErr::too_large) << c.w << "x" << c.h;
            // The message names the same maximum at each scale, even where scaling lowers the
            // height that fits.
            EXPECT_EQ(err, std::to_string(c.w) + "x" + std::to_string(c.h)
                               + " is too large size (max 2048x32767)!\a\n");
            // A refused picture must leave no header behind.
            EXPECT_EQ(out(), "");
        }
    }
}

// Sends rows of packed dots through pbmwrite, one band per row, and
// answers what followed the header.
std::string rows(SkevTest& t, bool text, int dots, const std::vector<std::string>& bands)
{
    t.clear();
    t.set.pbmmode = true;
    t.set.pbmtext = text;
    t.set.gsize = 1;
    pix::Job& j = t.job();
    EXPECT_FALSE(pix::imgbegin(j, dots, static_cast<std::int32_t>(bands.size()), "x", "y"));
    // Taken before the first band, so its length marks where the rows begin in the full output.
    const std::string head = t.out();
    for (const auto& b : bands) {
        std::vector<std::uint8_t> band(b.begin(), b.end());
        EXPECT_TRUE(pix::pbmwrite(j.pbm, band));
    }
    return t.out().substr(head.size());
}

TEST_F(PbmOut, TextRowsHoldThirtyThreeDigitsPerLine)
{
    // A full line ends in its last digit and the line feed, while a shorter one keeps a space
    // before the line feed, as in "1 \n".
    const std::string digits33 =
        "1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1\n";
    // Bits beyond the dot count are padding and must not appear: ten dots of A5 C0 use only the
    // top two bits of C0. In the 66-dot case D5 holds the 33rd digit and then starts the pattern
    // afresh for the second line.
    struct Case {
        const char* what;
        int dots;
        std::vector<std::string> bands;
        std::string text;
    } cases[] = {
        {"one dot per row", 1, {"\x80", std::string(1, '\0')}, "1 \n0 \n"},
        {"ten dots", 10, {"\xA5\xC0"}, "1 0 1 0 0 1 0 1 1 1 \n"},
        {"33 dots: one line", 33, {"\xAA\xAA\xAA\xAA\x80"}, digits33},
        {"34 dots: a second line of one digit", 34, {"\xAA\xAA\xAA\xAA\xC0"},
         digits33 + "1 \n"},
        {"66 dots: two full lines", 66,
         {std::string("\xAA\xAA\xAA\xAA\xD5\x55\x55\x55\x40", 9)},
         digits33 + digits33},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows(*this, true, c.dots, c.bands), c.text) << c.what;
}

TEST_F(PbmOut, BinaryRowsAreTheBandBytes)
{
    // Ten dots take two bytes a row, and the rows follow each other with nothing between them.
    const std::string r1 = "\xA5\xC0", r2 = "\x5A\x40";
    EXPECT_EQ(rows(*this, false, 10, {r1, r2}), r1 + r2);
}

}  // namespace
