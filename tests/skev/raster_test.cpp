// Raster pipeline: grey conversion, dither and scale, colour dots, and
// what happens when the band cannot be written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgtype.hpp"
#include "memio.hpp"
#include "skevfix.hpp"

namespace {

using skevtest::lit;
using skevtest::SkevTest;

std::vector<std::uint8_t> greyrgb(const std::vector<int>& greys)
{
    std::vector<std::uint8_t> rgb;
    for (int g : greys)
        rgb.insert(rgb.end(), 3, static_cast<std::uint8_t>(g));
    return rgb;
}

TEST(Rgbtogray, WeighsTheChannelsApart)
{
    struct Case {
        std::uint8_t r, g, b, grey;
    } cases[] = {
        {10, 20, 30, 18}, {255, 255, 255, 255}, {0, 0, 0, 0},
        {255, 0, 0, 76}, {0, 255, 0, 151}, {0, 0, 255, 27},
    };
    for (const auto& c : cases) {
        const std::uint8_t src[3] = {c.r, c.g, c.b};
        std::uint8_t dst[1] = {99};
        pix::rgbtogray(dst, src, 1);
        EXPECT_EQ(dst[0], c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

using Raster = SkevTest;

// One input row through magline in PBM mode, so the band bytes come out
// as they are: all sub-rows of the row, one after another.
void dither(SkevTest& t, int scale, const std::vector<int>& greys)
{
    t.set.pbmmode = true;
    t.set.gsize = static_cast<std::int16_t>(scale);
    pix::Job& job = t.job();
    pix::picbegin(job.raster);
    pix::setpicsize(job.raster, static_cast<std::int16_t>(greys.size()), 1);
    t.clear();
    const auto rgb = greyrgb(greys);
    EXPECT_FALSE(pix::magline(job, rgb, static_cast<std::int16_t>(greys.size())));
}

TEST_F(Raster, MonochromeRowsAreDitheredAndScaled)
{
    struct Case {
        const char* what;
        int scale;
        std::vector<int> greys;
        std::string rows;  // every output row of the input row
    } cases[] = {
        {"white at scale 1", 1, {255, 255, 255, 255, 255}, lit("\0")},
        {"white at scale 2", 2, {255, 255, 255, 255, 255}, std::string(2 * 2, '\0')},
        {"white at scale 3", 3, {255, 255, 255, 255, 255}, std::string(3 * 2, '\0')},
        {"white at scale 4", 4, {255, 255, 255, 255, 255}, std::string(4 * 3, '\0')},
        {"black at scale 1", 1, {0, 0, 0}, "\xE0"},
        {"black at scale 2", 2, {0, 0, 0}, "\xFC\xFC"},
        {"black at scale 3", 3, {0, 0, 0}, "\xFF\x80\xFF\x80\xFF\x80"},
        {"black at scale 4: the fourth sub-row starts white", 4, {0, 0, 0},
         "\xFF\xF0\xFF\xF0\xFF\xF0\x77\x70"},
        {"width 9 at scale 3: 4 bytes, last 5 bits clear", 3, std::vector<int>(9, 0),
         "\xFF\xFF\xFF\xE0\xFF\xFF\xFF\xE0\xFF\xFF\xFF\xE0"},
        {"width 1 at scale 1", 1, {0}, "\x80"},
        {"127 prints, 128 does not", 1, {127, 128, 127}, "\xA0"},
        {"levels 0, 5 and 15 at scale 2", 2, {0x00, 0x50, 0xF0}, "\xD0\xE0"},
        {"level 6 has six dots at scale 3", 3, {0x60}, lit("\xE0\xE0\x00")},
        {"group of 8 into the next", 1, {0, 255, 0, 255, 0, 255, 0, 255, 0, 0}, "\xAA\xC0"},
    };
    for (const auto& c : cases) {
        dither(*this, c.scale, c.greys);
        EXPECT_EQ(out(), c.rows) << c.what;
        EXPECT_EQ(job_->raster.bandrows, 0) << c.what;
    }
}

// A picture of grey rows through magline with error diffusion in PBM
// mode: every dot row of the picture, one after another.
std::string diffuse(SkevTest& t, int scale, const std::vector<std::vector<int>>& rows)
{
    t.set.pbmmode = true;
    t.set.errdiffuse = true;
    t.set.gsize = static_cast<std::int16_t>(scale);
    const auto w = static_cast<std::int16_t>(rows[0].size());
    pix::Job& job = t.job();
    pix::picbegin(job.raster);
    pix::setpicsize(job.raster, w, static_cast<std::int16_t>(rows.size()));
    t.clear();
    for (const auto& row : rows)
        EXPECT_FALSE(pix::magline(job, greyrgb(row), w));
    return t.out();
}

TEST_F(Raster, ErrorDiffusionSpreadsEachDotsErrorOnward)
{
    // Worked by hand with the weights 7, 3, 5 and 1 sixteenths, each part
    // (e * k + 8) >> 4 and the 1 part the rest.
    //
    // 48, 3 x 2 at scale 1.  Row 0 left to right: 48 black (e 48: 21 on,
    // 9 lost, 15 and 3 below), 48 + 21 = 69 black (e 69: 30 on, 13, 22, 4
    // below), 48 + 30 = 78 black (e 78: 15 and 24 below); the row beneath
    // holds 28, 40, 28.  Row 1 right to left: 48 + 28 = 76 black (33 on),
    // 48 + 40 + 33 = 121 black (53 on), 48 + 28 + 53 = 129 white.  Taken
    // left to right it would have been 110 instead of 011.
    //
    // 128, one pixel at scale 2.  Dot row 0: 128 white (e -127: -56 on,
    // -40 and -7 below), 128 - 56 = 72 black (e 72: 14 below the first);
    // beneath: -26, 16.  Dot row 1 from the right: 144 white (-49 on),
    // 128 - 26 - 49 = 53 black.
    struct Case {
        const char* what;
        int scale;
        std::vector<std::vector<int>> rows;
        std::string dots;
    } cases[] = {
        {"48 at scale 1: the second row runs right to left", 1, {{48, 48, 48}, {48, 48, 48}},
         "\xE0\x60"},
        {"128 at scale 2: the second dot row of a pixel runs right to left", 2, {{128}},
         "\x40\x80"},
        {"black at scale 4: every dot, the fourth sub-row too", 4, {{0, 0, 0}},
         "\xFF\xF0\xFF\xF0\xFF\xF0\xFF\xF0"},
        {"white at scale 3: no dot", 3, {{255, 255}, {255, 255}}, std::string(6, '\0')},
        {"width 9 at scale 1: the bits after the last dot clear", 1, {std::vector<int>(9, 0)},
         "\xFF\x80"},
        {"127 prints", 1, {{127}}, "\x80"},
        {"128 does not", 1, {{128}}, lit("\x00")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diffuse(*this, c.scale, c.rows), c.dots) << c.what;
}

TEST_F(Raster, ErrorDiffusionStartsAfreshWithEachPicture)
{
    // Three dot rows leave errors behind and the next row would run right
    // to left: a second picture must not inherit either.
    const std::vector<std::vector<int>> pic = {{90, 170, 40, 200, 120}, {60, 30, 250, 140, 100},
                                               {128, 64, 192, 16, 224}};
    const std::string first = diffuse(*this, 1, pic);
    EXPECT_EQ(diffuse(*this, 1, pic), first);
}

TEST_F(Raster, ColourRowsRepeatEachDotsChannels)
{
    set.colormode = 1;
    set.gsize = 2;
    set.noblock = true;
    set.compress = false;
    pix::Job& j = job();
    pix::picbegin(j.raster);
    ASSERT_FALSE(pix::imgbegin(j, 2, 1, "x", "skev"));
    clear();
    const std::uint8_t rgb[] = {255, 128, 0, 0x1F, 0x2F, 0x3F};
    ASSERT_FALSE(pix::magline(j, rgb, 2));
    const std::string row = lit("\x0f\x08\x00\x0f\x08\x00\x01\x02\x03\x01\x02\x03");
    EXPECT_EQ(out(), row + row);
}

TEST_F(Raster, RefusedBandEndsThePictureWithOneReport)
{
    // /dev/full without a buffer refuses every write at once.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    set.outfile = full;
    set.pbmmode = true;
    pix::Job& j = job();
    pix::picbegin(j.raster);
    pix::setpicsize(j.raster, 4, 2);
    const auto rgb = greyrgb({0, 0, 0, 0});
    testing::internal::CaptureStderr();
    EXPECT_EQ(pix::magline(j, rgb, 4).code, pix::JobErr::write);
    EXPECT_EQ(pix::magline(j, rgb, 4).code, pix::JobErr::write);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "write error!\a\n");
    EXPECT_TRUE(j.werr);
    EXPECT_EQ(j.raster.bandrows, 0);  // the band never grows past one row
    job_.reset();
    std::fclose(full);
}

TEST_F(Raster, AbortEndsTheRowBeforeAnyOutput)
{
    set.pbmmode = true;
    pix::Job& j = job();
    pix::picbegin(j.raster);
    pix::setpicsize(j.raster, 4, 2);
    pix::prt_abort(chan_);
    const auto rgb = greyrgb({0, 0, 0, 0});
    testing::internal::CaptureStderr();
    EXPECT_EQ(pix::magline(j, rgb, 4).code, pix::JobErr::abort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " abort!\a\n");
    EXPECT_EQ(out(), "");
}

TEST_F(Raster, AbortDuringThePrintedBandIsReportedAsAbort)
{
    // The abort refuses the band's first byte; the row reports the abort,
    // not a write error.
    set.noblock = true;
    pix::Job& j = job();
    pix::picbegin(j.raster);
    pix::setpicsize(j.raster, 4, 1);
    pix::lipsimage(j.lips, 4, 1);
    pix::prt_abort(chan_);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pix::putrow(j.raster, 0));
    EXPECT_EQ(pix::rowfail(j).code, pix::JobErr::abort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " abort!\a\n");
    EXPECT_FALSE(j.werr);
}

TEST_F(Raster, PnmRowsAreReadConvertedAndChecked)
{
    // A P6 picture 2 x 2 whose second row is cut short.
    const std::string file = lit("P6\n2 2\n255\n\x0a\x14\x1e\xff\xff\xff\x00\x00");
    std::FILE* in = pixtest::stream(file);
    pix::PnmReader r;
    r.in = in;
    r.info.format = pix::imgtype(in).format;
    ASSERT_FALSE(pix::pnm_readhead(r));
    set.pbmmode = true;
    set.gsize = 1;
    pix::Job& j = job();
    pix::picbegin(j.raster);
    pix::setpicsize(j.raster, 2, 2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pix::pnmline(j, 0, r));  // grey 18 and white: one dot
    EXPECT_EQ(pix::pnmline(j, 1, r).code, pix::JobErr::decode_line);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "decode line error!\a\n");
    EXPECT_EQ(out(), "\x80");
    std::fclose(in);
}

TEST_F(Raster, OneSampleInputFillsAllThreeChannelsInColour)
{
    const std::string file = lit("P5\n3 1\n255\n\x00\x80\xff");
    std::FILE* in = pixtest::stream(file);
    pix::PnmReader r;
    r.in = in;
    r.info.format = pix::imgtype(in).format;
    ASSERT_FALSE(pix::pnm_readhead(r));
    set.colormode = 1;
    pix::Job& j = job();
    pix::picbegin(j.raster);
    pix::setpicsize(j.raster, 3, 1);
    std::uint8_t row[pix::kRowBytes];
    std::memset(row, 7, sizeof row);
    ASSERT_TRUE(pix::loadrow(j.raster, row, r));
    const std::uint8_t expect[] = {0, 0, 0, 0x80, 0x80, 0x80, 0xff, 0xff, 0xff, 7};
    EXPECT_EQ(std::memcmp(row, expect, sizeof expect), 0);
    std::fclose(in);
}

}  // namespace

namespace {

// Error diffusion as the raster module's header states it, one dot a
// sample, written out plainly: the test's reference.
std::vector<std::vector<int>> diffused(const std::vector<std::vector<int>>& grey)
{
    const int w = static_cast<int>(grey[0].size());
    std::vector<std::vector<int>> dots;
    std::vector<int> cur(static_cast<std::size_t>(w), 0), next(cur);
    for (std::size_t y = 0; y < grey.size(); ++y) {
        std::fill(next.begin(), next.end(), 0);
        std::vector<int> row(static_cast<std::size_t>(w), 0);
        const int step = y % 2 == 0 ? 1 : -1;
        for (int n = 0, x = step > 0 ? 0 : w - 1; n < w; ++n, x += step) {
            const auto ux = static_cast<std::size_t>(x);
            const int v = grey[y][ux] + cur[ux];
            const bool black = v < 128;
            row[ux] = black ? 1 : 0;
            const int e = v - (black ? 0 : 255);
            const int ahead = (e * 7 + 8) >> 4, back = (e * 3 + 8) >> 4, down = (e * 5 + 8) >> 4;
            auto add = [&](std::vector<int>& r, int at, int part) {
                if (at >= 0 && at < w)
                    r[static_cast<std::size_t>(at)] += part;
            };
            add(cur, x + step, ahead);
            add(next, x - step, back);
            add(next, x, down);
            add(next, x + step, e - ahead - back - down);
        }
        dots.push_back(row);
        cur.swap(next);
    }
    return dots;
}

// A page row at the printer's resolution, dithered by diffusion, is the
// reference's, also for rows of pure black and white after grey ones
// (errors still come into them) and before them.
TEST(Ditherrow, DiffusesAsTheRuleSaysAlsoAcrossPureRows)
{
    for (int w : {1, 7, 8, 13, 64, 333}) {
        SCOPED_TRACE(w);
        std::vector<std::vector<int>> grey;
        for (int y = 0; y < 12; ++y) {
            std::vector<int> row;
            for (int x = 0; x < w; ++x) {
                const bool pure = y < 2 || (y >= 5 && y < 9);
                row.push_back(pure ? ((x + y) % 3 == 0 ? 0 : 255) : (x * 37 + y * 11) % 256);
            }
            grey.push_back(row);
        }
        const auto want = diffused(grey);
        std::vector<std::int32_t> in(static_cast<std::size_t>(w) + 2, 0), below(in);
        for (std::size_t y = 0; y < grey.size(); ++y) {
            std::vector<std::uint8_t> g(grey[y].begin(), grey[y].end());
            std::vector<std::uint8_t> out(static_cast<std::size_t>(w + 7) / 8, 0xAA);
            pix::ditherrow(g, true, static_cast<std::int32_t>(y), in, below, out);
            in.swap(below);
            for (int x = 0; x < w; ++x)
                EXPECT_EQ((out[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1,
                          want[y][static_cast<std::size_t>(x)])
                    << "row " << y << " dot " << x;
            if (w % 8 != 0) {
                EXPECT_EQ(out.back() & (0xFF >> (w % 8)), 0) << "bits past the last dot";
            }
        }
    }
}

}  // namespace
