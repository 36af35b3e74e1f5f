// The printer channel in process: the stream destination on memory and
// failing streams, the device destination on a FIFO.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "joberr.hpp"
#include "memio.hpp"
#include "prtchan.hpp"
#include "report.hpp"
#include "run.hpp"

namespace {

using namespace std::chrono_literals;

// A fresh channel for each test.
class Prtchan : public ::testing::Test {
protected:
    pix::Channel chan_;
};

using MemOut = pixtest::MemSink;

// An unbuffered stream that takes `room` bytes, then refuses every write.
struct LimitedOut {
    std::string got;
    std::size_t room;
    std::FILE* f;
    explicit LimitedOut(std::size_t r) : room(r)
    {
        cookie_io_functions_t io{};
        io.write = [](void* cookie, const char* buf, std::size_t n) -> ssize_t {
            auto* self = static_cast<LimitedOut*>(cookie);
            if (self->got.size() + n > self->room)
                return -1;
            self->got.append(buf, n);
            return static_cast<ssize_t>(n);
        };
        f = fopencookie(this, "w", io);
        std::setvbuf(f, nullptr, _IONBF, 0);
    }
    ~LimitedOut() { std::fclose(f); }
};

TEST_F(Prtchan, PrtprintfSendsEachLineFeedAsCrLf)
{
    struct Case {
        std::string text;
        std::string sent;
        int answer;
    } cases[] = {
        {"\033[1v", "\033[1v", 4},
        {"a\n", "a\r\n", 3},
        {"\n\nx", "\r\n\r\nx", 5},
        {"\r\n", "\r\r\n", 3},  // a CR already there gets no exception
        {"", "", 0},
        // The formatted text is cut at 255 characters; a line feed in them
        // still sends its CR.
        {std::string(300, 'x'), std::string(255, 'x'), 255},
        {std::string(254, 'x') + "\n", std::string(254, 'x') + "\r\n", 256},
    };
    for (const auto& c : cases) {
        MemOut out;
        pix::prt_setstream(chan_, out.f);
        EXPECT_EQ(pix::prtprintf(chan_, "%s", c.text.c_str()), c.answer) << c.text;
        EXPECT_EQ(out.text(), c.sent) << c.text;
    }
}

TEST_F(Prtchan, PrtprintfSendsADoubledPercentAsOne)
{
    MemOut out;
    pix::prt_setstream(chan_, out.f);
    EXPECT_EQ(pix::prtprintf(chan_, "%%\x1e" "\033P%d;%d;0J%s\033\\", 21, 240, "PIC"), 18);
    EXPECT_EQ(out.text(), "%\x1e\033P21;240;0JPIC\033\\");
}

TEST_F(Prtchan, PrtputcAnswersTheByteItSent)
{
    struct Case {
        int byte;
        int answer;
        char sent;
    } cases[] = {
        {0, 0, '\0'},
        {'\n', '\n', '\n'},  // no CR: only prtprintf adds one
        {255, 255, '\xff'},  // not taken for the -1 of a failure
        {static_cast<signed char>('\xfe'), 254, '\xfe'},  // from a signed char
    };
    for (const auto& c : cases) {
        MemOut out;
        pix::prt_setstream(chan_, out.f);
        EXPECT_EQ(pix::prtputc(chan_, c.byte), c.answer) << c.byte;
        EXPECT_EQ(out.text(), std::string(1, c.sent)) << c.byte;
    }
}

TEST_F(Prtchan, ARefusedByteAnswersMinusOneAndEndsTheText)
{
    struct Case {
        std::size_t room;
        const char* text;
        int answer;
        const char* got;
    } cases[] = {
        {0, "a", -1, ""},
        {3, "abcdef", -1, "abc"},
        {3, "ab\ncd", -1, "ab\r"},  // the LF behind its CR is not sent
        {4, "ab\ncd", -1, "ab\r\n"},
        {6, "ab\ncd", 6, "ab\r\ncd"},
    };
    for (const auto& c : cases) {
        LimitedOut out(c.room);
        pix::prt_setstream(chan_, out.f);
        EXPECT_EQ(pix::prtprintf(chan_, "%s", c.text), c.answer) << c.text << " " << c.room;
        EXPECT_EQ(out.got, c.got) << c.text << " " << c.room;
    }
    LimitedOut full(0);
    pix::prt_setstream(chan_, full.f);
    EXPECT_EQ(pix::prtputc(chan_, 255), -1);
}

TEST_F(Prtchan, PrtwriteSendsARunAsPrtputcWouldByteByByte)
{
    const std::uint8_t run[] = {0x00, 0xFF, 0x0A, 0x1B, 0x80};
    struct Case {
        std::size_t room;
        int abort;
        int answer;
        std::size_t got;
    } cases[] = {
        {10, 0, 0, 5},   // every byte, LF not turned into CR LF
        {3, 0, -1, 99},  // a stream that refuses the run (what it kept: its own)
        {10, 1, -1, 0},  // the abort refuses all of it
    };
    for (const auto& c : cases) {
        LimitedOut out(c.room);
        pix::prt_setstream(chan_, out.f);
        if (c.abort != 0)
            pix::prt_abort(chan_);
        EXPECT_EQ(pix::prtwrite(chan_, run), c.answer) << c.room << " " << c.abort;
        if (c.got != 99) {
            EXPECT_EQ(out.got, std::string(reinterpret_cast<const char*>(run), c.got))
                << c.room << " " << c.abort;
        }
        pix::prt_clearabort(chan_);
    }
    pix::prt_abort(chan_);
    EXPECT_EQ(pix::prtwrite(chan_, {}), 0);  // nothing to send, nothing refused
    pix::prt_clearabort(chan_);
}

TEST_F(Prtchan, AnAbortRefusesEverythingUntilTheFlagIsCleared)
{
    MemOut out;
    pix::prt_setstream(chan_, out.f);
    pix::prt_abort(chan_);
    EXPECT_EQ(pix::chkabort(chan_), 1);
    EXPECT_EQ(pix::prtputc(chan_, 'A'), -1);
    EXPECT_EQ(pix::prtprintf(chan_, "x\n"), -1);
    EXPECT_EQ(pix::prtprintf(chan_, "%s", ""), 0);  // nothing to send, nothing refused
    // A stream is always ready, so endprt always clears an abort.
    EXPECT_EQ(pix::prtready(chan_), 1);
    pix::prt_clearabort(chan_);
    EXPECT_EQ(pix::chkabort(chan_), 0);
    EXPECT_EQ(pix::prtputc(chan_, 'B'), 'B');
    EXPECT_EQ(out.text(), "B");
}

// ---- the device destination ---------------------------------------------

// A FIFO standing in for the printer, with its read end held by the test.
struct Fifo {
    std::string path = pixtest::tmpdir() + "/lp";
    int rd = -1;
    Fifo()
    {
        mkfifo(path.c_str(), 0600);
        rd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        setenv(pix::kPrinterEnv, path.c_str(), 1);
    }
    ~Fifo()
    {
        close(rd);
        unsetenv(pix::kPrinterEnv);
    }
    int capacity() const { return fcntl(rd, F_GETPIPE_SZ); }
    int waiting() const
    {
        int n = 0;
        ioctl(rd, FIONREAD, &n);
        return n;
    }
    // Everything written so far, without waiting for more.
    std::string drain() const
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(rd, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
    // Everything up to the writer's close.
    std::string read_all() const
    {
        std::string got;
        char buf[777];  // odd pieces: the writer meets partly full pipes
        for (;;) {
            struct pollfd p = {rd, POLLIN, 0};
            poll(&p, 1, 10000);
            ssize_t n = read(rd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                return got;
        }
    }
    // Fills the pipe through a second writer, so the device looks busy.
    void fill()
    {
        int wr = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        std::string junk(4096, 'j');
        while (write(wr, junk.data(), junk.size()) > 0) {
        }
        close(wr);
    }
};

double thread_cpu_seconds(pthread_t thread)
{
    clockid_t id;
    pthread_getcpuclockid(thread, &id);
    struct timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST_F(Prtchan, AStalledDeviceIsWaitedForWithoutSpinningAndGetsEveryByte)
{
    Fifo lp;
    fcntl(lp.rd, F_SETPIPE_SZ, 4096);  // small, so partial writes happen
    ASSERT_FALSE(pix::prt_opendevice(chan_));

    // Bytes of every value, in an order that a lost, repeated or swapped
    // block would break.
    std::string want;
    for (int i = 0; i < 300000; ++i)
        want.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    want += "\r\nend\r\n";

    std::atomic<int> bad{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (char ch : want.substr(0, want.size() - 7))
            if (pix::prtputc(chan_, static_cast<unsigned char>(ch)) < 0)
                ++bad;
        if (pix::prtprintf(chan_, "\nend\n") != 7)
            ++bad;
        if (pix::prtflush(chan_) != 0)
            ++bad;
        pix::prt_close(chan_);
        done = true;
    });

    // Nobody reads: once the pipe is full the sender must sleep in its wait.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lp.waiting() < lp.capacity() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(done);
    double cpu0 = thread_cpu_seconds(sender.native_handle());
    auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(600ms);
    double cpu = thread_cpu_seconds(sender.native_handle()) - cpu0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_FALSE(done);
    EXPECT_LT(cpu, wall / 5) << "the wait for a busy printer spins";

    std::string got = lp.read_all();
    sender.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "bytes lost, repeated or out of order";
}

TEST_F(Prtchan, AfterAnAbortTheUnsentBytesAreDroppedAndTheJobEndStillGoes)
{
    Fifo lp;
    ASSERT_FALSE(pix::prt_opendevice(chan_));
    EXPECT_EQ(pix::prtprintf(chan_, "picture"), 7);
    pix::prt_abort(chan_);  // as ESC does
    EXPECT_EQ(pix::prtputc(chan_, 'x'), -1);
    // endprt: the printer takes bytes, so the flag is cleared and the job
    // end follows.
    EXPECT_EQ(pix::prtready(chan_), 1);
    pix::prt_clearabort(chan_);
    EXPECT_EQ(pix::prtprintf(chan_, "\033P0J\033\\"), 6);
    EXPECT_EQ(pix::prtflush(chan_), 0);
    EXPECT_EQ(lp.drain(), "\033P0J\033\\");
}

TEST_F(Prtchan, AfterAnAbortReadinessIsThePrintersOwn)
{
    struct Case {
        bool busy;
        int ready;
    } cases[] = {{false, 1}, {true, 0}};
    for (const auto& c : cases) {
        pix::Channel ch;
        Fifo lp;
        ASSERT_FALSE(pix::prt_opendevice(ch));
        if (c.busy)
            lp.fill();
        EXPECT_EQ(pix::prtready(ch), 1) << c.busy;  // room in the channel
        pix::prt_abort(ch);
        EXPECT_EQ(pix::prtready(ch), c.ready) << c.busy;
        lp.drain();
        EXPECT_EQ(pix::prtready(ch), 1) << c.busy;
    }
}

TEST_F(Prtchan, ADeviceThatFailsRefusesTheBytes)
{
    struct Case {
        int bytes;  // sent before the flush
    } cases[] = {{3}, {100000}};
    for (const auto& c : cases) {
        pix::Channel ch;
        Fifo lp;
        ASSERT_FALSE(pix::prt_opendevice(ch));
        close(lp.rd);  // the reader goes away: writes fail with EPIPE
        lp.rd = -1;
        int first_refused = -1;
        for (int i = 0; i < c.bytes && first_refused < 0; ++i)
            if (pix::prtputc(ch, 'a') < 0)
                first_refused = i;
        if (c.bytes > 65536) {
            EXPECT_GE(first_refused, 0) << "a failing device takes everything";
        }
        EXPECT_EQ(pix::prtflush(ch), -1) << c.bytes;
        EXPECT_EQ(pix::prtputc(ch, 'a'), -1) << c.bytes;
    }
}

TEST_F(Prtchan, ADeviceThatCannotBeOpenedIsReported)
{
    std::string path = pixtest::tmpdir() + "/no-printer";
    setenv(pix::kPrinterEnv, path.c_str(), 1);
    const pix::JobError e = pix::prt_opendevice(chan_);
    EXPECT_EQ(e.code, pix::JobErr::open);
    EXPECT_EQ(pix::stderr_line({}, pix::job_message(e)), "``" + path + "'' open error!\a\n");
    unsetenv(pix::kPrinterEnv);
    EXPECT_EQ(pix::prtputc(chan_, 'a'), -1);
}

}  // namespace
