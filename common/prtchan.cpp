// The printer channel on POSIX.
//
// The printer service is a device file, opened non-blocking: its
// readiness test is a poll for writability, and the channel collects the
// bytes in blocks, so the device sees one write per block.  A refusal of
// the device therefore shows at the next byte sent, or at prtflush, which
// endprt's caller runs at every job end.
//
// The abort key (abortkey.hpp) is read at most every few milliseconds,
// and at once when the wait for a busy printer sees a key arrive.
#include "prtchan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "abortkey.hpp"

namespace pix {
namespace {

constexpr int kFormatSize = 256;  // one prtprintf text, NUL included

// How long one readiness test may wait for a busy printer.  Long enough
// that the wait loop sleeps instead of spinning, short enough that ESC
// and Ctrl-C end the wait at once (the wait also wakes on a key).
constexpr int kReadyWaitMs = 30;

// ---- the abort --------------------------------------------------------

// From here every byte is refused until endprt clears the flag.  Bytes
// collected for the device but not yet handed to it are dropped (by
// dev_drain), so the printer stops at once: it has received a prefix of
// the stream, and the job end that endprt sends follows it.
void set_abort(Channel& c) { c.abortflag = 1; }

void take_interrupt(Channel& c)
{
    if (c.interrupt != nullptr && *c.interrupt != 0) {
        *c.interrupt = 0;
        set_abort(c);
    }
}

// ---- the device -------------------------------------------------------

// Hands the device as much of the collected bytes as it takes now,
// without waiting.  A refusal other than "busy" ends the device's use.
// While the abort is set nothing more reaches the device: the bytes still
// collected belong to the aborted picture and are dropped.
void dev_drain(Channel& c)
{
    if (c.abortflag != 0)
        c.len = 0;
    int done = 0;
    while (done < c.len) {
        const ssize_t n = write(c.fd, c.buf + done, static_cast<std::size_t>(c.len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        c.deverr = true;
        c.len = 0;
        return;
    }
    if (done > 0) {
        std::memmove(c.buf, c.buf + done, static_cast<std::size_t>(c.len - done));
        c.len -= done;
    }
}

// Waits up to kReadyWaitMs, waking early for a key or a signal, and for
// the device becoming writable when `device` is set.  Answers whether the
// device is writable (or has failed: the next write reports that).
bool dev_wait(Channel& c, bool device)
{
    struct pollfd fds[2] = {{c.fd, POLLOUT, 0}, {-1, POLLIN, 0}};
    if (c.key != nullptr)
        fds[1].fd = key_waitfd(*c.key);  // poll skips a negative fd
    if (!device)
        fds[0].fd = -1;
    if (poll(fds, 2, kReadyWaitMs) <= 0)
        return false;
    if (c.key != nullptr)
        key_woke(*c.key, fds[1].revents);
    return (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

// Gives a busy device up to kReadyWaitMs to take some of the block.  A
// device that claims to be writable but takes nothing gets the same pause,
// so the wait loops never spin.
void dev_push(Channel& c)
{
    if (!dev_wait(c, true))
        return;
    const int before = c.len;
    dev_drain(c);
    if (c.len == before && c.len > 0 && !c.deverr)
        dev_wait(c, false);
}

// The readiness test: bit 0 when the channel can take a byte now.  Free
// while the block has room; a full block is pushed to the device first.
// While the abort is set the answer is the printer's own (endprt clears
// the abort only when the printer is ready).  A failed device answers
// ready so that the send reports the failure instead of a wait without end.
int dev_status(Channel& c)
{
    if (c.deverr || (c.len < kDevBufSize && c.abortflag == 0))
        return 1;
    dev_drain(c);
    if (c.abortflag != 0)
        return c.deverr || dev_wait(c, true) ? 1 : 0;
    if (c.len == kDevBufSize && !c.deverr)
        dev_push(c);
    return c.deverr || c.len < kDevBufSize ? 1 : 0;
}

int dev_send(Channel& c, int byte)
{
    if (c.deverr || c.len == kDevBufSize)
        return 0;
    c.buf[c.len++] = static_cast<unsigned char>(byte);
    if (c.len == kDevBufSize)
        dev_drain(c);
    return 1;
}

// Every collected byte to the device, waiting while it is busy.  An abort
// ends the wait and drops the rest; that is no device failure, so the
// answer stays 0.
int dev_flush(Channel& c)
{
    for (;;) {
        chkabort(c);
        dev_drain(c);
        if (c.len == 0 || c.deverr)
            return c.deverr ? -1 : 0;
        dev_push(c);
    }
}

}  // namespace

Channel::~Channel()
{
    if (fd >= 0)
        close(fd);
}

// ---- choosing the destination ------------------------------------------

JobError prt_opendevice(Channel& c)
{
    const char* path = std::getenv(kPrinterEnv);
    if (path == nullptr || *path == '\0')
        path = kPrinterDefault;
    // Non-blocking, so the readiness test is a poll and a busy printer
    // never blocks the abort key.
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {JobErr::open, path};
    if (c.fd >= 0)
        close(c.fd);
    // A printer that goes away (or a FIFO whose reader ends) answers a
    // write error instead of killing skev.
    std::signal(SIGPIPE, SIG_IGN);
    c.fd = fd;
    c.dest = Channel::Dest::device;
    c.deverr = false;
    c.len = 0;
    return {};
}

void prt_setstream(Channel& c, std::FILE* stream)
{
    c.stream = stream;
    c.dest = Channel::Dest::stream;
}

// ---- the printer service and the byte sender -----------------------------

int biosprt(Channel& c, int function, int byte)
{
    if (c.dest != Channel::Dest::device)
        return 0;
    switch (function) {
    case kBiosStatus:
        return dev_status(c);
    case kBiosSend:
        return dev_send(c, byte);
    default:
        return 0;
    }
}

std::int16_t abortflag(const Channel& c) { return c.abortflag; }
void prt_abort(Channel& c) { set_abort(c); }
void prt_clearabort(Channel& c) { c.abortflag = 0; }

int chkabort(Channel& c)
{
    take_interrupt(c);
    if (c.key != nullptr && key_due(*c.key) && key_poll(*c.key))
        set_abort(c);
    return c.abortflag;
}

int prtready(Channel& c)
{
    if (c.dest != Channel::Dest::device)
        return 1;
    return biosprt(c, kBiosStatus, 0) & 1;
}

int prtputc(Channel& c, int byte)
{
    // The per-byte path: a flag test, and the keyboard only every
    // kKeyCheckBytes bytes.
    if (--c.countdown <= 0) {
        c.countdown = kKeyCheckBytes;
        chkabort(c);
    }
    take_interrupt(c);
    if (c.abortflag != 0)
        return -1;
    const int b = byte & 0xFF;
    switch (c.dest) {
    case Channel::Dest::stream:
        // A channel's stream is written by one thread, its job's, so the
        // unlocked form is safe.
        return putc_unlocked(b, c.stream) == EOF ? -1 : b;
    case Channel::Dest::device:
        while (prtready(c) == 0) {
            if (chkabort(c) != 0)
                return -1;
        }
        return (biosprt(c, kBiosSend, b) & 1) != 0 ? b : -1;
    case Channel::Dest::none:
        break;
    }
    return -1;
}

int prtwrite(Channel& c, std::span<const std::uint8_t> bytes)
{
    if (c.dest != Channel::Dest::stream) {
        for (std::uint8_t b : bytes)
            if (prtputc(c, b) < 0)
                return -1;
        return 0;
    }
    // The keyboard check that prtputc makes every kKeyCheckBytes bytes,
    // made once for the run.
    c.countdown -= static_cast<int>(std::min<std::size_t>(bytes.size(), kKeyCheckBytes));
    if (c.countdown <= 0) {
        c.countdown = kKeyCheckBytes;
        chkabort(c);
    }
    take_interrupt(c);
    if (c.abortflag != 0)
        return bytes.empty() ? 0 : -1;
    // ferror too: an unbuffered stream may count a refused run as written.
    const std::size_t n = fwrite_unlocked(bytes.data(), 1, bytes.size(), c.stream);
    return n == bytes.size() && ferror_unlocked(c.stream) == 0 ? 0 : -1;
}

int prtvprintf(Channel& c, const char* format, std::va_list ap)
{
    // Formatted text longer than 255 characters is cut there.
    char text[kFormatSize];
    text[0] = '\0';  // stays empty if the formatter fails
    std::vsnprintf(text, sizeof text, format, ap);
    int count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            if (prtputc(c, '\r') < 0)
                return -1;
            ++count;
        }
        if (prtputc(c, static_cast<unsigned char>(*p)) < 0)
            return -1;
        ++count;
    }
    return count;
}

int prtprintf(Channel& c, const char* format, ...)
{
    std::va_list ap;
    va_start(ap, format);
    const int n = prtvprintf(c, format, ap);
    va_end(ap);
    return n;
}

int prtflush(Channel& c)
{
    switch (c.dest) {
    case Channel::Dest::stream:
        return std::fflush(c.stream) == 0 ? 0 : -1;
    case Channel::Dest::device:
        return dev_flush(c);
    case Channel::Dest::none:
        break;
    }
    return 0;
}

void prt_close(Channel& c)
{
    if (c.dest != Channel::Dest::device)
        return;
    dev_flush(c);
    close(c.fd);
    c.fd = -1;
    c.dest = Channel::Dest::none;
}

}  // namespace pix
