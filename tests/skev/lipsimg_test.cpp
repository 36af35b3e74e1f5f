// Image transfer: run-length packing, the band commands of the blocked
// form, and the image-begin commands of the three forms.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skevfix.hpp"

namespace {

using skevtest::lit;
using skevtest::SkevTest;

// The round brackets matter: with braces the vector would hold the two values n and b instead of n
// copies of b.
std::vector<std::uint8_t> run(int n, std::uint8_t b)
{
    return std::vector<std::uint8_t>(static_cast<std::size_t>(n), b);
}

// The packer's scratch.
using Scratch = std::array<std::uint8_t, pix::kPackScratch>;

// Takes the first vector by value and appends to that copy, so the caller's data stays as it was
// and calls can be nested.
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A run is written as the byte twice and then the number of further equal bytes plus one, that is,
// the run length less one: ten FF become FF FF 9. A run ends at 255, so 300 zeros give 0 0 0xFE
// and, for the other 45, 0 0 0x2C. Single bytes stay as they are, a pair grows to three and three
// equal bytes stay at three, so runs pay from four on.
TEST(Rlepack, PacksOnlyWhenStrictlyShorter)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> band;
        int answer;
        std::vector<std::uint8_t> packed;  // when answer is 1
    } cases[] = {
        {"packs to 7, not shorter", {0, 0, 0, 1, 2, 2}, 0, {}},
        {"ten FF", run(10, 0xFF), 1, {0xFF, 0xFF, 9}},
        {"300 zeros: a run of 255 and a rest", run(300, 0), 1, {0, 0, 0xFE, 0, 0, 0x2C}},
        {"256 zeros: the rest of one is a single byte", run(256, 0), 1, {0, 0, 0xFE, 0}},
        {"255 zeros: one run", run(255, 0), 1, {0, 0, 0xFE}},
        {"pair: three bytes for two", {7, 7}, 0, {}},
        {"three equal: not shorter", {7, 7, 7}, 0, {}},
        {"four equal", {7, 7, 7, 7}, 1, {7, 7, 3}},
        {"single byte", {5}, 0, {}},
        {"empty", {}, 0, {}},
        {"mixed", cat(cat({1, 2}, run(5, 3)), {4, 4, 4, 4, 4, 4, 1}), 1,
         {1, 2, 3, 3, 4, 4, 4, 5, 1}},
    };
    auto scratch = std::make_unique<Scratch>();
    for (const auto& c : cases) {
        // Packing happens in place, so each case works on a copy and c.band stays available for
        // the comparison below.
        std::vector<std::uint8_t> band = c.band;
        // An arbitrary marker: when nothing is packed, the length must come back with this value.
        std::size_t len = 12345;
        EXPECT_EQ(pix::rlepack(band, len, *scratch) ? 1 : 0, c.answer) << c.what;
        if (c.answer == 1) {
            // Stops the test on a wrong length, since the next check uses len to form a range
            // inside band.
            ASSERT_EQ(len, c.packed.size()) << c.what;
            EXPECT_EQ(std::vector<std::uint8_t>(band.begin(), band.begin() + static_cast<long>(len)),
                      c.packed)
                << c.what;
        } else {
            // A refusal leaves both band and length untouched, so the caller can send the plain
            // bytes.
            EXPECT_EQ(band, c.band) << c.what;
            EXPECT_EQ(len, 12345u) << c.what;
        }
    }
}

TEST(Rlepack, FullBandThatDoesNotPayIsLeftAlone)
{
    // A band of the largest size whose packed form grows: the packer's
    // scratch must take the overshoot (run under the sanitizers).
    std::vector<std::uint8_t> band(pix::kBandSize);
    for (std::size_t i = 0; i < band.size(); ++i)
        band[i] = static_cast<std::uint8_t>(i % 3 == 2 ? 9 : 8 - (i % 3 == 1));
    // Taken before the call to show that a refused band is unchanged over its full length, not
    // only at its front.
    const auto before = band;
    std::size_t len = 0;
    auto scratch = std::make_unique<Scratch>();
    EXPECT_FALSE(pix::rlepack(band, len, *scratch));
    EXPECT_EQ(band, before);
}

using LipsImg = SkevTest;

// A 100 x 50 picture at scale 1 and one band of one white row.
struct BandCase {
    const char* what;
    // Applied to default settings, so each case names just the switches that differ.
    std::function<void(pix::Settings&)> change;
    std::int16_t w, h;
    std::string begin;  // the image-begin commands
    std::string band;   // the first band as sent
};

// A row of 100 dots takes 13 bytes. A blocked band states its own size: 3;13;240;8;1 is 3 bytes
// sent, 13 per row, 240 dpi, packed, one row, and without packing it reads 13;13;240;0;1. The
// non-blocking and vector forms announce the whole picture at the start, 13 * 50 = 650 bytes, and
// their bands are bare data. In hexadecimal a slash replaces the dot, while the counts still mean
// bytes, not digits.
TEST_F(LipsImg, ImageBeginAndBandFollowTheForm)
{
    using pix::Settings;
    // Built by count, because a plain literal of NUL bytes would end at the first one.
    const std::string zeros13(13, '\0');
    const BandCase cases[] = {
        {"blocked, packed", [](Settings& settings) { settings.gsize = 1; }, 100, 50, "",
         "\033[0;49;0x\033[1e\033[3;13;240;8;1.r" + lit("\0\0\x0c")},
        {"blocked, -z", [](Settings& settings) { settings.compress = false; }, 100, 50, "",
         "\033[0;49;0x\033[1e\033[13;13;240;0;1.r" + zeros13},
        {"blocked, hexadecimal", [](Settings& settings) { settings.hex = true; }, 100, 50, "",
         "\033[0;49;0x\033[1e\033[3;13;240;8;1/r00000c"},
        {"blocked, level 41", [](Settings& settings) { settings.lipslevel = 41; }, 100, 50,
         "\033[13;50;240&u", "\033[0;49;0x\033[1e\033[3;13;240;8;1.r" + lit("\0\0\x0c")},
        {"blocked, colour level 41: byte row length", [](Settings& settings) {
             // The first field is the width divided by eight and rounded up, in colour as well: 4
             // dots give 1, just as 100 dots give 13 in the case above.
             settings.lipslevel = 41;
             settings.colormode = 1;
         },
         4, 2, "\033[1;2;240&u", ""},
        {"non-blocking", [](Settings& settings) {
             settings.noblock = true;
             settings.compress = false;
         },
         100, 50, "\033[650;13;240;0;50;100.r", zeros13},
        {"non-blocking colour", [](Settings& settings) {
             // Colour takes three bytes a dot, 100 * 50 * 3 = 15000. The second field is now the
             // 100 dots of a row, and 8;10 is added at the end.
             settings.noblock = true;
             settings.colormode = 1;
         },
         100, 50, "\033[15000;100;240;0;50;100;8;10.r", ""},
        {"non-blocking hexadecimal", [](Settings& settings) {
             // Packing stays on by default here, yet all 13 bytes go out as 26 digits: the
             // non-blocking form does not pack.
             settings.noblock = true;
             settings.hex = true;
         },
         100, 50, "\033[650;13;240;0;50;100/r", std::string(26, '0')},
        {"vector", [](Settings& settings) { settings.vector = true; }, 100, 50,
         "\x7d\x50\x30\x30\x4f\x30\x4f\x30\x43\x32\x46\x34\x31\x30\x30\x30\x43\x32\x43"
         "\x32\x30\x30\x1e"
         "\x7d\x51\x31\x31\x30\x68\x3a\x1e",
         zeros13},
        {"vector before non-blocking, colour", [](Settings& settings) {
             // With both switches on the vector form wins, so no raster command appears.
             settings.vector = true;
             settings.noblock = true;
             settings.colormode = 1;
         },
         100, 50,
         "}P00O0O0C2F48:00C2C200\x1e"
         "}Q110Ni8\x1e",  // 15000: groups 14 and 41 above the low bits 8
         ""},
        {"vector hexadecimal: }Q counts bytes", [](Settings& settings) {
             // The count in }Q is h: or 40 * 16 + 10 = 650, although 1300 digits will follow.
             settings.vector = true;
             settings.hex = true;
         },
         100, 50, "}P00O0O0C2F41000C2C200\x1e}Q110h:\x1e", std::string(26, '0')},
    };
    for (const auto& c : cases) {
        set = Settings{};
        c.change(set);
        pix::Job& j = job();
        clear();
        pix::lipsimage(j.lips, c.w, c.h);
        EXPECT_EQ(out(), c.begin) << c.what;
        // An empty band marks a case that checks the image-begin commands alone.
        if (c.band.empty())
            continue;
        // Drops the image-begin commands, so that the band is compared on its own.
        clear();
        std::vector<std::uint8_t> white(13, 0);
        EXPECT_TRUE(pix::lipsband(j.lips, white, 1));
        EXPECT_EQ(out(), c.band) << c.what;
        EXPECT_EQ(j.lips.linecount, 1) << c.what;
    }
}

// Each blocked band positions itself anew, and the number before the e is one more than the rows
// already sent: 1, 2, 3. The output is not cleared after lipsimage, so this also shows that
// nothing is sent at image begin.
TEST_F(LipsImg, BlockedBandsCountTheirLines)
{
    set.compress = false;
    pix::Job& j = job();
    pix::lipsimage(j.lips, 8, 3);
    std::vector<std::uint8_t> row{0xA5};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pix::lipsband(j.lips, row, 1));
    EXPECT_EQ(out(), "\033[0;49;0x\033[1e\033[1;1;240;0;1.r\xA5"
                     "\033[0;49;0x\033[2e\033[1;1;240;0;1.r\xA5"
                     "\033[0;49;0x\033[3e\033[1;1;240;0;1.r\xA5");
}

TEST_F(LipsImg, ColourBandCarriesTheDotCount)
{
    set.colormode = 1;
    set.compress = false;
    pix::Job& j = job();
    pix::lipsimage(j.lips, 2, 1);
    // Two dots of three bytes each, hence 6;2 at the front of the command, and the 2 again behind
    // the row count.
    std::vector<std::uint8_t> row{15, 8, 0, 1, 2, 3};
    ASSERT_TRUE(pix::lipsband(j.lips, row, 1));
    EXPECT_EQ(out(), "\033[0;49;0x\033[1e\033[6;2;240;0;1;2;8;10.r" + lit("\x0f\x08\x00\x01\x02\x03"));
}

TEST_F(LipsImg, ZeroBytesFollowEachBandRawEvenInHex)
{
    set.gsize = 2;
    set.zero = true;
    set.hex = true;
    set.noblock = true;
    pix::Job& j = job();
    pix::lipsimage(j.lips, 8, 2);
    clear();
    std::vector<std::uint8_t> row{0xAB};
    ASSERT_TRUE(pix::lipsband(j.lips, row, 1));
    // The data byte becomes two lower-case digits, but the zero bytes stay real NULs; as digits
    // they would read 0000.
    EXPECT_EQ(out(), lit("ab\0\0"));
}

TEST_F(LipsImg, RefusedByteEndsTheBand)
{
    pix::Job& j = job();
    pix::lipsimage(j.lips, 8, 2);
    // Raised after the image has begun, so it is the band that meets the refusal. The row must
    // then neither be counted nor leave a partial command in the output.
    pix::prt_abort(chan_);
    std::vector<std::uint8_t> row{0xAB};
    EXPECT_FALSE(pix::lipsband(j.lips, row, 1));
    EXPECT_EQ(j.lips.linecount, 0);
    EXPECT_EQ(out(), "");
}

// The rows a picture owes are those its form announced and has not sent:
// the padding of a picture that ends early sends exactly these.
TEST_F(LipsImg, CountedFormsOweTheRowsNotYetSent)
{
    struct Case {
        const char* what;
        // A pointer to member lets one table switch different settings; it is applied with .*
        // below.
        bool pix::Settings::*sw;  // the form's switch; null: blocked
        bool refuse;      // the second band's byte is refused
        int owed_before;  // after lipsimage(8, 3)
        int owed_after;   // after two bands
    } cases[] = {
        {"blocked owes nothing", nullptr, false, 0, 0},
        {"non-blocking", &pix::Settings::noblock, false, 3, 1},
        {"vector", &pix::Settings::vector, false, 3, 1},
        {"a refused byte ends what is owed", &pix::Settings::noblock, true, 3, 0},
    };
    for (const auto& c : cases) {
        // A fresh channel and job for each case: no abort carried over.
        set = pix::Settings{};
        if (c.sw != nullptr)
            set.*c.sw = true;
        // The order counts: the channel gets its stream before the job is built on it, and being
        // declared first it is destroyed after the job.
        auto chan = std::make_unique<pix::Channel>();
        pix::prt_setstream(*chan, mem_);
        auto j = std::make_unique<pix::Job>(set, rep_, *chan);
        clear();
        pix::lipsimage(j->lips, 8, 3);
        EXPECT_EQ(pix::lipsowed(j->lips), c.owed_before) << c.what;
        std::vector<std::uint8_t> row{0xA5};
        EXPECT_TRUE(pix::lipsband(j->lips, row, 1)) << c.what;
        if (c.refuse)
            pix::prt_abort(*chan);
        // The first band has brought the three rows down to two. A second good band leaves 1,
        // while a refused one drops the debt to 0, so no padding is tried on an aborted channel.
        EXPECT_EQ(pix::lipsband(j->lips, row, 1), !c.refuse) << c.what;
        EXPECT_EQ(pix::lipsowed(j->lips), c.owed_after) << c.what;
    }
}

}  // namespace
