#include "abortkey.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pix {
namespace {

constexpr int kEsc = 27;

// The keyboard is read at most once per interval.  A person's key press
// needs no more, and the byte path stays free of system calls.
constexpr long kKeyIntervalNs = 5'000'000;

long monotonic_ns()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1'000'000'000L + ts.tv_nsec;
}

bool in_foreground(const AbortKey& k)
{
    return k.fd >= 0 && tcgetpgrp(k.fd) == getpgrp();
}

}  // namespace

bool key_open(AbortKey& k)
{
    if (k.fd >= 0)
        return false;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;  // no controlling terminal: no abort key
    k.fd = fd;
    if (!in_foreground(k) || tcgetattr(fd, &k.orig) != 0) {
        close(fd);
        k.fd = -1;
        return false;
    }
    // Keys one at a time, without echo.  VMIN and VTIME 0: a read never
    // waits.
    k.raw = k.orig;
    k.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    k.raw.c_cc[VMIN] = 0;
    k.raw.c_cc[VTIME] = 0;
    k.saved = true;
    return true;
}

bool key_enter(AbortKey& k)
{
    if (tcsetattr(k.fd, TCSANOW, &k.raw) != 0) {
        key_drop(k);
        return false;
    }
    k.rawmode = 1;
    return true;
}

void key_restore(AbortKey& k)
{
    if (k.rawmode != 0) {
        k.rawmode = 0;
        tcsetattr(k.fd, TCSANOW, &k.orig);
    }
}

void key_resume(AbortKey& k)
{
    const int saved_errno = errno;
    if (k.saved && k.rawmode == 0 && in_foreground(k) && tcsetattr(k.fd, TCSANOW, &k.raw) == 0)
        k.rawmode = 1;
    errno = saved_errno;
}

void key_drop(AbortKey& k)
{
    key_restore(k);
    k.saved = false;
    if (k.fd >= 0)
        close(k.fd);
    k.fd = -1;
}

bool key_due(const AbortKey& k)
{
    return k.keywaiting || monotonic_ns() - k.lastkey_ns >= kKeyIntervalNs;
}

bool key_poll(AbortKey& k)
{
    k.lastkey_ns = monotonic_ns();
    k.keywaiting = false;
    if (k.rawmode == 0)
        return false;
    bool esc = false;
    unsigned char keys[64];
    for (;;) {
        const ssize_t n = read(k.fd, keys, sizeof keys);
        if (n > 0) {
            if (std::memchr(keys, kEsc, static_cast<std::size_t>(n)) != nullptr)
                esc = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            key_drop(k);  // the terminal is gone (hang-up, EIO)
        return esc;
    }
}

int key_waitfd(const AbortKey& k) { return k.rawmode != 0 ? k.fd : -1; }

void key_woke(AbortKey& k, short revents)
{
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        key_drop(k);
    else if (revents != 0)
        k.keywaiting = true;
}

}  // namespace pix
