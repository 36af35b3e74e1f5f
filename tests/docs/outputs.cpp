/*
 * Picks a check from the file's name and reports mismatches as non-fatal failures, so a caller
 * looping over results goes on; a name that fits no branch passes unchecked.
 */
#include "outputs.hpp"

#include <gtest/gtest.h>

#include "run.hpp"

namespace pixtest {
namespace {

bool ends_with(const std::string& s, const std::string& tail)
{
    // The size test must come first: for "a" and ".ppm", 1 - 4 would wrap around and compare would
    // throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Only the LIPS branch looks at data; the others open dir/rel on disk, so the file must still
// exist there.
void check_output(const std::string& dir, const std::string& rel, const std::string& data)
{
    std::string path = dir + "/" + rel;
    SCOPED_TRACE(rel);
    if (ends_with(rel, ".ppm") || ends_with(rel, ".pbm") || ends_with(rel, ".pgm")) {
        EXPECT_EQ(sh("pamfile -allimages '" + path + "' >/dev/null 2>&1"), 0);
    } else if (ends_with(rel, ".png")) {
        EXPECT_EQ(sh("pngtopnm '" + path + "' >/dev/null 2>&1"), 0);
    } else if (ends_with(rel, ".mag")) {
        RunResult r = run(bin("velunder"), {path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");  // not even a pixel-length complaint
    } else if (ends_with(rel, ".lips") || rel == "lp.out" || rel.rfind("dev-", 0) == 0) {
        // Data shorter than three bytes, even empty, fails the comparison here, since substr from
        // 0 just returns what there is.
        EXPECT_EQ(data.substr(0, 3), "\x1b%@") << "no LIPS job start";
    }
}

}  // namespace pixtest
