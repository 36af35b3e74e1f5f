// velunder's hooks on a stream that refuses every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "mag.hpp"
#include "ppmwrite.hpp"

namespace {

// A stream on /dev/full. Without a buffer each write reaches the device and fails at once, instead
// of at a later flush.
struct Full {
    std::FILE* f = std::fopen("/dev/full", "w");
    Full() { std::setvbuf(f, nullptr, _IONBF, 0); }
    ~Full() { std::fclose(f); }
};

// ppm_begin is expected to succeed, so the header is the first call to meet the failure; the row
// writers must then report it themselves, in both modes.
TEST(PpmWrite, EveryWriterAnswersFalseWhenItsWriteFails)
{
    Full full;
    ASSERT_NE(full.f, nullptr);
    const std::vector<std::uint8_t> rgb(3 * 16, 200);
    struct Case {
        bool text, colortable;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        const pix::MagInfo info;
        pix::PpmWriter w;
        w.out = full.f;
        w.text = c.text;
        w.colortable = c.colortable;
        w.info = &info;
        EXPECT_TRUE(pix::ppm_begin(w, 16, 1, "x.mag", "memo"));
        EXPECT_FALSE(pix::ppm_header(w, rgb, 16));
        EXPECT_FALSE(pix::ppm_rowbin(w, rgb, 16));
        EXPECT_FALSE(pix::ppm_rowtext(w, rgb, 16));
        // A single pixel, three samples, so a very short text row has to report its failure too.
        EXPECT_FALSE(pix::ppm_rowtext(w, std::span(rgb).first(3), 1));
    }
}

}  // namespace
