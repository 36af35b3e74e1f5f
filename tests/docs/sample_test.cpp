// The bundled samples and the targets that use them.  The README's first
// command ends with the sample target: it runs the three programs on the
// samples and names every result, each of which must be a readable
// picture or LIPS stream.  The sample-mags target draws the samples again
// into the build tree, which must give the committed files.  Both run
// the build tool, so these tests run alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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
const std::string kSource = PIX_SOURCE_DIR;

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
    for (const char* kind : {".ppm", ".png", ".mag", ".lips", ".pbm"})
        EXPECT_TRUE(kinds.count(kind)) << "no " << kind << " result named:\n" << r.out;
}

// The committed samples are what mksample and orvantel -z make today,
// byte for byte, and velunder gives back the very PPM that mksample drew:
// palette order, comment, header bytes and the 200-line one's doubled
// rows.
TEST(Sample, CommittedFilesAreWhatMksampleAndOrvantelMake)
{
    pixtest::RunOptions opt;
    opt.timeout_seconds = 300;
    pixtest::RunResult r = pixtest::run(
        "/bin/sh", {"-c", "cmake --build '" + kBuild + "' --target sample-mags"}, opt);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"sample", "sample200"}) {
        SCOPED_TRACE(name);
        const std::string committed = kSource + "/samples/" + name + ".mag";
        const std::string made = kBuild + "/samples/" + name;
        EXPECT_TRUE(pixtest::read_file(committed) == pixtest::read_file(made + ".mag"))
            << "samples/" << name << ".mag is not what the sample-mags target makes";
        pixtest::RunResult v = pixtest::run(pixtest::bin("velunder"), {committed});
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_TRUE(v.out == pixtest::read_file(made + ".ppm"))
            << "velunder does not give back the PPM that mksample drew";
    }
}

// A PPM as velunder writes it: its header lines, its size and its rows.
struct Ppm {
    std::vector<std::string> lines;  // from the magic line to maxval
    int width = 0, height = 0;
    std::string body;
};

Ppm parse_ppm(const std::string& data)
{
    Ppm p;
    std::size_t at = 0;
    while (p.lines.size() < 100 && at < data.size()) {
        std::size_t nl = data.find('\n', at);
        if (nl == std::string::npos)
            break;
        p.lines.push_back(data.substr(at, nl - at));
        at = nl + 1;
        if (p.lines.back() == "255")
            break;
    }
    if (p.lines.size() >= 2)
        std::istringstream(p.lines[p.lines.size() - 2]) >> p.width >> p.height;
    p.body = data.substr(at);
    return p;
}

// The samples are pictures of the era: 640 pixels across, 16 colours of
// the PC-98's analogue palette (4 bits a channel, so every channel value
// a multiple of 17), each colour used; the 200-line one says aspect2 and
// comes out with every row twice.
TEST(Sample, PicturesAreSixteenColoursOfTheAnaloguePalette)
{
    struct Case {
        const char* name;
        int rows;  // as stored
        const char* header;
    } cases[] = {
        {"sample", 400, "# header: 0x00 0x00 0x00 0x00"},
        {"sample200", 200, "# header: 0x00 0x00 0x00 0x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pixtest::RunResult v =
            pixtest::run(pixtest::bin("velunder"), {kSource + "/samples/" + c.name + ".mag"});
        ASSERT_EQ(v.status, 0) << v.err;
        const Ppm p = parse_ppm(v.out);
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 400);
        ASSERT_EQ(p.body.size(), std::size_t{640} * 400 * 3);
        const std::set<std::string> lines(p.lines.begin(), p.lines.end());
        EXPECT_TRUE(lines.count(c.header));
        char position[64];
        std::snprintf(position, sizeof position, "# position: %4d %4d %4d %4d", 0, 0, 639,
                      c.rows - 1);
        EXPECT_TRUE(lines.count(position)) << position;

        std::set<std::array<int, 3>> palette;
        for (const std::string& l : p.lines) {
            std::array<int, 4> e{};
            if (std::sscanf(l.c_str(), "# color:%d %d %d %d", &e[0], &e[1], &e[2], &e[3]) != 4)
                continue;
            for (int k = 1; k < 4; ++k)
                EXPECT_EQ(e[static_cast<std::size_t>(k)] % 17, 0) << l;
            palette.insert({e[1], e[2], e[3]});
        }
        EXPECT_EQ(palette.size(), 16u) << "16 distinct colours";

        std::set<std::array<int, 3>> used;
        for (std::size_t i = 0; i + 2 < p.body.size(); i += 3)
            used.insert({static_cast<std::uint8_t>(p.body[i]),
                         static_cast<std::uint8_t>(p.body[i + 1]),
                         static_cast<std::uint8_t>(p.body[i + 2])});
        EXPECT_EQ(used, palette) << "every pixel a palette colour, every colour used";

        const std::size_t row = 640 * 3;
        const int copies = 400 / c.rows;
        for (int y = 0; y < 400; ++y) {
            if (y % copies == 0)
                continue;
            ASSERT_EQ(p.body.compare(static_cast<std::size_t>(y) * row, row, p.body,
                                     static_cast<std::size_t>(y - 1) * row, row),
                      0)
                << "row " << y << " is not row " << y - 1 << " again";
        }
    }
}

}  // namespace
