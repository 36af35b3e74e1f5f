// Shift-JIS comments in UTF-8, for the PNG text chunk: whole or not at all.
#include <gtest/gtest.h>

#include <string>

#include "sjis.hpp"

namespace {

TEST(Sjis, Utf8OnlyWhenAllOfItConverts)
{
    // Half-width kana grow from one byte to three: 0xb1 is U+FF71, ef bd b1. The lead byte 0x93
    // needs a valid second byte, which neither the string's end nor a blank supplies.
    struct Case {
        const char* what;
        std::string raw;
        bool ok;
        std::string utf8;
    } cases[] = {
        {"empty", "", true, ""},
        {"ASCII, backslash and tilde as code page 932 has them", "a\\b~c\n", true, "a\\b~c\n"},
        {"kanji", "\x93\xfa\x96\x7b\x8c\xea", true, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"half-width kana", "\xb1\xdd", true, "\xef\xbd\xb1\xef\xbe\x9d"},
        {"a NUL converts as itself", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"a lone lead byte at the end", "PC98\x93", false, ""},
        {"a lead byte before a blank", "\x93 x", false, ""},
        {"a byte no Shift-JIS text holds", "ab\xa0", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand to show that success replaces the old text and failure empties it,
        // even when good ASCII such as PC98 precedes the bad byte.
        std::string out = "left over";
        EXPECT_EQ(pix::sjis_utf8(c.raw, out), c.ok);
        EXPECT_EQ(out, c.utf8);
    }
}

}  // namespace
