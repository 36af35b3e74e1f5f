// abortkey: ESC on the controlling terminal stops the printing.
//
// While skev runs in the terminal's foreground, the terminal is in a raw
// mode (no line editing, no echo, reads that never wait) so that a
// waiting key can be read at any time; ISIG stays on, so Ctrl-C still
// arrives as SIGINT.  The program owns the record and the signal handlers
// that must give the terminal its mode back (a fatal signal, Ctrl-Z, the
// exit); the functions marked async-signal-safe are the ones they call.
// The printer channel reads the keys through key_due and key_poll.
#pragma once

#include <csignal>

#include <termios.h>

namespace pix {

struct AbortKey {
    int fd = -1;                 // /dev/tty, or -1: no abort key
    bool saved = false;          // orig and raw hold the two modes
    struct termios orig {};
    struct termios raw {};
    // 1 while the terminal is in raw mode with skev in its foreground.
    // The signal handlers read and clear it: only then may they give the
    // terminal its mode back (a tcsetattr from the background would stop
    // skev with SIGTTOU).
    volatile std::sig_atomic_t rawmode = 0;
    long lastkey_ns = 0;         // monotonic time of the last keyboard read
    bool keywaiting = false;     // the printer wait saw a key arrive
};

// Opens the controlling terminal when skev is in its foreground and
// prepares its raw mode (not entered yet).  false: no terminal, skev in
// the background, or no mode to read; then there is no abort key.
bool key_open(AbortKey& k);

// Puts the opened terminal into raw mode.  false (and the terminal given
// up) when it refuses.
bool key_enter(AbortKey& k);

// Async-signal-safe: the terminal's own mode back, when skev holds it in
// raw mode.
void key_restore(AbortKey& k);

// Async-signal-safe: back from a stop, raw mode again when skev is in the
// foreground (a background read would stop it with SIGTTIN).
void key_resume(AbortKey& k);

// Gives the terminal its mode back and closes it: no abort key from here.
void key_drop(AbortKey& k);

// Whether the keys are due to be read: a few milliseconds have passed
// since the last read, or the printer wait saw a key arrive.
bool key_due(const AbortKey& k);

// Reads every waiting key; true when ESC was among them (other keys are
// swallowed).  Keys that send an escape sequence (arrows, function keys)
// begin with ESC and so count too: without waiting, ESC alone cannot be
// told apart.
bool key_poll(AbortKey& k);

// The descriptor a wait may watch for a key, or -1.
int key_waitfd(const AbortKey& k);

// What a wait saw on key_waitfd: a key arrived, or the terminal hung up
// (SIGHUP ignored, as under nohup), which would wake every wait at once
// while its reads answer no key: then it is given up.
void key_woke(AbortKey& k, short revents);

}  // namespace pix
