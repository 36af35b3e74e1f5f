// numparse: numbers as the PNM header, the metadata comment lines and
// skev's options write them, and the 16-bit wrap.
//
// A number is an optional sign, then digits in the base of its prefix:
// "0x" or "0X" with a hexadecimal digit after it, hexadecimal; another
// leading "0", octal; else decimal.  "0x" with no hexadecimal digit after
// it is the number 0, ended by the "x".  The digits run up to the first
// character that is no digit of the base.  Each caller applies its own
// limit to the value: a clamp, or the 16-bit wrap.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pix {

// How a leading "0" reads: as the octal or "0x" prefix, or (decimal) as
// a digit like any other, the way strtol with base 10 reads the numbers
// a print spooler passes.
enum class NumBase : std::uint8_t { prefixed, decimal };

// Beyond every 32-bit value of either sign.
inline constexpr std::uint64_t kNumHeld = std::uint64_t{1} << 32;

struct Number {
    std::size_t len = 0;    // characters of the number; 0: none there
    bool neg = false;       // a "-" came first
    std::uint64_t mag = 0;  // the magnitude, held at kNumHeld
    std::uint16_t low = 0;  // the magnitude's low 16 bits, never held
};

// A number read one character at a time, for a reader of a stream.
// numfeed takes the next character (EOF at the end) and answers true
// while the number goes on; at false, `num` is whole and the character
// fed last is not part of it.  When "0x" ended the number, `x_ended` is
// set: the "x" fed before the last character is not part of it either.
struct NumScan {
    Number num;
    bool x_ended = false;
    NumBase rule = NumBase::prefixed;  // set by the caller before the first character
    int base = 0;    // 0 until the first digit
    int stage = 0;   // where in the number the next character falls
};
bool numfeed(NumScan& scan, int c);

// The number at the front of text.
Number numparse(std::string_view text, NumBase rule = NumBase::prefixed);

// An integer's low 16 bits as a signed 16-bit number: the wrap of the
// 16-bit arithmetic that the formats and settings are defined in,
// written where it is meant (a plain cast narrows a value in range).
template <std::integral T>
constexpr std::int16_t wrap16(T value)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace pix
