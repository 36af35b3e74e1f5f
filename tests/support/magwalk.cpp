/*
 * Decodes a MAG file into its parts and into rows of palette indexes for tests to check. mag_walk
 * reads the header behind the comment, works out the row layout from it, cuts out the sections,
 * then rebuilds the 16-bit units of the picture from flags, copies and stored pixels, and at last
 * splits the units into indexes. An early return leaves ok false and the later members unfilled.
 * picture() and padding() slice the decoded rows by the layout mag_walk found, so they need a walk
 * whose rows were filled.
 */
#include "magwalk.hpp"

namespace pixtest {
namespace {

// The copy positions, written out again so that no table is shared with
// the code under test.
struct Copy {
    // Distances back to the source unit: dx units to the left, dy rows up.
    int dx, dy;
};
constexpr Copy kCopy[16] = {
    {0, 0}, {1, 0}, {2, 0}, {4, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
    {2, 2}, {0, 4}, {1, 4}, {2, 4}, {0, 8}, {1, 8}, {2, 8}, {0, 16},
};

// Rounding towards minus infinity, so negative edges align as well.
int floor_to(int v, int a)
{
    // C++ remainders take the sign of v, so a is added before the second one: for v = -3 and a = 8
    // they give -3, then 5, and the result is -8.
    const int r = ((v % a) + a) % a;
    return v - r;
}

}  // namespace

std::vector<std::uint8_t> MagWalk::picture() const
{
    std::vector<std::uint8_t> out;
    for (int r = 0; r < height; ++r) {
        const auto row = rows.begin() + static_cast<std::ptrdiff_t>(r) * stored;
        out.insert(out.end(), row + skip, row + skip + width);
    }
    return out;
}

std::vector<std::uint8_t> MagWalk::padding() const
{
    std::vector<std::uint8_t> out;
    for (int r = 0; r < height; ++r) {
        const auto row = rows.begin() + static_cast<std::ptrdiff_t>(r) * stored;
        out.insert(out.end(), row, row + skip);
        out.insert(out.end(), row + skip + width, row + stored);
    }
    return out;
}

MagWalk mag_walk(const std::string& f, WalkRule rule)
{
    MagWalk w;
    // The 0x1A that ends the comment is sought behind the 8 signature bytes. The 32 header bytes
    // follow it, the last at end + 32, hence the least size of end + 33.
    const std::size_t end = f.find('\x1a', 8);
    if (f.compare(0, 8, "MAKI02  ") != 0 || end == std::string::npos || f.size() < end + 33)
        return w;
    w.comment = f.substr(8, end - 8);
    w.hdroff = end + 1;
    auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(f[w.hdroff + at]); };
    auto i16 = [&](std::size_t at) {
        return static_cast<std::int16_t>(u8(at) | u8(at + 1) << 8);
    };
    auto i32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(u8(at)) | static_cast<std::uint32_t>(u8(at + 1)) << 8 |
            static_cast<std::uint32_t>(u8(at + 2)) << 16 |
            static_cast<std::uint32_t>(u8(at + 3)) << 24);
    };
    w.headbyte = u8(0), w.machine = u8(1), w.machflag = u8(2), w.scrmode = u8(3);
    w.x1 = i16(4), w.y1 = i16(6), w.x2 = i16(8), w.y2 = i16(10);
    w.flagA_off = i32(12), w.flagB_off = i32(16), w.flagB_size = i32(20);
    w.pixel_off = i32(24), w.pixel_size = i32(28);
    w.colors = (w.scrmode & 0x80) != 0 ? 256 : 16;
    // The cast keeps 16 bits, so edges too far apart wrap, and a width that comes out below 1 ends
    // the walk.
    w.width = static_cast<std::int16_t>(w.x2 - w.x1 + 1);
    w.height = static_cast<std::int16_t>(w.y2 - w.y1 + 1);
    const int p = w.colors == 256 ? 2 : 4;  // pixels per unit
    if (w.width < 1 || w.height < 0)
        return w;
    const int align = rule == WalkRule::aligned ? (w.colors == 256 ? 4 : 8) : 2 * p;
    w.sx1 = rule == WalkRule::aligned ? floor_to(w.x1, align) : w.x1;
    w.skip = w.x1 - w.sx1;
    // With 16 colours, x1 = 5 and x2 = 20 under the aligned rule, sx1 is 0, skip 5 and width 16,
    // so stored is (5 + 16 + 7) / 8 * 8 = 24, which makes 3 flag bytes and 6 units.
    w.stored = (w.skip + w.width + align - 1) / align * align;
    w.flagbytes = w.stored / (2 * p);
    w.units = 2 * w.flagbytes;

    const std::size_t pal = 3 * static_cast<std::size_t>(w.colors);
    // Offsets count from the header's first byte, not from the start of the file.
    auto within = [&](std::int32_t off, std::int32_t size) {
        return off >= 0 && size >= 0 &&
               w.hdroff + static_cast<std::size_t>(off) + static_cast<std::size_t>(size) <= f.size();
    };
    // Flag A has no size field; it runs up to flag B, and a negative difference is refused by
    // within.
    const std::int32_t flagA_size = w.flagB_off - w.flagA_off;
    if (!within(32, static_cast<std::int32_t>(pal)) || !within(w.flagA_off, flagA_size) ||
        !within(w.flagB_off, w.flagB_size) || !within(w.pixel_off, w.pixel_size))
        return w;
    w.palette = f.substr(w.hdroff + 32, pal);
    w.flagA = f.substr(w.hdroff + static_cast<std::size_t>(w.flagA_off),
                       static_cast<std::size_t>(flagA_size));
    w.flagB = f.substr(w.hdroff + static_cast<std::size_t>(w.flagB_off),
                       static_cast<std::size_t>(w.flagB_size));
    const std::size_t pixels = w.hdroff + static_cast<std::size_t>(w.pixel_off);
    w.pixels = f.substr(pixels);
    const std::string& flagA = w.flagA;
    const std::string& flagB = w.flagB;

    const auto k = static_cast<std::size_t>(w.flagbytes);
    const auto u = static_cast<std::size_t>(w.units);
    std::vector<std::uint8_t> flagrow(k, 0);
    std::vector<std::uint16_t> grid;  // every unit of every row
    // These three positions run on through the whole picture and are not reset for a new row.
    std::size_t bit = 0, b = 0, next = pixels;
    for (int r = 0; r < w.height; ++r)
        for (std::size_t j = 0; j < k; ++j, ++bit) {
            if (bit / 8 >= flagA.size())
                return w;
            // A set bit, taken from the top down, XORs the next flag B byte into the flag byte
            // left by the row above. A clear bit repeats that byte unchanged, and row 0 starts
            // from zeros.
            if ((static_cast<std::uint8_t>(flagA[bit / 8]) & (0x80 >> (bit % 8))) != 0) {
                if (b >= flagB.size())
                    return w;
                flagrow[j] ^= static_cast<std::uint8_t>(flagB[b++]);
            }
            for (int half = 0; half < 2; ++half) {
                const int n = half == 0 ? flagrow[j] >> 4 : flagrow[j] & 0x0F;
                const auto x = static_cast<int>(2 * j) + half;
                w.nib.push_back(n);
                std::uint16_t v = 0;
                if (n == 0) {
                    ++w.stored_units;
                    if (next + 2 > f.size())
                        return w;
                    v = static_cast<std::uint16_t>(static_cast<std::uint8_t>(f[next]) << 8 |
                                                   static_cast<std::uint8_t>(f[next + 1]));
                    next += 2;
                } else if (r < kCopy[n].dy || x < kCopy[n].dx) {
                    // Such a copy yields 0 and the walk goes on. It does not clear ok, so a test
                    // has to look at the count itself.
                    ++w.copies_outside;
                } else {
                    // The grid grows by one unit per step in row order, so a source to the left or
                    // above is already there.
                    v = grid[static_cast<std::size_t>(r - kCopy[n].dy) * u +
                             static_cast<std::size_t>(x - kCopy[n].dx)];
                }
                grid.push_back(v);
            }
        }
    for (std::uint16_t v : grid) {
        if (p == 2) {
            w.rows.push_back(static_cast<std::uint8_t>(v >> 8));
            w.rows.push_back(static_cast<std::uint8_t>(v & 0xFF));
        } else {
            // The leftmost pixel is in the top bits: 0x1234 gives 1, 2, 3, 4 here and 0x12, 0x34
            // with 256 colours.
            for (int s = 12; s >= 0; s -= 4)
                w.rows.push_back(static_cast<std::uint8_t>((v >> s) & 0x0F));
        }
    }
    // Flag A may be longer than needed, but leftover flag B or pixel bytes make the walk fail.
    w.ok = b == flagB.size() && next == pixels + static_cast<std::size_t>(w.pixel_size) &&
           next == f.size();
    return w;
}

}  // namespace pixtest
