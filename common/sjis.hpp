// sjis: MAG and MAKI01 comments are Shift-JIS text (code page 932); the
// header dumps show them in the terminal's character set, and the PNG
// writer gives them to viewers as UTF-8.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pix {

// The text to show for raw: converted into buf when the locale's charset
// (nl_langinfo(CODESET), so the program has called setlocale) is not
// Shift-JIS itself and all of raw converts cleanly and fits; else raw as
// it is.  Output files keep the raw bytes; this is for the eyes only.
std::string_view sjis_show(std::string_view raw, std::span<char> buf);

// raw converted to UTF-8 into out; false, out empty, unless all of raw
// converts cleanly.  Whatever the locale.
[[nodiscard]] bool sjis_utf8(std::string_view raw, std::string& out);

}  // namespace pix
