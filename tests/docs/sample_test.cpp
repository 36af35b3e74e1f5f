// The README's first command ends with the sample target: it runs the
// three programs on the bundled sample and names every result, each of
// which must be a readable picture or LIPS stream.  The target runs the
// build tool, so this test runs alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "outputs.hpp"
#include "run.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = PIX_BUILD_DIR;

// Whether path is a plain file name in dir, as the target names its results.
bool plain_name(std::string_view path, std::string_view dir)
{
    if (path.size() <= dir.size() || path.substr(0, dir.size()) != dir)
        return false;
    return path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789._-",
                                  dir.size()) == std::string_view::npos;
}

// The results that the target's own lines name, in dir: a line that
// starts with a result and a colon (pnmfile's), or one that ends with a
// result after a label and a colon (the target's echoes).  The build
// tool's own lines, which may echo the commands it runs (Ninja does),
// are of neither form.
std::vector<std::string> named_results(const std::string& out, const std::string& dir)
{
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::string_view l = line;
        std::string_view first = l.substr(0, l.find(':'));
        std::size_t space = l.rfind(' ');
        std::string_view last = space == std::string_view::npos ? l : l.substr(space + 1);
        if (first.size() < l.size() && plain_name(first, dir))
            names.emplace_back(first);
        else if (l.find(": ") < space && plain_name(last, dir))
            names.emplace_back(last);
    }
    return names;
}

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
    for (const std::string& path : named_results(r.out, dir)) {
        ASSERT_TRUE(fs::exists(path)) << path;
        pixtest::check_output(kBuild, path.substr(kBuild.size() + 1), pixtest::read_file(path));
        kinds.insert(fs::path(path).extension().string());
    }
    for (const char* kind : {".ppm", ".mag", ".lips", ".pbm"})
        EXPECT_TRUE(kinds.count(kind)) << "no " << kind << " result named:\n" << r.out;
}

}  // namespace
