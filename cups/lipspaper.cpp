#include "lipspaper.hpp"

#include <cmath>

namespace pix {

namespace {

struct Sheet {
    double width, height;  // points, portrait
    std::int16_t code;
};

// Sizes as the PPDs give them.
constexpr Sheet kSheets[] = {
    {842, 1191, 12},  // A3
    {595, 842, 14},   // A4
    {729, 1032, 24},  // JIS B4
    {516, 729, 26},   // JIS B5
    {612, 792, 30},   // US Letter
    {612, 1008, 32},  // US Legal
    {792, 1224, 35},  // Ledger, 11 x 17 inches
};
constexpr double kSlack = 2;  // points either way

// Points to 1/720 inch, rounded to a multiple of 10: whole points times
// 10, held within 16 bits.
std::int16_t unit720(double points)
{
    const double p = std::round(std::fmin(std::fmax(points, 0.0), 3276.0));
    return static_cast<std::int16_t>(p * 10);
}

}  // namespace

PaperForm lipspaper(double width, double height)
{
    for (const Sheet& s : kSheets)
        if (std::fabs(width - s.width) <= kSlack && std::fabs(height - s.height) <= kSlack)
            return {s.code, 0, 0};
    return {kPaperCustom, unit720(width), unit720(height)};
}

void setpaper(Settings& set, const PaperForm& form)
{
    set.gpaper = form.code;
    set.paperwidth = form.width;
    set.paperheight = form.height;
}

}  // namespace pix
