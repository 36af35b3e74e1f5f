/*
 * Reads a number through a small state machine fed one character at a time. numfeed settles sign
 * and base from the first characters, then hands each digit to digit(), which adds it to the
 * value; numparse drives the same machine over a string. All state is in the NumScan, so each
 * number needs a fresh one.
 */
#include "numparse.hpp"

#include <algorithm>
#include <cstdio>

namespace pix {
namespace {

enum Stage { kStart, kSigned, kZero, kZeroX, kDigits };

// The value of digit c in base, or -1.
int digitval(int c, int base)
{
    const int d = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
    return d >= 0 && d < base ? d : -1;
}

// Takes c when it is a digit of the scan's base.
bool digit(NumScan& s, int c)
{
    const int d = digitval(c, s.base);
    if (d < 0)
        return false;
    const auto base = static_cast<std::uint64_t>(s.base);
    // The held value times 16 plus 15 still fits 64 bits, so this can't overflow. low wraps
    // instead: 65537 gives 1.
    s.num.mag = std::min(s.num.mag * base + static_cast<std::uint64_t>(d), kNumHeld);
    s.num.low = static_cast<std::uint16_t>(s.num.low * s.base + d);
    ++s.num.len;
    return true;
}

}  // namespace

bool numfeed(NumScan& s, int c)
{
    switch (s.stage) {
    case kStart:
        if (c == '+' || c == '-') {
            s.num.neg = c == '-';
            s.stage = kSigned;
            return true;
        }
        [[fallthrough]];
    case kSigned:
        if (digitval(c, 10) < 0) {
            s.num.len = 0;  // a sign alone is no number
            return false;
        }
        // Counts the sign, so it must run before stage changes below.
        s.num.len = s.stage == kSigned ? 1 : 0;
        {
            const bool prefix = c == '0' && s.rule == NumBase::prefixed;
            s.base = prefix ? 8 : 10;
            s.stage = prefix ? kZero : kDigits;
        }
        return digit(s, c);
    case kZero:
        if (c == 'x' || c == 'X') {
            s.stage = kZeroX;
            return true;
        }
        // In "08" the 8 is no octal digit, so the number ends as 0 with length 1.
        s.stage = kDigits;
        return digit(s, c);
    case kZeroX:
        if (digitval(c, 16) < 0) {
            s.x_ended = true;
            return false;
        }
        s.base = 16;
        s.stage = kDigits;
        ++s.num.len;  // the "x"
        return digit(s, c);
    default:
        return digit(s, c);
    }
}

Number numparse(std::string_view text, NumBase rule)
{
    NumScan scan;
    scan.rule = rule;
    // EOF is a digit in no base, so the loop ends at the end of text at the latest.
    for (std::size_t i = 0; numfeed(scan, i < text.size() ? text[i] : EOF); ++i) {
    }
    return scan.num;
}

}  // namespace pix
