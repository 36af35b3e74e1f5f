// The README's first command ends with the sample target: it runs the
// three programs on the bundled sample and names every result, each of
// which must be a readable picture or LIPS stream.  The target runs the
// build tool, so this test runs alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "outputs.hpp"
#include "run.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = PIX_BUILD_DIR;

TEST(Sample, TargetRunsAllThreeToolsAndNamesTheResults)
{
    NETPBM_OR_SKIP("pamfile");
    pixtest::RunOptions opt;
    opt.timeout_seconds = 300;
    pixtest::RunResult r = pixtest::run(
        "/bin/sh", {"-c", "cmake --build '" + kBuild + "' --target sample"}, opt);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string dir = kBuild + "/sample/";
    std::set<std::string> kinds;
    for (auto at = r.out.find(dir); at != std::string::npos; at = r.out.find(dir, at + 1)) {
        std::string path = r.out.substr(at, r.out.find_first_of(" :\t\n", at) - at);
        ASSERT_TRUE(fs::exists(path)) << path;
        pixtest::check_output(kBuild, path.substr(kBuild.size() + 1), pixtest::read_file(path));
        kinds.insert(fs::path(path).extension().string());
    }
    for (const char* kind : {".ppm", ".mag", ".lips", ".pbm"})
        EXPECT_TRUE(kinds.count(kind)) << "no " << kind << " result named:\n" << r.out;
}

}  // namespace
