#include "gsrender.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "report.hpp"

extern char** environ;

namespace pix {

// The buffer between gs's pipe and the pages' reader: a ring of bytes
// filled by the pump's thread, emptied by the reader.
struct RenderPump {
    int fd = -1;                 // gs's pipe
    // Not cleared: only the pages that gs's bytes reach are ever touched.
    std::unique_ptr<std::uint8_t[]> ring;
    std::size_t size = 0;
    std::size_t first = 0;       // the next byte to read
    std::size_t held = 0;        // bytes in the ring
    bool ended = false;          // the pipe is at its end (or failed)
    bool closing = false;        // the reader is gone
    // Set when the job is cancelled: the reader stops waiting.
    const volatile std::sig_atomic_t* cancelled = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

namespace {

constexpr int kDocFd = 3;            // where gs finds the document
constexpr const char* kDocPath = "/dev/fd/3";
constexpr int kPipeBytes = 1 << 20;  // the pages pipe
constexpr std::size_t kCopyBytes = 1 << 16;
// Two A4 pages at 600 dpi, one bit a dot: gs is at most that far ahead.
constexpr std::size_t kAheadBytes = 8 << 20;
constexpr std::chrono::milliseconds kCancelPoll{50};
constexpr std::chrono::microseconds kPumpPoll{500};

// The pump's thread: reads the pipe into the ring's free part until the
// pipe ends or the reader is gone.  The pipe does not block: a reader
// waiting in read would be woken by every one of gs's small writes,
// which costs gs more than the pages' copy, so when the pipe is empty
// the pump looks again a moment later (at once when the reader calls).
void pump(RenderPump& p)
{
    std::unique_lock<std::mutex> hold(p.lock);
    while (!p.closing) {
        if (p.held == p.size) {
            p.changed.wait(hold);
            continue;
        }
        const std::size_t at = (p.first + p.held) % p.size;
        const std::size_t room = std::min(p.size - p.held, p.size - at);
        hold.unlock();
        // Only this thread writes the free part; the reader keeps to the
        // held part.
        const ssize_t n = read(p.fd, p.ring.get() + at, room);
        const int err = errno;
        hold.lock();
        if (n > 0) {
            p.held += static_cast<std::size_t>(n);
            p.changed.notify_all();
        } else if (n < 0 && err == EAGAIN) {
            p.changed.wait_for(hold, kPumpPoll);
        } else if (n == 0 || err != EINTR) {
            p.ended = true;
            p.changed.notify_all();
            break;
        }
    }
}

// The pages' reader: what the ring holds, waiting for the pump.
ssize_t pumpread(void* cookie, char* buf, std::size_t len)
{
    RenderPump& p = *static_cast<RenderPump*>(cookie);
    std::unique_lock<std::mutex> hold(p.lock);
    // A page may take gs long: a cancelled job does not wait for it.
    while (p.held == 0 && !p.ended) {
        if (p.cancelled != nullptr && *p.cancelled != 0)
            return 0;
        p.changed.wait_for(hold, kCancelPoll);
    }
    const std::size_t n = std::min({len, p.held, p.size - p.first});
    std::memcpy(buf, p.ring.get() + p.first, n);
    p.first = (p.first + n) % p.size;
    p.held -= n;
    p.changed.notify_all();
    return static_cast<ssize_t>(n);
}

// Starts the pump over gs's pipe fd and gives the stream of its pages.
std::FILE* pumpstart(Renderer& r, int fd, const volatile std::sig_atomic_t* cancelled)
{
    r.pump = std::make_unique<RenderPump>();
    RenderPump& p = *r.pump;
    p.fd = fd;
    p.cancelled = cancelled;
    p.ring.reset(new std::uint8_t[kAheadBytes]);
    p.size = kAheadBytes;
    std::FILE* f = fopencookie(&p, "rb", {pumpread, nullptr, nullptr, nullptr});
    if (f == nullptr)
        return nullptr;
    // The stream reads the pages' headers, a byte at a time; their rows
    // come straight from the ring (render_read), so nothing may wait in
    // a buffer of the stream's own.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // Signals (a cancelled job's SIGTERM) go to the filter's own thread.
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);
    p.thread = std::thread(pump, std::ref(p));
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return f;
}

// Ends the pump once gs has closed its pipe (or been stopped), and the
// pipe.
void pumpend(Renderer& r)
{
    if (!r.pump)
        return;
    RenderPump& p = *r.pump;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.closing = true;
    }
    p.changed.notify_all();
    if (p.thread.joinable())
        p.thread.join();
    close(p.fd);
    r.pump.reset();
}

const char* device(DocInk ink)
{
    switch (ink) {
    case DocInk::halftone: return "pbmraw";
    case DocInk::colour: return "ppmraw";
    case DocInk::grey: break;
    }
    return "pgmraw";
}

// A temporary file that has no name, so that nothing is left behind
// whatever ends the filter: its descriptor above the standard ones, or
// -1 with errno.
int tempfile()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/skev-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    if (fd > kDocFd)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, kDocFd + 1);
    const int e = errno;
    close(fd);
    errno = e;
    return high;
}

// Copies the rest of `in` to fd: false with errno when it fails.
bool copyto(int fd, std::FILE* in)
{
    std::vector<char> buf(kCopyBytes);
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = write(fd, buf.data() + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                if (w == 0)
                    errno = ENOSPC;
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        if (n < buf.size())
            break;
    }
    if (std::ferror(in) != 0) {
        errno = EIO;
        return false;
    }
    return true;
}

bool regular(std::FILE* in)
{
    struct stat st {};
    return fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes all of text to fd; a gs that has gone shows in its status.
void tell(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t w = write(fd, text.data(), text.size());
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(w));
    }
}

std::string number(double v)
{
    return textf("%.4f", v);
}

}  // namespace

std::vector<std::string> render_args(const RenderForm& f, std::string_view path, bool whole)
{
    // gs rounds a sheet to whole dots and puts the page's foot on the
    // last row: the area's first row lies the rows below it, less the top
    // margin, above the page's own.
    const double perdot = 72.0 / f.res;
    const double sheetrows = std::floor(f.sheetheight / perdot + 0.5);
    const double up = (sheetrows - f.height) * perdot - f.top;
    std::string setup = "<</PageOffset [" + number(-f.left) + " " + number(up) + "]>> setpagedevice";
    std::vector<std::string> args = {
        "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dShowAcroForm",
        "-sstdout=%stderr",  // PostScript's own output must not join the pages
        std::string("-sDEVICE=") + device(f.ink),
        "-r" + std::to_string(f.res),
        "-g" + std::to_string(f.width) + "x" + std::to_string(f.height),
        "-dFIXEDMEDIA",
        "-sOutputFile=%stdout",
        // Under SAFER gs may read the document alone.
        "--permit-file-read=" + std::string(path),
        "-c",
    };
    if (whole) {
        args.insert(args.end(), {setup, "-f", std::string(path)});
        return args;
    }
    // A document not yet whole: gs starts up, then waits for a line on
    // its standard input, and draws the document once it has come (at
    // the end of the input, without one, nothing).
    setup.append(" (%stdin) (r) file 16 string readline { pop (");
    setup.append(path);
    setup.append(") run } { pop } ifelse");
    args.insert(args.end(), {setup, "-f"});
    return args;
}

bool render_ahead(std::FILE* in)
{
    pollfd p{fileno(in), POLLIN, 0};
    return !regular(in) && poll(&p, 1, 0) == 0;
}

FilterError render_spawn(Renderer& r, const RenderForm& form, std::FILE* in,
                         const volatile std::sig_atomic_t* cancelled)
{
    // A document on a pipe is copied while gs starts up, which takes
    // longer than most copies; gs gets its name once it is whole.
    r.copy = !regular(in);
    r.doc = r.copy ? tempfile() : fcntl(fileno(in), F_DUPFD_CLOEXEC, kDocFd + 1);
    if (r.doc < 0)
        return {FilterErr::spool, std::strerror(errno)};
    int cmd[2], out[2];
    if (pipe2(cmd, O_CLOEXEC) != 0) {
        const int e = errno;
        static_cast<void>(render_end(r, true));
        return {FilterErr::no_renderer, std::strerror(e)};
    }
    r.cmd = cmd[1];
    if (pipe2(out, O_CLOEXEC) != 0) {
        const int e = errno;
        close(cmd[0]);
        static_cast<void>(render_end(r, true));
        return {FilterErr::no_renderer, std::strerror(e)};
    }
    static_cast<void>(fcntl(out[0], F_SETPIPE_SZ, kPipeBytes));
    // Our end only: gs's writes block as they would on any pipe.
    static_cast<void>(fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK));
    std::vector<std::string> args = render_args(form, kDocPath, !r.copy);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("gs"));
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_adddup2(&acts, cmd[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&acts, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&acts, r.doc, kDocFd);
    const int e = posix_spawnp(&r.pid, "gs", &acts, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acts);
    close(cmd[0]);
    close(out[1]);
    if (e != 0) {
        close(out[0]);
        r.pid = -1;
        static_cast<void>(render_end(r, true));
        return {FilterErr::no_renderer, std::strerror(e)};
    }
    r.pages = pumpstart(r, out[0], cancelled);
    if (r.pages == nullptr) {
        const int err = errno;
        if (!r.pump)
            close(out[0]);
        static_cast<void>(render_end(r, true));
        return {FilterErr::no_renderer, std::strerror(err)};
    }
    return {};
}

FilterError render_feed(Renderer& r, std::FILE* in)
{
    if (r.copy && !copyto(r.doc, in)) {
        const int err = errno;
        static_cast<void>(render_end(r, true));
        return {FilterErr::spool, std::strerror(err)};
    }
    if (r.copy)
        tell(r.cmd, "\n");
    close(r.cmd);
    r.cmd = -1;
    return {};
}

bool render_read(Renderer& r, std::span<std::uint8_t> bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = pumpread(r.pump.get(), reinterpret_cast<char*>(bytes.data() + done),
                                   bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Renderer::Renderer() = default;

Renderer::~Renderer() { static_cast<void>(render_end(*this, true)); }

FilterError render_end(Renderer& r, bool stop)
{
    if (r.cmd >= 0)
        close(r.cmd);
    r.cmd = -1;
    if (r.pages != nullptr)
        std::fclose(r.pages);
    r.pages = nullptr;
    if (r.doc >= 0)
        close(r.doc);
    r.doc = -1;
    if (r.pid < 0) {
        pumpend(r);
        return {};
    }
    // gs ends, and with it the pipe, before the pump can.
    if (stop)
        kill(r.pid, SIGTERM);
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.pid = -1;
    pumpend(r);
    if (stop || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return {};
    if (WIFSIGNALED(status))
        return {FilterErr::render_failed, 0, 0, static_cast<std::uint32_t>(WTERMSIG(status))};
    return {FilterErr::render_failed, 0, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

}  // namespace pix
