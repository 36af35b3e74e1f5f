/*
 * Checks how a PNM picture becomes a palette and one index byte per pixel, first through palindex
 * alone, then through whole scans. The fixture's scan feeds a picture held in memory to colorscan
 * and keeps the index file and the messages for the test to compare. The palette stays in cs from
 * one call to the next, so a test that scans twice calls SetUp in between. Pair scans are judged
 * against a plain scan of the same picture.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colorscan.hpp"
#include "memio.hpp"
#include "pnm.hpp"
#include "run.hpp"
#include "told.hpp"

namespace {

using Rgb = std::array<std::uint8_t, 3>;

using pixtest::contents;
using pixtest::stream;

class ColorScan : public testing::Test {
protected:
    // Also called by tests between scans: a palette left over from the last picture would shift
    // the indexes of the next. err and index need no reset, as scan overwrites both.
    void SetUp() override
    {
        cs = std::make_unique<pix::ColorScan>();
        told = orvtest::Told{};
        cs->rep = told.rep();
    }

    std::int16_t index_of(Rgb c) { return pix::palindex(*cs, c.data()); }

    std::vector<Rgb> entries() const
    {
        const pix::Palette& p = cs->pal;
        std::vector<Rgb> v;
        for (int i = 0; i < p.count; ++i)
            v.push_back({p.rgb[i][0], p.rgb[i][1], p.rgb[i][2]});
        return v;
    }

    // Scans the picture data (a whole PNM file) into a fresh index file.
    // Answers 0, or -1 when colorscan fails; the index bytes and what
    // the program would show on stderr are kept.
    int scan(std::string_view data, bool pairs = false)
    {
        std::FILE* in = stream(data);
        auto pnm = std::make_unique<pix::PnmReader>();
        pnm->in = in;
        pnm->info.format = pix::imgtype(in).format;
        std::FILE* tmp = std::tmpfile();
        pix::ConvError e(pix::pnm_readhead(*pnm));
        // A header that fails also gives -1, with colorscan never called and the index left empty.
        if (!e)
            e = pix::colorscan(*cs, *pnm, tmp, pairs);
        told.answer(e);
        const int r = e ? -1 : 0;
        err = told.text;
        // Read before the close, since a tmpfile is deleted when it is closed.
        index = contents(tmp);
        std::fclose(tmp);
        std::fclose(in);
        return r;
    }

    std::unique_ptr<pix::ColorScan> cs;
    orvtest::Told told;
    std::string err, index;
};

TEST_F(ColorScan, PalindexNumbersColoursInOrderOfFirstAppearance)
{
    EXPECT_EQ(index_of({10, 20, 30}), 0);
    EXPECT_EQ(index_of({10, 20, 31}), 1);  // one channel differs by 1
    EXPECT_EQ(index_of({11, 20, 30}), 2);
    EXPECT_EQ(index_of({10, 20, 30}), 0);
    EXPECT_EQ(index_of({0, 0, 0}), 3);
    std::vector<Rgb> expect = {{10, 20, 30}, {10, 20, 31}, {11, 20, 30}, {0, 0, 0}};
    EXPECT_EQ(entries(), expect);
}

// The lookup structure answers what a linear search of the palette would,
// also once the palette is full and for colours that collide in it.
TEST_F(ColorScan, PalindexAgreesWithALinearSearch)
{
    std::mt19937 rng(7);
    std::vector<Rgb> ref;
    std::vector<Rgb> pool;
    // Up to 256 x 3 x 2 different colours with many near neighbours. The fixed seed makes each run
    // draw the same ones.
    for (int i = 0; i < 400; ++i)
        pool.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 3),
                        static_cast<std::uint8_t>(i % 2)});
    for (int n = 0; n < 20000; ++n) {
        Rgb c = pool[rng() % pool.size()];
        int want = 0;
        while (want < static_cast<int>(ref.size()) && ref[static_cast<std::size_t>(want)] != c)
            ++want;
        // A new colour takes the next free number: with 3 entries in ref, want is 3 and the colour
        // becomes the fourth. With all 256 taken the answer is 256, one past the last index.
        if (want == static_cast<int>(ref.size())) {
            if (ref.size() < 256)
                ref.push_back(c);
            else
                want = 256;
        }
        ASSERT_EQ(index_of(c), want) << n;
    }
    EXPECT_EQ(cs->pal.count, 256);
    EXPECT_EQ(entries(), ref);
}

TEST_F(ColorScan, RepeatedSeedColoursCollapse)
{
    // Lines 0 and 5 to 15 black, 1 to 4 four other colours.
    Rgb seed[16] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {4, 4, 4}};
    for (Rgb c : seed)
        index_of(c);
    std::vector<Rgb> expect(seed, seed + 5);
    EXPECT_EQ(entries(), expect);
}

// Indexes follow first appearance, so in the P6 case (1, 2, 4) gets 3 of its own beside (1, 2, 3).
// With maxval 15 a grey sample counts 16 times: 15 gives 240, not 255, and 8 gives 128. In the P4
// case 0x40 is the bits 010, white, black, white.
TEST_F(ColorScan, IndexBytesRowByRow)
{
    struct Case {
        const char* what;
        std::string data;
        std::string index;
        std::vector<Rgb> palette;
    } cases[] = {
        {"P6 3 x 2",
         "P6 3 2 255\n" + pixtest::bytes({1, 2, 3, 4, 5, 6, 1, 2, 3,
                                          7, 8, 9, 4, 5, 6, 1, 2, 4}),
         pixtest::bytes({0, 1, 0, 2, 1, 3}),
         {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 2, 4}}},
        {"one colour", "P3 2 2 255\n9 9 9 9 9 9\n9 9 9 9 9 9\n",
         pixtest::bytes({0, 0, 0, 0}), {{9, 9, 9}}},
        {"P5 grey", "P5 3 1 255\n" + pixtest::bytes({200, 0, 200}),
         pixtest::bytes({0, 1, 0}), {{200, 200, 200}, {0, 0, 0}}},
        {"P2 grey, rescaled", "P2 2 1 15\n15 8\n",
         pixtest::bytes({0, 1}), {{240, 240, 240}, {128, 128, 128}}},
        {"P1 bitmap", "P1 3 1\n1 0 1\n",
         pixtest::bytes({0, 1, 0}), {{0, 0, 0}, {255, 255, 255}}},
        {"P4 bitmap", "P4 3 1\n" + pixtest::bytes({0x40}),
         pixtest::bytes({0, 1, 0}), {{255, 255, 255}, {0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SetUp();
        ASSERT_EQ(scan(c.data), 0) << c.what;
        EXPECT_EQ(index, c.index) << c.what;
        EXPECT_EQ(entries(), c.palette) << c.what;
        EXPECT_EQ(err, "") << c.what;
    }
}

std::string distinct_colours(int n)
{
    std::string s = "P6 " + std::to_string(n) + " 1 255\n";
    // The second channel carries the high byte: colour 256 is (0, 1, 7), distinct from colour 0,
    // which is (0, 0, 7).
    for (int i = 0; i < n; ++i)
        s += pixtest::bytes({i & 0xFF, i >> 8, 7});
    return s;
}

// A grey picture 3 wide whose row y has the samples of rows[y]: three
// distinct ones, so an index byte out of place shows.
std::string grey_rows(const std::vector<int>& rows)
{
    std::string s = "P5 3 " + std::to_string(rows.size()) + " 255\n";
    // Values must lie in 0 to 7; then two rows are alike exactly when their values are. A 7 gives
    // 7, 0, 1.
    for (int v : rows)
        s += pixtest::bytes({v, (v + 1) % 8, (v + 2) % 8});
    return s;
}

// With pairs, equal pairs go to the file once; a pair that differs puts
// every row back, wherever it comes, and the file is the plain scan's.
TEST_F(ColorScan, PairsKeepOneRowOfEach)
{
    struct Case {
        const char* what;
        std::vector<int> rows;
        std::vector<int> kept;  // the rows the file holds; empty: all of them
        // Number of the second row of the first unequal pair, or -1. An odd height keeps all rows
        // and still gives -1.
        int differs;
    } cases[] = {
        {"all pairs equal", {0, 0, 3, 3, 1, 1}, {0, 3, 1}, -1},
        {"one pair", {5, 5}, {5}, -1},
        {"the first pair differs", {0, 1, 3, 3, 1, 1}, {}, 1},
        {"a middle pair differs", {0, 0, 3, 4, 1, 1}, {}, 3},
        {"the last pair differs", {0, 0, 3, 3, 1, 2}, {}, 5},
        {"odd height", {0, 0, 3, 3, 1}, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(scan(grey_rows(c.rows)), 0);
        const std::string plain = index;
        const std::vector<Rgb> palette = entries();
        SetUp();
        ASSERT_EQ(scan(grey_rows(c.rows), true), 0);
        EXPECT_EQ(entries(), palette);
        EXPECT_EQ(cs->rows.differs, c.differs);
        if (c.kept.empty()) {
            EXPECT_EQ(index, plain);
            EXPECT_EQ(cs->rows.rows, static_cast<int>(c.rows.size()));
        } else {
            std::string want;
            // Kept row i is row 2i of the plain scan, 3 bytes a row: i = 1 takes bytes 6 to 8. Of
            // kept itself just the length is used.
            for (std::size_t i = 0; i < c.kept.size(); ++i)
                want += plain.substr(3 * 2 * i, 3);
            EXPECT_EQ(index, want);
            EXPECT_EQ(cs->rows.rows, static_cast<int>(c.kept.size()));
        }
    }
}

// A long picture that differs late: every row is back in its place.
TEST_F(ColorScan, PairsUndoneLateInATallPicture)
{
    std::vector<int> rows;
    for (int y = 0; y < 1000; ++y)
        rows.push_back(y / 2 % 7);
    // Rows 996 and 997 both held 498 % 7 = 1; the 7 makes them differ. By then 498 equal pairs
    // have passed, and their second rows must all come back.
    rows[997] = 7;
    ASSERT_EQ(scan(grey_rows(rows)), 0);
    const std::string plain = index;
    SetUp();
    ASSERT_EQ(scan(grey_rows(rows), true), 0);
    EXPECT_EQ(index, plain);
    EXPECT_EQ(cs->rows.differs, 997);
}

TEST_F(ColorScan, The257thColourEndsTheScan)
{
    ASSERT_EQ(scan(distinct_colours(256)), 0);
    EXPECT_EQ(cs->pal.count, 256);
    EXPECT_EQ(index.size(), 256u);
    // The cast is needed where char is signed, as the byte would read as -1.
    EXPECT_EQ(static_cast<std::uint8_t>(index[255]), 255);

    SetUp();
    EXPECT_EQ(scan(distinct_colours(257)), -1);
    EXPECT_EQ(err, "color over!\a\n");
    EXPECT_EQ(index.size(), 256u);  // the pixels before it were written
    EXPECT_EQ(cs->pal.count, 256);
}

TEST_F(ColorScan, ShortRowIsAReadError)
{
    // Two rows need 12 bytes and 7 are given: the first row is whole and gives indexes 0 and 1,
    // the second stops after one byte.
    EXPECT_EQ(scan("P6 2 2 255\n" + pixtest::bytes({1, 2, 3, 4, 5, 6, 7})), -1);
    EXPECT_EQ(err, "read error!\a\n");
    EXPECT_EQ(index, pixtest::bytes({0, 1}));
}

TEST_F(ColorScan, TempFileWriteFailure)
{
    // Writes to /dev/full fail for lack of space, but stdio holds the single index byte in its
    // buffer, so the error first shows when that is flushed. scan makes its own temporary file,
    // hence the steps by hand.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::FILE* in = stream("P6 1 1 255\n\x01\x02\x03");
    auto pnm = std::make_unique<pix::PnmReader>();
    pnm->in = in;
    pnm->info.format = 6;
    (void)pix::imgtype(in);
    ASSERT_FALSE(pix::pnm_readhead(*pnm));
    const pix::ConvError e = pix::colorscan(*cs, *pnm, full);
    EXPECT_TRUE(e);  // caught at the flush
    told.answer(e);
    EXPECT_EQ(told.text, "temp file write error!\a\n");
    std::fclose(in);
    std::fclose(full);
}

TEST_F(ColorScan, VerboseShowsRowsAboutToBeReadAndNewColours)
{
    cs->verbose = true;
    ASSERT_EQ(scan("P6 2 3 255\n" + pixtest::bytes({1, 1, 1, 1, 1, 1, 2, 2, 2,
                                                    1, 1, 1, 1, 1, 1, 1, 1, 1})),
              0);
    // Each row number follows a carriage return, and a new colour adds its line. Row 2 brings
    // none, so the counter runs straight on to 3, the height, before the total.
    EXPECT_EQ(err,
              "\r   0  color  0:   1   1   1\n"
              "\r   1  color  1:   2   2   2\n"
              "\r   2\r   3\ntotal 2 colors.\n");
}

}  // namespace
