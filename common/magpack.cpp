#include "magpack.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "mag.hpp"
#include "magunits.hpp"
#include "magwrite.hpp"

namespace pix {
namespace {

constexpr int kReach = mag_postab[15].dy;  // the farthest copy: 16 rows up
static_assert(kReach + 1 + kPackLookahead <= kPackRingRows);
static_assert((kPackRingRows & (kPackRingRows - 1)) == 0, "rows map to slots by a mask");

std::uint16_t* rowat(MagPacker& p, int r) { return p.ring[r & (kPackRingRows - 1)]; }

// A row of the index file, padded as the writer pads it, into units.
bool readrow(MagPacker& p, std::FILE* tmp, std::uint16_t* units)
{
    if (!readindexrow(tmp, p.lay, p.idx))
        return false;
    mag_pack_units(p.idx, p.lay.colors,
                   std::span(units, static_cast<std::size_t>(p.lay.rows.units)));
    return true;
}

void setwindow(MagPacker& p, int r)
{
    PackWindow& win = p.win;
    win.below = std::min(kPackLookahead, p.lay.height - 1 - r);
    win.inside = 0;
    for (int n = 1; n < 16; ++n)
        if (r >= mag_postab[n].dy)
            win.inside = static_cast<std::uint16_t>(win.inside | 1u << n);
    for (int t = 0; t <= win.below; ++t) {
        win.row[t] = rowat(p, r + t);
        for (int n = 1; n < 16; ++n)
            win.from[t][n] = rowat(p, r + t - mag_postab[n].dy);
    }
}

// Whether nibble n may stand for unit u of the window's row: its source
// lies in the picture and holds an equal unit.
bool fits(const PackWindow& win, int u, int n)
{
    const int dx = mag_postab[n].dx;
    return (win.inside >> n & 1) != 0 && u >= dx && win.from[0][n][u - dx] == win.row[0][u];
}

// Whether the nibble n that unit u had in the row above still copies an
// equal unit.  A nonzero nibble of the flag row fitted there, so its
// source lies in the picture here too and needs no test.
bool keeps(const PackWindow& win, int u, int n)
{
    return n != 0 && win.from[0][n][u - mag_postab[n].dx] == win.row[0][u];
}

// Bit n set where nibble n fits unit u.
std::uint16_t equal_at(const PackWindow& win, int u)
{
    std::uint16_t equal = 0;
    for (int n = 1; n < 16; ++n)
        if (fits(win, u, n))
            equal = static_cast<std::uint16_t>(equal | 1u << n);
    return equal;
}

// Rows below, up to kPackLookahead, over which nibble n keeps copying an
// equal unit at u.  n fits at u.
int lasts(const PackWindow& win, int u, int n)
{
    const int x = u - mag_postab[n].dx;
    int t = 1;
    while (t <= win.below && win.from[t][n][x] == win.row[t][u])
        ++t;
    return t - 1;
}

// Among the nibbles in `equal`, the one whose copy stays equal longest,
// the lowest of those; `prefer` (in `equal`, or 0) wins a tie.  0 when
// `equal` is empty.
int pick(const PackWindow& win, int u, std::uint16_t equal, int prefer)
{
    int best = 0;
    int bestrun = -1;
    if (prefer != 0) {
        best = prefer;
        bestrun = lasts(win, u, prefer);
    }
    for (int n = 1; n < 16; ++n) {
        if (bestrun == win.below)
            break;
        if (n == prefer || (equal >> n & 1) == 0)
            continue;
        const int run = lasts(win, u, n);
        if (run > bestrun) {
            best = n;
            bestrun = run;
        }
    }
    return best;
}

// Both nibbles of flag byte j of the window's row; old is the byte of
// the row above.  A nibble of the row above is kept while its copy is
// equal, which costs nothing; else the copy that lasts is taken.
std::uint8_t choose_byte(const PackWindow& win, int j, std::uint8_t old)
{
    const int oldn[2] = {old >> 4, old & 0x0F};
    int n[2];
    bool kept[2];
    for (int h = 0; h < 2; ++h) {
        const int u = 2 * j + h;
        kept[h] = keeps(win, u, oldn[h]);
        n[h] = kept[h] ? oldn[h] : pick(win, u, equal_at(win, u), 0);
    }
    if (n[0] != oldn[0] || n[1] != oldn[1]) {
        // The byte costs a flag B byte anyway, so a kept nibble may move
        // for free to the copy that stays equal longest.
        for (int h = 0; h < 2; ++h)
            if (kept[h])
                n[h] = pick(win, 2 * j + h, equal_at(win, 2 * j + h), oldn[h]);
    }
    return static_cast<std::uint8_t>(n[0] << 4 | n[1]);
}

// Flag A as it is built: bits from the most significant one.
struct BitSink {
    std::uint8_t* data;
    std::int32_t len = 0;
    std::uint8_t acc = 0;
    int nbits = 0;

    void put(bool bit)
    {
        acc = static_cast<std::uint8_t>(acc << 1 | (bit ? 1 : 0));
        if (++nbits == 8) {
            data[len++] = acc;
            acc = 0;
            nbits = 0;
        }
    }
    void finish()
    {
        if (nbits > 0)
            data[len++] = static_cast<std::uint8_t>(acc << (8 - nbits));
    }
};

}  // namespace

ConvError magpack(MagPacker& p, std::FILE* tmp, MagLayout& lay)
{
    // What the last picture left: the flag row starts all zero.
    std::memset(p.ring, 0, sizeof p.ring);
    std::memset(p.flagrow, 0, sizeof p.flagrow);
    p.win = PackWindow{};
    p.flagA.reset();
    p.flagB.reset();
    p.lay = lay;
    const int height = lay.height;
    const int flagbytes = lay.rows.flagbytes;
    if (lay.rows.stored > kMagMaxStored || height < 0)
        return {ConvErr::tmp_read};  // the flow refuses such pictures before

    // At most one flag B byte per flag byte of the picture; pages that
    // are never written cost nothing.
    const auto cells = static_cast<std::size_t>(flagbytes) * static_cast<std::size_t>(height);
    p.flagA.reset(new (std::nothrow)
                      std::uint8_t[static_cast<std::size_t>(mag_flagA_bytes(lay.rows, height))]);
    p.flagB.reset(new (std::nothrow) std::uint8_t[cells]);
    if (!p.flagA || !p.flagB)
        return {ConvErr::more_core};

    BitSink a{p.flagA.get()};
    std::int32_t blen = 0;
    std::int32_t stored = 0;
    int loaded = 0;  // rows read into the ring
    for (int r = 0; r < height; ++r) {
        for (; loaded < height && loaded <= r + kPackLookahead; ++loaded)
            if (!readrow(p, tmp, rowat(p, loaded)))
                return {ConvErr::tmp_read};
        setwindow(p, r);
        for (int j = 0; j < flagbytes; ++j) {
            const std::uint8_t old = p.flagrow[j];
            const std::uint8_t now = choose_byte(p.win, j, old);
            a.put(now != old);
            if (now != old)
                p.flagB[static_cast<std::size_t>(blen++)] = static_cast<std::uint8_t>(now ^ old);
            p.flagrow[j] = now;
            stored += ((now & 0xF0) == 0 ? 1 : 0) + ((now & 0x0F) == 0 ? 1 : 0);
        }
    }
    a.finish();
    lay.flagA = {p.flagA.get(), static_cast<std::size_t>(a.len)};
    lay.flagB = {p.flagB.get(), static_cast<std::size_t>(blen)};
    setsections(lay, a.len, blen, 2 * stored);
    return {};
}

}  // namespace pix
