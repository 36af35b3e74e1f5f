/*
 * Checks the paper code and form size that pix::lipspaper gives for a sheet's width and height in
 * points, one table row per sheet, with near misses and sheets on their side among them.
 */
#include <gtest/gtest.h>

#include "lipspaper.hpp"

namespace {

TEST(Lipspaper, KnownSheetsByNumberOthersAsCustomForms)
{
    struct Case {
        const char* sheet;
        double width, height;  // points
        // Both sizes are 0 when the sheet has its own number, whose sideways form is the next code
        // up: A4 is 14, or 15 as 842 x 595. Otherwise a point is 10 units, so the envelope's 311.8
        // points make 3118, expected as 3120.
        int code, w720, h720;
    } cases[] = {
        {"A4 as the PPD gives it", 595, 842, 14, 0, 0},
        {"A4 exactly", 595.28, 841.89, 14, 0, 0},
        {"A3", 842, 1191, 12, 0, 0},
        {"JIS B4", 729, 1032, 24, 0, 0},
        {"JIS B5", 516, 729, 26, 0, 0},
        {"Letter", 612, 792, 30, 0, 0},
        {"Legal", 612, 1008, 32, 0, 0},
        {"11 x 17", 792, 1224, 34, 0, 0},
        {"Ledger: 11 x 17 on its side", 1224, 792, 35, 0, 0},
        {"Japanese postcard", 283.46, 419.53, 18, 0, 0},
        {"A5", 419.53, 595.28, 16, 0, 0},
        {"JIS B6", 363, 516, 28, 0, 0},
        {"Executive", 522, 756, 40, 0, 0},
        {"Envelope You 4", 298, 666, 50, 0, 0},
        {"A4 on its side", 842, 595, 15, 0, 0},
        {"A3 on its side", 1191, 842, 13, 0, 0},
        // Custom forms in 1/720 inch, rounded to a multiple of 10: short
        // side first, 81 on its side.
        {"ISO B4", 708.66, 1000.63, 80, 7090, 10010},
        {"3 points wider than A4", 598, 842, 80, 5980, 8420},
        {"DL envelope on its side", 623.6, 311.8, 81, 3120, 6240},
    };
    for (const auto& c : cases) {
        // Names the row in a failure's message; as EXPECT does not stop the test, the remaining
        // rows are still checked.
        SCOPED_TRACE(c.sheet);
        pix::PaperForm f = pix::lipspaper(c.width, c.height);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.width, c.w720);
        EXPECT_EQ(f.height, c.h720);
    }
}

}  // namespace
