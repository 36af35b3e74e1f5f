// siginstall: how skev and the CUPS filter install their signal handlers.
#pragma once

#include <signal.h>

namespace pix {

// Installs handler for sig with the sigaction flags, unless the signal is
// ignored (as for a job started in the background of a non-interactive
// shell, or by a spooler that ignores it): the ignore then stays.  old,
// when not null, receives the disposition found.  Answers whether the
// handler was installed.
bool sig_install(int sig, void (*handler)(int), int flags, struct sigaction* old = nullptr);

}  // namespace pix
