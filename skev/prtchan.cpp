// The printer channel on POSIX.
//
// The printer service is a device file, opened non-blocking: its
// readiness test is a poll for writability, and the channel collects the
// bytes in blocks, so the device sees one write per block.  A refusal of
// the device therefore shows at the next byte sent, or at prtflush, which
// endprt's caller runs at every job end.
//
// The keyboard is the controlling terminal, in a raw mode (no line
// editing, no echo, reads that never wait) while skev runs in its
// foreground; every exit path gives the terminal its mode back.  Keys are
// read at most every few milliseconds, and at once when the wait for a
// busy printer sees one arrive.  A first Ctrl-C counts as ESC.
#include "prtchan.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "diag.hpp"

namespace pix {
namespace {

constexpr int kFormatSize = 256;   // one prtprintf text, NUL included
constexpr int kEsc = 27;

// The device gets its bytes in blocks of up to this size: one write per
// block instead of one per byte.
constexpr int kDevBufSize = 8192;

// How long one readiness test may wait for a busy printer.  Long enough
// that the wait loop sleeps instead of spinning, short enough that ESC
// and Ctrl-C end the wait at once (the wait also wakes on a key).
constexpr int kReadyWaitMs = 30;

// The keyboard is read at most once per interval; prtputc looks at the
// clock only once every kKeyCheckBytes bytes.  A person's key press
// needs no more, and the byte path stays free of system calls.
constexpr long kKeyIntervalNs = 5'000'000;
constexpr int kKeyCheckBytes = 1024;

enum class Dest { none, stream, device };

struct State {
    std::int16_t abortflag = 0;  // 1: every byte is refused
    Dest dest = Dest::none;
    std::FILE* stream = nullptr;

    int fd = -1;               // the printer device
    bool deverr = false;       // the device refused a write; sticky
    int len = 0;               // bytes collected for the device
    unsigned char buf[kDevBufSize];

    int countdown = kKeyCheckBytes;
    long lastkey_ns = 0;       // monotonic time of the last keyboard read
    bool keywaiting = false;   // the readiness wait saw a key arrive
};
State st;

// The terminal side lives apart from State: the signal handlers use it,
// and read orig only while g_rawmode says the terminal is in raw mode.
struct Keyboard {
    int fd = -1;                     // /dev/tty, or -1: no abort key
    bool saved = false;              // orig and raw hold the two modes
    struct termios orig {};
    struct termios raw {};
    bool installed = false;          // the SIGINT, SIGTERM, SIGHUP handlers
    bool jobctl = false;             // the SIGTSTP, SIGCONT handlers
    bool atexit_done = false;
    struct sigaction old_int {}, old_term {}, old_hup {}, old_tstp {}, old_cont {};
};
Keyboard kb;

// Set by the signal handlers, taken over by the main flow.
volatile std::sig_atomic_t g_interrupt = 0;   // a first Ctrl-C is pending
volatile std::sig_atomic_t g_intcount = 0;    // Ctrl-Cs so far
volatile std::sig_atomic_t g_rawmode = 0;     // the terminal is in raw,
                                              // skev in its foreground

long monotonic_ns()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1'000'000'000L + ts.tv_nsec;
}

// ---- the abort --------------------------------------------------------

// From here every byte is refused until endprt clears the flag.  Bytes
// collected for the device but not yet handed to it are dropped (by
// dev_drain), so the printer stops at once: it has received a prefix of
// the stream, and the job end that endprt sends follows it.
void set_abort() { st.abortflag = 1; }

void take_interrupt()
{
    if (g_interrupt != 0) {
        g_interrupt = 0;
        set_abort();
    }
}

// ---- the terminal -----------------------------------------------------

// Async-signal-safe.  Only while skev holds the terminal in raw mode: a
// tcsetattr from the background would stop skev with SIGTTOU.
void tty_restore()
{
    if (g_rawmode != 0) {
        g_rawmode = 0;
        tcsetattr(kb.fd, TCSANOW, &kb.orig);
    }
}

bool tty_in_foreground()
{
    return kb.fd >= 0 && tcgetpgrp(kb.fd) == getpgrp();
}

void restore_at_exit() { tty_restore(); }

// SIGTERM and SIGHUP (installed with SA_RESETHAND), and a second SIGINT:
// the terminal gets its mode back, then the signal takes its default
// action once this handler returns.
void on_fatal(int sig)
{
    int saved_errno = errno;
    tty_restore();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved_errno;
}

// The first Ctrl-C aborts like ESC, so the job end still reaches the
// printer; any later one ends the program.
void on_interrupt(int sig)
{
    if (g_intcount != 0) {
        on_fatal(sig);
        return;
    }
    g_intcount = 1;
    g_interrupt = 1;
}

// Back from a stop: keys are read again only when skev is in the
// foreground (a background read would stop it with SIGTTIN).
void on_continue(int)
{
    int saved_errno = errno;
    if (kb.saved && g_rawmode == 0 && tty_in_foreground() &&
        tcsetattr(kb.fd, TCSANOW, &kb.raw) == 0)
        g_rawmode = 1;
    errno = saved_errno;
}

// Ctrl-Z: the shell gets the terminal back in its own mode while skev is
// stopped.
void on_stop(int)
{
    int saved_errno = errno;
    tty_restore();
    struct sigaction dfl {}, self {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &self);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &set, nullptr);
    sigaction(SIGTSTP, &self, nullptr);
    on_continue(SIGCONT);  // also when no stop happened (orphaned group)
    errno = saved_errno;
}

// Installs handler for sig unless the signal is ignored (as for a job
// started in the background of a non-interactive shell).
void install(int sig, void (*handler)(int), int flags, struct sigaction* old)
{
    sigaction(sig, nullptr, old);
    if (old->sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void tty_drop()
{
    tty_restore();
    kb.saved = false;
    if (kb.fd >= 0)
        close(kb.fd);
    kb.fd = -1;
}

// Reads every waiting key; ESC sets the abort, other keys are swallowed.
// Keys that send an escape sequence (arrows, function keys) begin with
// ESC and so abort too: without waiting, ESC alone cannot be told apart.
void poll_keys()
{
    st.lastkey_ns = monotonic_ns();
    st.keywaiting = false;
    if (g_rawmode == 0)
        return;
    unsigned char keys[64];
    for (;;) {
        ssize_t n = read(kb.fd, keys, sizeof keys);
        if (n > 0) {
            if (std::memchr(keys, kEsc, static_cast<std::size_t>(n)) != nullptr)
                set_abort();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            tty_drop();  // the terminal is gone (hang-up, EIO)
        return;
    }
}

// ---- the device -------------------------------------------------------

// Hands the device as much of the collected bytes as it takes now,
// without waiting.  A refusal other than "busy" ends the device's use.
// While the abort is set nothing more reaches the device: the bytes still
// collected belong to the aborted picture and are dropped.
void dev_drain()
{
    if (st.abortflag != 0)
        st.len = 0;
    int done = 0;
    while (done < st.len) {
        ssize_t n = write(st.fd, st.buf + done, static_cast<std::size_t>(st.len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        st.deverr = true;
        st.len = 0;
        return;
    }
    if (done > 0) {
        std::memmove(st.buf, st.buf + done, static_cast<std::size_t>(st.len - done));
        st.len -= done;
    }
}

// Waits up to kReadyWaitMs, waking early for a key or a signal, and for
// the device becoming writable when `device` is set.  Answers whether the
// device is writable (or has failed: the next write reports that).
bool dev_wait(bool device)
{
    struct pollfd fds[2] = {{st.fd, POLLOUT, 0}, {-1, POLLIN, 0}};
    if (g_rawmode != 0)
        fds[1].fd = kb.fd;  // poll skips a negative fd
    if (!device)
        fds[0].fd = -1;
    if (poll(fds, 2, kReadyWaitMs) <= 0)
        return false;
    // A terminal that hung up (SIGHUP ignored, as under nohup) would wake
    // every poll at once, and its reads answer 0 as for no key: drop it.
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        tty_drop();
    else if (fds[1].revents != 0)
        st.keywaiting = true;
    return (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

// Gives a busy device up to kReadyWaitMs to take some of the block.  A
// device that claims to be writable but takes nothing gets the same pause,
// so the wait loops never spin.
void dev_push()
{
    if (!dev_wait(true))
        return;
    int before = st.len;
    dev_drain();
    if (st.len == before && st.len > 0 && !st.deverr)
        dev_wait(false);
}

// The readiness test: bit 0 when the channel can take a byte now.  Free
// while the block has room; a full block is pushed to the device first.
// While the abort is set the answer is the printer's own (endprt clears
// the abort only when the printer is ready).  A failed device answers
// ready so that the send reports the failure instead of a wait without end.
int dev_status()
{
    if (st.deverr || (st.len < kDevBufSize && st.abortflag == 0))
        return 1;
    dev_drain();
    if (st.abortflag != 0)
        return st.deverr || dev_wait(true) ? 1 : 0;
    if (st.len == kDevBufSize && !st.deverr)
        dev_push();
    return st.deverr || st.len < kDevBufSize ? 1 : 0;
}

int dev_send(int byte)
{
    if (st.deverr || st.len == kDevBufSize)
        return 0;
    st.buf[st.len++] = static_cast<unsigned char>(byte);
    if (st.len == kDevBufSize)
        dev_drain();
    return 1;
}

// Every collected byte to the device, waiting while it is busy.  An abort
// ends the wait and drops the rest; that is no device failure, so the
// answer stays 0.
int dev_flush()
{
    for (;;) {
        chkabort();
        dev_drain();
        if (st.len == 0 || st.deverr)
            return st.deverr ? -1 : 0;
        dev_push();
    }
}

}  // namespace

// ---- choosing the destination ------------------------------------------

int prt_opendevice()
{
    const char* path = std::getenv(kPrinterEnv);
    if (path == nullptr || *path == '\0')
        path = kPrinterDefault;
    // Non-blocking, so the readiness test is a poll and a busy printer
    // never blocks the abort key.
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errmsg("``%s'' open error!", path);
    if (st.fd >= 0)
        close(st.fd);
    // A printer that goes away (or a FIFO whose reader ends) answers a
    // write error instead of killing skev.
    std::signal(SIGPIPE, SIG_IGN);
    st.fd = fd;
    st.dest = Dest::device;
    st.deverr = false;
    st.len = 0;
    return 0;
}

void prt_setstream(std::FILE* stream)
{
    st.stream = stream;
    st.dest = Dest::stream;
}

// ---- the keyboard ------------------------------------------------------

void prt_keyboard_begin()
{
    if (!kb.installed) {
        kb.installed = true;
        // SA_RESTART: a Ctrl-C must not turn into a read error of the
        // picture; the readiness wait (poll) still ends at once.
        install(SIGINT, on_interrupt, SA_RESTART, &kb.old_int);
        install(SIGTERM, on_fatal, static_cast<int>(SA_RESETHAND), &kb.old_term);
        install(SIGHUP, on_fatal, static_cast<int>(SA_RESETHAND), &kb.old_hup);
    }
    if (kb.fd >= 0)
        return;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;  // no controlling terminal: no abort key
    kb.fd = fd;
    if (!tty_in_foreground() || tcgetattr(fd, &kb.orig) != 0) {
        close(fd);
        kb.fd = -1;
        return;
    }
    // Keys one at a time, without echo; ISIG stays on so Ctrl-C still
    // arrives as SIGINT.  VMIN and VTIME 0: a read never waits.
    kb.raw = kb.orig;
    kb.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    kb.raw.c_cc[VMIN] = 0;
    kb.raw.c_cc[VTIME] = 0;
    if (!kb.atexit_done) {
        kb.atexit_done = true;
        std::atexit(restore_at_exit);
    }
    kb.saved = true;
    if (!kb.jobctl) {
        kb.jobctl = true;
        install(SIGTSTP, on_stop, SA_RESTART, &kb.old_tstp);
        install(SIGCONT, on_continue, SA_RESTART, &kb.old_cont);
    }
    if (tcsetattr(fd, TCSANOW, &kb.raw) != 0) {
        tty_drop();
        return;
    }
    g_rawmode = 1;
}

void prt_keyboard_end()
{
    tty_drop();
    if (kb.jobctl) {
        kb.jobctl = false;
        sigaction(SIGTSTP, &kb.old_tstp, nullptr);
        sigaction(SIGCONT, &kb.old_cont, nullptr);
    }
    if (kb.installed) {
        kb.installed = false;
        sigaction(SIGINT, &kb.old_int, nullptr);
        sigaction(SIGTERM, &kb.old_term, nullptr);
        sigaction(SIGHUP, &kb.old_hup, nullptr);
    }
}

// ---- the printer service and the byte sender -----------------------------

int biosprt(int function, int byte)
{
    if (st.dest != Dest::device)
        return 0;
    switch (function) {
    case kBiosStatus:
        return dev_status();
    case kBiosSend:
        return dev_send(byte);
    default:
        return 0;
    }
}

std::int16_t abortflag() { return st.abortflag; }
void prt_abort() { set_abort(); }
void prt_clearabort() { st.abortflag = 0; }

// The keys are read when kKeyIntervalNs has passed since the last read,
// or at once when the printer wait saw one arrive.
int chkabort()
{
    take_interrupt();
    if (st.keywaiting || monotonic_ns() - st.lastkey_ns >= kKeyIntervalNs)
        poll_keys();
    return st.abortflag;
}

int prtready()
{
    if (st.dest != Dest::device)
        return 1;
    return biosprt(kBiosStatus, 0) & 1;
}

int prtputc(int byte)
{
    // The per-byte path: a flag test, and the keyboard only every
    // kKeyCheckBytes bytes.
    if (--st.countdown <= 0) {
        st.countdown = kKeyCheckBytes;
        chkabort();
    }
    take_interrupt();
    if (st.abortflag != 0)
        return -1;
    int b = byte & 0xFF;
    switch (st.dest) {
    case Dest::stream:
        // One thread writes the stream, so the unlocked form is safe.
        return putc_unlocked(b, st.stream) == EOF ? -1 : b;
    case Dest::device:
        while (prtready() == 0) {
            if (chkabort() != 0)
                return -1;
        }
        return (biosprt(kBiosSend, b) & 1) != 0 ? b : -1;
    case Dest::none:
        break;
    }
    return -1;
}

int prtwrite(std::span<const std::uint8_t> bytes)
{
    if (st.dest != Dest::stream) {
        for (std::uint8_t b : bytes)
            if (prtputc(b) < 0)
                return -1;
        return 0;
    }
    // The keyboard check that prtputc makes every kKeyCheckBytes bytes,
    // made once for the run.
    st.countdown -= static_cast<int>(std::min<std::size_t>(bytes.size(), kKeyCheckBytes));
    if (st.countdown <= 0) {
        st.countdown = kKeyCheckBytes;
        chkabort();
    }
    take_interrupt();
    if (st.abortflag != 0)
        return bytes.empty() ? 0 : -1;
    // ferror too: an unbuffered stream may count a refused run as written.
    const std::size_t n = fwrite_unlocked(bytes.data(), 1, bytes.size(), st.stream);
    return n == bytes.size() && ferror_unlocked(st.stream) == 0 ? 0 : -1;
}

int prtprintf(const char* format, ...)
{
    // Formatted text longer than 255 characters is cut there.
    char text[kFormatSize];
    text[0] = '\0';  // stays empty if the formatter fails
    std::va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    int count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            if (prtputc('\r') < 0)
                return -1;
            ++count;
        }
        if (prtputc(static_cast<unsigned char>(*p)) < 0)
            return -1;
        ++count;
    }
    return count;
}

int prtflush()
{
    switch (st.dest) {
    case Dest::stream:
        return std::fflush(st.stream) == 0 ? 0 : -1;
    case Dest::device:
        return dev_flush();
    case Dest::none:
        break;
    }
    return 0;
}

void prt_close()
{
    if (st.dest != Dest::device)
        return;
    dev_flush();
    close(st.fd);
    st.fd = -1;
    st.dest = Dest::none;
}

void prt_reset()
{
    prt_keyboard_end();
    if (st.fd >= 0)
        close(st.fd);
    st.dest = Dest::none;
    st.stream = nullptr;
    st.fd = -1;
    st.deverr = false;
    st.len = 0;
    st.countdown = kKeyCheckBytes;
    st.lastkey_ns = 0;
    st.keywaiting = false;
    g_interrupt = 0;
    g_intcount = 0;
    st.abortflag = 0;
}

}  // namespace pix
