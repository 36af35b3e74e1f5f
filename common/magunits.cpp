#include "magunits.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace pix {
namespace {

// The rules in the order a reader tries them: the aligned ones first
// (aligned4 before aligned8 in 256 colours, the alignment most loaders
// use; aligned4 is aligned8 in 16 colours), plain last.
using RuleOrder = std::array<MagRowKind, 3>;
RuleOrder rule_order(int colors)
{
    if (colors == 256)
        return {MagRowKind::aligned4, MagRowKind::aligned8, MagRowKind::plain};
    return {MagRowKind::aligned8, MagRowKind::plain, MagRowKind::plain};
}

}  // namespace

MagRowGeom mag_rowgeom(std::int16_t x1, std::int16_t x2, int colors, MagRowKind kind)
{
    const int span = 2 * mag_unit_pixels(colors);  // pixels of one flag byte
    const int width = wrap16(x2 - x1 + 1);
    MagRowGeom g;
    g.sx1 = x1;
    if (width < 1)
        return g;
    int align = span;
    if (kind == MagRowKind::aligned8)
        align = 8;
    else if (kind == MagRowKind::aligned4)
        align = std::max(4, span);
    if (kind != MagRowKind::plain)
        g.skip = (x1 % align + align) % align;
    g.sx1 = x1 - g.skip;
    g.stored = (g.skip + width + align - 1) / align * align;
    g.flagbytes = g.stored / span;
    g.units = 2 * g.flagbytes;
    return g;
}

std::int32_t mag_flagA_bytes(const MagRowGeom& geom, std::int32_t rows)
{
    if (rows < 1)
        return 0;
    const std::int64_t bits = std::int64_t{geom.flagbytes} * rows;
    return static_cast<std::int32_t>((bits + 7) / 8);
}

std::int32_t mag_flagA_written(const MagRowGeom& geom, std::int32_t rows)
{
    if (rows < 1)
        return 0;
    std::int64_t s = std::int64_t{(geom.units + 7) / 8} * rows;
    s = (s + 1) / 2;
    return static_cast<std::int32_t>(s + s % 2);
}

MagRowKind mag_rowkind_for(std::int16_t x1, std::int16_t x2, int colors, std::int32_t rows,
                           std::int32_t flagA_size)
{
    const RuleOrder order = rule_order(colors);
    for (MagRowKind kind : order) {
        const std::int32_t n = mag_flagA_bytes(mag_rowgeom(x1, x2, colors, kind), rows);
        if (flagA_size == n || flagA_size == n + n % 2)
            return kind;
    }
    return order[0];
}

bool mag_rowkind_stored(std::int16_t x1, std::int16_t x2, int colors, std::int32_t rows,
                        std::int32_t pixel_size, MagRowKind& kind)
{
    if (rows < 1)
        return false;
    bool found = false;
    MagRowGeom named;
    for (MagRowKind k : rule_order(colors)) {
        const MagRowGeom g = mag_rowgeom(x1, x2, colors, k);
        if (std::int64_t{2} * g.units * rows != pixel_size)
            continue;
        if (!found) {
            found = true;
            kind = k;
            named = g;
        } else if (g.sx1 != named.sx1 || g.stored != named.stored) {
            return false;
        }
    }
    return found;
}

const char* mag_rowkind_name(MagRowKind kind)
{
    switch (kind) {
    case MagRowKind::aligned8: return "aligned8";
    case MagRowKind::aligned4: return "aligned4";
    case MagRowKind::plain: break;
    }
    return "plain";
}

void mag_pack_units(std::span<const std::uint8_t> px, int colors,
                    std::span<std::uint16_t> units)
{
    // One loop per unit size, so that each compiles to straight code.
    const std::uint8_t* p = px.data();
    if (colors == 256) {
        for (std::size_t u = 0; u < units.size(); ++u)
            units[u] = mag_unit(p + 2 * u, 256);
    } else {
        for (std::size_t u = 0; u < units.size(); ++u)
            units[u] = mag_unit(p + 4 * u, 16);
    }
}

// In pieces through a buffer of its own, so that the packing loop reads
// and writes apart and compiles to vector code; each piece is written
// only below where the next one is read.
std::size_t packrow(std::span<std::uint8_t> buf, std::size_t len)
{
    constexpr std::size_t kPiece = 1024;  // bytes packed a piece
    std::uint8_t out[kPiece];
    const std::size_t pairs = len / 2;
    for (std::size_t k = 0; k < pairs; k += kPiece) {
        const std::size_t n = std::min(kPiece, pairs - k);
        const std::uint8_t* in = buf.data() + 2 * k;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[2 * i] << 4 | (in[2 * i + 1] & 0x0F));
        std::memcpy(buf.data() + k, out, n);
    }
    if (len % 2 != 0) {
        buf[pairs] = static_cast<std::uint8_t>(buf[len - 1] << 4);
        return pairs + 1;
    }
    return pairs;
}

}  // namespace pix
