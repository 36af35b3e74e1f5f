/*
 * Reads the signal's present disposition first and replaces it only when that is not SIG_IGN, so
 * an inherited ignore survives the call.
 */
#include "siginstall.hpp"

namespace pix {

bool sig_install(int sig, void (*handler)(int), int flags, struct sigaction* old)
{
    struct sigaction found {};
    sigaction(sig, nullptr, &found);
    if (old != nullptr)
        *old = found;
    if (found.sa_handler == SIG_IGN)
        return false;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    return true;
}

}  // namespace pix
