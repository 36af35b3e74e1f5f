#include "magpack.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include "diag.hpp"
#include "mag.hpp"
#include "magunits.hpp"
#include "magwrite.hpp"

namespace pix {
namespace {

constexpr int kReach = mag_postab[15].dy;  // the farthest copy: 16 rows up
// A choice is judged on how many rows below it would still copy an equal
// unit, since there the nibble carries over for nothing.
constexpr int kLookahead = 8;
// The rows a choice reads: kReach above, its own, kLookahead below.
constexpr int kRingRows = 32;
static_assert(kReach + 1 + kLookahead <= kRingRows);
static_assert((kRingRows & (kRingRows - 1)) == 0, "rows map to slots by a mask");

// The rows that the choices of one row read: row r and those below it,
// and for each the row that every nibble copies from.
struct Window {
    const std::uint16_t* row[kLookahead + 1] = {};
    const std::uint16_t* from[kLookahead + 1][16] = {};
    int below = 0;             // rows below r in the picture, up to kLookahead
    std::uint16_t inside = 0;  // bit n: nibble n's row lies in the picture
};

struct State {
    MagLayout lay;  // of the picture being packed, its flags not yet chosen
    std::uint16_t ring[kRingRows][kMagMaxUnits] = {};  // units of row r in slot r & 31
    std::uint8_t idx[kMagMaxStored] = {};              // one stored row of indexes
    std::uint8_t flagrow[kMagMaxFlagRow] = {};
    Window win;  // of the row being chosen
    std::unique_ptr<std::uint8_t[]> flagA;
    std::unique_ptr<std::uint8_t[]> flagB;
};
State st;

std::uint16_t* rowat(int r) { return st.ring[r & (kRingRows - 1)]; }

// A row of the index file, padded as the writer pads it, into units.
bool readrow(std::FILE* tmp, std::uint16_t* units)
{
    if (!readindexrow(tmp, st.lay, st.idx))
        return false;
    mag_pack_units(st.idx, st.lay.colors,
                   std::span(units, static_cast<std::size_t>(st.lay.rows.units)));
    return true;
}

void setwindow(int r)
{
    st.win.below = std::min(kLookahead, st.lay.height - 1 - r);
    st.win.inside = 0;
    for (int n = 1; n < 16; ++n)
        if (r >= mag_postab[n].dy)
            st.win.inside = static_cast<std::uint16_t>(st.win.inside | 1u << n);
    for (int t = 0; t <= st.win.below; ++t) {
        st.win.row[t] = rowat(r + t);
        for (int n = 1; n < 16; ++n)
            st.win.from[t][n] = rowat(r + t - mag_postab[n].dy);
    }
}

// Whether nibble n may stand for unit u of the window's row: its source
// lies in the picture and holds an equal unit.
bool fits(int u, int n)
{
    const int dx = mag_postab[n].dx;
    return (st.win.inside >> n & 1) != 0 && u >= dx &&
           st.win.from[0][n][u - dx] == st.win.row[0][u];
}

// Whether the nibble n that unit u had in the row above still copies an
// equal unit.  A nonzero nibble of the flag row fitted there, so its
// source lies in the picture here too and needs no test.
bool keeps(int u, int n)
{
    return n != 0 && st.win.from[0][n][u - mag_postab[n].dx] == st.win.row[0][u];
}

// Bit n set where nibble n fits unit u.
std::uint16_t equal_at(int u)
{
    std::uint16_t equal = 0;
    for (int n = 1; n < 16; ++n)
        if (fits(u, n))
            equal = static_cast<std::uint16_t>(equal | 1u << n);
    return equal;
}

// Rows below, up to kLookahead, over which nibble n keeps copying an
// equal unit at u.  n fits at u.
int lasts(int u, int n)
{
    const int x = u - mag_postab[n].dx;
    int t = 1;
    while (t <= st.win.below && st.win.from[t][n][x] == st.win.row[t][u])
        ++t;
    return t - 1;
}

// Among the nibbles in `equal`, the one whose copy stays equal longest,
// the lowest of those; `prefer` (in `equal`, or 0) wins a tie.  0 when
// `equal` is empty.
int pick(int u, std::uint16_t equal, int prefer)
{
    int best = 0;
    int bestrun = -1;
    if (prefer != 0) {
        best = prefer;
        bestrun = lasts(u, prefer);
    }
    for (int n = 1; n < 16; ++n) {
        if (bestrun == st.win.below)
            break;
        if (n == prefer || (equal >> n & 1) == 0)
            continue;
        const int run = lasts(u, n);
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
std::uint8_t choose_byte(int j, std::uint8_t old)
{
    const int oldn[2] = {old >> 4, old & 0x0F};
    int n[2];
    bool kept[2];
    for (int h = 0; h < 2; ++h) {
        const int u = 2 * j + h;
        kept[h] = keeps(u, oldn[h]);
        n[h] = kept[h] ? oldn[h] : pick(u, equal_at(u), 0);
    }
    if (n[0] != oldn[0] || n[1] != oldn[1]) {
        // The byte costs a flag B byte anyway, so a kept nibble may move
        // for free to the copy that stays equal longest.
        for (int h = 0; h < 2; ++h)
            if (kept[h])
                n[h] = pick(2 * j + h, equal_at(2 * j + h), oldn[h]);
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

int magpack(std::FILE* tmp, MagLayout& lay)
{
    magpack_reset();
    st.lay = lay;
    const int height = lay.height;
    const int flagbytes = lay.rows.flagbytes;
    if (lay.rows.stored > kMagMaxStored || height < 0)
        return 1;  // the flow refuses such pictures before

    // At most one flag B byte per flag byte of the picture; pages that
    // are never written cost nothing.
    const auto cells = static_cast<std::size_t>(flagbytes) * static_cast<std::size_t>(height);
    st.flagA.reset(new (std::nothrow)
                       std::uint8_t[static_cast<std::size_t>(mag_flagA_bytes(lay.rows, height))]);
    st.flagB.reset(new (std::nothrow) std::uint8_t[cells]);
    if (!st.flagA || !st.flagB)
        return errmsg("more core!");

    BitSink a{st.flagA.get()};
    std::int32_t blen = 0;
    std::int32_t stored = 0;
    int loaded = 0;  // rows read into the ring
    for (int r = 0; r < height; ++r) {
        for (; loaded < height && loaded <= r + kLookahead; ++loaded)
            if (!readrow(tmp, rowat(loaded)))
                return 1;
        setwindow(r);
        for (int j = 0; j < flagbytes; ++j) {
            const std::uint8_t old = st.flagrow[j];
            const std::uint8_t now = choose_byte(j, old);
            a.put(now != old);
            if (now != old)
                st.flagB[static_cast<std::size_t>(blen++)] = static_cast<std::uint8_t>(now ^ old);
            st.flagrow[j] = now;
            stored += ((now & 0xF0) == 0 ? 1 : 0) + ((now & 0x0F) == 0 ? 1 : 0);
        }
    }
    a.finish();
    lay.flagA = {st.flagA.get(), static_cast<std::size_t>(a.len)};
    lay.flagB = {st.flagB.get(), static_cast<std::size_t>(blen)};
    setsections(lay, a.len, blen, 2 * stored);
    return 0;
}

void magpack_reset()
{
    st.flagA.reset();
    st.flagB.reset();
    st = State{};
}

}  // namespace pix
