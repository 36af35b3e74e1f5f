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

// Runs one value through pix::vnum and returns the bytes from the buffer start up to the returned
// end pointer. The end pointer has to sit on the terminating NUL, so both the length and the
// termination are checked for each value.
std::string vnumtext(std::int32_t v)
{
    // The longest expected encoding is six bytes plus the NUL, reached at both 32-bit ends, so 16
    // leaves room to spare.
    char buf[16];
    char* end = pix::vnum(buf, v);
    EXPECT_EQ(*end, '\0');
    return std::string(buf, end);
}

// The last byte holds the low four bits of the magnitude, on 0x30 for zero and above or on 0x20
// for negatives. The remaining bits go before it in groups of six on 0x40, highest first, without
// leading empty groups. So 100 is 6 * 16 + 4 and gives 0x46 0x34, -20 gives 0x41 0x24, and 1024 is
// 64 * 16, whose 64 needs two groups, 0x41 0x40, before the 0x30.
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

// Each call starts where the last one ended and so overwrites its NUL; starting one byte later
// would leave a NUL inside the command. 16 gives A0, -2 gives the double quote 0x22 and 0 gives
// the last 0.
TEST(Vnum, AppendsBehindTheLastNumber)
{
    char buf[32];
    char* p = pix::vnum(buf, 16);
    p = pix::vnum(p, -2);
    p = pix::vnum(p, 0);
    EXPECT_EQ(std::string(buf, p), "A0\"0");
}

// Unlike vnum there is no sign and no four-bit tail: the whole value is cut into six-bit groups on
// 0x40. 63 still fits one group as 0x7F, 64 needs two, and zero must still yield 0x40 rather than
// an empty string.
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

// The full set-up for untouched settings: level 21 and 240 dpi in the job start, and the default y
// offset as 800e. An x offset of zero sends nothing. The vector, monochrome case appends to this
// string, so a change here moves both expectations.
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
    // The name shows up twice in the output, behind the J of the job start and behind the 1y
    // command. The size argument keeps the write within the array.
    std::snprintf(j.lips.jobname, sizeof j.lips.jobname, "%s", "PIC");
    return j;
}

// The entire output is compared, so a command that is added, dropped or moved fails the case. Each
// case changes a few settings and spells out the whole sequence, which shows where each command
// belongs.
TEST_F(LipsCtl, InitprtSendsTheJobAndPageSetUp)
{
    using pix::Settings;
    // Shared by the cases that keep level 21 and 240 dpi. The colour command goes directly behind
    // it, before the ESC <, which is why the string stops here.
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
             // A zero y offset drops the e command altogether instead of sending 0e, while the x
             // offset appears as 100a in the same place.
             settings.yoffset = 0;
             settings.xoffset = 100;
         },
         std_start + "\033<\033[0q\033[0;0;0p\033P1yPIC\033\\\033[?6 I\033[11h"
                     "\033[0;1;0x\033[100a\033[1;49;0x\033[7 I\033[?2h\033[&z"},
        {"-x-50 -y-7 -p3",
         [](Settings& settings) {
             // Negative offsets are sent as signed decimals, y before x: -7e, then -50a. The paper
             // number fills the first field of the p command.
             settings.xoffset = -50;
             settings.yoffset = -7;
             settings.gpaper = 3;
         },
         std_start + "\033<\033[0q\033[3;0;0p\033P1yPIC\033\\\033[?6 I\033[11h"
                     "\033[0;1;0x\033[-7e\033[-50a\033[1;49;0x\033[7 I\033[?2h\033[&z"},
        {"custom form: Japanese postcard",
         [](Settings& settings) {
             // Form 80 also carries its size: width and height fill the second and third fields,
             // 80;2830;4200p.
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
             // Colour shows in two places here: the command behind the job start, and one more
             // group in the vector header, 0x21 0x31 0x31 0x1e, before its closing 0x24 0x1e.
             settings.vector = true;
             settings.colormode = 1;
         },
         std_start + "\033[1\"p\033<\033[0q\033[0;0;0p\033P1yPIC\033\\\033[?6 I\033[11h"
                     "\033[0;1;0x\033[800e\033[1;49;0x\033[7 I\033[?2h\033[&z"
                     "\x1b\x5b\x30\x26\x7d\x20\x40\x30\x1e\x23\x1e\x21\x30\x22\x46\x34\x1e"
                     "\x21\x31\x31\x1e\x24\x1e"},
    };
    for (const auto& c : cases) {
        // Starts from the defaults again, so that no case inherits the changes of the one before.
        set = Settings{};
        c.change(set);
        pix::Job& j = picjob(*this);
        // Empties the captured output last, so that out() holds nothing but what initprt sends.
        clear();
        pix::initprt(j.lips);
        EXPECT_EQ(out(), c.expect) << c.what;
    }
}

// The printer options go behind the paper command in the order LIPS
// printers are sent them; the level decides which are sent at all.
TEST_F(LipsCtl, PrinterOptionsGoBehindThePaper)
{
    using pix::Settings;
    using pix::Sides;
    const std::string head4 = "\033%@\033P40;600;0JPIC\033\\\033<";
    const std::string tail4 = "\033P1yPIC\033\\\033[?6 I\033[11h\033[0;1;0x\033[800e"
                              "\033[1;49;0x\033[?7;600 I\033[?2h\033[&z";
    const std::string head3 = "\033%@\033P31;300;0JPIC\033\\\033<";
    const std::string tail3 = "\033P1yPIC\033\\\033[?6 I\033[11h\033[0;1;0x\033[800e"
                              "\033[1;49;0x\033[7 I\033[?2h\033[&z";
    // An option left at its default sends no command, and neither does an n-up value other than
    // those supported, such as 3. A count of 300 copies is sent as 255.
    struct Case {
        const char* what;
        int level;  // 40 at 600 dpi, or 31 at 300 dpi
        std::function<void(pix::PrinterOptions&)> change;
        std::string between;  // from the paper source to the job name
    } cases[] = {
        {"defaults", 40, [](pix::PrinterOptions&) {}, "\033[0q\033[14;0;0p"},
        {"cassette 2", 40, [](pix::PrinterOptions& o) { o.tray = 2; }, "\033[2q\033[14;0;0p"},
        {"manual feed, LIPS IV", 40, [](pix::PrinterOptions& o) { o.tray = 10; },
         "\033[10q\033[14;0;0p"},
        {"3 copies", 40, [](pix::PrinterOptions& o) { o.copies = 3; },
         "\033[0q\033[14;0;0p\033[3v"},
        {"copies held at 255", 40, [](pix::PrinterOptions& o) { o.copies = 300; },
         "\033[0q\033[14;0;0p\033[255v"},
        {"long edge", 40, [](pix::PrinterOptions& o) { o.sides = Sides::longedge; },
         "\033[0q\033[14;0;0p\033[2;#x\033[0;#w"},
        {"short edge", 40, [](pix::PrinterOptions& o) { o.sides = Sides::shortedge; },
         "\033[0q\033[14;0;0p\033[2;#x\033[2;#w"},
        {"face up", 40, [](pix::PrinterOptions& o) { o.faceup = true; },
         "\033[0q\033[14;0;0p\033[11;12;12~"},
        {"2 up", 40, [](pix::PrinterOptions& o) { o.nup = 2; }, "\033[0q\033[14;0;0p\033[21;;14o"},
        {"4 up", 40, [](pix::PrinterOptions& o) { o.nup = 4; }, "\033[0q\033[14;0;0p\033[41;;14o"},
        {"3 up is no choice", 40, [](pix::PrinterOptions& o) { o.nup = 3; }, "\033[0q\033[14;0;0p"},
        {"all of them, in order", 40,
         [](pix::PrinterOptions& o) {
             // The expected order is copies, face up, n-up, sides, and it belongs to initprt: it
             // does not follow from the order of these assignments.
             o.copies = 2;
             o.faceup = true;
             o.nup = 2;
             o.sides = Sides::shortedge;
         },
         "\033[0q\033[14;0;0p\033[2v\033[11;12;12~\033[21;;14o\033[2;#x\033[2;#w"},
        {"LIPS III: copies and tray only", 31,
         [](pix::PrinterOptions& o) {
             // At level 31 the face-up, n-up and sides settings are dropped without a trace; the
             // tray and the copies still go out.
             o.tray = 1;
             o.copies = 2;
             o.faceup = true;
             o.nup = 4;
             o.sides = Sides::longedge;
         },
         "\033[1q\033[14;0;0p\033[2v"},
    };
    for (const auto& c : cases) {
        set = Settings{};
        set.lipslevel = static_cast<std::int16_t>(c.level);
        // Has to agree with the resolutions written into the heads and tails, 600 for level 40 and
        // 300 for level 31.
        set.resolution = c.level >= 40 ? 600 : 300;
        // A paper number other than zero makes the field visible in 14;0;0p; the n-up commands end
        // in the same 14.
        set.gpaper = 14;
        c.change(set.printer);
        pix::Job& j = picjob(*this);
        clear();
        pix::initprt(j.lips);
        const bool iv = c.level >= 40;
        EXPECT_EQ(out(), (iv ? head4 : head3) + c.between + (iv ? tail4 : tail3)) << c.what;
    }
}

// Toner settings wrap the job in PJL: the wrapper's start before the job
// start, with the resolution line of LIPS IV, and its end after the job
// end.  Without them no PJL goes out.
TEST_F(LipsCtl, TonerSettingsWrapTheJobInPjl)
{
    const std::string uel = "\033%-12345X";
    const std::string open = uel + "@PJL CJLMODE\n@PJL JOB\n" + uel + "@PJL CJLMODE\n";
    // Switches LIPS SW2 on just before entering the language; the closing text switches it off
    // again, so the two must stay a pair.
    const std::string enter = "@PJL SET LPARM : LIPS SW2 = ON\n@PJL ENTER LANGUAGE = LIPS\n";
    const std::string close = uel + "@PJL SET LPARM : LIPS SW2 = OFF\n@PJL EOJ\n" + uel;
    struct Case {
        const char* what;
        // A density of 0 and a saving of -1 mean not set, and send no line. Saving needs the -1
        // because 0 is a real choice that sends TONER-SAVING=OFF.
        int level, resolution, density, saving;
        std::string start;  // before the job start; the end is close, or none
    } cases[] = {
        {"none", 40, 600, 0, -1, ""},
        {"density at 600 dpi", 40, 600, 3, -1,
         open + "@PJL SET RESOLUTION = FINE\n@PJL SET TONER-DENSITY=3\n" + enter},
        {"saving at 300 dpi", 40, 300, 0, 1,
         open + "@PJL SET RESOLUTION = QUICK\n@PJL SET TONER-SAVING=ON\n" + enter},
        {"both at 1200 dpi", 40, 1200, 5, 0,
         open + "@PJL SET RESOLUTION = SUPERFINE\n@PJL SET TONER-DENSITY=5\n"
                "@PJL SET TONER-SAVING=OFF\n" + enter},
        {"a resolution PJL has no word for", 40, 240, 1, -1,
         open + "@PJL SET TONER-DENSITY=1\n" + enter},
        {"LIPS III: no resolution line", 31, 300, 2, -1,
         open + "@PJL SET TONER-DENSITY=2\n" + enter},
    };
    for (const auto& c : cases) {
        set = pix::Settings{};
        set.lipslevel = static_cast<std::int16_t>(c.level);
        set.resolution = static_cast<std::int16_t>(c.resolution);
        set.printer.tonerdensity = static_cast<std::int16_t>(c.density);
        set.printer.tonersaving = static_cast<std::int8_t>(c.saving);
        pix::Job& j = picjob(*this);
        clear();
        pix::initprt(j.lips);
        // Kept as a copy, because the output is cleared before endprt runs.
        const std::string start = out();
        // Compares only the front of the output, as the rest of the set-up is covered by the tests
        // above. For the case without toner settings the prefix is empty.
        EXPECT_EQ(start.substr(0, c.start.size()), c.start) << c.what;
        // The job start must follow the wrapper at once; with an empty prefix this shows that no
        // PJL came first.
        EXPECT_EQ(start.substr(c.start.size(), 3), "\033%@") << c.what;
        clear();
        pix::endprt(j.lips);
        // The job end is the same with or without a wrapper, and the closing PJL appears only
        // where an opening one was expected.
        EXPECT_EQ(out(), "\033[1v\033P0J\033\\" + (c.start.empty() ? "" : close)) << c.what;
    }
}

// Face-up output is asked again behind each form feed, on LIPS IV.
TEST_F(LipsCtl, FaceUpFollowsEachFormFeed)
{
    for (int level : {40, 21}) {
        set = pix::Settings{};
        set.lipslevel = static_cast<std::int16_t>(level);
        set.printer.faceup = true;
        pix::Job& j = picjob(*this);
        clear();
        // The result is 12, the code of the form feed itself, also when the face-up command
        // follows it.
        EXPECT_EQ(pix::eject(j.lips), 12);
        EXPECT_EQ(out(), level >= 40 ? "\f\033[11;12;12~" : "\f") << level;
    }
}

// The 7 stands for rows counted earlier. lipsband adds to this count, so a new job must not begin
// with a leftover.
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
    // Without this the form feed of the first eject would still stand in front of the vector
    // bytes.
    clear();
    set.vector = true;
    EXPECT_EQ(pix::eject(job().lips), 12);
    EXPECT_EQ(out(), "\x25\x1e\x7d\x70\x1e\x0c");
}

// An abort raised before endprt must print its message once, clear the flag and leave the job end
// bytes unchanged. The normal case comes first and expects nothing on stderr.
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
        // Begins after the abort is raised, so the message checked is the one endprt prints.
        // GetCapturedStderr ends the capture, which lets the next round start its own.
        testing::internal::CaptureStderr();
        pix::endprt(j.lips);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // A stream is always ready, so the flag clears and the job end
        // still goes out.
        EXPECT_EQ(pix::abortflag(chan_), 0);
        EXPECT_EQ(out(), "\033[1v\033P0J\033\\");
    }
}

// Runs a whole job in its natural order and expects one line per step on stderr, in that order.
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
    // The switches are joined into one check, so a failure tells that one of the five is on but
    // not which.
    EXPECT_FALSE(s.trace || s.hex || s.zero || s.vector || s.noblock);
}

}  // namespace
