/*
 * Converts the 32-byte MAG header between file bytes and MagHeader, and tells YJK pictures by two
 * of its fields. Both conversions walk kFields in step with a byte pointer, so struct padding
 * plays no part.
 */
#include "magfmt.hpp"

#include "magunits.hpp"

namespace pix {
namespace {

// The header's fields in file order, with their widths in bytes.
struct Field {
    enum Kind { u8, i16, i32 } kind;
    // Only the pointer matching kind is set; following one of the null ones is undefined.
    std::uint8_t MagHeader::*b = nullptr;
    std::int16_t MagHeader::*w = nullptr;
    std::int32_t MagHeader::*l = nullptr;
};
// Order alone fixes each offset: flagA_off follows four u8 and four i16 entries, so 4 + 8 = 12.
// Swapping two entries of equal width still passes the size check.
constexpr Field kFields[] = {
    {Field::u8, &MagHeader::headbyte},         {Field::u8, &MagHeader::machine},
    {Field::u8, &MagHeader::machflag},         {Field::u8, &MagHeader::scrmode},
    {Field::i16, nullptr, &MagHeader::x1},     {Field::i16, nullptr, &MagHeader::y1},
    {Field::i16, nullptr, &MagHeader::x2},     {Field::i16, nullptr, &MagHeader::y2},
    {Field::i32, nullptr, nullptr, &MagHeader::flagA_off},
    {Field::i32, nullptr, nullptr, &MagHeader::flagB_off},
    {Field::i32, nullptr, nullptr, &MagHeader::flagB_size},
    {Field::i32, nullptr, nullptr, &MagHeader::pixel_off},
    {Field::i32, nullptr, nullptr, &MagHeader::pixel_size},
};

constexpr int width(Field::Kind k) { return k == Field::u8 ? 1 : k == Field::i16 ? 2 : 4; }

constexpr int total()
{
    int n = 0;
    for (const Field& f : kFields)
        n += width(f.kind);
    return n;
}
// 4 x 1 + 4 x 2 + 5 x 4 = 32, so neither walk overruns its span.
static_assert(total() == kMagHeadLen);

}  // namespace

void mag_gethead(std::span<const std::uint8_t, kMagHeadLen> bytes, MagHeader& h)
{
    const std::uint8_t* p = bytes.data();
    for (const Field& f : kFields) {
        switch (f.kind) {
        case Field::u8: h.*f.b = p[0]; break;
        case Field::i16: h.*f.w = mag_get16le(p); break;
        case Field::i32: h.*f.l = mag_get32le(p); break;
        }
        p += width(f.kind);
    }
}

void mag_puthead(const MagHeader& h, std::span<std::uint8_t, kMagHeadLen> bytes)
{
    std::uint8_t* p = bytes.data();
    for (const Field& f : kFields) {
        switch (f.kind) {
        case Field::u8: p[0] = h.*f.b; break;
        // The cast keeps the bits of a negative edge: -1 goes out as 0xFFFF.
        case Field::i16: mag_put16le(p, static_cast<std::uint16_t>(h.*f.w)); break;
        case Field::i32: mag_put32le(p, static_cast<std::uint32_t>(h.*f.l)); break;
        }
        p += width(f.kind);
    }
}

bool mag_isyjk(const MagHeader& h)
{
    // The low three bits are ignored: 0x47 counts as 0x40.
    const int kind = h.machflag & 0xF8;
    return h.machine == kMachineMsx && (kind == 0x20 || kind == 0x40 || kind == 0x60);
}

}  // namespace pix
