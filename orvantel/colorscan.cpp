#include "colorscan.hpp"

#include <cstring>
#include <span>

#include "diag.hpp"
#include "pnm.hpp"

namespace pix {
namespace {

// Open-addressing table from a 24-bit colour to its palette index.  The
// palette never holds a colour twice, so the table answers what a linear
// search from entry 0 would.  512 slots keep it at most half full.
inline constexpr int kSlotBits = 9;
inline constexpr int kSlots = 1 << kSlotBits;
static_assert(kSlots >= 2 * kPalMax);

struct State {
    Palette pal;
    std::int16_t slot[kSlots];
    bool verbose = false;
    std::uint8_t row[kRowBytes] = {};    // one PNM row
    std::uint8_t index[kMaxWidth] = {};  // its index bytes
    std::uint8_t above[kMaxWidth] = {};  // those of the row above, for pairs
    ScanRows rows;

    State() { std::memset(slot, 0xFF, sizeof slot); }  // all -1: empty
};
State st;

std::uint32_t key(const std::uint8_t* rgb)
{
    return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
}

std::uint32_t home(std::uint32_t k)
{
    return (k * 2654435761u) >> (32 - kSlotBits);
}

std::uint32_t key_of_entry(int i) { return key(st.pal.rgb[i]); }

// Writes the first n index bytes of the row; false on a short write.
bool putindexes(std::FILE* tmp, std::size_t n)
{
    return std::fwrite(st.index, 1, n, tmp) == n;
}

bool putrow_at(std::FILE* tmp, const std::uint8_t* row, std::size_t w, long at)
{
    return std::fseek(tmp, at * static_cast<long>(w), SEEK_SET) == 0 &&
           std::fwrite(row, 1, w, tmp) == w;
}

// The file holds rows 0, 2, ..., 2k of the picture, one of each pair so
// far, and `st.above` is row 2k.  Puts every row back in its place,
// from the last, so no row is overwritten before it has been read, and
// leaves the file at the end of row 2k.
bool unpair(std::FILE* tmp, std::size_t w, long k)
{
    if (!putrow_at(tmp, st.above, w, 2 * k))
        return false;
    for (long i = k - 1; i >= 0; --i) {
        if (std::fseek(tmp, i * static_cast<long>(w), SEEK_SET) != 0 ||
            std::fread(st.above, 1, w, tmp) != w || !putrow_at(tmp, st.above, w, 2 * i) ||
            !putrow_at(tmp, st.above, w, 2 * i + 1))
            return false;
    }
    return std::fseek(tmp, (2 * k + 1) * static_cast<long>(w), SEEK_SET) == 0;
}

}  // namespace

std::int16_t palindex(const std::uint8_t* rgb)
{
    const std::uint32_t k = key(rgb);
    std::uint32_t s = home(k);
    for (; st.slot[s] >= 0; s = (s + 1) & (kSlots - 1))
        if (key_of_entry(st.slot[s]) == k)
            return st.slot[s];
    if (st.pal.count >= kPalMax)
        return kPalMax;
    const std::int16_t i = st.pal.count;
    if (st.verbose)
        std::fprintf(stderr, "  color%3d: %3d %3d %3d\n", i, rgb[0], rgb[1], rgb[2]);
    std::memcpy(st.pal.rgb[i], rgb, 3);
    st.slot[s] = i;
    st.pal.count = static_cast<std::int16_t>(i + 1);
    return i;
}

int colorscan(std::FILE* tmp, std::FILE* in, bool pairs)
{
    const ImageInfo& info = *pnm_info();
    const int w = info.width;
    const int h = info.height;
    // PPM rows are R, G, B; PBM and PGM rows one grey sample per pixel.
    const bool rgb = info.format == kFmtP3 || info.format == kFmtP6;
    if (w < 0 || w > kMaxWidth)
        return errmsg("read error!");
    const std::span<std::uint8_t> row(st.row, static_cast<std::size_t>(w) * (rgb ? 3 : 1));
    const auto wbytes = static_cast<std::size_t>(w);
    st.rows = ScanRows{};
    pairs = pairs && h % 2 == 0;
    for (int r = 0; r < h; ++r) {
        if (st.verbose)
            std::fprintf(stderr, "\r%4d", r);
        if (pnm_readrow(row, in) != 0)
            return errmsg("read error!");
        // Runs of one colour are common: ask palindex only on a change.
        std::uint8_t last[3] = {};
        std::int16_t last_index = -1;
        for (int j = 0; j < w; ++j) {
            std::uint8_t c[3];
            if (rgb) {
                std::memcpy(c, &st.row[3 * j], 3);
            } else {
                c[0] = c[1] = c[2] = st.row[j];
            }
            if (last_index < 0 || std::memcmp(c, last, 3) != 0) {
                last_index = palindex(c);
                std::memcpy(last, c, 3);
            }
            if (last_index >= kPalMax) {
                // The pixels before this one keep their bytes.
                putindexes(tmp, static_cast<std::size_t>(j));
                return errmsg("color over!");
            }
            st.index[j] = static_cast<std::uint8_t>(last_index);
        }
        if (pairs && r % 2 == 1) {
            if (std::memcmp(st.index, st.above, wbytes) == 0)
                continue;  // the second row of a pair is not written
            pairs = false;
            st.rows.differs = r;
            if (!unpair(tmp, wbytes, r / 2))
                return errmsg("temp file write error!");
        } else if (pairs) {
            std::memcpy(st.above, st.index, wbytes);
        }
        if (!putindexes(tmp, wbytes))
            return errmsg("temp file write error!");
    }
    st.rows.rows = pairs ? h / 2 : h;
    if (std::fflush(tmp) != 0)
        return errmsg("temp file write error!");
    if (st.verbose)
        std::fprintf(stderr, "\r%4d\ntotal %d colors.\n", h, st.pal.count);
    return 0;
}

const Palette& palette() { return st.pal; }

ScanRows colorscan_rows() { return st.rows; }

void colorscan_setverbose(bool on) { st.verbose = on; }

void colorscan_reset()
{
    st.pal = Palette{};
    std::memset(st.slot, 0xFF, sizeof st.slot);
    st.verbose = false;
    st.rows = ScanRows{};
}

}  // namespace pix
