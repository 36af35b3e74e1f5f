// lipspaper: the LIPS paper command for a sheet size.
//
// The printer knows the common sheets by number (A4 14, Letter 30, ...);
// every other sheet goes as the custom form, number 80 with the sheet's
// width and height in 1/720 inch, each rounded to a multiple of 10.
#pragma once

#include <cstdint>

#include "settings.hpp"

namespace pix {

inline constexpr std::int16_t kPaperCustom = 80;

struct PaperForm {
    std::int16_t code = 0;
    std::int16_t width = 0;   // 1/720 inch; 0 unless code is kPaperCustom
    std::int16_t height = 0;
};

// The form for a portrait sheet of width x height points (1/72 inch).  A
// sheet within 2 points of a known one takes its number.
PaperForm lipspaper(double width, double height);

// Stores the form in skev's settings (gpaper, paperwidth, paperheight).
void setpaper(Settings& set, const PaperForm& form);

}  // namespace pix
