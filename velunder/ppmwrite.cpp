/*
 * Writes one picture as PPM, its progress kept in a single file-level state, so only one picture
 * can be under way at a time. Setup selects the stream and format, begin stores size, name and
 * comment without writing, the header step puts these out together with fields taken from the
 * reader's own info, and rows follow. That order matters, because each step uses what the earlier
 * ones stored. The stream is borrowed: nothing here flushes or closes it.
 */
#include "ppmwrite.hpp"

#include <cstring>

#include "diag.hpp"
#include "mag.hpp"
#include "ppmmeta.hpp"

namespace pix {
namespace {

constexpr int kLineLimit = 70;  // a text line closes at 70 columns or more
constexpr int kPixelText = 12;  // "255 255 255 ", the longest pixel
// A line holds less than the limit, then one more pixel.
constexpr int kLineLen = kLineLimit - 1 + kPixelText;

// "0 " to "255 ": each sample's text with its blank.
struct Decimal {
    char text[256][4];
    std::uint8_t len[256];
};

// Built at compile time. For 205 the digits are 205 / 100 = 2, 205 / 10 % 10 = 0 and 205 % 10 = 5,
// then the blank, so the length is 4; 7 gives "7 " with length 2.
constexpr Decimal make_decimal()
{
    Decimal d{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        if (v >= 100)
            d.text[v][n++] = static_cast<char>('0' + v / 100);
        if (v >= 10)
            d.text[v][n++] = static_cast<char>('0' + v / 10 % 10);
        d.text[v][n++] = static_cast<char>('0' + v % 10);
        d.text[v][n++] = ' ';
        d.len[v] = static_cast<std::uint8_t>(n);
    }
    return d;
}
constexpr Decimal kDecimal = make_decimal();

struct State {
    std::FILE* out = stdout;
    bool text = false;
    bool colortable = true;
    std::int16_t width = 0;
    std::int32_t height = 0;
    char filename[kMetaNameLen + 1] = {};
    char comment[kMagCommentLen] = {};
    // Kept apart from the text, so the comment's extent does not depend on finding a NUL.
    std::size_t commentlen = 0;
};
State st;

// Ends the line at its final blank and writes it.
bool putline(char* line, int len)
{
    line[len - 1] = '\n';
    return std::fwrite(line, 1, static_cast<std::size_t>(len), st.out) ==
           static_cast<std::size_t>(len);
}

}  // namespace

void ppmwrite_setup(std::FILE* out, bool text, bool colortable)
{
    st.out = out;
    st.text = text;
    st.colortable = colortable;
}

int ppm_begin(std::int16_t width, std::int32_t height, std::string_view name,
              std::string_view comment)
{
    // A PPM picture has one row at least; no header is written for none.
    if (height < 1)
        return errmsg("``%s'' has no rows!", name.data());
    st.width = width;
    st.height = height;
    comment = comment.substr(0, sizeof st.comment - 1);
    std::memcpy(st.comment, comment.data(), comment.size());
    st.commentlen = comment.size();
    // skipdir wants a NUL-ended text; the reader's name is one.
    std::string_view base = skipdir(name.data());
    base = base.substr(0, kMetaNameLen);
    std::memcpy(st.filename, base.data(), base.size());
    st.filename[base.size()] = '\0';
    return 0;
}

int ppm_header(std::span<const std::uint8_t> palette, std::int16_t colors)
{
    if (std::fprintf(st.out, "%s\n", st.text ? "P3" : "P6") < 0)
        return 1;
    const MagHeader& h = mag_info()->head;
    MetaBlock b;
    b.filename = st.filename;
    b.x1 = h.x1;
    b.y1 = h.y1;
    b.x2 = h.x2;
    b.y2 = h.y2;
    b.head.headbyte = h.headbyte;
    b.head.machine = h.machine;
    b.head.machflag = h.machflag;
    b.head.scrmode = h.scrmode;
    b.comment = std::string_view(st.comment, st.commentlen);
    // Without the colour table the block is still written, with its palette left at the default.
    // Otherwise the span must hold at least colors * 3 bytes.
    if (st.colortable)
        b.palette = palette.first(static_cast<std::size_t>(colors) * 3);
    if (ppmmeta_write(st.out, b) != 0)
        return 1;
    if (std::fprintf(st.out, "%d %d\n255\n", static_cast<int>(st.width),
                     static_cast<int>(st.height)) < 0)
        return 1;
    return 0;
}

int ppm_rowbin(std::span<const std::uint8_t> rgb, std::int16_t count)
{
    // The count must not be negative: the cast would turn it into a huge size.
    const auto n = static_cast<std::size_t>(count) * 3;
    return std::fwrite(rgb.data(), 1, n, st.out) == n ? 0 : 1;
}

int ppm_rowtext(std::span<const std::uint8_t> rgb, std::int16_t count)
{
    char line[kLineLen];
    int len = 0;
    const auto n = static_cast<std::size_t>(count) * 3;
    for (std::size_t i = 0; i < n; i += 3) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint8_t v = rgb[i + c];
            // Copies all four bytes whatever the length; the next sample overwrites the surplus.
            // The worst case starts at 69 + 8 = 77 and ends at 81, exactly the buffer's size.
            std::memcpy(line + len, kDecimal.text[v], 4);
            len += kDecimal.len[v];
        }
        // Tested only after a whole pixel, so no triple is split across lines. White pixels take
        // 12 columns each: five make 60, the sixth makes 72 and closes the line.
        if (len >= kLineLimit) {
            if (!putline(line, len))
                return 1;
            len = 0;
        }
    }
    // Closes the row's short last line, so that every row starts on a new one.
    if (len > 0 && !putline(line, len))
        return 1;
    return 0;
}

void ppmwrite_reset() { st = State{}; }

}  // namespace pix
