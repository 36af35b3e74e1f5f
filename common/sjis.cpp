#include "sjis.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace pix {
namespace {

// Charset names under which a terminal shows Shift-JIS as it is.
constexpr const char* kSjisNames[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932",
                                      "WINDOWS-31J", "MS_KANJI"};
// Code page 932 first: it keeps 0x5C a backslash and 0x7E a tilde, as
// the PC-98 fonts and their ASCII half show them.
constexpr const char* kFromNames[] = {"CP932", "SHIFT_JIS"};
// A Shift-JIS byte takes 3 bytes of UTF-8 at most (a half-width kana).
constexpr std::size_t kUtf8PerByte = 3;

bool is_sjis(const char* charset)
{
    for (const char* n : kSjisNames)
        if (strcasecmp(charset, n) == 0)
            return true;
    return false;
}

iconv_t open_converter(const char* to)
{
    for (const char* from : kFromNames) {
        iconv_t cd = iconv_open(to, from);
        if (cd != reinterpret_cast<iconv_t>(-1))
            return cd;
    }
    return reinterpret_cast<iconv_t>(-1);
}

// raw converted into buf: the bytes written, or -1 unless all of raw
// converted cleanly and fits.
std::ptrdiff_t convert_clean(const char* to, std::string_view raw, std::span<char> buf)
{
    iconv_t cd = open_converter(to);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    // iconv's interface takes a non-const input pointer; it only reads.
    char* in = const_cast<char*>(raw.data());
    std::size_t inleft = raw.size();
    char* out = buf.data();
    std::size_t outleft = buf.size();
    // Any error, an irreversible step, or a byte left over: not clean.
    const bool clean = iconv(cd, &in, &inleft, &out, &outleft) == 0 && inleft == 0 &&
                       iconv(cd, nullptr, nullptr, &out, &outleft) == 0;
    iconv_close(cd);
    return clean ? static_cast<std::ptrdiff_t>(buf.size() - outleft) : -1;
}

}  // namespace

std::string_view sjis_show(std::string_view raw, std::span<char> buf)
{
    const char* charset = nl_langinfo(CODESET);
    if (raw.empty() || charset == nullptr || *charset == '\0' || is_sjis(charset))
        return raw;
    const std::ptrdiff_t n = convert_clean(charset, raw, buf);
    if (n < 0)
        return raw;
    return std::string_view(buf.data(), static_cast<std::size_t>(n));
}

bool sjis_utf8(std::string_view raw, std::string& out)
{
    out.assign(raw.size() * kUtf8PerByte, '\0');
    const std::ptrdiff_t n = convert_clean("UTF-8", raw, out);
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return n >= 0;
}

}  // namespace pix
