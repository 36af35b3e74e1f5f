#include "gsrender.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "report.hpp"

extern char** environ;

namespace pix {

// gs's pages as they grow in a file in memory (memfd; where there is
// none, a temporary file that has no name): gs writes it as fast as it
// draws (writes to it cost gs what /dev/null does, to a file on disk a
// millisecond a MiB, while a pipe's small writes make it wait for the
// reader), the reader follows, and the part read is given back as it
// goes.  A watch holds gs (SIGSTOP) while it is kLeadBytes ahead of the
// reader, as when the printer takes the stream slower than gs draws.
struct RenderPages {
    int fd = -1;                 // the pages' file
    // gs's standard output: the done line (kDoneWord) once the document is
    // drawn, its end when gs ends.
    int life = -1;
    std::string said;            // what came on it
    pid_t gs = -1;               // gs, reaped by render_end only
    off_t taken = 0;             // bytes read from the file
    off_t freed = 0;             // bytes given back
    // What was read and not yet taken: rows are far smaller than a read
    // worth its call.
    std::unique_ptr<std::uint8_t[]> buf;
    std::size_t at = 0, have = 0;
    bool gone = false;           // what the file holds is all
    bool done = false;           // gs said it drew the whole document
    // Set when the job is cancelled: the reader stops waiting.
    const volatile std::sig_atomic_t* cancelled = nullptr;
    // The watch (watchpages): `taken` as it may see it, and its thread,
    // which ends once quit is set.
    std::atomic<off_t> seen{0};
    std::mutex m;
    std::condition_variable wake;
    bool quit = false;
    std::thread watch;
};

namespace {

constexpr int kDocFd = 3;            // where gs finds the document
constexpr const char* kDocPath = "/dev/fd/3";
constexpr int kPagesFd = 4;          // where gs writes the pages
constexpr const char* kPagesPath = "/dev/fd/4";
constexpr std::size_t kCopyBytes = 1 << 16;
constexpr off_t kFreeBytes = 1 << 20;  // given back a MiB at a time
constexpr std::size_t kReadBytes = 1 << 18;
constexpr int kWaitMs = 1;             // how long the reader waits for gs
constexpr off_t kLeadBytes = off_t{32} << 20;  // how far gs may be ahead
constexpr auto kWatchEvery = std::chrono::milliseconds(2);
// The line (this word, then a newline) that gs writes on its standard
// output once it has drawn the document, every page written.  After it
// gs only frees its memory, which takes it longer than the filter needs
// for the last page: the filter need not wait for that.  A document that
// writes it itself ends its own job.
constexpr std::string_view kDoneWord = "done";
constexpr const char* kDonePath = "/dev/fd/1";

const char* device(DocInk ink)
{
    switch (ink) {
    case DocInk::halftone: return "pbmraw";
    case DocInk::colour: return "ppmraw";
    case DocInk::grey: break;
    }
    return "pgmraw";
}

// Gives the file system back the pages' bytes that have been read; on a
// file system that cannot, they stay until the file is closed.
void giveback(RenderPages& p)
{
    const off_t upto = p.taken / kFreeBytes * kFreeBytes;
    if (upto <= p.freed)
        return;
    static_cast<void>(fallocate(p.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, p.freed,
                                upto - p.freed));
    p.freed = upto;
}

// Whether gs has drawn the document or ended, waiting for that at most
// kWaitMs: its standard output brings the done line, or reaches its end.
bool ended(RenderPages& p)
{
    pollfd w{p.life, POLLIN, 0};
    if (poll(&w, 1, kWaitMs) <= 0)
        return false;
    char got[256];
    const ssize_t n = read(p.life, got, sizeof got);
    if (n <= 0)
        return n == 0;
    // Only the first few bytes can hold it.
    if (p.said.size() <= kDoneWord.size())
        p.said.append(got, static_cast<std::size_t>(n));
    p.done = p.said.starts_with(kDoneWord) && p.said.size() > kDoneWord.size() &&
             p.said[kDoneWord.size()] == '\n';
    // gs is only freeing its memory now: it goes while the filter sends
    // the last page (the pages' file stays the filter's).
    if (p.done && p.gs > 0)
        kill(p.gs, SIGKILL);
    return p.done;
}

// Reads what the file holds past what has been read into buf, waiting
// for gs to write more until it has ended: false at the end, or when the
// job is cancelled (a page may take gs long: the job does not wait).
bool refill(RenderPages& p)
{
    for (;;) {
        const ssize_t n = pread(p.fd, p.buf.get(), kReadBytes, p.taken);
        if (n > 0) {
            p.taken += n;
            p.seen.store(p.taken, std::memory_order_relaxed);
            p.at = 0;
            p.have = static_cast<std::size_t>(n);
            giveback(p);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || p.gone || (p.cancelled != nullptr && *p.cancelled != 0))
            return false;
        // gs's last bytes are in the file before its end shows: one more
        // look after it.
        p.gone = ended(p);
    }
}

// The pages' reader.
ssize_t pagesread(void* cookie, char* out, std::size_t len)
{
    RenderPages& p = *static_cast<RenderPages*>(cookie);
    if (p.at == p.have && !refill(p))
        return 0;
    const std::size_t n = std::min(len, p.have - p.at);
    std::memcpy(out, p.buf.get() + p.at, n);
    p.at += n;
    return static_cast<ssize_t>(n);
}

// Holds gs while the pages' file holds more than kLeadBytes it has not
// read, and lets it go on below half that; lets it go when told to end.
// Signals are the filter's main thread's to take.
void watchpages(RenderPages& p)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    bool held = false;
    std::unique_lock<std::mutex> lock(p.m);
    while (!p.wake.wait_for(lock, kWatchEvery, [&] { return p.quit; })) {
        struct stat st {};
        if (fstat(p.fd, &st) != 0)
            continue;
        const off_t ahead = st.st_size - p.seen.load(std::memory_order_relaxed);
        if (!held && ahead > kLeadBytes)
            held = kill(p.gs, SIGSTOP) == 0;
        else if (held && ahead < kLeadBytes / 2)
            held = kill(p.gs, SIGCONT) != 0;
    }
    if (held)
        kill(p.gs, SIGCONT);
}

// Ends the watch, gs going on if it was held.
void watchend(RenderPages& p)
{
    if (!p.watch.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(p.m);
        p.quit = true;
    }
    p.wake.notify_one();
    p.watch.join();
}

// The stream of the pages in fd, gs's standard output `life`.
std::FILE* pagesopen(Renderer& r, int fd, int life, const volatile std::sig_atomic_t* cancelled)
{
    r.follow = std::make_unique<RenderPages>();
    RenderPages& p = *r.follow;
    p.gs = r.pid;
    p.fd = fd;
    p.life = life;
    p.cancelled = cancelled;
    p.buf.reset(new std::uint8_t[kReadBytes]);
    std::FILE* f = fopencookie(&p, "rb", {pagesread, nullptr, nullptr, nullptr});
    if (f == nullptr)
        return nullptr;
    p.watch = std::thread(watchpages, std::ref(p));
    // The stream reads the pages' headers, a byte at a time; their rows
    // are read through the same buffer (render_read), so nothing may
    // wait in a buffer of the stream's own.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void pagesclose(Renderer& r)
{
    if (!r.follow)
        return;
    watchend(*r.follow);
    close(r.follow->fd);
    close(r.follow->life);
    r.follow.reset();
}

// A file made without a name in dir (O_TMPFILE), or where the file
// system cannot, made and unlinked at once: -1 with errno.  The unnamed
// file skips adding and removing a directory entry, which now and then
// makes a creation wait milliseconds for the file system's journal.
int unnamed(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string path = dir + "/skev-XXXXXX";
    const int named = mkostemp(path.data(), O_CLOEXEC);
    if (named >= 0)
        unlink(path.c_str());
    return named;
}

// fd, moved above the descriptors gs is given (its standard ones and
// kDocFd, kPagesFd) unless it is already: -1 with errno when fd is, or
// when it cannot be moved.
int high(int fd)
{
    if (fd < 0 || fd > kPagesFd)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kPagesFd + 1);
    const int e = errno;
    close(fd);
    errno = e;
    return moved;
}

// A temporary file that has no name, so that nothing is left behind
// whatever ends the filter.
int tempfile()
{
    const char* dir = std::getenv("TMPDIR");
    return high(unnamed(dir != nullptr && *dir != '\0' ? dir : "/tmp"));
}

// The pages' file: in memory, else a temporary file.
int pagesfile()
{
    const int fd = memfd_create("pages", MFD_CLOEXEC);
    return fd < 0 ? tempfile() : high(fd);
}

// Writes all of bytes to fd: false with errno when it fails.
bool writeall(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t w = write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

// Copies the rest of `in` to fd: false with errno when it fails.
bool copyto(int fd, std::FILE* in)
{
    std::vector<char> buf(kCopyBytes);
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (!writeall(fd, std::string_view(buf.data(), n)))
            return false;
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

std::string number(double v)
{
    return textf("%.4f", v);
}

}  // namespace

std::vector<std::string> render_args()
{
    // gs ends its start-up with a full garbage collection, about a
    // twelfth of a page's time, and then turns the automatic one on;
    // -dNOGC skips both, and "0 vmreclaim" turns the automatic one on
    // again: the same memory from then on, the start-up's garbage kept.
    // Then gs runs the one line of PostScript that comes on its standard
    // input (at the end of the input without one, nothing).
    return {
        "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOGC", "-dShowAcroForm",
        "-sstdout=%stderr",  // PostScript's own output must not join the pages
        std::string("-sDEVICE=") + device(DocInk::halftone),
        std::string("-sOutputFile=") + kPagesPath,
        // Under SAFER gs may read the document alone, and write the
        // done line.
        std::string("--permit-file-read=") + kDocPath,
        std::string("--permit-file-write=") + kDonePath,
        "-c",
        "0 vmreclaim (%stdin) (r) file 4096 string readline { cvx exec } { pop } ifelse",
        "-f",
    };
}

std::string render_program(const RenderForm& f)
{
    // gs rounds a sheet to whole dots and puts the page's foot on the
    // last row: the area's first row lies the rows below it, less the top
    // margin, above the page's own.
    const double perdot = 72.0 / f.res;
    const double sheetrows = std::floor(f.sheetheight / perdot + 0.5);
    const double up = (sheetrows - f.height) * perdot - f.top;
    const std::string res = std::to_string(f.res);
    // The device, its resolution and the area's size in whole dots, the
    // halftone screen gs picks for the resolution at its start (a gs
    // without that operator keeps the one setpagedevice gives), where
    // the page's drawing lies on the area, and that a document's own
    // page sizes change none of it (FIXEDMEDIA, as -dFIXEDMEDIA sets it).
    std::string ps = std::string("(") + device(f.ink) + ") selectdevice << /OutputFile (" +
                     kPagesPath + ") /HWResolution [" + res + " " + res + "] /PageSize [" +
                     std::to_string(f.width) + " 72 mul " + res + " div " +
                     std::to_string(f.height) + " 72 mul " + res + " div] /PageOffset [" +
                     number(-f.left) + " " + number(up) +
                     "] >> setpagedevice /.setdefaultscreen where { pop .setdefaultscreen } if"
                     " /FIXEDMEDIA true def";
    // The document, then the done line: a document gs fails on ends gs
    // before it.
    ps += std::string(" (") + kDocPath + ") run (" + kDonePath + ") (w) file dup (" +
          std::string(kDoneWord) + ") writestring dup 10 write closefile\n";
    return ps;
}

bool render_ahead(std::FILE* in)
{
    const int fd = fileno(in);
    if (regular(in)) {
        char first = 0;
        return pread(fd, &first, 1, 0) == 1 && first == '%';
    }
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

FilterError render_spawn(Renderer& r, std::FILE* in, const volatile std::sig_atomic_t* cancelled)
{
    // A document on a pipe is copied while gs starts up, which takes
    // longer than most copies; gs gets its line once it is whole.
    r.copy = !regular(in);
    r.doc = r.copy ? tempfile() : fcntl(fileno(in), F_DUPFD_CLOEXEC, kPagesFd + 1);
    if (r.doc < 0)
        return {FilterErr::spool, std::strerror(errno)};
    const int pages = pagesfile();
    if (pages < 0) {
        const int e = errno;
        static_cast<void>(render_end(r, true));
        return {FilterErr::spool, std::strerror(e)};
    }
    int cmd[2], life[2];
    if (pipe2(cmd, O_CLOEXEC) != 0) {
        const int e = errno;
        close(pages);
        static_cast<void>(render_end(r, true));
        return {FilterErr::no_renderer, std::strerror(e)};
    }
    r.cmd = cmd[1];
    if (pipe2(life, O_CLOEXEC) != 0) {
        const int e = errno;
        close(pages);
        close(cmd[0]);
        static_cast<void>(render_end(r, true));
        return {FilterErr::no_renderer, std::strerror(e)};
    }
    std::vector<std::string> args = render_args();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("gs"));
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_adddup2(&acts, cmd[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&acts, life[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&acts, r.doc, kDocFd);
    posix_spawn_file_actions_adddup2(&acts, pages, kPagesFd);
    const int e = posix_spawnp(&r.pid, "gs", &acts, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acts);
    close(cmd[0]);
    close(life[1]);
    r.pages = e == 0 ? pagesopen(r, pages, life[0], cancelled) : nullptr;
    if (r.pages == nullptr) {
        const int err = e != 0 ? e : errno;
        if (e != 0)
            r.pid = -1;
        if (!r.follow) {
            close(pages);
            close(life[0]);
        }
        static_cast<void>(render_end(r, true));
        return {FilterErr::no_renderer, std::strerror(err)};
    }
    return {};
}

FilterError render_feed(Renderer& r, const RenderForm& form, std::FILE* in)
{
    if (r.copy && !copyto(r.doc, in)) {
        const int err = errno;
        static_cast<void>(render_end(r, true));
        return {FilterErr::spool, std::strerror(err)};
    }
    // A gs that has gone shows in its status.
    static_cast<void>(writeall(r.cmd, render_program(form)));
    close(r.cmd);
    r.cmd = -1;
    return {};
}

bool render_read(Renderer& r, std::span<std::uint8_t> bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = pagesread(r.follow.get(), reinterpret_cast<char*>(bytes.data() + done),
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
        pagesclose(r);
        return {};
    }
    // gs goes on if the watch held it; one that has drawn the whole
    // document has been stopped (ended()).
    if (r.follow)
        watchend(*r.follow);
    const bool done = r.follow && r.follow->done;
    if (stop && !done)
        kill(r.pid, SIGTERM);
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.pid = -1;
    pagesclose(r);
    if (stop || done || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return {};
    if (WIFSIGNALED(status))
        return {FilterErr::render_failed, 0, 0, static_cast<std::uint32_t>(WTERMSIG(status))};
    return {FilterErr::render_failed, 0, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

}  // namespace pix
