/*
 * Checks path trimming, message formatting and standard error reports against exact expected
 * strings. Path cases run from tables. Report cases capture standard error around the call, so a
 * missing prefix, bell or newline fails the comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "diag.hpp"
#include "report.hpp"

namespace {

// Either slash may come last, and a trailing one gives an empty string, not null.
TEST(Diag, SkipdirTakesTheTextAfterTheLastSeparator)
{
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"x/y\\z", "z"}, {"x\\y/z", "z"}, {"name", "name"}, {"dir/", ""},
        {"A:\\BIN\\PICT.EXE", "PICT.EXE"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(pix::skipdir(c.path), c.base) << c.path;
}

// A dot in a directory part does not count, and a drive colon is no separator: "A:PROG.EXE" gives
// "A:PROG".
TEST(Diag, StemnameCutsTheBaseNameInPlace)
{
    struct Case {
        const char* path;
        const char* stem;
        const char* after;  // the argument's own text afterwards
    } cases[] = {
        {"dir.d/file", "file", "dir.d/file"},
        {"p.q.r", "p.q", "p.q"},
        {".hidden", "", ""},
        {"A:PROG.EXE", "A:PROG", "A:PROG"},
        {"A:\\BIN\\PICT.EXE", "PICT", "A:\\BIN\\PICT"},
    };
    for (const auto& c : cases) {
        // The cut writes into its argument, so each case needs a writable copy.
        std::string text = c.path;
        EXPECT_STREQ(pix::stemname(text.data()), c.stem) << c.path;
        // c_str() is compared up to the first NUL, so the cut shows although text.size() is
        // unchanged.
        EXPECT_STREQ(text.c_str(), c.after) << c.path;
    }
}

TEST(Diag, StderrReportPrefixesTheNameAndEndsWithBell)
{
    struct Case {
        const char* name;
        bool filter;  // the print-filter form
        const char* expect;
    } cases[] = {
        {nullptr, false, "``x.mag'' is not MAG file!\a\n"},
        {"PICT", false, " PICT:``x.mag'' is not MAG file!\a\n"},
        {"rastertoskev", true, "ERROR: rastertoskev: ``x.mag'' is not MAG file!\n"},
        {nullptr, true, "ERROR: ``x.mag'' is not MAG file!\n"},
    };
    for (const auto& c : cases) {
        const pix::StderrForm form{c.name, c.filter};
        testing::internal::CaptureStderr();
        pix::reportf(pix::stderr_reporter(form), "``%s'' is not MAG file!", "x.mag");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expect);
        // The returned line must equal the written one, newline included.
        EXPECT_EQ(pix::stderr_line(form, "``x.mag'' is not MAG file!"), c.expect);
    }
}

TEST(Diag, TraceTextGoesOutAsItIsAndAnEmptyReporterDropsAll)
{
    const pix::StderrForm form{"PICT", false};
    testing::internal::CaptureStderr();
    pix::tellf(pix::stderr_reporter(form), "\r%4d", 12);
    pix::report(pix::Reporter{}, "dropped");
    pix::tell(pix::Reporter{}, "dropped");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\r  12");
}

TEST(Diag, LongMessagesAreNotCut)
{
    // Makes a 5016-character result, which a small fixed buffer would cut.
    const std::string name(5000, 'n');
    const std::string text = pix::textf("``%s'' open error!", name.c_str());
    EXPECT_EQ(text, "``" + name + "'' open error!");
}

}  // namespace
