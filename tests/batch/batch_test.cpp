// velunder and orvantel with -D: many pictures a run into one folder.
// The files made are those a run of one picture with -o makes, a bad
// picture is reported by name and leaves nothing behind, the run ends
// with its summary and status, the thread count changes nothing, and the
// progress line shows only on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "batch.hpp"
#include "report.hpp"
#include "magenc.hpp"
#include "run.hpp"

namespace fs = std::filesystem;
using pixtest::read_file;
using pixtest::RunOptions;
using pixtest::RunResult;
using pixtest::write_file;

namespace {

// A MAG picture of its own for each seed: size, palette and pixels differ.
std::string mag(int seed, int colors = 16)
{
    pixtest::MagPicture p;
    p.width = 19 + seed * 3;
    p.height = 7 + seed % 5;
    p.colors = colors;
    for (int i = 0; i < colors * 3; ++i)
        p.palette.push_back(static_cast<std::uint8_t>(i * 37 + seed * 11));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back(static_cast<std::uint8_t>((x / 2 + y * seed + x * y) % colors));
    p.comment = "picture " + std::to_string(seed);
    pixtest::MagEncodeOptions o;
    o.flags = pixtest::MagFlags::greedy;
    return pixtest::mag_encode(p, o);
}

// A P6 picture of n colours in bands (n up to 4096).
std::string ppm(int w, int h, int n)
{
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (x + y * w) * n / (w * h);
            s += static_cast<char>(c & 0xFF);
            s += static_cast<char>(c >> 4);
            s += static_cast<char>(200 - y);
        }
    return s;
}

// The inputs of every run: good pictures, a cut one, one that is no
// picture, one of too many colours, and good ones again under other
// folders and in other case.
std::string make_inputs()
{
    const std::string dir = pixtest::tmpdir();
    for (int i = 1; i <= 3; ++i)
        write_file(dir + "/good" + std::to_string(i) + ".mag", mag(i));
    write_file(dir + "/big.mag", mag(4, 256));
    const std::string m = mag(5);
    write_file(dir + "/cut.mag", m.substr(0, m.size() - 30));
    write_file(dir + "/junk.txt", "no picture\n");
    fs::create_directory(dir + "/sub");
    write_file(dir + "/sub/good1.mag", mag(6));
    write_file(dir + "/good1.MAG", mag(7));
    write_file(dir + "/a.ppm", ppm(30, 8, 12));
    write_file(dir + "/b.ppm", ppm(21, 5, 200));
    write_file(dir + "/rows.ppm", ppm(30, 8, 12).substr(0, 200));
    write_file(dir + "/many.ppm", ppm(40, 20, 400));
    write_file(dir + "/sub/a.ppm", ppm(9, 9, 3));
    return dir;
}

std::string msg(const std::string& prog, const std::string& text)
{
    return " " + prog + ":" + text + "\a\n";
}

std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run_in(const std::string& dir, const std::string& prog,
                 const std::vector<std::string>& args)
{
    RunOptions opt;
    opt.cwd = dir;
    return pixtest::run(pixtest::bin(prog), args, opt, prog);
}

// The file a one-picture run makes of input with the options of a -D run
// (-D and its folder, -j and its count left out).
std::string alone(const std::string& dir, const std::string& prog,
                  const std::vector<std::string>& args, const std::string& input,
                  const std::string& ext)
{
    std::vector<std::string> one;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-D" || args[i] == "-j")
            ++i;
        else
            one.push_back(args[i]);
    }
    const std::string out = pixtest::tmpdir() + "/alone" + ext;
    one.insert(one.end(), {"-o", out, input});
    EXPECT_EQ(run_in(dir, prog, one).status, 0) << input;
    return read_file(out);
}

struct Made {
    std::string file;   // in the folder
    std::string input;  // what it is made of
};

struct Case {
    const char* what;
    const char* prog;
    std::vector<std::string> args;  // the folder is "out"
    std::vector<std::string> names;
    int status;
    std::vector<Made> made;         // all the folder holds afterwards
    std::vector<std::string> said;  // the messages, in order
    const char* summary;            // the last line; none: nullptr
    std::vector<std::string> dirs = {};  // made in the folder before the run
};

const Case kCases[] = {
    {"all good, PNG", "velunder", {"-P", "-D", "out"}, {"good1.mag", "good2.mag", "big.mag"}, 0,
     {{"big.png", "big.mag"}, {"good1.png", "good1.mag"}, {"good2.png", "good2.mag"}},
     {}, "velunder: 3 converted, 0 failed"},
    {"all good, PPM, text, the suffix looked for", "velunder", {"-t", "-D", "out/"},
     {"good1", "good3.mag"}, 0, {{"good1.ppm", "good1.mag"}, {"good3.ppm", "good3.mag"}},
     {}, "velunder: 2 converted, 0 failed"},
    {"bad ones among good ones", "velunder", {"-P", "-D", "out", "-j", "4"},
     {"good1.mag", "missing.mag", "cut.mag", "good2.mag", "junk.txt", "good3.mag"}, 1,
     {{"good1.png", "good1.mag"}, {"good2.png", "good2.mag"}, {"good3.png", "good3.mag"}},
     {"``missing.mag'' open error!", "``missing.mag'' not converted!",
      "``cut.mag'' decode error!", "``cut.mag'' pixlen may be 96 not 126!",
      "``cut.mag'' not converted!", "``junk.txt'' is not MAG file!",
      "``junk.txt'' not converted!"},
     "velunder: 3 converted, 3 failed"},
    {"the same name twice", "velunder", {"-D", "out"},
     {"good1.mag", "sub/good1.mag", "good2.mag", "good1.MAG", "good1.mag"}, 1,
     {{"good1.ppm", "good1.mag"}, {"good2.ppm", "good2.mag"}},
     {"``sub/good1.mag'' skipped: ``out/good1.ppm'' comes from ``good1.mag''!",
      "``good1.MAG'' skipped: ``out/good1.ppm'' comes from ``good1.mag''!",
      "``good1.mag'' skipped: ``out/good1.ppm'' comes from ``good1.mag''!"},
     "velunder: 2 converted, 3 failed"},
    {"an output that cannot take the picture's place", "velunder", {"-P", "-D", "out"},
     {"good1.mag", "good2.mag"}, 1, {{"good1.png", ""}, {"good2.png", "good2.mag"}},
     {"``out/good1.png'' write error!", "``good1.mag'' not converted!"},
     "velunder: 1 converted, 1 failed", {"good1.png"}},
    {"no folder", "velunder", {"-D", "nodir"}, {"good1.mag"}, 1, {},
     {"``nodir'' folder error: No such file or directory!"}, nullptr},
    {"a folder through a file", "velunder", {"-D", "good1.mag/out"}, {"good2.mag"}, 1, {},
     {"``good1.mag/out'' folder error: Not a directory!"}, nullptr},
    {"a file as the folder", "orvantel", {"-D", "a.ppm"}, {"b.ppm"}, 1, {},
     {"``a.ppm'' folder error: Not a directory!"}, nullptr},
    {"no names", "velunder", {"-D", "out"}, {}, 0, {}, {}, "velunder: 0 converted, 0 failed"},

    {"all good, and -z", "orvantel", {"-z", "-D", "out"}, {"a.ppm", "b.ppm"}, 0,
     {{"a.mag", "a.ppm"}, {"b.mag", "b.ppm"}}, {}, "orvantel: 2 converted, 0 failed"},
    {"bad ones among good ones", "orvantel", {"-D", "out", "-j8"},
     {"rows.ppm", "a.ppm", "junk.txt", "many.ppm", "missing.ppm", "good1.mag", "b.ppm"}, 1,
     {{"a.mag", "a.ppm"}, {"b.mag", "b.ppm"}},
     {"read error!", "color scan error!", "``rows.ppm'' not converted!", "unknown format.",
      "``junk.txt'' not converted!", "color over!", "color scan error!",
      "``many.ppm'' not converted!", "``missing.ppm'' open error!",
      "``missing.ppm'' not converted!", "already MAG file!", "``good1.mag'' not converted!"},
     "orvantel: 2 converted, 5 failed"},
    {"the same name twice", "orvantel", {"-D", "out"}, {"sub/a.ppm", "a.ppm"}, 1,
     {{"a.mag", "sub/a.ppm"}},
     {"``a.ppm'' skipped: ``out/a.mag'' comes from ``sub/a.ppm''!"},
     "orvantel: 1 converted, 1 failed"},
};

TEST(Batch, RunsAsTheTableSays)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.prog) + ": " + c.what);
        const std::string dir = make_inputs();
        fs::create_directory(dir + "/out");
        for (const std::string& d : c.dirs)
            fs::create_directory(dir + "/out/" + d);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), c.names.begin(), c.names.end());
        const RunResult r = run_in(dir, c.prog, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");

        std::string err;
        for (const std::string& m : c.said)
            err += msg(c.prog, m);
        if (c.summary != nullptr)
            err += std::string(c.summary) + "\n";
        EXPECT_EQ(r.err, err);  // and no progress line off a terminal

        std::vector<std::string> want;
        for (const Made& m : c.made) {
            want.push_back(m.file);
            if (m.input.empty())
                continue;  // what stood there before
            const std::string ext = m.file.substr(m.file.rfind('.'));
            EXPECT_TRUE(read_file(dir + "/out/" + m.file) == alone(dir, c.prog, c.args, m.input, ext))
                << m.file << " is not what a run of " << m.input << " alone makes";
        }
        EXPECT_EQ(listing(dir + "/out"), want);  // nothing of the failed ones
    }
}

// A file from an earlier run stays as it was when its picture fails now.
TEST(Batch, AFailedPictureLeavesAnEarlierFileAsItWas)
{
    const std::string dir = make_inputs();
    fs::create_directory(dir + "/out");
    write_file(dir + "/out/cut.png", "earlier");
    const RunResult r = run_in(dir, "velunder", {"-P", "-D", "out", "cut.mag", "good1.mag"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/out/cut.png"), "earlier");
    EXPECT_EQ(listing(dir + "/out"), (std::vector<std::string>{"cut.png", "good1.png"}));
}

// A folder the user may not write in: checked as another user when the
// test runs as root, whom no mode keeps out.
TEST(Batch, AFolderThatIsNotWritableConvertsNothing)
{
    const std::string dir = make_inputs();
    fs::create_directory(dir + "/out");
    chmod(dir.c_str(), 0755);
    chmod((dir + "/out").c_str(), 0555);
    std::vector<std::string> args = {"-D", "out", "good1.mag", "good2.mag"};
    std::string prog = pixtest::bin("velunder");
    if (geteuid() == 0) {
        if (!pixtest::have_tool("setpriv"))
            GTEST_SKIP() << "running as root without setpriv";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", prog});
        prog = "/usr/bin/setpriv";
    }
    RunOptions opt;
    opt.cwd = dir;
    const RunResult r = pixtest::run(prog, args, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msg("velunder", "``out'' folder error: Permission denied!"));
    EXPECT_TRUE(listing(dir + "/out").empty());
}

// Many pictures, failures and traces among them: one thread and eight
// give the same files and the same standard error.
TEST(Batch, OneThreadAndEightGiveTheSameFilesAndMessages)
{
    const std::string dir = make_inputs();
    std::vector<std::string> mags, ppms;
    for (int i = 0; i < 24; ++i) {
        const std::string n = "p" + std::to_string(i);
        write_file(dir + "/" + n + ".mag", i % 7 == 3 ? mag(i).substr(0, 90) : mag(i % 9, i % 2 ? 16 : 256));
        write_file(dir + "/" + n + ".ppm", i % 5 == 2 ? ppm(30, 9, 300) : ppm(10 + i, 4 + i % 3, 2 + i * 9));
        mags.push_back(n + ".mag");
        ppms.push_back(n + ".ppm");
    }
    mags.insert(mags.begin() + 5, {"junk.txt", "missing", "sub/good1.mag"});
    ppms.insert(ppms.begin() + 7, {"junk.txt", "missing", "sub/a.ppm", "a.ppm"});
    const struct {
        const char* prog;
        std::vector<std::string> args;
        const std::vector<std::string>& names;
    } runs[] = {
        {"velunder", {"-v", "-d", "-P"}, mags},
        {"velunder", {"-v", "-t"}, mags},
        {"orvantel", {"-v", "-z"}, ppms},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.prog + std::string(" ") + run.args[1]);
        std::map<std::string, std::string> files[2];
        std::string err[2];
        for (int k = 0; k < 2; ++k) {
            fs::remove_all(dir + "/out");
            fs::create_directory(dir + "/out");
            std::vector<std::string> args = run.args;
            args.insert(args.end(), {"-j", k == 0 ? "1" : "8", "-D", "out"});
            args.insert(args.end(), run.names.begin(), run.names.end());
            const RunResult r = run_in(dir, run.prog, args);
            EXPECT_EQ(r.status, 1);
            err[k] = r.err;
            for (const std::string& f : listing(dir + "/out"))
                files[k][f] = read_file(dir + "/out/" + f);
        }
        EXPECT_GT(files[0].size(), 10u);
        EXPECT_TRUE(files[0] == files[1]);
        EXPECT_EQ(err[0], err[1]);
        EXPECT_NE(err[0].find("not converted!"), std::string::npos);
    }
}

// A stop signal in the middle: no picture starts after it, those under
// way finish, no temporary file stays, and the run ends by the signal
// after its summary.  (Should the run be over first, it is simply whole.)
TEST(Batch, AStopSignalEndsTheRunBetweenPictures)
{
    const std::string dir = make_inputs();
    fs::create_directory(dir + "/out");
    const std::string one = mag(9);
    std::vector<std::string> args = {"velunder", "-j", "2", "-D", "out"};
    for (int i = 0; i < 400; ++i) {
        args.push_back(pix::textf("p%03d.mag", i));
        write_file(dir + "/" + args.back(), one);
    }
    const std::string err = dir + "/err.txt";
    const std::string path = pixtest::bin("velunder");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        signal(SIGTERM, SIG_DFL);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // Once the first picture is there, the run is under way.
    int status = 0;
    bool ended = false;
    while (!ended && listing(dir + "/out").empty()) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        usleep(1000);
    }
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    const std::string said = read_file(err);
    const std::vector<std::string> made = listing(dir + "/out");
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        const pix::BatchCount count{static_cast<int>(made.size()), 0,
                                    400 - static_cast<int>(made.size())};
        EXPECT_EQ(said, pix::batch_summary(count, "velunder"));
        EXPECT_NE(said.find(" not started\n"), std::string::npos);
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
        EXPECT_EQ(made.size(), 400u);
    }
    // Each PPM is whole: p000's but for the name in its "file:" line.
    const std::string whole = alone(dir, "velunder", {}, "p000.mag", ".ppm");
    const std::size_t at = whole.find("p000.mag");
    ASSERT_NE(at, std::string::npos);
    for (const std::string& f : made) {
        EXPECT_EQ(f.rfind(".part", 0), std::string::npos) << f << " was left behind";
        std::string want = whole;
        want.replace(at, 4, f.substr(0, 4));
        EXPECT_TRUE(read_file(dir + "/out/" + f) == want) << f;
    }
}

// ---- the progress line -------------------------------------------------

struct TtyRun {
    int status = -1;
    std::string text;  // all the terminal got
};

// Runs prog in dir with a terminal of `columns` as its standard streams,
// the terminal raw, so that the bytes arrive as written.
TtyRun run_on_tty(const std::string& dir, const std::string& prog,
                  const std::vector<std::string>& args, int columns)
{
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = 24;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string path = pixtest::bin(prog);
    argv.push_back(path.data());
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    TtyRun r;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return r;
    if (pid == 0) {
        struct termios raw {};
        if (tcgetattr(STDIN_FILENO, &raw) != 0)
            _exit(126);
        cfmakeraw(&raw);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            r.text.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO: the program has ended and closed the terminal
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Batch, ProgressShowsOnATerminalOnlyAndIsCleared)
{
    const std::string dir = make_inputs();
    fs::create_directory(dir + "/out");
    const std::string longname = "a-name-longer-than-the-terminal-is-wide.mag";
    write_file(dir + "/" + longname, mag(8));
    // The last picture's line is always drawn: the long name is cut there.
    const std::vector<std::string> args = {"-D", "out", "good1.mag", "cut.mag", "good2.mag",
                                           longname};
    constexpr int kColumns = 40;
    const TtyRun tty = run_on_tty(dir, "velunder", args, kColumns);
    EXPECT_EQ(tty.status, 1);
    fs::remove_all(dir + "/out");
    fs::create_directory(dir + "/out");
    const RunResult plain = run_in(dir, "velunder", args);
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);

    // Between carriage returns: a progress line, the blanks that clear
    // it, or messages (which end in a line feed).
    std::string messages;
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t cr; (cr = tty.text.find('\r', from)) != std::string::npos || from < tty.text.size();) {
        if (cr == std::string::npos)
            cr = tty.text.size();
        const std::string piece = tty.text.substr(from, cr - from);
        if (piece.find('\n') != std::string::npos || from == 0)
            messages += piece;
        else if (piece.find_first_not_of(' ') != std::string::npos)
            lines.push_back(piece);
        from = cr + 1;
    }
    EXPECT_EQ(messages, plain.err);
    ASSERT_FALSE(lines.empty()) << tty.text;
    EXPECT_EQ(lines.front().substr(0, 4), "1/4 ") << lines.front();
    for (const std::string& l : lines) {
        EXPECT_TRUE(std::regex_search(l, std::regex("^[1-4]/4 [0-9]+\\.[0-9]/s "))) << l;
        EXPECT_LT(l.size(), static_cast<std::size_t>(kColumns)) << l;
    }
    EXPECT_EQ(lines.back().substr(0, 4), "4/4 ");
    EXPECT_NE(lines.back().find(" a-name-longer"), std::string::npos) << lines.back();
    EXPECT_EQ(lines.back().size(), static_cast<std::size_t>(kColumns - 1)) << lines.back();
    // Cleared before the summary, and after the last line drawn.
    const std::size_t summary = tty.text.rfind("velunder: 3 converted, 1 failed\n");
    ASSERT_NE(summary, std::string::npos) << tty.text;
    EXPECT_EQ(tty.text.substr(summary - 1, 1), "\r");
}

// ---- the names ------------------------------------------------------------

TEST(Batch, EachInputBecomesItsStemInTheFolder)
{
    struct Named {
        const char* folder;
        const char* name;
        const char* ext;
        const char* output;
    };
    const Named cases[] = {
        {"out", "pic.mag", ".png", "out/pic.png"},
        {"out", "a/b/pic.MAG", ".ppm", "out/pic.ppm"},
        {"out/", "pic", ".png", "out/pic.png"},
        {"out//", "x.tar.gz", ".mag", "out/x.tar.mag"},
        {"/", "dir.d/pic.mag", ".png", "/pic.png"},
        {".", ".mag", ".png", "./.mag.png"},
        {"out", "C:\\PIC\\GIRL.MAG", ".png", "out/GIRL.png"},
    };
    for (const Named& c : cases)
        EXPECT_EQ(pix::batch_output(c.folder, c.name, c.ext), c.output) << c.folder << " " << c.name;
}

}  // namespace
