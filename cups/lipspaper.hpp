// lipspaper: the LIPS paper command for a sheet size.
//
// The printer knows the common sheets by number (A4 14, Letter 30, ...),
// on its side by the number + 1; every other sheet goes as the custom
// form, number 80 (81 on its side) with the sheet's short and long side
// in 1/720 inch, each rounded to a multiple of 10.
#pragma once

#include <cstdint>
#include <span>

#include "settings.hpp"

namespace pix {

inline constexpr std::int16_t kPaperCustom = 80;
inline constexpr std::int16_t kPaperCustomSide = 81;  // wider than high

struct PaperForm {
    std::int16_t code = 0;
    std::int16_t width = 0;   // 1/720 inch, the short side; 0 unless custom
    std::int16_t height = 0;  // the long side
};

// The form for a sheet of width x height points (1/72 inch), wider than
// high for one on its side.  A sheet within 2 points of a known one takes
// its number.
PaperForm lipspaper(double width, double height);

// Stores the form in skev's settings (gpaper, paperwidth, paperheight).
void setpaper(Settings& set, const PaperForm& form);

// A sheet the queues offer: its PPD name and text, its size in points
// (portrait) and its portrait number.
struct Sheet {
    const char* name;
    const char* text;
    double width, height;
    std::int16_t code;
};
// Every sheet with a number, in the PPDs' order.
std::span<const Sheet> lipssheets();

}  // namespace pix
