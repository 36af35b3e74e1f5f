// The number reader that the PNM header, the metadata lines and skev's
// options share, and the 16-bit wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "numparse.hpp"

namespace {

struct Case {
    std::string text;
    std::size_t len;
    bool neg;
    std::uint64_t mag;
    std::uint16_t low;
    bool x_ended = false;  // "0x" ended it: the x is not the number's
};

const Case kCases[] = {
    {"123", 3, false, 123, 123},
    {"0x1F;", 4, false, 31, 31},
    {"0X1f", 4, false, 31, 31},
    {"0xg", 1, false, 0, 0, true},  // "0x" without a hex digit: 0, ended by the x
    {"0x", 1, false, 0, 0, true},
    {"017", 3, false, 15, 15},
    {"08", 1, false, 0, 0},       // 8 is no octal digit: the 0 alone
    {"0", 1, false, 0, 0},
    {"12ab", 2, false, 12, 12},   // hex digits end a decimal number
    {"-12 ", 3, true, 12, 12},
    {"+7", 2, false, 7, 7},
    {"-0x10", 5, true, 16, 16},
    {"-0xz", 2, true, 0, 0, true},
    {"-", 0, false, 0, 0},        // a sign alone is no number
    {"+x", 0, false, 0, 0},
    {"", 0, false, 0, 0},
    {" 1", 0, false, 0, 0},       // white space is the caller's
    {"4294967295", 10, false, 4294967295u, 65535},
    {"4294967296", 10, false, pix::kNumHeld, 0},
    {"99999999999999999999", 20, false, pix::kNumHeld, 65535},  // held, low bits exact
    {"0x123456789", 11, false, pix::kNumHeld, 0x6789},
};

TEST(NumParse, SignPrefixAndDigitsOfTheBase)
{
    for (const Case& c : kCases) {
        const pix::Number n = pix::numparse(c.text);
        EXPECT_EQ(n.len, c.len) << c.text;
        if (n.len == 0)
            continue;
        EXPECT_EQ(n.neg, c.neg) << c.text;
        EXPECT_EQ(n.mag, c.mag) << c.text;
        EXPECT_EQ(n.low, c.low) << c.text;
    }
}

// Fed one character at a time, as a stream reader does, the number ends
// at the same character, or one before it when "0x" ended it.
TEST(NumParse, FedByCharacterEndsWhereTheTextDoes)
{
    for (const Case& c : kCases) {
        pix::NumScan scan;
        std::size_t fed = 0;
        while (pix::numfeed(scan, fed < c.text.size() ? c.text[fed] : EOF))
            ++fed;
        EXPECT_EQ(scan.num.len, c.len) << c.text;
        EXPECT_EQ(scan.x_ended, c.x_ended) << c.text;
        if (c.len > 0) {
            EXPECT_EQ(fed, c.x_ended ? c.len + 1 : c.len) << c.text;
        }
    }
}

TEST(Wrap16, KeepsTheLow16BitsAsASignedNumber)
{
    static_assert(pix::wrap16(32767) == 32767);
    static_assert(pix::wrap16(32768) == -32768);
    static_assert(pix::wrap16(65535) == -1);
    static_assert(pix::wrap16(65536) == 0);
    static_assert(pix::wrap16(70000) == 4464);
    static_assert(pix::wrap16(-1) == -1);
    static_assert(pix::wrap16(-32769) == 32767);
    static_assert(pix::wrap16(std::uint32_t{0xFFFF8000u}) == -32768);
    static_assert(pix::wrap16(std::int64_t{1} << 40) == 0);
}

}  // namespace
