// lipsimg: the picture on the LIPS stream, and the LIPS sink.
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

#include "lipsctl.hpp"
#include "sink.hpp"

namespace pix {

inline constexpr int kPackCode = 8;  // compression code of a packed band

// The sink that prints on lp's channel: initprt at the job's start, the
// image commands and bands, the eject, endprt and the channel's flush at
// the job's end.  Its dots are in colour when the settings ask for it.
Sink lips_sink(LipsOut& lp);

// The image-begin commands for a picture of w x h dots.
void lipsimage(LipsOut& lp, std::int16_t w, std::int16_t h);

// Sends one band of `rows` output rows (packing it in place first in the
// blocked form).  false when a byte was refused.
[[nodiscard]] bool lipsband(LipsOut& lp, std::span<std::uint8_t> band, std::int16_t rows);

// Whether the form (non-blocking or vector) announces the whole
// picture's data count before its first row.
bool lipscounted(const Settings& s);

// Output rows the current picture still owes the printer.  The
// non-blocking and vector forms announce the whole data count before the
// first row, so a picture that ends early owes the rest; the blocked form
// owes nothing.  0 too once a byte was refused: the channel then refuses
// all that follows.
std::int32_t lipsowed(const LipsOut& lp);

// Packs band in place when that makes it strictly shorter: answers true
// and sets newlength; else false, and the band is untouched.  scratch
// takes the packed bytes on the way.
[[nodiscard]] bool rlepack(std::span<std::uint8_t> band, std::size_t& newlength,
                           std::span<std::uint8_t, kPackScratch> scratch);

}  // namespace pix
