// pnm: input sniffing and the PNM reader (P1 to P6).
//
// Reads forward only.  imgtype consumes the first bytes of a stream and
// says how many; pnm_readhead goes on where it stopped, pnm_readrow where
// the header ended.  Each sample becomes one byte, 0 darkest, 255
// brightest; PPM pixels are R, G, B.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "limits.hpp"

namespace pix {

// InputFormat codes.
inline constexpr std::int16_t kFmtNone = 0;  // not recognised
inline constexpr std::int16_t kFmtP1 = 1;    // PBM text
inline constexpr std::int16_t kFmtP2 = 2;    // PGM text
inline constexpr std::int16_t kFmtP3 = 3;    // PPM text
inline constexpr std::int16_t kFmtP4 = 4;    // PBM binary
inline constexpr std::int16_t kFmtP5 = 5;    // PGM binary
inline constexpr std::int16_t kFmtP6 = 6;    // PPM binary
inline constexpr std::int16_t kFmtMag = 7;   // MAG ("MAKI02  ")
inline constexpr std::int16_t kFmtMakiA = 8; // MAKI01 ("MAKI01A ")
inline constexpr std::int16_t kFmtMakiB = 9; // MAKI01 ("MAKI01B ")

// The kinds the MAG reader takes.
inline constexpr bool is_magfamily(std::int16_t format)
{
    return format >= kFmtMag && format <= kFmtMakiB;
}

inline constexpr int kRowBytes = kMaxWidth * 3;  // one RGB row

// The record of the current PNM input.  width, height and maxval are held
// in 32 bits so that header numbers above 32767 (and netpbm's 16-bit
// maxval) reach the callers as written instead of wrapped.
struct ImageInfo {
    std::int16_t format = 0;   // stored by the caller after sniffing
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t maxval = 0;   // not read for PBM
};

// Hook for header comment lines: the whole line as read, "#" first,
// newline included.  Its answer is ignored.
using PnmHook = std::int16_t (*)(std::string_view line);

// Sniffs the stream; stores the InputFormat where asked (format may be
// null) and answers the bytes consumed (0 to 8).
std::int16_t imgtype(std::int16_t* format, std::FILE* in);

ImageInfo* pnm_info();

// Reads the header numbers of pnm_info()->format.  0, or -1 after
// "eof error!".
int pnm_readhead(std::FILE* in);

// Reads the next row into row (width bytes for P1/P2/P4/P5, 3 x width for
// P3/P6).  0, or 1 for a short row or a format it does not read.
int pnm_readrow(std::span<std::uint8_t> row, std::FILE* in);

// Bytes of one row of the binary forms as the header read gives them:
// P4 packed bits, each row from a new byte; P5 and P6 one byte a sample,
// two above maxval 255.  0 for the text forms and a width below 1.
std::int64_t pnm_rowbytes();

// Kind 1 is the comment hook: answers 0; any other kind answers 1.
int pnm_sethook(int kind, PnmHook hook);

// "P%d %dx%d[ %d]\n" on standard error.
void pnm_showhead();

// Back to program start: default hook, empty record, empty bit source.
void pnm_reset();

}  // namespace pix
