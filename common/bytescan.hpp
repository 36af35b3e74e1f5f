// bytescan: byte strings searched eight bytes at a time, for the raster
// block finder and the block forms.  A word of the data is read with one
// load; the byte sought is the lowest (or highest) that matches, found
// with a count of zero bits, so a search costs a step per eight bytes
// rather than per byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace pix {

using ScanWord = std::uint64_t;
inline constexpr ScanWord kScanLowBits = 0x0101010101010101u;
inline constexpr ScanWord kScanHighBits = 0x8080808080808080u;

// Eight bytes from p, the first in the lowest byte on any machine.
inline ScanWord scanload(const std::uint8_t* p)
{
    ScanWord w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

// The place of the first (lowest) nonzero byte of w, which is not 0.
inline std::size_t scanfirst(ScanWord w)
{
    return static_cast<std::size_t>(std::countr_zero(w)) / 8;
}

// The place of the last (highest) nonzero byte of w, which is not 0.
inline std::size_t scanlast(ScanWord w)
{
    return 7 - static_cast<std::size_t>(std::countl_zero(w)) / 8;
}

// The top bit of each zero byte of w.  Only the lowest is sure: a borrow
// can mark a byte above it as well.
inline ScanWord scanzeros(ScanWord w) { return (w - kScanLowBits) & ~w & kScanHighBits; }

// The first i from `from` on with d[i] != b, or the size.
inline std::size_t firstnot(std::span<const std::uint8_t> d, std::size_t from, std::uint8_t b)
{
    const std::uint8_t* p = d.data();
    const ScanWord bs = kScanLowBits * b;
    std::size_t i = from;
    for (; i + 8 <= d.size(); i += 8)
        if (const ScanWord x = scanload(p + i) ^ bs)
            return i + scanfirst(x);
    while (i < d.size() && p[i] == b)
        ++i;
    return i;
}

// The first i from `from` on with d[i] != 0, or the size.
inline std::size_t firstink(std::span<const std::uint8_t> d, std::size_t from)
{
    return firstnot(d, from, 0);
}

// The first i from `from` on with d[i] == 0, or the size.
inline std::size_t firstblank(std::span<const std::uint8_t> d, std::size_t from)
{
    const std::uint8_t* p = d.data();
    std::size_t i = from;
    for (; i + 8 <= d.size(); i += 8)
        if (const ScanWord z = scanzeros(scanload(p + i)))
            return i + scanfirst(z);
    while (i < d.size() && p[i] != 0)
        ++i;
    return i;
}

// One past the last nonzero byte of d, or 0 when all are zero.
inline std::size_t inkend(std::span<const std::uint8_t> d)
{
    const std::uint8_t* p = d.data();
    std::size_t e = d.size();
    for (; e >= 8; e -= 8)
        if (const ScanWord w = scanload(p + e - 8))
            return e - 8 + scanlast(w) + 1;
    while (e > 0 && p[e - 1] == 0)
        --e;
    return e;
}

// The end of the run of equal bytes at d[i]: the first j past i with
// d[j] != d[i], or the size.
inline std::size_t runend(std::span<const std::uint8_t> d, std::size_t i)
{
    return firstnot(d, i + 1, d[i]);
}

// The first j from `from` on with d[j] == d[j + 1], or the size.
inline std::size_t pairat(std::span<const std::uint8_t> d, std::size_t from)
{
    const std::uint8_t* p = d.data();
    std::size_t j = from;
    for (; j + 9 <= d.size(); j += 8)
        if (const ScanWord z = scanzeros(scanload(p + j) ^ scanload(p + j + 1)))
            return j + scanfirst(z);
    for (; j + 1 < d.size(); ++j)
        if (p[j] == p[j + 1])
            return j;
    return d.size();
}

}  // namespace pix
