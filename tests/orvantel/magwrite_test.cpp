/*
 * Checks the plain, uncompressed form of the MAG writer section by section, against sizes, offsets
 * and bytes worked out in tables. A test seeds colours into a scan or memo lines into a writer,
 * turns them into a layout with sethead, and hands that layout to the section writers, so seeding
 * has to come before sethead. Output goes to a memory sink and is compared whole; header values
 * are read through the record that setinfo fills from the layout. The section writers return an
 * error that tests true on failure, so EXPECT_FALSE means success there, while readindexrow
 * returns true on success.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "colorscan.hpp"
#include "mag.hpp"
#include "magunits.hpp"
#include "magwrite.hpp"
#include "memio.hpp"
#include "run.hpp"
#include "told.hpp"

namespace {

using pixtest::bytes;

using pixtest::stream;
using Sink = pixtest::MemSink;

// Holds the two objects a layout is made from: the scan supplies the palette and the writer the
// memo text. Both gather state across calls, which is why table-driven tests that seed either one
// start each case afresh.
class MagWrite : public testing::Test {
protected:
    // GoogleTest runs this before each test. Several loops call it again by hand to drop the
    // colours and memo lines of the previous case; without that a case seeding 3 colours after one
    // with 400 rows of 40 would still count the old ones.
    void SetUp() override
    {
        scan = std::make_unique<pix::ColorScan>();
        writer = std::make_unique<pix::MagWriter>();
    }

    // Red is i and blue 255 - i, so up to 256 seeded colours are all distinct and n is the number
    // of palette entries asked for. The index palindex returns is not needed here.
    void seed_colours(int n)
    {
        for (int i = 0; i < n; ++i) {
            const std::uint8_t c[3] = {static_cast<std::uint8_t>(i), 0x40, static_cast<std::uint8_t>(255 - i)};
            (void)pix::palindex(*scan, c);
        }
    }

    // Takes the palette as the scan holds it now. With nothing seeded the layout has 16 colours,
    // which many tests below rely on.
    pix::MagLayout sethead(int width, int height, bool color256, std::int16_t x1 = 0,
                           std::int16_t y1 = 0)
    {
        return pix::sethead(*writer, scan->pal, width, height, color256, x1, y1);
    }

    // The record the header dump shows for lay.
    static std::unique_ptr<pix::MagInfo> info(const pix::MagLayout& lay)
    {
        auto m = std::make_unique<pix::MagInfo>();
        pix::setinfo(lay, *m);
        return m;
    }

    std::unique_ptr<pix::ColorScan> scan;
    std::unique_ptr<pix::MagWriter> writer;
};

// A flag byte covers two units, 8 pixels in 16 colours or 4 in 256, and rows are stored in whole
// flag bytes. Flag A starts after the 32-byte header and the palette: 32 + 48 = 80, or 32 + 768 =
// 800. For 640x400 in 16 colours, 80 flag bytes x 400 rows are 32000 bits, so 4000 bytes, and flag
// B starts at 4080.
TEST_F(MagWrite, WorkedSizes)
{
    struct Case {
        int w, h, colours;
        bool force;
        int stored, x2, y2;  // stored: pixels a stored row
        std::int32_t flagA_size, flagA_off, flagB_off, pixel_size;
    } cases[] = {
        {640, 400, 16, false, 640, 639, 399, 4000, 80, 4080, 128000},
        {640, 400, 16, true, 640, 639, 399, 8000, 800, 8800, 256000},
        {641, 480, 16, false, 648, 640, 479, 5040, 80, 5120, 155520},
        {100, 75, 16, false, 104, 99, 74, 150, 80, 230, 3900},
        {13, 3, 16, false, 16, 12, 2, 2, 80, 82, 24},
        {1, 1, 16, false, 8, 0, 0, 2, 80, 82, 4},
        {8, 8, 3, true, 8, 7, 7, 4, 800, 804, 64},
        // 256 colours: a flag byte spans 4 pixels, so rows pad to 4.
        {10, 2, 40, false, 12, 9, 1, 2, 800, 802, 24},
        {13, 3, 3, true, 16, 12, 2, 2, 800, 802, 48},
        {2048, 1, 256, false, 2048, 2047, 0, 64, 800, 864, 2048},
        {2048, 32767, 16, false, 2048, 2047, 32766, 1048544, 80, 1048624, 33553408},
    };
    for (const auto& c : cases) {
        SetUp();
        seed_colours(c.colours);
        // Either the force argument or a seventeenth colour gives the 256-colour form; the case
        // with 3 colours and force covers the first alone.
        const int colours = c.force || c.colours > 16 ? 256 : 16;
        const pix::MagLayout lay = sethead(c.w, c.h, c.force);
        EXPECT_EQ(lay.colors, colours);
        // The record stays in a named variable because m and h below are references into it.
        const auto info_of_lay = info(lay);
        const pix::MagInfo& m = *info_of_lay;
        const pix::MagHeader& h = m.head;
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                     std::to_string(colours));
        EXPECT_EQ(m.width, c.w);
        EXPECT_EQ(lay.rows.stored, c.stored);
        EXPECT_EQ(m.height, c.h);
        EXPECT_EQ(m.colors, colours);
        EXPECT_EQ(h.scrmode, colours == 256 ? 0x80 : 0x00);
        EXPECT_EQ(h.x1, 0);
        EXPECT_EQ(h.y1, 0);
        EXPECT_EQ(h.x2, c.x2);
        EXPECT_EQ(h.y2, c.y2);
        EXPECT_EQ(m.flagA_size, c.flagA_size);
        EXPECT_EQ(h.flagA_off, c.flagA_off);
        EXPECT_EQ(h.flagB_off, c.flagB_off);
        EXPECT_EQ(h.flagB_size, 0);
        EXPECT_EQ(h.pixel_off, c.flagB_off);
        EXPECT_EQ(h.pixel_size, c.pixel_size);
        EXPECT_EQ(m.hdroff, 0);
        EXPECT_EQ(h.machine, 0);
        EXPECT_EQ(h.machflag, 0);
    }
}

// Flag A's size is what it always was, a size that tells no rule apart
// from another unless by chance, except where that size is exactly what
// another rule's rows would take: then a reader that goes by the size
// would take the wrong rule, and flag A gets the size of its own rows.
TEST_F(MagWrite, FlagASizeNamesTheRule)
{
    // 256 colours at x1 = 4, 24 wide, 20 rows: 6 flag bytes a row from
    // x1, but 8 from 0; 20 bytes would be the aligned8 rows exactly.
    seed_colours(40);
    // By the usual formula this would be 12 units, 2 bytes a row after rounding, 2 x 20 / 2 = 20
    // bytes. Rows widened to columns 0 to 31 have 8 flag bytes, and 8 x 20 bits are 20 bytes as
    // well, hence the smaller size expected here.
    pix::MagLayout lay = sethead(24, 20, false, 4, 0);
    EXPECT_EQ(lay.rows.sx1, 4);
    EXPECT_EQ(lay.flagA_size, 16);  // 6 x 20 bits, 15 bytes, made even
    // 5 colours give the 16-colour form and 40 the 256-colour one. The positions run past one
    // alignment step of 8 on both sides of zero, so negative x1 is rounded too.
    for (int colours : {5, 40}) {
        SetUp();
        seed_colours(colours);
        for (int x1 = -9; x1 <= 9; ++x1)
            for (int w = 1; w <= 40; ++w)
                for (int h : {1, 2, 3, 7, 20, 33}) {
                    // The rule worked out from the edges, colours, height and flag A size alone
                    // has to be the one the layout was built with, since a reader has only those
                    // header values to go by.
                    lay = sethead(w, h, false, static_cast<std::int16_t>(x1), 0);
                    ASSERT_EQ(pix::mag_rowkind_for(lay.head.x1, lay.head.x2, lay.colors, h,
                                                   lay.flagA_size),
                              lay.kind)
                        << x1 << " " << w << "x" << h << " " << colours;
                    // Byte for byte as before where the rules agree: x1 a
                    // multiple of 8, and in 256 colours the width too.
                    if (x1 % 8 != 0 || (colours > 16 && w % 8 != 0))
                        continue;
                    // Pixels under one flag byte; the factor 2 in the next line turns flag bytes
                    // into units.
                    const int unit = colours > 16 ? 4 : 8;
                    const int units = 2 * ((w + unit - 1) / unit);
                    // Each row is rounded up to 8 units before halving, so the size can exceed
                    // what the flag bits need. For 40 x 7 in 16 colours: 10 units, 2 a row, 14 in
                    // all, halved to 7 and made even, 8.
                    std::int32_t before = (units + 7) / 8 * h;
                    before = (before + 1) / 2;
                    before += before % 2;
                    ASSERT_EQ(lay.flagA_size, before) << x1 << " " << w << "x" << h;
                }
    }
}

// The scan is not reset between the two halves, but the second seeding repeats the first 16
// colours, so 17 distinct ones have been seen in all.
TEST_F(MagWrite, SixteenColoursStaySixteenSeventeenGoTo256)
{
    seed_colours(16);
    EXPECT_EQ(sethead(8, 1, false).colors, 16);
    seed_colours(17);
    EXPECT_EQ(sethead(8, 1, false).colors, 256);
}

// The far edge is start + size - 1, kept to 16 bits: 32760 + 16 - 1 = 32775, which wraps to 32775
// - 65536 = -32761. A one-pixel picture has equal edges.
TEST_F(MagWrite, EdgesFollowThePositionIn16Bits)
{
    struct Case {
        std::int16_t x1, y1;
        int w, h;
        std::int16_t x2, y2;
    } cases[] = {
        {8, 16, 641, 480, 648, 495},
        {-5, -1, 1, 1, -5, -1},
        {32760, 32767, 16, 2, -32761, -32768},
        {32767, 0, 2, 1, -32768, 0},
    };
    for (const auto& c : cases) {
        const auto m = info(sethead(c.w, c.h, false, c.x1, c.y1));
        EXPECT_EQ(m->head.x1, c.x1);
        EXPECT_EQ(m->head.x2, c.x2);
        EXPECT_EQ(m->head.y2, c.y2);
    }
}

// Lines are joined as they are and one final newline is dropped, while a carriage return stays. No
// memo line at all gives the default comment, but a single empty line gives an empty one. The last
// case shows the limit: 1000 + 1 + 22 = 1023 bytes are kept. In the table, the literal is split
// after \x1a because the following b would be read as another hex digit, and the string with an
// embedded NUL needs its explicit length.
TEST_F(MagWrite, CommentFromTheMemoLines)
{
    struct Case {
        std::vector<std::string> memo;
        std::string comment;
    } cases[] = {
        {{}, std::string(pix::kDefaultComment)},
        {{"\n"}, ""},
        {{"a\n", "b\n"}, "a\nb"},
        {{"a\n", "\n"}, "a\n"},
        {{"first\r\n", "second\r\n"}, "first\r\nsecond\r"},
        {{"no newline"}, "no newline"},
        {{std::string("n\0l\n", 4)}, std::string("n\0l", 3)},
        // 0x1A would end the MAG text block early.
        {{std::string("a\x1a") + "b\x1a\n"}, "a b "},
        {{std::string(1000, 'x') + "\n", std::string(30, 'y') + "\n"},
         std::string(1000, 'x') + "\n" + std::string(22, 'y')},
    };
    for (const auto& c : cases) {
        SetUp();
        for (const auto& m : c.memo)
            pix::magcomment_append(*writer, m);
        const auto m = info(sethead(8, 1, false));
        EXPECT_EQ(pix::magcomment(*writer), c.comment);
        EXPECT_EQ(m->commentlen, 0);  // the dump shows none
    }
}

// The four zero bytes after the 0x1A are the start of the 32-byte header, then come the edges and
// the section table, low byte first. y1 = -2 is stored as FE FF, and y2 = -2 + 399 = 397. In the
// second case flag A takes 4280 - 80 = 4200 bytes.
TEST_F(MagWrite, HeaderBytes)
{
    struct Case {
        std::int16_t x1;
        std::string edges, sections;
    } cases[] = {
        {0x0108,
         bytes({0x08, 0x01, 0xFE, 0xFF,      // x1, y1
                0x87, 0x03, 0x8D, 0x01}),    // x2 = 903, y2 = 397
         bytes({80, 0, 0, 0,                 // flagA_off
                0xF0, 0x0F, 0, 0,            // flagB_off 4080
                0, 0, 0, 0,                  // flagB_size
                0xF0, 0x0F, 0, 0,            // pixel_off
                0x00, 0xF4, 0x01, 0x00})},   // pixel_size 128000
        // x1 = 258 is not a multiple of 8: the rows are stored from 256,
        // 648 pixels.
        {0x0102,
         bytes({0x02, 0x01, 0xFE, 0xFF,      // x1, y1
                0x81, 0x03, 0x8D, 0x01}),    // x2 = 897, y2 = 397
         bytes({80, 0, 0, 0,                 // flagA_off
                0xB8, 0x10, 0, 0,            // flagB_off 4280
                0, 0, 0, 0,                  // flagB_size
                0xB8, 0x10, 0, 0,            // pixel_off
                0x40, 0xFA, 0x01, 0x00})},   // pixel_size 129600
    };
    for (const auto& c : cases) {
        SetUp();
        pix::magcomment_append(*writer, "hi\n");
        const pix::MagLayout lay = sethead(640, 400, false, c.x1, -2);
        Sink s;
        ASSERT_FALSE(pix::writehead(s.f, lay, *writer));
        EXPECT_EQ(s.take(), "MAKI02  hi\x1a" + bytes({0, 0, 0, 0}) + c.edges + c.sections);
    }
}

TEST_F(MagWrite, DefaultCommentPutsTheHeaderAt71)
{
    seed_colours(17);
    const pix::MagLayout lay = sethead(8, 1, false);
    Sink s;
    ASSERT_FALSE(pix::writehead(s.f, lay, *writer));
    std::string out = s.take();
    // Fatal on a mismatch, because the lines below index into the string. 8 signature bytes, 62 of
    // comment and the 0x1A make 71; the header adds 32.
    ASSERT_EQ(out.size(), 71u + 32u);
    EXPECT_EQ(out.substr(8, 62), pix::kDefaultComment);
    EXPECT_EQ(out[70], '\x1a');
    // Offset 3 of the header, 71 + 3, is the screen mode. The cast is needed where char is signed:
    // 0x80 would otherwise compare as a negative number.
    EXPECT_EQ(static_cast<std::uint8_t>(out[74]), 0x80);
}

// The memo's only newline is dropped, leaving nothing to write between signature and 0x1A; a write
// of zero bytes must not be taken for an error.
TEST_F(MagWrite, EmptyCommentIsNoFailure)
{
    pix::magcomment_append(*writer, "\n");
    const pix::MagLayout lay = sethead(8, 1, false);
    Sink s;
    ASSERT_FALSE(pix::writehead(s.f, lay, *writer));
    EXPECT_EQ(s.take().substr(0, 10), "MAKI02  \x1a" + bytes({0}));
}

TEST_F(MagWrite, PaletteIsGreenRedBlueWithZerosAfterTheColoursInUse)
{
    const std::uint8_t a[3] = {1, 2, 3}, b[3] = {250, 251, 252};
    (void)pix::palindex(*scan, a);
    (void)pix::palindex(*scan, b);
    // Both passes use the same two scanned colours, so there is no SetUp here. Only the entry
    // count changes, 16 x 3 = 48 bytes against 256 x 3 = 768.
    for (bool force : {false, true}) {
        const pix::MagLayout lay = sethead(8, 1, force);
        Sink s;
        ASSERT_FALSE(pix::writepal(s.f, lay, scan->pal));
        std::string want = bytes({2, 1, 3, 251, 250, 252});
        want.resize(force ? 768 : 48, '\0');
        EXPECT_EQ(s.take(), want);
    }
}

// The layout comes straight from sethead, with no copy flags worked out, so every unit is marked
// as stored. The heights run from one row to the tallest, 1048544 bytes.
TEST_F(MagWrite, FlagSectionIsFlagASizeZeros)
{
    for (int h : {1, 400, 32767}) {
        const pix::MagLayout lay = sethead(2048, h, false);
        const auto m = info(lay);
        Sink s;
        ASSERT_FALSE(pix::writeflag(s.f, lay));
        std::string out = s.take();
        EXPECT_EQ(out.size(), static_cast<std::size_t>(m->flagA_size));
        EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
    }
}

TEST_F(MagWrite, PackRow)
{
    struct Case {
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> packed;
    } cases[] = {
        {{1, 2, 3, 4, 15, 0, 0, 15}, {0x12, 0x34, 0xF0, 0x0F}},
        {{5, 6, 7}, {0x56, 0x70}},
        {{}, {}},
    };
    // Copied by value because packrow overwrites its input: two indexes go into one byte, the
    // first in the high half, and an odd last one gets 0 in the low half, so 5, 6, 7 become 56 70.
    for (auto c : cases) {
        std::size_t n = pix::packrow(c.in, c.in.size());
        // Cuts off the leftover indexes behind the packed bytes before comparing.
        c.in.resize(n);
        EXPECT_EQ(c.in, c.packed);
    }
}

// The index file has one byte per pixel and no padding; the writer adds the padding per row. At 13
// wide a row is stored as 16 pixels, 8 bytes, so two rows give 16.
TEST_F(MagWrite, PixelRows)
{
    struct Case {
        const char* what;
        int w, h;
        bool force;
        std::string index;   // the temporary file
        std::string pixels;  // the section
    } cases[] = {
        // Byte 6 holds pixel 12 and a pad pixel; byte 7 pads only.
        {"13 wide, 16 colours", 13, 2, false,
         bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
         bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xD0, 0x00,
                0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x00})},
        {"1 wide, 16 colours", 1, 2, false, bytes({7, 9}),
         bytes({0x70, 0, 0, 0, 0x90, 0, 0, 0})},
        {"8 wide, 16 colours", 8, 1, false, bytes({1, 0, 2, 0, 3, 0, 4, 15}),
         bytes({0x10, 0x20, 0x30, 0x4F})},
        // A 256-colour flag byte spans 4 pixels: rows pad to 4.
        {"3 wide, 256 colours", 3, 1, true, bytes({200, 17, 1}), bytes({200, 17, 1, 0})},
        {"9 wide, 256 colours", 9, 1, true, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}),
         bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        SetUp();
        const pix::MagLayout lay = sethead(c.w, c.h, c.force);
        const auto m = info(lay);
        std::FILE* tmp = stream(c.index);
        Sink s;
        EXPECT_FALSE(pix::writepixel(s.f, tmp, lay, *writer)) << c.what;
        std::string out = s.take();
        EXPECT_EQ(out, c.pixels) << c.what;
        // The header is written ahead of the pixels, so its pixel_size has to match what is really
        // produced.
        EXPECT_EQ(out.size(), static_cast<std::size_t>(m->head.pixel_size)) << c.what;
        std::fclose(tmp);
    }
}

// A row of the index file goes to its picture columns of the stored
// row, the padding on both sides index 0; nothing past the stored row
// is touched.
TEST_F(MagWrite, IndexRowsSitAtTheirStoredColumns)
{
    // x1 and x2 are inclusive columns, 5 pixels apart in every case. The 0xEE closing each
    // expected row lies just past the stored pixels. For x1 = 6 these are columns 0 to 15: six
    // zeros, the picture in 6 to 10, five zeros.
    struct Case {
        std::int16_t x1, x2;
        pix::MagRowKind kind;
        std::vector<std::uint8_t> row;
    } cases[] = {
        {0, 4, pix::MagRowKind::plain, {1, 2, 3, 4, 5, 0, 0, 0, 0xEE}},
        {3, 7, pix::MagRowKind::aligned8, {0, 0, 0, 1, 2, 3, 4, 5, 0xEE}},
        {6, 10, pix::MagRowKind::aligned8, {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0xEE}},
    };
    for (const auto& c : cases) {
        pix::MagLayout lay = sethead(5, 1, false);
        // Replaces the geometry sethead chose, so that each row rule can be tried directly
        // whatever sethead would pick.
        lay.rows = pix::mag_rowgeom(c.x1, c.x2, 16, c.kind);
        std::FILE* tmp = stream(bytes({1, 2, 3, 4, 5}));
        // Filled with 0xEE rather than 0, so padding that was never written would show up.
        std::vector<std::uint8_t> row(c.row.size(), 0xEE);
        EXPECT_TRUE(pix::readindexrow(tmp, lay, row)) << c.x1;
        EXPECT_EQ(row, c.row) << c.x1;
        std::fclose(tmp);
    }
    pix::MagLayout lay = sethead(5, 1, false);
    std::FILE* tmp = stream(bytes({1, 2, 3, 4, 5}));
    // Five pixels would fit in 7 bytes, but the stored row is 8 pixels wide, and that is what the
    // buffer must hold.
    std::vector<std::uint8_t> small(7);
    EXPECT_FALSE(pix::readindexrow(tmp, lay, small));  // the row does not fit
    std::fclose(tmp);
}

// 3x2 needs 6 indexes and the file has 5, so the first row is complete and the second is cut
// short.
TEST_F(MagWrite, ShortIndexFileFails)
{
    const pix::MagLayout lay = sethead(3, 2, false);
    std::FILE* tmp = stream(bytes({1, 2, 3, 4, 5}));
    Sink s;
    EXPECT_TRUE(pix::writepixel(s.f, tmp, lay, *writer));
    std::fclose(tmp);
}

// Every writer notices a full device, the buffered pixel writer at its
// final flush at the latest.
TEST_F(MagWrite, WriteFailures)
{
    const pix::MagLayout lay = sethead(16, 4, false);
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Unbuffered, so the device's refusal arrives inside the writer being tested and not later at
    // fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    orvtest::Told told;
    told.answer(pix::writehead(full, lay, *writer));
    EXPECT_EQ(told.text, "write error!\a\n");
    EXPECT_TRUE(pix::writepal(full, lay, scan->pal));
    EXPECT_TRUE(pix::writeflag(full, lay));
    std::fclose(full);

    full = std::fopen("/dev/full", "wb");
    // 16 x 4 = 64 indexes, exactly the picture, so the error can only come from the output. This
    // stream keeps its buffer: the 32 packed bytes may fit in it, and then only a flush meets the
    // full device.
    std::FILE* tmp = stream(std::string(64, '\1'));
    EXPECT_TRUE(pix::writepixel(full, tmp, lay, *writer));
    std::fclose(tmp);
    std::fclose(full);
}

}  // namespace
