// prtchan: the printer output channel.  Every byte of the LIPS stream
// leaves skev through prtputc.
//
// Two destinations, chosen once per run: the printer device (the path in
// SKEV_PRINTER, default /dev/usb/lp0), or a stream (option -b: standard
// output, or the -o file).  Once the abort flag is set (ESC on the abort
// key, a first Ctrl-C through the interrupt flag, or prt_abort), every
// byte is refused until endprt clears the flag.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <span>

#include "joberr.hpp"

namespace pix {

struct AbortKey;

inline constexpr const char* kPrinterEnv = "SKEV_PRINTER";
inline constexpr const char* kPrinterDefault = "/dev/usb/lp0";

// Status functions of the printer service, as biosprt takes them.
inline constexpr int kBiosStatus = 0x12;  // bit 0: ready for a byte
inline constexpr int kBiosSend = 0x11;    // bit 0: byte accepted

// The device gets its bytes in blocks of up to this size: one write per
// block instead of one per byte.
inline constexpr int kDevBufSize = 8192;

// prtputc reads the keys only once every kKeyCheckBytes bytes.
inline constexpr int kKeyCheckBytes = 1024;

struct Channel {
    // Set by the program; both may stay null.
    AbortKey* key = nullptr;                          // the abort key
    volatile std::sig_atomic_t* interrupt = nullptr;  // 1: a first Ctrl-C came;
                                                      // the channel takes it as ESC

    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();  // closes the device, without a flush

    // The channel's own.
    enum class Dest : std::uint8_t { none, stream, device };
    std::int16_t abortflag = 0;  // 1: every byte is refused
    Dest dest = Dest::none;
    std::FILE* stream = nullptr;
    int fd = -1;                 // the printer device
    bool deverr = false;         // the device refused a write; sticky
    int len = 0;                 // bytes collected for the device
    int countdown = kKeyCheckBytes;
    unsigned char buf[kDevBufSize];
};

// The abort flag as it stands, without reading the keys (chkabort reads
// them).  prt_abort sets it as ESC does; prt_clearabort is endprt's
// recovery.
std::int16_t abortflag(const Channel& c);
void prt_abort(Channel& c);
void prt_clearabort(Channel& c);

// Chooses the destination.  prt_opendevice opens the printer device
// (path from SKEV_PRINTER or the default): JobErr::open with the path
// when it cannot.  prt_setstream makes the channel write to a stream
// instead (usebios off); the stream is the caller's.
[[nodiscard]] JobError prt_opendevice(Channel& c);
void prt_setstream(Channel& c, std::FILE* stream);

int biosprt(Channel& c, int function, int byte);  // status byte, 0 to 255
int chkabort(Channel& c);                         // abortflag after polling the keys
int prtready(Channel& c);                         // 1 when a byte may be sent now
[[nodiscard]] int prtputc(Channel& c, int byte);  // the byte, or -1 when not sent
// The formatted text (cut at 255 characters), each line feed sent as CR
// LF: the bytes sent, or -1 at the first one refused.
[[nodiscard]] int prtprintf(Channel& c, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[nodiscard]] int prtvprintf(Channel& c, const char* format, std::va_list ap)
    __attribute__((format(printf, 2, 0)));

// Sends a run of bytes as prtputc would one after another: 0, or -1 at
// the first byte not sent (the bytes before it were sent).  On a stream
// the run goes out in one buffered write.
[[nodiscard]] int prtwrite(Channel& c, std::span<const std::uint8_t> bytes);

// Hands every byte collected so far to the destination.  0, or -1 when
// the destination refused.
[[nodiscard]] int prtflush(Channel& c);

// Closes the device (after a flush).  Streams are the caller's.
void prt_close(Channel& c);

}  // namespace pix
