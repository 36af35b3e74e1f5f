// The MAG row layout: stored columns under each rule, flag A sizes, unit
// packing and the flag-row replay, against values worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "magunits.hpp"

namespace {

using pix::MagRowKind;

TEST(MagUnits, RowGeometry)
{
    struct Case {
        const char* what;
        std::int16_t x1, x2;
        int colors;
        MagRowKind kind;
        std::int32_t sx1, stored, units, flagbytes, skip;
    } cases[] = {
        {"640 wide", 0, 639, 16, MagRowKind::plain, 0, 640, 160, 80, 0},
        {"640 wide, aligned", 0, 639, 16, MagRowKind::aligned8, 0, 640, 160, 80, 0},
        {"640 wide, 256", 0, 639, 256, MagRowKind::aligned4, 0, 640, 320, 160, 0},
        // The padding adds a flag byte: 7 aligned, 6 plain.
        {"x1 3, W 48", 3, 50, 16, MagRowKind::plain, 3, 48, 12, 6, 0},
        {"x1 3, W 48, aligned", 3, 50, 16, MagRowKind::aligned8, 0, 56, 14, 7, 3},
        // Same K, the picture shifted by 3 columns.
        {"x1 3, W 26", 3, 28, 16, MagRowKind::plain, 3, 32, 8, 4, 0},
        {"x1 3, W 26, aligned", 3, 28, 16, MagRowKind::aligned8, 0, 32, 8, 4, 3},
        {"16 colours align to 8 under aligned4", 3, 28, 16, MagRowKind::aligned4, 0, 32, 8, 4, 3},
        {"x1 3, W 26, 256", 3, 28, 256, MagRowKind::plain, 3, 28, 14, 7, 0},
        {"x1 3, W 26, 256 aligned4", 3, 28, 256, MagRowKind::aligned4, 0, 32, 16, 8, 3},
        {"x1 6, W 8, 256", 6, 13, 256, MagRowKind::plain, 6, 8, 4, 2, 0},
        {"x1 6, W 8, 256 aligned4", 6, 13, 256, MagRowKind::aligned4, 4, 12, 6, 3, 2},
        {"x1 6, W 8, 256 aligned8", 6, 13, 256, MagRowKind::aligned8, 0, 16, 8, 4, 6},
        // x1 aligned: only aligned8 in 256 colours pads on the right.
        {"W 3, 256", 0, 2, 256, MagRowKind::plain, 0, 4, 2, 1, 0},
        {"W 3, 256 aligned4", 0, 2, 256, MagRowKind::aligned4, 0, 4, 2, 1, 0},
        {"W 3, 256 aligned8", 0, 2, 256, MagRowKind::aligned8, 0, 8, 4, 2, 0},
        {"W 1", 9, 9, 16, MagRowKind::plain, 9, 8, 2, 1, 0},
        {"W 1, aligned", 9, 9, 16, MagRowKind::aligned8, 8, 8, 2, 1, 1},
        {"negative x1 rounds down", -3, 4, 16, MagRowKind::aligned8, -8, 16, 4, 2, 5},
        {"negative x1, plain", -3, 4, 16, MagRowKind::plain, -3, 8, 2, 1, 0},
        {"widest, 7 columns of padding", 7, 2054, 16, MagRowKind::aligned8, 0, pix::kMagMaxStored,
         514, 257, 7},
        {"widest, 256", 7, 2054, 256, MagRowKind::aligned8, 0, pix::kMagMaxStored,
         pix::kMagMaxUnits, pix::kMagMaxFlagRow, 7},
        {"widest plain", 0, 2047, 256, MagRowKind::plain, 0, 2048, 1024, 512, 0},
        // W = x2 - x1 + 1 wraps in 16 bits to 2.
        {"edges across the 16-bit wrap", 32767, -32768, 16, MagRowKind::plain, 32767, 8, 2, 1, 0},
        {"wrap, aligned", 32767, -32768, 16, MagRowKind::aligned8, 32760, 16, 4, 2, 7},
        {"W 0", 5, 4, 16, MagRowKind::aligned8, 5, 0, 0, 0, 0},
        {"W negative", 5, 3, 256, MagRowKind::plain, 5, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pix::MagRowGeom g = pix::mag_rowgeom(c.x1, c.x2, c.colors, c.kind);
        EXPECT_EQ(g.sx1, c.sx1);
        EXPECT_EQ(g.stored, c.stored);
        EXPECT_EQ(g.units, c.units);
        EXPECT_EQ(g.flagbytes, c.flagbytes);
        EXPECT_EQ(g.skip, c.skip);
    }
}

TEST(MagUnits, FlagABytes)
{
    struct Case {
        std::int32_t flagbytes, rows, bytes;
    } cases[] = {
        {80, 400, 4000}, {7, 3, 3}, {6, 3, 3}, {7, 8, 7}, {1, 1, 1}, {1, 9, 2},
        {80, 0, 0},      {80, -5, 0}, {514, 32767, 2105280},
    };
    for (const auto& c : cases) {
        pix::MagRowGeom g;
        g.flagbytes = c.flagbytes;
        g.units = 2 * c.flagbytes;
        EXPECT_EQ(pix::mag_flagA_bytes(g, c.rows), c.bytes) << c.flagbytes << " x " << c.rows;
    }
}

// The rule a flag A size tells: exactly or rounded up to even; the
// aligned rules first; the aligned one when none fits.
TEST(MagUnits, RowKindFromFlagASize)
{
    using pix::MagRowKind;
    struct Case {
        std::int16_t x1, x2;
        int colors;
        std::int32_t rows, size;
        MagRowKind kind;
    } cases[] = {
        {3, 50, 16, 8, 7, MagRowKind::aligned8},   // K 7 aligned, 6 plain
        {3, 50, 16, 8, 8, MagRowKind::aligned8},   // 7 rounded up to even
        {3, 50, 16, 8, 6, MagRowKind::plain},
        {3, 50, 16, 8, 9, MagRowKind::aligned8},   // no rule: the aligned one
        {3, 28, 16, 8, 4, MagRowKind::aligned8},   // K 4 both
        {0, 639, 16, 400, 4000, MagRowKind::aligned8},
        {3, 8, 256, 16, 6, MagRowKind::aligned4},  // K 3, 4 and 2
        {3, 8, 256, 16, 8, MagRowKind::aligned8},
        {3, 8, 256, 16, 4, MagRowKind::plain},
        {3, 8, 256, 16, 5, MagRowKind::aligned4},
        {3, 8, 256, 8, 4, MagRowKind::aligned4},   // 3 rounded up: aligned4 first
        {3, 50, 16, 0, 0, MagRowKind::aligned8},   // no rows: no bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(pix::mag_rowkind_for(c.x1, c.x2, c.colors, c.rows, c.size), c.kind)
            << c.x1 << ".." << c.x2 << " " << c.colors << " x " << c.rows << ": " << c.size;
    EXPECT_STREQ(pix::mag_rowkind_name(MagRowKind::plain), "plain");
    EXPECT_STREQ(pix::mag_rowkind_name(MagRowKind::aligned8), "aligned8");
    EXPECT_STREQ(pix::mag_rowkind_name(MagRowKind::aligned4), "aligned4");
}

// The rule a pixel size names when every unit is stored: 2 x U x rows
// bytes of one rule's rows, or of rules that store the same columns.
TEST(MagUnits, RowKindFromThePixelSizeOfEveryUnitStored)
{
    using pix::MagRowKind;
    struct Case {
        std::int16_t x1, x2;
        int colors;
        std::int32_t rows, size;
        bool named;
        MagRowKind kind;
    } cases[] = {
        {3, 10, 16, 100, 2 * 4 * 100, true, MagRowKind::aligned8},  // U 4 aligned, 2 plain
        {3, 10, 16, 100, 2 * 2 * 100, true, MagRowKind::plain},
        {3, 10, 16, 100, 2 * 3 * 100, false, MagRowKind::plain},    // no rule's
        {3, 28, 16, 8, 2 * 8 * 8, false, MagRowKind::plain},        // U 8 both, shifted
        {0, 12, 16, 5, 2 * 4 * 5, true, MagRowKind::aligned8},      // the same rows
        {3, 8, 256, 16, 2 * 6 * 16, true, MagRowKind::aligned4},    // U 6, 8 and 4
        {3, 8, 256, 16, 2 * 8 * 16, true, MagRowKind::aligned8},
        {3, 8, 256, 16, 2 * 4 * 16, true, MagRowKind::plain},
        {4, 11, 256, 3, 2 * 4 * 3, true, MagRowKind::aligned4},     // aligned4 is plain
        {3, 10, 16, 0, 0, false, MagRowKind::plain},                // no rows
    };
    for (const auto& c : cases) {
        MagRowKind kind = MagRowKind::plain;
        EXPECT_EQ(pix::mag_rowkind_stored(c.x1, c.x2, c.colors, c.rows, c.size, kind), c.named)
            << c.x1 << ".." << c.x2 << " " << c.colors << " x " << c.rows << ": " << c.size;
        if (c.named) {
            EXPECT_EQ(kind, c.kind) << c.x1 << ".." << c.x2 << " " << c.colors;
        }
    }
}

// A unit holds the same bytes as the pixel section stores for its
// pixels: packrow's bytes in 16 colours, the indexes in 256.
TEST(MagUnits, UnitsAreThePixelSectionBytes)
{
    const std::vector<std::uint8_t> px16 = {1, 2, 3, 4, 15, 0, 0, 15, 0x1A, 0x2B, 7, 8};
    std::vector<std::uint16_t> u16(3);
    pix::mag_pack_units(px16, 16, u16);
    EXPECT_EQ(u16, (std::vector<std::uint16_t>{0x1234, 0xF00F, 0xAB78}));
    std::vector<std::uint8_t> bytes = px16;
    ASSERT_EQ(pix::packrow(bytes, bytes.size()), 6u);
    for (std::size_t u = 0; u < u16.size(); ++u)
        EXPECT_EQ(u16[u], bytes[2 * u] << 8 | bytes[2 * u + 1]) << u;

    const std::vector<std::uint8_t> px256 = {200, 17, 0, 255};
    std::vector<std::uint16_t> u256(2);
    pix::mag_pack_units(px256, 256, u256);
    EXPECT_EQ(u256, (std::vector<std::uint16_t>{0xC811, 0x00FF}));

    std::uint8_t back[4] = {};
    pix::mag_unit_split(0xF00F, 16, back);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), (std::vector<std::uint8_t>{15, 0, 0, 15}));
    pix::mag_unit_split(0xC811, 256, back);
    EXPECT_EQ(back[0], 200);
    EXPECT_EQ(back[1], 17);
    for (std::uint32_t v = 0; v <= 0xFFFF; v += 257) {
        pix::mag_unit_split(static_cast<std::uint16_t>(v), 16, back);
        ASSERT_EQ(pix::mag_unit(back, 16), v);
        pix::mag_unit_split(static_cast<std::uint16_t>(v), 256, back);
        ASSERT_EQ(pix::mag_unit(back, 256), v);
    }
}

std::string rows_of(std::vector<std::uint8_t> a, std::vector<std::uint8_t> b, int k, int rows)
{
    pix::MagFlagCursor f{a, b};
    std::vector<std::uint8_t> row(static_cast<std::size_t>(k), 0);
    std::string out;
    for (int r = 0; r < rows; ++r) {
        f.replay(row);
        for (std::uint8_t v : row)
            out += std::to_string(v) + ' ';
        out += '|';
    }
    return out;
}

TEST(MagUnits, FlagRowReplay)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> a, b;
        int k, rows;
        std::string want;
    } cases[] = {
        // Bits 0 and 2 set: bytes 0 and 2 of row 0 change; row 1 has
        // clear bits and repeats row 0.
        {"changes carry over", {0xA0}, {0x12, 0x34}, 3, 2, "18 0 52 |18 0 52 |"},
        // The bits run on across row ends: bit 3 is byte 0 of row 1.
        {"no alignment at row ends", {0x50}, {0x0F, 0xF0}, 3, 2, "0 15 0 |240 15 0 |"},
        {"a change xors", {0xC0}, {0x33, 0x31}, 1, 3, "51 |2 |2 |"},
        // Past its section, flag B gives 0, flag A no change.
        {"short flag B", {0xFF}, {0x01}, 2, 2, "1 0 |1 0 |"},
        {"short flag A", {0x80}, {0x07, 0x09}, 3, 4, "7 0 0 |7 0 0 |7 0 0 |7 0 0 |"},
        {"no sections", {}, {}, 2, 2, "0 0 |0 0 |"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows_of(c.a, c.b, c.k, c.rows), c.want) << c.what;
}

TEST(MagUnits, LittleEndianNumbers)
{
    const std::uint8_t x2[2] = {0x7F, 0x02}, neg[2] = {0xFE, 0xFF};
    EXPECT_EQ(pix::mag_get16le(x2), 639);
    EXPECT_EQ(pix::mag_get16le(neg), -2);
    const std::uint8_t size[4] = {0x00, 0xF4, 0x01, 0x00}, all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(pix::mag_get32le(size), 128000);
    EXPECT_EQ(pix::mag_get32le(all), -1);
    std::uint8_t b[4] = {};
    pix::mag_put16le(b, 0x8D01);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0x8D);
    pix::mag_put32le(b, 0x80000001u);
    EXPECT_EQ(pix::mag_get32le(b), static_cast<std::int32_t>(0x80000001u));
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[3], 0x80);
}

}  // namespace
