/*
 * Finds a stream's picture format by reading forward from its start, with no seek or push-back.
 * The first byte picks which signature to read on for; the three MAG-family magics are then told
 * apart by one table lookup. The stream stays past the bytes read, so a caller must go on from the
 * count in consumed.
 */
#include "imgtype.hpp"

#include <cstring>

namespace pix {
namespace {

constexpr std::int16_t kMagicFormats[] = {kFmtMag, kFmtMakiA, kFmtMakiB};

}  // namespace

std::int16_t magic_format(std::span<const char> first8)
{
    // memcmp below reads kMagicLen bytes, so a shorter span has to be turned away first.
    if (first8.size() < static_cast<std::size_t>(kMagicLen))
        return kFmtNone;
    for (const std::int16_t f : kMagicFormats)
        if (std::memcmp(first8.data(), format_magic(f), kMagicLen) == 0)
            return f;
    return kFmtNone;
}

const char* format_magic(std::int16_t format)
{
    switch (format) {
    case kFmtMakiA: return kMakiMagicA;
    case kFmtMakiB: return kMakiMagicB;
    default: return kMagMagic;
    }
}

Sniff imgtype(std::FILE* in)
{
    Sniff s;
    const int c = std::getc(in);
    if (c == EOF)
        return s;
    s.consumed = 1;
    if (c == 'M') {
        char magic[kMagicLen] = {'M'};
        const std::size_t n = std::fread(magic + 1, 1, kMagicLen - 1, in);
        // A stream holding just "MAKI" gives n = 3: consumed is 4 and the format stays kFmtNone.
        s.consumed = static_cast<std::int16_t>(1 + n);
        if (n == kMagicLen - 1)
            s.format = magic_format(magic);
    } else if (c == kPngSignature[0]) {
        unsigned char sig[sizeof kPngSignature] = {kPngSignature[0]};
        const std::size_t n = std::fread(sig + 1, 1, sizeof sig - 1, in);
        s.consumed = static_cast<std::int16_t>(1 + n);
        if (n == sizeof sig - 1 && std::memcmp(sig, kPngSignature, sizeof sig) == 0)
            s.format = kFmtPng;
    } else if (c == 'P') {
        const int d = std::getc(in);
        if (d != EOF) {
            s.consumed = 2;
            // "P7" gets no format, yet both its bytes count as consumed.
            if (d >= '1' && d <= '6')
                s.format = static_cast<std::int16_t>(d - '0');
        }
    }
    return s;
}

}  // namespace pix
