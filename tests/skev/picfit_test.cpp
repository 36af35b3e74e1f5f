// How a picture fits an area: its own scale when it fits, the largest
// smaller scale that fits, or thinned at scale 1 to the largest size of
// its shape.
#include <gtest/gtest.h>

#include "picfit.hpp"

namespace {

TEST(Picfit, TakesTheLargestScaleThatFitsThenThins)
{
    struct Case {
        int width, height, scale, areaw, areah;
        int fscale, fwidth, fheight;
    } cases[] = {
        {100, 50, 3, 300, 150, 3, 100, 50},   // exactly the area
        {101, 50, 3, 300, 150, 2, 101, 50},   // one pixel across too many
        {100, 51, 3, 300, 150, 2, 100, 51},   // one row too many
        {100, 50, 4, 100, 50, 1, 100, 50},    // down to 1
        {100, 50, 1, 300, 150, 1, 100, 50},   // never up
        {200, 100, 2, 100, 100, 1, 100, 50},  // width binds
        {100, 200, 2, 100, 100, 1, 50, 100},  // height binds
        {200, 200, 1, 100, 150, 1, 100, 100},
        {2048, 1, 1, 1983, 2006, 1, 1983, 1},  // a row keeps one pixel
        {1, 2048, 3, 5, 10, 1, 1, 10},
        {7, 3, 1, 1, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale << " in "
                                        << c.areaw << "x" << c.areah);
        const pix::PicFit f = pix::picfit(c.width, c.height, c.scale, c.areaw, c.areah);
        EXPECT_EQ(f.scale, c.fscale);
        EXPECT_EQ(f.width, c.fwidth);
        EXPECT_EQ(f.height, c.fheight);
    }
}

}  // namespace
