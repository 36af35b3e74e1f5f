// pnm: the PNM reader (P1 to P6).
//
// Reads forward only, from where imgtype stopped: pnm_readhead reads the
// header numbers, pnm_readrow each row from where the header ended.  Each
// sample becomes one byte, 0 darkest, 255 brightest; PPM pixels are R, G,
// B.  Every reader is a PnmReader that its caller owns; two of them share
// nothing.
//
//   pix::PnmReader r;
//   r.in = stream;
//   r.info.format = pix::imgtype(stream).format;   // a PNM code
//   if (auto e = pix::pnm_readhead(r)) { ... pix::read_message(e) ... }
//   for (each of r.info.height rows) pix::pnm_readrow(r, row);
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "imgtype.hpp"
#include "limits.hpp"
#include "readerr.hpp"
#include "report.hpp"

namespace pix {

inline constexpr int kRowBytes = kMaxWidth * 3;  // one RGB row

// The record of a PNM picture.  width, height and maxval are held in 32
// bits so that header numbers above 32767 (and netpbm's 16-bit maxval)
// reach the callers as written instead of wrapped.
struct ImageInfo {
    std::int16_t format = 0;   // stored by the caller after imgtype
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t maxval = 0;   // not read for PBM
};

// Header comment lines go to `comment`: the whole line as read, "#"
// first, newline included.
struct PnmHooks {
    void* user = nullptr;
    void (*comment)(void* user, std::string_view line) = nullptr;
};

inline constexpr int kPnmBlockLen = 128;    // P4 bytes per refill
inline constexpr int kPnmWideChunk = 4096;  // 16-bit samples per block read

struct PnmReader {
    std::FILE* in = nullptr;  // the caller's
    PnmHooks hooks;
    ImageInfo info;

    // The reader's own.
    struct Bits {
        std::uint8_t block[kPnmBlockLen] = {};
        int avail = 0;          // buffered bytes not yet started
        int next = 0;           // index of the next of them
        std::uint8_t cur = 0;
        std::uint8_t mask = 0;  // 0: the next bit comes from a new byte
    } bits;
    std::string line;  // one header comment line, any length
    std::uint8_t wide[2 * kPnmWideChunk] = {};  // raw 2-byte samples
};

// Reads the header numbers of r.info.format: none, or eof.
[[nodiscard]] ReadError pnm_readhead(PnmReader& r);

// Reads the next row into row (width bytes for P1/P2/P4/P5, 3 x width for
// P3/P6).  false for a short row, a row too small, or a format it does
// not read.
[[nodiscard]] bool pnm_readrow(PnmReader& r, std::span<std::uint8_t> row);

// Bytes of one row of the binary forms as the header gives them: P4
// packed bits, each row from a new byte; P5 and P6 one byte a sample, two
// above maxval 255.  0 for the text forms and a width below 1.
std::int64_t pnm_rowbytes(const ImageInfo& info);

// "P%d %dx%d[ %d]\n" as trace text.
void pnm_showhead(const ImageInfo& info, const Reporter& rep);

}  // namespace pix
