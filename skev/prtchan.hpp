// prtchan: the printer output channel.  Every byte of the LIPS stream
// leaves skev through prtputc; the channel also owns the abort key.
//
// Two destinations, chosen once per run: the printer device (the path in
// SKEV_PRINTER, default /dev/usb/lp0), or a stream (option -b: standard
// output, or the -o file).  Once ESC (or a first Ctrl-C) has set the
// abort flag, every byte is refused until endprt clears the flag.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace pix {

inline constexpr const char* kPrinterEnv = "SKEV_PRINTER";
inline constexpr const char* kPrinterDefault = "/dev/usb/lp0";

// Status functions of the printer service, as biosprt takes them.
inline constexpr int kBiosStatus = 0x12;  // bit 0: ready for a byte
inline constexpr int kBiosSend = 0x11;    // bit 0: byte accepted

// The abort flag, 1 from ESC (or a first Ctrl-C) on.  abortflag answers
// it as it stands, without reading the keys (chkabort reads them).
// prt_abort sets it as ESC does; prt_clearabort is endprt's recovery.
std::int16_t abortflag();
void prt_abort();
void prt_clearabort();

// Chooses the destination.  prt_opendevice opens the printer device
// (path from SKEV_PRINTER or the default) and answers 0, or -1 after
// reporting "``%s'' open error!" with the path.  prt_setstream makes the
// channel write to a stream instead (usebios off).
int prt_opendevice();
void prt_setstream(std::FILE* stream);

// Puts the controlling terminal (when skev is in its foreground) into a
// mode where a waiting key can be read without blocking, and installs the
// signal handlers; prt_keyboard_end restores the terminal.  Safe to call
// when there is no terminal.
void prt_keyboard_begin();
void prt_keyboard_end();

int biosprt(int function, int byte);  // status byte, 0 to 255
int chkabort();                       // abortflag after polling the keys
int prtready();                       // 1 when a byte may be sent now
int prtputc(int byte);                // the byte, or -1 when not sent
int prtprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends a run of bytes as prtputc would one after another: 0, or -1 at
// the first byte not sent (the bytes before it were sent).  On a stream
// the run goes out in one buffered write.
int prtwrite(std::span<const std::uint8_t> bytes);

// Hands every byte collected so far to the destination.  0, or -1 when
// the destination refused.
int prtflush();

// Closes the device (after a flush).  Streams are the caller's.
void prt_close();

// Back to program start, for tests.
void prt_reset();

}  // namespace pix
