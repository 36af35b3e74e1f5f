// Fault injection: outputs that refuse bytes, paths that cannot be made,
// inputs that cannot be read, a hostile or missing temporary directory,
// and several orvantel runs sharing one.  A failure is always reported in
// the program's form and never ends with status 0.
//
// Not here, since their own suites cover them: the printer that stops
// reading and the ESC key (tests/skev/channel), skev's reader going away
// in the middle of a picture (tests/skev).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostile.hpp"
#include "magenc.hpp"
#include "run.hpp"

namespace {

namespace fs = std::filesystem;

std::string bin(const char* p) { return pixtest::bin(p); }

// A P6 picture of at most `colours` colours, no two rows alike.
std::string ppm(int w, int h, int colours)
{
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (x / 3 + y * 7 + x * y) % colours;
            s += static_cast<char>(c * 41 % 256);
            s += static_cast<char>(255 - c * 13 % 256);
            s += static_cast<char>(c * 97 % 256);
        }
    return s;
}

std::string mag(int w, int h)
{
    pixtest::MagPicture m;
    m.width = w;
    m.height = h;
    m.colors = 16;
    for (int i = 0; i < 16; ++i)
        m.palette.insert(m.palette.end(), {static_cast<std::uint8_t>(i * 16),
                                           static_cast<std::uint8_t>(200 - i * 7),
                                           static_cast<std::uint8_t>(i * 11)});
    for (int i = 0; i < w * h; ++i)
        m.pixels.push_back(static_cast<std::uint8_t>((i / 5 + i % 7) % 16));
    pixtest::MagEncodeOptions o;
    o.flags = pixtest::MagFlags::greedy;
    return pixtest::mag_encode(m, o);
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        pixtest::write_file(dir + "/small.mag", mag(13, 5));
        pixtest::write_file(dir + "/big.mag", mag(2048, 40));
        pixtest::write_file(dir + "/small.ppm", ppm(13, 5, 12));
        pixtest::write_file(dir + "/big.ppm", ppm(2048, 40, 200));
    }
    hostile::Outcome go(const char* program, std::vector<std::string> args,
                        hostile::Call c = {})
    {
        c.args = std::move(args);
        if (c.cwd.empty())
            c.cwd = dir;
        if (c.env.empty())
            c.env = {"TMP=" + tmp};
        return hostile::run(bin(program), c);
    }
    std::string dir = pixtest::tmpdir();
    std::string tmp = pixtest::tmpdir();
};

// A failure: status not 0, reports in the program's form, the temporary
// directory left as it was.
void failed(const hostile::Outcome& r, const char* program, const std::string& what,
            const std::string& tmp)
{
    EXPECT_NE(r.status, 0) << what;
    EXPECT_NE(r.status, -1) << what << ": hung";
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_NE(r.err, "") << what;
    EXPECT_EQ(hostile::badline(r.err, program), "") << what << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(tmp)) << what;
}

TEST_F(Faults, OutputThatRefusesBytesIsAFailure)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;  // the input name follows
        const char* input;
        bool to_stdout;  // else the output option names /dev/full
    } cases[] = {
        {"velunder", {"-o", "/dev/full"}, "mag", false},
        {"velunder", {"-t", "-o", "/dev/full"}, "mag", false},
        {"velunder", {}, "mag", true},
        {"velunder", {"-t"}, "mag", true},
        {"orvantel", {"-o", "/dev/full"}, "ppm", false},
        {"orvantel", {}, "ppm", true},
        {"skev", {"-b"}, "ppm", true},
        {"skev", {"-b", "-V", "-7"}, "mag", true},
        {"skev", {"-o/dev/full"}, "ppm", false},
        {"skev", {"-t", "-o/dev/full"}, "mag", false},
        {"skev", {"-o"}, "ppm", true},
    };
    for (const Case& c : cases)
        for (const char* size : {"small", "big"}) {
            std::vector<std::string> args = c.args;
            args.push_back(std::string(size) + "." + c.input);
            hostile::Call call;
            if (c.to_stdout)
                call.stdout_path = "/dev/full";
            const hostile::Outcome r = go(c.program, args, call);
            std::string what = c.program;
            for (const auto& a : args)
                what += " " + a;
            failed(r, c.program, what, tmp);
        }
}

// skev ignores SIGPIPE and says so: a closed pipe is a write error like
// a full disk.  velunder and orvantel end by the signal, as filters do,
// and orvantel leaves no temporary file even then.
TEST_F(Faults, ClosedPipe)
{
    hostile::Call c;
    c.closed_pipe_out = true;
    for (const char* opt : {"-b", "-o"}) {
        const hostile::Outcome r = go("skev", {opt, "big.ppm"}, c);
        EXPECT_EQ(r.status, 255) << opt;
        EXPECT_EQ(r.err, " skev:write error!\a\n") << opt;
    }
    EXPECT_EQ(go("velunder", {"big.mag"}, c).signal, SIGPIPE);
    EXPECT_EQ(go("orvantel", {"big.ppm"}, c).signal, SIGPIPE);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Faults, OutputInADirectoryThatDoesNotExist)
{
    const std::string out = dir + "/none/out";
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"velunder", {"-o", out, "small.mag"}},
        {"orvantel", {"-o", out, "small.ppm"}},
        {"skev", {"-o" + out, "small.ppm"}},
    };
    for (const Case& c : cases) {
        const hostile::Outcome r = go(c.program, c.args);
        EXPECT_EQ(r.status, 1) << c.program;
        EXPECT_EQ(r.err, " " + std::string(c.program) + ":``" + out + "'' open error!\a\n");
        EXPECT_FALSE(fs::exists(dir + "/none"));
    }
}

TEST_F(Faults, DirectoryAsInput)
{
    // A directory opens, but every read of it fails.
    fs::create_directory(dir + "/d");
    struct Case {
        const char* program;
        int status;
        std::string err;
    } dirs[] = {
        {"velunder", 1, " velunder:``d'' is not MAG file!\a\n"},
        {"orvantel", 255, " orvantel:unknown format.\a\n"},
        {"skev", 255, " skev:unknown format.\a\n"},
    };
    for (const Case& c : dirs) {
        std::vector<std::string> args{"d"};
        if (std::string(c.program) == "skev")
            args.insert(args.begin(), "-b");
        const hostile::Outcome r = go(c.program, args);
        EXPECT_EQ(r.status, c.status) << c.program;
        EXPECT_EQ(r.err, c.err) << c.program;
    }
}

TEST_F(Faults, InputWithoutReadPermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, who reads a file of mode 000";
    pixtest::write_file(dir + "/locked", ppm(3, 2, 2));
    ASSERT_EQ(chmod((dir + "/locked").c_str(), 0), 0);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"velunder", {"-o", dir + "/o", "locked"}, 1},
        {"orvantel", {"-o", dir + "/o", "locked"}, 1},
        {"skev", {"-o" + dir + "/o", "locked"}, 255},
    };
    for (const Case& c : cases) {
        const hostile::Outcome r = go(c.program, c.args);
        EXPECT_EQ(r.status, c.status) << c.program;
        EXPECT_EQ(r.err, " " + std::string(c.program) + ":``locked'' open error!\a\n");
    }
}

TEST_F(Faults, TemporaryDirectoryThatCannotTakeTheFile)
{
    pixtest::write_file(dir + "/plain", "x");
    struct Case {
        std::string tmpdir;
    } cases[] = {{dir + "/none"}, {dir + "/plain"}, {dir + "/none/deeper/"}};
    for (const Case& c : cases) {
        hostile::Call call;
        call.env = {"TMP=" + c.tmpdir};
        call.keep_out = true;
        const hostile::Outcome r = go("orvantel", {"small.ppm"}, call);
        EXPECT_EQ(r.status, 255) << c.tmpdir;
        std::string stem = c.tmpdir;
        if (stem.back() != '/')
            stem += '/';
        stem += "ppm.tmp";
        // The name tried: the stem and six unique characters.
        const std::string head = " orvantel:``" + stem, tail = "'' open error!\a\n";
        EXPECT_EQ(r.err.size(), head.size() + 6 + tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
        EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
        EXPECT_EQ(r.out, "") << c.tmpdir;
    }
    EXPECT_EQ(pixtest::read_file(dir + "/plain"), "x");
}

// Symlinks under the names the temporary file could take, to a file that
// must stay as it is and to a name that must not come to exist.
TEST_F(Faults, PlantedSymlinksAreNeverFollowed)
{
    const std::string victim = dir + "/victim", absent = dir + "/absent";
    pixtest::write_file(victim, "keep");
    std::mt19937 rng(5);
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> names{"ppm.tmp"};
    for (int i = 0; i < 400; ++i) {
        std::string n = "ppm.tmp";
        for (int k = 0; k < 6; ++k)
            n += chars[rng() % chars.size()];
        names.push_back(n);
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(symlink((i % 2 ? victim : absent).c_str(), (tmp + "/" + names[i]).c_str()), 0);

    hostile::Call ref;
    ref.keep_out = true;
    ref.env = {"TMP=" + pixtest::tmpdir()};
    const std::string want = go("orvantel", {"small.ppm"}, ref).out;
    ASSERT_NE(want, "");
    for (int run = 0; run < 20; ++run) {
        hostile::Call c;
        c.keep_out = true;
        const hostile::Outcome r = go("orvantel", {"small.ppm"}, c);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
    }
    EXPECT_EQ(pixtest::read_file(victim), "keep");
    EXPECT_FALSE(fs::exists(absent));
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(tmp)) {
        EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
        ++left;
    }
    EXPECT_EQ(left, names.size());
}

// Eight runs at once in one temporary directory, each on its own
// picture: every output is the one a run alone gives.
TEST_F(Faults, EightRunsShareOneTemporaryDirectory)
{
    constexpr int kRuns = 8;
    std::vector<std::string> want(kRuns), got(kRuns);
    std::vector<int> status(kRuns, -1);
    for (int i = 0; i < kRuns; ++i) {
        pixtest::write_file(dir + "/p" + std::to_string(i), ppm(300 + 37 * i, 60 + i, 3 + 30 * i));
        hostile::Call c;
        c.keep_out = true;
        c.env = {"TMP=" + pixtest::tmpdir()};
        want[static_cast<std::size_t>(i)] = go("orvantel", {"p" + std::to_string(i)}, c).out;
    }
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.emplace_back([&, i] {
            hostile::Call c;
            c.keep_out = true;
            const hostile::Outcome r = go("orvantel", {"p" + std::to_string(i)}, c);
            status[static_cast<std::size_t>(i)] = r.status;
            got[static_cast<std::size_t>(i)] = r.out;
        });
    for (auto& t : runs)
        t.join();
    for (std::size_t i = 0; i < kRuns; ++i) {
        EXPECT_EQ(status[i], 0) << i;
        EXPECT_FALSE(want[i].empty()) << i;
        EXPECT_TRUE(got[i] == want[i]) << "run " << i << " differs";
    }
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
