/*
 * Checks the temporary-file helpers: tmpstem turns a directory into a path prefix, and tmpcreate
 * extends that prefix by six characters, creates the file and hands back both stream and path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run.hpp"
#include "tmpindex.hpp"

namespace {

// A slash is added unless the directory is empty or already ends in a slash, backslash or colon,
// so "C:" gives "C:ppm.tmp".
TEST(TmpIndex, StemFollowsTheSeparatorRule)
{
    struct Case {
        std::string dir, stem;
    } cases[] = {
        {"/tmp", "/tmp/ppm.tmp"},
        {"/tmp/", "/tmp/ppm.tmp"},
        {"", "ppm.tmp"},
        {"C:\\TEMP\\", "C:\\TEMP\\ppm.tmp"},
        {"C:\\TEMP", "C:\\TEMP/ppm.tmp"},
        {"C:", "C:ppm.tmp"},
        {std::string(300, 'd'), std::string(300, 'd') + "/ppm.tmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pix::tmpstem(c.dir.c_str()), c.stem);
}

TEST(TmpIndex, CreatesAFreshFileForTheOwnerOnly)
{
    std::string dir = pixtest::tmpdir();
    const std::string stem = pix::tmpstem(dir.c_str());
    // With the umask cleared, the 0600 checked below has to come from tmpcreate itself.
    const mode_t old = umask(0);
    std::string a, b;
    std::vector<char> buffer(pix::kTmpBuffer);  // outlives both streams
    std::FILE* fa = pix::tmpcreate(stem, a, buffer);
    ASSERT_NE(fa, nullptr);
    // Open for writing and for reading back.
    EXPECT_GE(std::fputs("abc", fa), 0);
    // C requires a reposition between writing and reading the same stream.
    std::rewind(fa);
    char buf[4] = {};
    EXPECT_EQ(std::fread(buf, 1, 3, fa), 3u);
    EXPECT_STREQ(buf, "abc");
    std::fclose(fa);
    std::FILE* fb = pix::tmpcreate(stem, b, {});  // beside the first one, unbuffered
    umask(old);
    ASSERT_NE(fb, nullptr);
    std::fclose(fb);
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        EXPECT_EQ(p.substr(0, stem.size()), stem);
        EXPECT_EQ(p.size(), stem.size() + 6);
        struct stat sb {};
        ASSERT_EQ(lstat(p.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISREG(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 07777, 0600u);
        EXPECT_EQ(sb.st_size, p == a ? 3 : 0);
    }
}

TEST(TmpIndex, FailureNamesThePathTried)
{
    std::string path;
    EXPECT_EQ(pix::tmpcreate("/nonexistent-dir/ppm.tmp", path, {}), nullptr);
    EXPECT_EQ(path.substr(0, 24), "/nonexistent-dir/ppm.tmp");
    // The stem's 24 characters plus 6 make 30, so the path is filled in even when creation fails.
    EXPECT_EQ(path.size(), 30u);
}

}  // namespace
