#include "lipspaper.hpp"

#include <cmath>
#include <utility>

namespace pix {

namespace {

// Portrait sizes, whole points; the number on its side is one more.
constexpr Sheet kSheets[] = {
    {"A4", "A4", 595, 842, 14},
    {"A3", "A3", 842, 1190, 12},
    {"A5", "A5", 421, 595, 16},
    {"Postcard", "Postcard", 284, 419, 18},
    {"B4", "B4 (JIS)", 729, 1032, 24},
    {"B5", "B5 (JIS)", 516, 729, 26},
    {"B6", "B6 (JIS)", 363, 516, 28},
    {"Letter", "US Letter", 612, 792, 30},
    {"Legal", "US Legal", 612, 1008, 32},
    {"Tabloid", "11x17 (Ledger)", 792, 1224, 34},
    {"Executive", "Executive", 522, 756, 40},
    {"EnvYou4", "Envelope You 4", 298, 666, 50},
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

std::span<const Sheet> lipssheets() { return kSheets; }

PaperForm lipspaper(double width, double height)
{
    const bool side = width > height;
    if (side)
        std::swap(width, height);
    for (const Sheet& s : kSheets)
        if (std::fabs(width - s.width) <= kSlack && std::fabs(height - s.height) <= kSlack)
            return {static_cast<std::int16_t>(s.code + (side ? 1 : 0)), 0, 0};
    return {side ? kPaperCustomSide : kPaperCustom, unit720(width), unit720(height)};
}

void setpaper(Settings& set, const PaperForm& form)
{
    set.gpaper = form.code;
    set.paperwidth = form.width;
    set.paperheight = form.height;
}

}  // namespace pix
