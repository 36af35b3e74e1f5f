/*
 * A signal handler sets one flag, which is never cleared here, and callers poll it.
 */
#include "jobcancel.hpp"

#include <csignal>

#include <signal.h>

namespace pix {

namespace {

volatile std::sig_atomic_t g_cancelled = 0;

void on_term(int) { g_cancelled = 1; }

}  // namespace

void jobcancel_begin()
{
    // Given a null new action, sigaction only reads the current one and changes nothing.
    struct sigaction old {};
    sigaction(SIGTERM, nullptr, &old);
    if (old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
}

bool jobcancelled() { return g_cancelled != 0; }

}  // namespace pix
