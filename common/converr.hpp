// converr: the errors of orvantel's conversion, as values.
//
// Every function of the conversion that can fail answers a ConvError;
// conv_message gives the text the program reports for it.  Where one
// failure has always been reported twice, a step's own error first and
// then the pass it broke ("color over!", then "color scan error!"), the
// conversion reports the inner one through its Reporter as it happens
// and answers the outer one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "readerr.hpp"

namespace pix {

enum class ConvErr : std::uint8_t {
    none,
    already_mag,     // "already MAG file!"
    unknown_format,  // "unknown format."
    too_large,       // "%dx%d is too large size (max %dx%d)!", width, height
    read,            // "read error!": a picture row is short
    color_over,      // "color over!": a 257th colour
    tmp_write,       // "temp file write error!"
    color_scan,      // "color scan error!": the scan failed
    open,            // "``%s'' open error!", name
    tmp_read,        // "temp file read error!"
    header_write,    // "header write error!"
    write,           // "write error!": the header's own write
    palette_write,   // "palette write error!"
    flag_write,      // "flag section write error!"
    pixel_write,     // "pixel section write error!"
    more_core,       // "more core!"
    input,           // the PNM header could not be read: read says why
};

struct ConvError {
    ConvErr code = ConvErr::none;
    std::string name;                    // open: the file
    std::int32_t width = 0, height = 0;  // too_large: the picture's size
    ReadError read;                      // input

    ConvError() = default;
    ConvError(ConvErr c) : code(c) {}  // implicit: a code alone is the error
    ConvError(ConvErr c, std::string file) : code(c), name(std::move(file)) {}
    ConvError(ConvErr c, std::int32_t w, std::int32_t h) : code(c), width(w), height(h) {}
    // input, or none for a read that did not fail.
    explicit ConvError(ReadError e)
        : code(e ? ConvErr::input : ConvErr::none), read(std::move(e)) {}

    explicit operator bool() const { return code != ConvErr::none; }
};

// The message text, without the program's name or a line end.
std::string conv_message(const ConvError& e);

}  // namespace pix
