// skev and its printer channel as a black box: a FIFO stands in for the
// printer device, a pseudo-terminal for the user's terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "run.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kJobStart = "\033%@";
const std::string kJobEnd = "\033[1v\033P0J\033\\";

// A grey picture of noise: its dots do not pack, so its stream is long.
std::string noise_pgm(int w, int h)
{
    std::string pic = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    unsigned x = 12345;
    for (int i = 0; i < w * h; ++i) {
        x = x * 1103515245u + 12345u;
        pic.push_back(static_cast<char>(x >> 24));
    }
    return pic;
}

// Waits until cond holds or the deadline passes; answers cond().
template <class F>
bool wait_for(F cond, std::chrono::milliseconds limit = 10000ms)
{
    auto end = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- the stand-ins ----------------------------------------------------------

// The printer: a FIFO whose read end the test holds.  Nobody reads until
// a reader is started.
struct Printer {
    std::string path = pixtest::tmpdir() + "/lp";
    int rd = -1;
    std::mutex mu;
    std::string got;
    std::atomic<bool> stop{false};
    std::thread reader;

    explicit Printer(int pipe_size = 0)
    {
        mkfifo(path.c_str(), 0600);
        rd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (pipe_size > 0)
            fcntl(rd, F_SETPIPE_SZ, pipe_size);
    }
    ~Printer()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        close(rd);
    }
    bool full() const
    {
        int n = 0;
        ioctl(rd, FIONREAD, &n);
        return n >= fcntl(rd, F_GETPIPE_SZ);
    }
    // Reads up to `chunk` bytes every `pause` (0: as fast as it comes)
    // until the writer closes or the test ends.
    void start(std::size_t chunk, std::chrono::milliseconds pause)
    {
        reader = std::thread([this, chunk, pause] {
            std::vector<char> buf(chunk);
            while (!stop) {
                struct pollfd p = {rd, POLLIN, 0};
                poll(&p, 1, 20);
                ssize_t n = read(rd, buf.data(), buf.size());
                if (n > 0) {
                    std::lock_guard lock(mu);
                    got.append(buf.data(), static_cast<std::size_t>(n));
                } else if (n == 0 && (p.revents & POLLHUP) != 0) {
                    return;  // the writer closed
                }
                if (pause.count() > 0)
                    std::this_thread::sleep_for(pause);
            }
        });
    }
    std::string received()
    {
        std::lock_guard lock(mu);
        return got;
    }
    // What is in the pipe now, for a printer that never read.
    std::string take()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(rd, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
};

// The user's terminal: a pseudo-terminal, with the test holding both ends.
struct Terminal {
    int master = -1;
    int slave = -1;
    std::string name;
    Terminal()
    {
        // Close-on-exec, and closed in the children: only the test holds
        // the master, so closing it hangs the terminal up.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        name = ptsname(master);
        slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Terminal()
    {
        close(slave);
        close(master);
    }
    struct termios mode() const
    {
        struct termios t {};
        tcgetattr(slave, &t);
        return t;
    }
    bool ok() const { return master >= 0 && slave >= 0; }
    // The terminal goes away, as when its window is closed.
    void hangup()
    {
        close(master);
        master = -1;
    }
    bool raw() const { return (mode().c_lflag & ICANON) == 0; }
    void type(std::string_view keys) const
    {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Whatever the terminal shows (its echo), without waiting.
    std::string shown() const
    {
        std::string s;
        char buf[256];
        for (;;) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                return s;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                return s;
            s.append(buf, static_cast<std::size_t>(n));
        }
    }
};

bool same_mode(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// ---- skev as a child process ------------------------------------------------

struct Skev {
    pid_t pid = -1;     // skev
    pid_t leader = -1;  // its session leader (skev itself without a terminal)
    int errfd = -1;
    int status = -1;  // exit status, 128 + signal, or -1 while running
    std::string err;

    enum Place { alone, foreground, background };

    // Starts skev in a session of its own.  With a terminal, the session
    // leader acts as a shell: it takes the terminal as its controlling
    // terminal, runs skev as a job in a process group of its own (in the
    // terminal's foreground or not) and ends with skev's status; a stop of
    // a background skev (SIGTTOU for touching the terminal) ends the run
    // with status 99.
    // With `nohup` set, skev and its leader ignore SIGHUP, as under nohup.
    Skev(const std::vector<std::string>& args, const std::string& printer,
         const Terminal* tty = nullptr, Place place = foreground, bool nohup = false,
         bool tty_input = false)
    {
        std::string exe = pixtest::bin("skev");
        std::vector<std::string> envs;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "SKEV_PRINTER=", 13) != 0)
                envs.emplace_back(*e);
        envs.push_back("SKEV_PRINTER=" + printer);
        std::vector<char*> argv{exe.data()}, envp;
        std::vector<std::string> a = args;
        for (auto& s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envs)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string ttyname = tty != nullptr ? tty->name : "";
        if (tty == nullptr)
            place = alone;

        int ep[2], ip[2];
        pipe2(ep, O_CLOEXEC);
        pipe2(ip, O_CLOEXEC);
        leader = fork();
        if (leader == 0) {
            setsid();
            if (nohup)
                signal(SIGHUP, SIG_IGN);
            int nul = open("/dev/null", O_RDWR);
            dup2(nul, 0);
            dup2(nul, 1);
            dup2(ep[1], 2);
            // Nothing of the test's own stays open in the session, the
            // terminal's master least of all.
            close_range(3, static_cast<unsigned>(ip[1]) - 1, 0);
            close_range(static_cast<unsigned>(ip[1]) + 1, ~0u, 0);
            if (place != alone) {
                int t = open(ttyname.c_str(), O_RDWR);
                if (t < 0 || ioctl(t, TIOCSCTTY, 0) != 0)
                    _exit(126);
                signal(SIGTTOU, SIG_IGN);
                pid_t g = fork();
                if (g == 0) {
                    setpgid(0, 0);
                    if (place == foreground)
                        tcsetpgrp(t, getpid());
                    if (tty_input)
                        dup2(t, 0);
                    close(t);
                    signal(SIGTTOU, SIG_DFL);
                    execve(exe.c_str(), argv.data(), envp.data());
                    _exit(127);
                }
                setpgid(g, g);
                if (write(ip[1], &g, sizeof g) != sizeof g)
                    _exit(125);
                for (;;) {
                    int s = 0;
                    if (waitpid(g, &s, WUNTRACED) < 0)
                        _exit(125);
                    if (WIFSTOPPED(s)) {
                        if (place == background) {
                            kill(g, SIGKILL);
                            _exit(99);
                        }
                        continue;  // the test continues it
                    }
                    _exit(WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s));
                }
            }
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(ep[1]);
        close(ip[1]);
        errfd = ep[0];
        pid = leader;
        if (place != alone && read(ip[0], &pid, sizeof pid) != sizeof pid)
            pid = -1;
        close(ip[0]);
    }
    ~Skev()
    {
        if (status < 0 && leader > 0) {
            if (pid > 0)
                kill(pid, SIGKILL);
            kill(leader, SIGKILL);
            waitpid(leader, nullptr, 0);
        }
        close(errfd);
    }
    bool running()
    {
        poll_exit();
        return status < 0;
    }
    void poll_exit()
    {
        int s = 0;
        if (status < 0 && waitpid(leader, &s, WNOHANG) == leader) {
            status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            char buf[4096];
            ssize_t n;
            while ((n = read(errfd, buf, sizeof buf)) > 0)
                err.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Waits for the end; -1 when skev is still running after the limit.
    int finish(std::chrono::milliseconds limit = 20000ms)
    {
        wait_for([this] { return !running(); }, limit);
        return status;
    }
    // The fields of /proc/<pid>/stat behind the command name: the state
    // is field 0, user and system CPU time in clock ticks fields 11, 12.
    std::vector<std::string> stat() const
    {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<std::string> fields;
        if (text.rfind(')') == std::string::npos)
            return fields;
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        for (std::string field; rest >> field;)
            fields.push_back(field);
        return fields;
    }
    long cpu_ticks() const
    {
        auto f = stat();
        return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : 0;
    }
    bool stopped() const
    {
        auto f = stat();
        return !f.empty() && f[0] == "T";
    }
};

class Channel : public ::testing::Test {
protected:
    std::string dir = pixtest::tmpdir();
    std::string pic = dir + "/noise.pgm";
    void SetUp() override { pixtest::write_file(pic, noise_pgm(400, 300)); }

    // The stream skev sends, as -b writes it.
    std::string stream_of(const std::vector<std::string>& args)
    {
        std::vector<std::string> a{"-b"};
        a.insert(a.end(), args.begin(), args.end());
        auto r = pixtest::run(pixtest::bin("skev"), a);
        EXPECT_EQ(r.status, 0);
        return r.out;
    }
};

// ---- the tests -----------------------------------------------------------------

TEST_F(Channel, ThePrinterGetsTheWholeStreamInOrder)
{
    // Several jobs through one opened device, with no terminal (as under
    // cron or CI); the printer reads in odd pieces, so the channel meets a
    // full pipe and partial writes.
    Printer lp(4096);
    lp.start(777, 0ms);
    Skev skev({pic, pic}, lp.path);
    EXPECT_EQ(skev.finish(), 0) << skev.err;
    EXPECT_EQ(skev.err, "");
    std::string want = stream_of({pic, pic});
    ASSERT_TRUE(wait_for([&] { return lp.received().size() >= want.size(); }, 5000ms));
    EXPECT_TRUE(lp.received() == want) << "the printer's bytes differ from skev -b";
}

TEST_F(Channel, APrinterThatCannotBeOpenedEndsTheRun)
{
    std::string missing = dir + "/no-printer";
    struct Case {
        std::vector<std::string> env;
        std::string shown;
    } cases[] = {
        {{"SKEV_PRINTER=" + missing}, missing},
        {{"SKEV_PRINTER"}, "/dev/usb/lp0"},  // unset: the default device
        {{"SKEV_PRINTER="}, "/dev/usb/lp0"},
    };
    for (const auto& c : cases) {
        if (c.shown == "/dev/usb/lp0" && access(c.shown.c_str(), F_OK) == 0)
            continue;  // a real printer here: never print on it from a test
        pixtest::RunOptions opt;
        opt.env = c.env;
        auto r = pixtest::run(pixtest::bin("skev"), {pic}, opt);
        EXPECT_EQ(r.status, 1) << c.shown;
        EXPECT_EQ(r.err, " skev:``" + c.shown + "'' open error!\a\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Channel, APictureTypedAtTheTerminalIsReadNotTakenForKeys)
{
    // No input names and standard input the terminal: the lines typed are
    // the picture, so the terminal keeps its line mode.
    Terminal tty;
    if (!tty.ok())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    std::string lp = dir + "/lp";
    pixtest::write_file(lp, "");
    Skev skev({"-s1"}, lp, &tty, Skev::foreground, false, true);
    std::this_thread::sleep_for(300ms);  // skev is up and reading
    const char typed[] = "P1\n2 1\n1 0\n\x04";
    ASSERT_EQ(write(tty.master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    EXPECT_EQ(skev.finish(), 0) << skev.err;
    EXPECT_EQ(skev.err, "");
    std::string job = pixtest::read_file(lp);
    EXPECT_EQ(job.substr(0, 3), "\033%@");
    EXPECT_NE(job.find('\f'), std::string::npos) << "the picture was not printed";
}

TEST_F(Channel, EscEndsTheWaitForABusyPrinter)
{
    Terminal tty;
    if (!tty.ok())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    struct termios before = tty.mode();
    Printer lp(4096);  // never reads
    Skev skev({pic}, lp.path, &tty);
    ASSERT_TRUE(wait_for([&] { return tty.raw() && lp.full(); }));

    // Waiting for the printer costs no CPU to speak of.
    long cpu0 = skev.cpu_ticks();
    auto wall0 = Clock::now();
    std::this_thread::sleep_for(1000ms);
    long cpu = skev.cpu_ticks() - cpu0;
    double ticks = std::chrono::duration<double>(Clock::now() - wall0).count() *
                   static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_LT(static_cast<double>(cpu), ticks / 5) << "the wait spins";

    // Other keys are swallowed, without echo, and the job goes on.
    tty.type("q ");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(skev.running());
    EXPECT_EQ(tty.shown(), "");

    tty.type("\033");
    EXPECT_EQ(skev.finish(), 255);
    EXPECT_EQ(skev.err, " skev: abort!\a\n!! Abort !!\a\n");
    EXPECT_TRUE(same_mode(tty.mode(), before)) << "terminal mode not restored";
    // The printer was busy when the job ended, so it got a beginning of
    // the stream and nothing else.
    std::string got = lp.take();
    std::string full = stream_of({pic});
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), full.size());
    EXPECT_TRUE(full.compare(0, got.size(), got) == 0) << "not a prefix of the stream";
}

TEST_F(Channel, CtrlCOnceAbortsWithTheJobEndAndTwiceEndsTheProgram)
{
    std::string big = dir + "/big.pgm";
    pixtest::write_file(big, noise_pgm(2048, 600));
    Terminal tty;
    if (!tty.ok())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    struct termios before = tty.mode();
    Printer lp;
    lp.start(4096, 5ms);  // a slow printer: each job takes seconds
    Skev skev({big, big}, lp.path, &tty);
    ASSERT_TRUE(wait_for([&] { return tty.raw() && lp.received().size() > 100000; }));

    tty.type("\003");
    // The first job ends with the job end; the second job starts.
    auto second_job = [&] {
        std::string got = lp.received();
        return got.find(kJobStart, kJobStart.size()) != std::string::npos;
    };
    ASSERT_TRUE(wait_for(second_job)) << skev.err;
    EXPECT_TRUE(skev.running());

    tty.type("\003");
    EXPECT_EQ(skev.finish(), 128 + SIGINT);
    EXPECT_EQ(skev.err, " skev: abort!\a\n!! Abort !!\a\n");
    EXPECT_TRUE(same_mode(tty.mode(), before)) << "terminal mode not restored";

    std::string got = lp.received();
    std::size_t second = got.find(kJobStart, kJobStart.size());
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(got.substr(0, kJobStart.size()), kJobStart);
    ASSERT_GE(second, kJobEnd.size());
    EXPECT_EQ(got.substr(second - kJobEnd.size(), kJobEnd.size()), kJobEnd);
    EXPECT_EQ(got.find(kJobEnd, second), std::string::npos) << "the second job ran to its end";
}

TEST_F(Channel, ATerminalThatHangsUpIsLeftAndTheJobGoesOn)
{
    Terminal tty;
    if (!tty.ok())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    Printer lp(4096);
    Skev skev({pic}, lp.path, &tty, Skev::foreground, true);
    ASSERT_TRUE(wait_for([&] { return tty.raw() && lp.full(); }));
    tty.hangup();
    std::this_thread::sleep_for(100ms);
    long cpu0 = skev.cpu_ticks();
    auto wall0 = Clock::now();
    std::this_thread::sleep_for(1000ms);
    long cpu = skev.cpu_ticks() - cpu0;
    double ticks = std::chrono::duration<double>(Clock::now() - wall0).count() *
                   static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_LT(static_cast<double>(cpu), ticks / 5) << "the wait spins on the dead terminal";
    lp.start(4096, 0ms);
    EXPECT_EQ(skev.finish(), 0) << skev.err;
    EXPECT_EQ(skev.err, "");
    EXPECT_TRUE(lp.received() == stream_of({pic}));
}

TEST_F(Channel, FatalSignalsRestoreTheTerminal)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        Terminal tty;
        if (!tty.ok())
            GTEST_SKIP() << "no pseudo-terminal on this machine";
        struct termios before = tty.mode();
        Printer lp(4096);
        Skev skev({pic}, lp.path, &tty);
        ASSERT_TRUE(wait_for([&] { return tty.raw() && lp.full(); })) << sig;
        kill(skev.pid, sig);
        EXPECT_EQ(skev.finish(), 128 + sig);
        EXPECT_TRUE(same_mode(tty.mode(), before)) << strsignal(sig);
    }
}

TEST_F(Channel, CtrlZGivesTheTerminalBackUntilSkevContinues)
{
    Terminal tty;
    if (!tty.ok())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    struct termios before = tty.mode();
    Printer lp(4096);  // never reads
    Skev skev({pic}, lp.path, &tty);
    ASSERT_TRUE(wait_for([&] { return tty.raw() && lp.full(); }));
    tty.type("\032");
    ASSERT_TRUE(wait_for([&] { return skev.stopped(); }));
    EXPECT_TRUE(same_mode(tty.mode(), before)) << "stopped with the terminal in raw mode";
    kill(skev.pid, SIGCONT);
    EXPECT_TRUE(wait_for([&] { return tty.raw(); })) << "the key mode is not back";
    tty.type("\033");
    EXPECT_EQ(skev.finish(), 255);
    EXPECT_EQ(skev.err, " skev: abort!\a\n!! Abort !!\a\n");
    EXPECT_TRUE(same_mode(tty.mode(), before));
}

TEST_F(Channel, ABackgroundJobLeavesTheTerminalAlone)
{
    // Not in the terminal's foreground: no key mode, and no stop for
    // touching the terminal from the background (status 99).
    Terminal tty;
    if (!tty.ok())
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    struct termios before = tty.mode();
    Printer lp;
    lp.start(4096, 0ms);
    Skev skev({pic}, lp.path, &tty, Skev::background);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(same_mode(tty.mode(), before));
    EXPECT_EQ(skev.finish(), 0) << skev.err;
    EXPECT_TRUE(same_mode(tty.mode(), before));
}

}  // namespace
