#include "colorscan.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace pix {
namespace {

std::uint32_t key(const std::uint8_t* rgb)
{
    return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
}

std::uint32_t home(std::uint32_t k)
{
    return (k * 2654435761u) >> (32 - kPalSlotBits);
}

// Writes the first n index bytes of the row; false on a short write.
bool putindexes(const ColorScan& cs, std::FILE* tmp, std::size_t n)
{
    return std::fwrite(cs.index, 1, n, tmp) == n;
}

bool putrow_at(std::FILE* tmp, const std::uint8_t* row, std::size_t w, long at)
{
    return std::fseek(tmp, at * static_cast<long>(w), SEEK_SET) == 0 &&
           std::fwrite(row, 1, w, tmp) == w;
}

// The file holds rows 0, 2, ..., 2k of the picture, one of each pair so
// far, and `cs.above` is row 2k.  Puts every row back in its place,
// from the last, so no row is overwritten before it has been read, and
// leaves the file at the end of row 2k.
bool unpair(ColorScan& cs, std::FILE* tmp, std::size_t w, long k)
{
    if (!putrow_at(tmp, cs.above, w, 2 * k))
        return false;
    for (long i = k - 1; i >= 0; --i) {
        if (std::fseek(tmp, i * static_cast<long>(w), SEEK_SET) != 0 ||
            std::fread(cs.above, 1, w, tmp) != w || !putrow_at(tmp, cs.above, w, 2 * i) ||
            !putrow_at(tmp, cs.above, w, 2 * i + 1))
            return false;
    }
    return std::fseek(tmp, (2 * k + 1) * static_cast<long>(w), SEEK_SET) == 0;
}

void tellcolour(const ColorScan& cs, int i, const std::uint8_t* rgb)
{
    tellf(cs.rep, "  color%3d: %3d %3d %3d\n", i, rgb[0], rgb[1], rgb[2]);
}

void note_highest(ColorScan& cs, std::size_t w)
{
    for (std::size_t x = 0; x < w; ++x)
        cs.rows.highest = std::max<int>(cs.rows.highest, cs.index[x]);
}

// The palette indexes of the w pixels in cs.row (R, G, B, or grey) into
// cs.index.  color_over at a 257th colour, the pixels before it written.
ConvError indexrow(ColorScan& cs, int w, bool rgb, std::FILE* tmp)
{
    // Runs of one colour are common: ask palindex only on a change.
    std::uint8_t last[3] = {};
    std::int16_t last_index = -1;
    for (int j = 0; j < w; ++j) {
        std::uint8_t c[3];
        if (rgb) {
            std::memcpy(c, &cs.row[3 * j], 3);
        } else {
            c[0] = c[1] = c[2] = cs.row[j];
        }
        if (last_index < 0 || std::memcmp(c, last, 3) != 0) {
            last_index = palindex(cs, c);
            std::memcpy(last, c, 3);
        }
        if (last_index >= kPalMax) {
            // The pixels before this one keep their bytes.
            (void)putindexes(cs, tmp, static_cast<std::size_t>(j));
            return {ConvErr::color_over};
        }
        cs.index[j] = static_cast<std::uint8_t>(last_index);
    }
    return {};
}

}  // namespace

ColorScan::ColorScan() { colorscan_clear(*this); }

void colorscan_clear(ColorScan& cs)
{
    cs.pal = Palette{};
    cs.rows = ScanRows{};
    std::memset(cs.slot, 0xFF, sizeof cs.slot);  // all -1: empty
}

std::int16_t palindex(ColorScan& cs, const std::uint8_t* rgb)
{
    const std::uint32_t k = key(rgb);
    std::uint32_t s = home(k);
    for (; cs.slot[s] >= 0; s = (s + 1) & (kPalSlots - 1))
        if (key(cs.pal.rgb[cs.slot[s]]) == k)
            return cs.slot[s];
    if (cs.pal.count >= kPalMax)
        return kPalMax;
    const std::int16_t i = cs.pal.count;
    if (cs.verbose)
        tellcolour(cs, i, rgb);
    std::memcpy(cs.pal.rgb[i], rgb, 3);
    cs.slot[s] = i;
    cs.pal.count = static_cast<std::int16_t>(i + 1);
    return i;
}

void palset(ColorScan& cs, std::span<const std::uint8_t> rgb)
{
    colorscan_clear(cs);
    const std::size_t n = std::min<std::size_t>(rgb.size() / 3, kPalMax);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* c = &rgb[3 * i];
        if (cs.verbose)
            tellcolour(cs, static_cast<int>(i), c);
        std::memcpy(cs.pal.rgb[i], c, 3);
    }
    cs.pal.count = static_cast<std::int16_t>(n);
}

ConvError colorscan(ColorScan& cs, const ScanSource& src, std::FILE* tmp, bool pairs)
{
    const int w = src.width;
    const int h = src.height;
    const bool rgb = !src.indexes && src.samples == 3;
    if (w < 0 || w > kMaxWidth)
        return {ConvErr::read};
    const auto wbytes = static_cast<std::size_t>(w);
    // Indexes go straight where the index bytes of a row are kept.
    const std::span<std::uint8_t> row =
        src.indexes ? std::span<std::uint8_t>(cs.index, wbytes)
                    : std::span<std::uint8_t>(cs.row, wbytes * (rgb ? 3 : 1));
    cs.rows = ScanRows{};
    pairs = pairs && h % 2 == 0;
    for (int r = 0; r < h; ++r) {
        if (cs.verbose)
            tellf(cs.rep, "\r%4d", r);
        if (ConvError e = src.row(src.user, row))
            return e;
        if (src.indexes)
            note_highest(cs, wbytes);
        else if (ConvError e = indexrow(cs, w, rgb, tmp))
            return e;
        if (pairs && r % 2 == 1) {
            if (std::memcmp(cs.index, cs.above, wbytes) == 0)
                continue;  // the second row of a pair is not written
            pairs = false;
            cs.rows.differs = r;
            if (!unpair(cs, tmp, wbytes, r / 2))
                return {ConvErr::tmp_write};
        } else if (pairs) {
            std::memcpy(cs.above, cs.index, wbytes);
        }
        if (!putindexes(cs, tmp, wbytes))
            return {ConvErr::tmp_write};
    }
    cs.rows.rows = pairs ? h / 2 : h;
    if (std::fflush(tmp) != 0)
        return {ConvErr::tmp_write};
    if (cs.verbose)
        tellf(cs.rep, "\r%4d\ntotal %d colors.\n", h, cs.pal.count);
    return {};
}

ScanSource pnm_source(PnmReader& pnm)
{
    const ImageInfo& info = pnm.info;
    ScanSource src;
    src.user = &pnm;
    src.row = [](void* user, std::span<std::uint8_t> row) {
        return pnm_readrow(*static_cast<PnmReader*>(user), row) ? ConvError{}
                                                                 : ConvError{ConvErr::read};
    };
    src.width = info.width;
    src.height = info.height;
    // PPM rows are R, G, B; PBM and PGM rows one grey sample per pixel.
    src.samples = info.format == kFmtP3 || info.format == kFmtP6 ? 3 : 1;
    return src;
}

ConvError colorscan(ColorScan& cs, PnmReader& pnm, std::FILE* tmp, bool pairs)
{
    return colorscan(cs, pnm_source(pnm), tmp, pairs);
}

}  // namespace pix
