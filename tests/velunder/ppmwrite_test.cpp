// velunder's hooks on a stream that refuses every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "mag.hpp"
#include "ppmwrite.hpp"

namespace {

struct Full {
    std::FILE* f = std::fopen("/dev/full", "w");
    Full() { std::setvbuf(f, nullptr, _IONBF, 0); }
    ~Full() { std::fclose(f); }
};

TEST(PpmWrite, EveryWriterAnswers1WhenItsWriteFails)
{
    Full full;
    ASSERT_NE(full.f, nullptr);
    const std::vector<std::uint8_t> rgb(3 * 16, 200);
    struct Case {
        bool text, colortable;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        pix::ppmwrite_reset();
        pix::ppmwrite_setup(full.f, c.text, c.colortable);
        EXPECT_EQ(pix::ppm_begin(16, 1, "x.mag", "memo"), 0);
        EXPECT_EQ(pix::ppm_header(rgb, 16), 1);
        EXPECT_EQ(pix::ppm_rowbin(rgb, 16), 1);
        EXPECT_EQ(pix::ppm_rowtext(rgb, 16), 1);
        EXPECT_EQ(pix::ppm_rowtext(std::span(rgb).first(3), 1), 1);
    }
}

}  // namespace
