// imgtype: which picture format a stream holds, from its first bytes.
//
// PNM pictures begin with "P" and the digit of their form; the MAG family
// with an 8-byte magic: "MAKI02  " (MAG), "MAKI01A " and "MAKI01B "
// (MAKI01); PNG with its 8-byte signature.  This module is the one place
// that tells them apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace pix {

// Format codes.
inline constexpr std::int16_t kFmtNone = 0;   // not recognised
inline constexpr std::int16_t kFmtP1 = 1;     // PBM text
inline constexpr std::int16_t kFmtP2 = 2;     // PGM text
inline constexpr std::int16_t kFmtP3 = 3;     // PPM text
inline constexpr std::int16_t kFmtP4 = 4;     // PBM binary
inline constexpr std::int16_t kFmtP5 = 5;     // PGM binary
inline constexpr std::int16_t kFmtP6 = 6;     // PPM binary
inline constexpr std::int16_t kFmtMag = 7;    // MAG ("MAKI02  ")
inline constexpr std::int16_t kFmtMakiA = 8;  // MAKI01 ("MAKI01A ")
inline constexpr std::int16_t kFmtMakiB = 9;  // MAKI01 ("MAKI01B ")
inline constexpr std::int16_t kFmtPng = 10;   // PNG (its signature)

inline constexpr int kMagicLen = 8;  // every magic of the MAG family

inline constexpr char kMagMagic[] = "MAKI02  ";  // 8 bytes, no NUL
inline constexpr char kMakiMagicA[] = "MAKI01A ";
inline constexpr char kMakiMagicB[] = "MAKI01B ";

// The PNG signature: a byte with the top bit set, the name, and the line
// ends and end-of-file byte that a text transfer would change.
inline constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The kinds the MAG reader takes.
inline constexpr bool is_magfamily(std::int16_t format)
{
    return format >= kFmtMag && format <= kFmtMakiB;
}

inline constexpr bool is_pnm(std::int16_t format)
{
    return format >= kFmtP1 && format <= kFmtP6;
}

inline constexpr bool is_png(std::int16_t format) { return format == kFmtPng; }

// The MAG-family format whose magic the 8 bytes are; kFmtNone for any
// other bytes (or fewer than 8).
std::int16_t magic_format(std::span<const char> first8);

// The magic of a MAG-family format (kFmtMag for any other code).
const char* format_magic(std::int16_t format);

struct Sniff {
    std::int16_t format = kFmtNone;
    std::int16_t consumed = 0;  // bytes read from the stream, 0 to 8
};

// Reads the first bytes of the stream: 2 for "P" and a digit, 8 for a
// MAG-family magic or the PNG signature (fewer when the stream ends, and
// then no format), 1 after another first byte.
Sniff imgtype(std::FILE* in);

}  // namespace pix
