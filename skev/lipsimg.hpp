// lipsimg: the picture on the LIPS stream.
//
// Three forms.  Blocked raster (the default): each band gets a position,
// a raster command and its data, run-length packed when that is shorter.
// Non-blocking (-a): one raster command for the whole picture, then only
// data.  Vector (-V, LIPS IV): the "}P" and "}Q" image commands, then only
// data.  With hexadecimal data (-7) every byte goes as two lower-case
// digits and raster commands carry "/" instead of "." as the data mark.
//
// Packed form (compression code 8): a byte not followed by the same byte
// stands for itself; two equal bytes and a count c (1 to 254) stand for
// c + 1 copies.  Runs longer than 255 are cut into runs of 255 and a rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pix {

inline constexpr int kPackCode = 8;  // compression code of a packed band

// The image-begin commands for a picture of w x h dots.  0.
int lipsimage(std::int16_t w, std::int16_t h);

// Sends one band of `rows` output rows (packing it in place first in the
// blocked form).  0, or 1 when a byte was refused.
int lipsband(std::span<std::uint8_t> band, std::int16_t rows);

// Whether the form (non-blocking or vector) announces the whole
// picture's data count before its first row.
bool lipscounted();

// Output rows the current picture still owes the printer.  The
// non-blocking and vector forms announce the whole data count before the
// first row, so a picture that ends early owes the rest; the blocked form
// owes nothing.  0 too once a byte was refused: the channel then refuses
// all that follows.
std::int32_t lipsowed();

// Packs band in place when that makes it strictly shorter: answers 1 and
// sets newlength; else 0, and the band is untouched.
int rlepack(std::span<std::uint8_t> band, std::size_t& newlength);

// Back to program start, for tests.
void lipsimg_reset();

}  // namespace pix
