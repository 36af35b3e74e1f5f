// Job and page control: the exact command bytes of initprt, endprt and
// eject, and the vector-mode numbers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "skevfix.hpp"

namespace {

using skevtest::SkevTest;

std::string vnumtext(std::int32_t v)
{
    char buf[16];
    char* end = pix::vnum(buf, v);
    EXPECT_EQ(*end, '\0');
    return std::string(buf, end);
}

TEST(Vnum, WritesSignAndLowBitsLastAndSixBitGroupsBefore)
{
    struct Case {
        std::int32_t value;
        const char* bytes;
    } cases[] = {
        {0, "\x30"},           {1, "\x31"},         {8, "\x38"},
        {10, "\x3A"},          {15, "\x3F"},        {16, "\x41\x30"},
        {50, "\x43\x32"},      {100, "\x46\x34"},   {240, "\x4F\x30"},
        {1024, "\x41\x40\x30"}, {100000, "\x41\x61\x6A\x30"},
        {-2, "\x22"},          {-20, "\x41\x24"},
        // The 32-bit ends: the most negative value has a magnitude too.
        {INT32_MAX, "\x47\x7F\x7F\x7F\x7F\x3F"},
        {INT32_MIN, "\x48\x40\x40\x40\x40\x20"},
        {-16, "\x41\x20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vnumtext(c.value), c.bytes) << c.value;
}

TEST(Vnum, AppendsBehindTheLastNumber)
{
    char buf[32];
    char* p = pix::vnum(buf, 16);
    p = pix::vnum(p, -2);
    p = pix::vnum(p, 0);
    EXPECT_EQ(std::string(buf, p), "A0\"0");
}

TEST(Vdigits, WritesAtLeastOneGroup)
{
    struct Case {
        std::uint32_t value;
        const char* bytes;
    } cases[] = {{0, "\x40"}, {63, "\x7F"}, {64, "\x41\x40"}, {4095, "\x7F\x7F"}};
    for (const auto& c : cases) {
        char buf[16];
        char* end = pix::vdigits(buf, c.value);
        EXPECT_EQ(std::string(buf, end), c.bytes) << c.value;
    }
}

using LipsCtl = SkevTest;

const char kDefaultJob[] =
    "\033%@"
    "\033P21;240;0JPIC\033\\"
    "\033<"
    "\033[0q"
    "\033[0;0;0p"
    "\033P1yPIC\033\\"
    "\033[?6 I\033[11h"
    "\033[0;1;0x"
    "\033[800e"
    "\033[1;49;0x"
    "\033[7 I"
    "\033[?2h"
    "\033[&z";

// A job whose LIPS commands are sent under the name "PIC".
pix::Job& picjob(SkevTest& t)
{
    pix::Job& j = t.job();
    std::snprintf(j.lips.jobname, sizeof j.lips.jobname, "%s", "PIC");
    return j;
}

TEST_F(LipsCtl, InitprtSendsTheJobAndPageSetUp)
{
    using pix::Settings;
    const std::string std_start = "\033%@\033P21;240;0JPIC\033\\";
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        std::string expect;
    } cases[] = {
        {"defaults", [](Settings&) {}, kDefaultJob},
        {"-l41 -r300",
         [](Settings& settings) {
             settings.lipslevel = 41;
             settings.resolution = 300;
         },
         "\033%@\033P41;300;0JPIC\033\\\033<\033[0q\033[0;0;0p\033P1yPIC\033\\"
         "\033[?6 I\033[11h\033[0;1;0x\033[800e\033[1;49;0x\033[?7;300 I\033[?2h\033[&z"},
        {"-y0 -x100",
         [](Settings& settings) {
             settings.yoffset = 0;
             settings.xoffset = 100;
         },
         std_start + "\033<\033[0q\033[0;0;0p\033P1yPIC\033\\\033[?6 I\033[11h"
                     "\033[0;1;0x\033[100a\033[1;49;0x\033[7 I\033[?2h\033[&z"},
        {"-x-50 -y-7 -p3",
         [](Settings& settings) {
             settings.xoffset = -50;
             settings.yoffset = -7;
             settings.gpaper = 3;
         },
         std_start + "\033<\033[0q\033[3;0;0p\033P1yPIC\033\\\033[?6 I\033[11h"
                     "\033[0;1;0x\033[-7e\033[-50a\033[1;49;0x\033[7 I\033[?2h\033[&z"},
        {"custom form: Japanese postcard",
         [](Settings& settings) {
             settings.gpaper = 80;
             settings.paperwidth = 2830;
             settings.paperheight = 4200;
         },
         std_start + "\033<\033[0q\033[80;2830;4200p\033P1yPIC\033\\\033[?6 I\033[11h"
                     "\033[0;1;0x\033[800e\033[1;49;0x\033[7 I\033[?2h\033[&z"},
        {"colour",
         [](Settings& settings) { settings.colormode = 1; },
         std_start + "\033[1\"p\033<\033[0q\033[0;0;0p\033P1yPIC\033\\\033[?6 I\033[11h"
                     "\033[0;1;0x\033[800e\033[1;49;0x\033[7 I\033[?2h\033[&z"},
        {"vector, monochrome",
         [](Settings& settings) { settings.vector = true; },
         std::string(kDefaultJob)
             + "\x1b\x5b\x30\x26\x7d\x20\x40\x30\x1e\x23\x1e\x21\x30\x22\x46\x34\x1e\x24\x1e"},
        {"vector, colour",
         [](Settings& settings) {
             settings.vector = true;
             settings.colormode = 1;
         },
         std_start + "\033[1\"p\033<\033[0q\033[0;0;0p\033P1yPIC\033\\\033[?6 I\033[11h"
                     "\033[0;1;0x\033[800e\033[1;49;0x\033[7 I\033[?2h\033[&z"
                     "\x1b\x5b\x30\x26\x7d\x20\x40\x30\x1e\x23\x1e\x21\x30\x22\x46\x34\x1e"
                     "\x21\x31\x31\x1e\x24\x1e"},
    };
    for (const auto& c : cases) {
        set = Settings{};
        c.change(set);
        pix::Job& j = picjob(*this);
        clear();
        pix::initprt(j.lips);
        EXPECT_EQ(out(), c.expect) << c.what;
    }
}

TEST_F(LipsCtl, InitprtRestartsTheLineCount)
{
    pix::Job& j = job();
    j.lips.linecount = 7;
    pix::initprt(j.lips);
    EXPECT_EQ(j.lips.linecount, 0);
}

TEST_F(LipsCtl, EjectEndsThePageWithTheVectorTrailerFirst)
{
    EXPECT_EQ(pix::eject(job().lips), 12);
    EXPECT_EQ(out(), "\f");
    clear();
    set.vector = true;
    EXPECT_EQ(pix::eject(job().lips), 12);
    EXPECT_EQ(out(), "\x25\x1e\x7d\x70\x1e\x0c");
}

TEST_F(LipsCtl, EndprtClosesTheJobAndRecoversFromAnAbort)
{
    struct Case {
        std::int16_t abort;
        const char* err;
    } cases[] = {{0, ""}, {1, "!! Abort !!\a\n"}};
    for (const auto& c : cases) {
        pix::Job& j = job();
        clear();
        if (c.abort != 0)
            pix::prt_abort(chan_);
        testing::internal::CaptureStderr();
        pix::endprt(j.lips);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // A stream is always ready, so the flag clears and the job end
        // still goes out.
        EXPECT_EQ(pix::abortflag(chan_), 0);
        EXPECT_EQ(out(), "\033[1v\033P0J\033\\");
    }
}

TEST_F(LipsCtl, TraceSwitchNamesEachStep)
{
    set.trace = true;
    pix::Job& j = job();
    testing::internal::CaptureStderr();
    pix::initprt(j.lips);
    static_cast<void>(pix::eject(j.lips));
    pix::endprt(j.lips);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "initprt fin.\neject paper\nendprt fin.\n");
}

TEST(LipsSwitches, PackingIsOnAtStartAndTheRestOff)
{
    const pix::Settings s;
    EXPECT_TRUE(s.compress);
    EXPECT_FALSE(s.trace || s.hex || s.zero || s.vector || s.noblock);
}

}  // namespace
