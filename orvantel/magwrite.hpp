// magwrite: the MAG writer of orvantel.
//
// The plainest encoding the format allows: every flag nibble is 0, so
// flag A is all zero bits, flag B is empty and every pixel unit is stored
// in the pixel section.  Rows are padded to W8, the width rounded up to a
// multiple of 8; the pad pixels take palette index 0.
//
//   "MAKI02  ", magcomment, 0x1A        text block
//   header (32 bytes)                   filled by sethead in mag_info()
//   palette, 16 or 256 x G, R, B        entries past the colours in use 0
//   flag A, flagA_size zero bytes
//   pixels, H rows of W8 (256 colours) or W8 / 2 bytes (16, 2 per byte)
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "magunits.hpp"

namespace pix {

inline constexpr const char* kOrvRevision = "$Revision: 1.3 $";
inline constexpr int kMagCommentMax = 1023;  // text a MAG comment may hold

// The comment written when the PPM header carried no "memo:" lines; by
// position a 4-character machine word and an 18-character user name,
// then the free text.
inline constexpr std::string_view kDefaultComment =
    "orv2 oru                Converted by orvantel $Revision: 1.3 $";
static_assert(kDefaultComment.size() == 62);

// Appends "memo:" text to magcomment; what does not fit is dropped.
void magcomment_append(std::string_view text);
std::string_view magcomment();

// Fills the header in mag_info() for a width x height picture, from its
// x1 and y1, the palette and the 256-colour switch (turned on when more
// than 16 colours are in use), and settles the comment.  Answers the
// colour count, 16 or 256.
int sethead(int width, int height, bool color256);

// Little-endian numbers: 0, or 1 on a short write.
int putword(std::uint16_t value, std::FILE* out);
int putlong(std::uint32_t value, std::FILE* out);

// Magic, comment, 0x1A and header: 0, or -1 after "write error!".
int writehead(std::FILE* out);
// The palette section: 0, or 1 on a short write.
int writepal(std::FILE* out);
// Flag A (zeros) and flag B (empty): 0, or 1 on a short write.
int writeflag(std::FILE* out);
// The pixel section from the index file tmp, read from its start, and a
// flush of out: 0, or 1 when a row is short or cannot be written.
int writepixel(std::FILE* out, std::FILE* tmp);

// Back to program start: empty comment, no picture.
void magwrite_reset();

}  // namespace pix
