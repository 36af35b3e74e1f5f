/*
 * Writes a picture from the MAG reader's hooks as a PPM file, binary or text. The begin step
 * records size, base name and comment in the writer, and the header step reads them back, so begin
 * has to come first; rows follow the header. Output goes straight to the caller's stream, and a
 * failed write comes back as false. The record and its metadata block don't depend on the PPM
 * writer.
 */
#include "ppmwrite.hpp"

#include <cstring>

#include "diag.hpp"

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

constexpr Decimal make_decimal()
{
    Decimal d{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        if (v >= 100)
            d.text[v][n++] = static_cast<char>('0' + v / 100);
        // Tests the value, not the digit, so 205 keeps its middle zero: "205 " with length 4,
        // while 7 gives "7 " with length 2.
        if (v >= 10)
            d.text[v][n++] = static_cast<char>('0' + v / 10 % 10);
        d.text[v][n++] = static_cast<char>('0' + v % 10);
        d.text[v][n++] = ' ';
        d.len[v] = static_cast<std::uint8_t>(n);
    }
    return d;
}
constexpr Decimal kDecimal = make_decimal();

// Ends the line at its final blank and writes it.
bool putline(std::FILE* out, char* line, int len)
{
    line[len - 1] = '\n';
    return std::fwrite(line, 1, static_cast<std::size_t>(len), out) ==
           static_cast<std::size_t>(len);
}

}  // namespace

bool mag_begin_keep(MagBegin& b, const Reporter& rep, std::int16_t width, std::int32_t height,
                    std::string_view name, std::string_view comment)
{
    if (height < 1) {
        reportf(rep, "``%.*s'' has no rows!", static_cast<int>(name.size()), name.data());
        return false;
    }
    b.width = width;
    b.height = height;
    // Cut to fit the buffer; the length is kept beside it, so a NUL inside the comment doesn't end
    // it early.
    comment = comment.substr(0, sizeof b.comment - 1);
    std::memcpy(b.comment, comment.data(), comment.size());
    b.commentlen = comment.size();
    // skipdir wants a NUL-ended text; the reader's name is one.
    std::string_view base = skipdir(name.data());
    base = base.substr(0, kMetaNameLen);
    std::memcpy(b.filename, base.data(), base.size());
    b.filename[base.size()] = '\0';
    return true;
}

MetaBlock mag_begin_block(const MagBegin& b, const MagHeader& h)
{
    // The name and comment are views into b, so b must outlive the block and stay unchanged while
    // it is in use.
    MetaBlock m;
    m.filename = b.filename;
    m.x1 = h.x1;
    m.y1 = h.y1;
    m.x2 = h.x2;
    m.y2 = h.y2;
    m.head.headbyte = h.headbyte;
    m.head.machine = h.machine;
    m.head.machflag = h.machflag;
    m.head.scrmode = h.scrmode;
    m.comment = std::string_view(b.comment, b.commentlen);
    return m;
}

bool ppm_begin(PpmWriter& w, std::int16_t width, std::int32_t height, std::string_view name,
               std::string_view comment)
{
    return mag_begin_keep(w.pic, w.rep, width, height, name, comment);
}

bool ppm_header(PpmWriter& w, std::span<const std::uint8_t> palette, std::int16_t colors)
{
    if (std::fprintf(w.out, "%s\n", w.text ? "P3" : "P6") < 0)
        return false;
    MetaBlock b = mag_begin_block(w.pic, w.info->head);
    // The palette must hold at least colors triples. Without this step it stays empty, and no
    // "color:" lines are written.
    if (w.colortable)
        b.palette = palette.first(static_cast<std::size_t>(colors) * 3);
    if (!ppmmeta_write(w.out, b))
        return false;
    return std::fprintf(w.out, "%d %d\n255\n", static_cast<int>(w.pic.width),
                        static_cast<int>(w.pic.height)) >= 0;
}

bool ppm_rowbin(PpmWriter& w, std::span<const std::uint8_t> rgb, std::int16_t count)
{
    const auto n = static_cast<std::size_t>(count) * 3;
    return std::fwrite(rgb.data(), 1, n, w.out) == n;
}

bool ppm_rowtext(PpmWriter& w, std::span<const std::uint8_t> rgb, std::int16_t count)
{
    char line[kLineLen];
    int len = 0;
    const auto n = static_cast<std::size_t>(count) * 3;
    for (std::size_t i = 0; i < n; i += 3) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint8_t v = rgb[i + c];
            // Copies all four bytes but advances only by the real length, so the next sample
            // overwrites the slack. The last sample of a pixel starts at 69 + 8 = 77 at most, and
            // its copy ends exactly at the 81 bytes of the buffer.
            std::memcpy(line + len, kDecimal.text[v], 4);
            len += kDecimal.len[v];
        }
        // Tested only between pixels, so no pixel is split across two lines.
        if (len >= kLineLimit) {
            if (!putline(w.out, line, len))
                return false;
            len = 0;
        }
    }
    // Nothing is left over when the last pixel closed its line or count is 0; putline needs at
    // least one byte.
    return len == 0 || putline(w.out, line, len);
}

MagHooks ppm_hooks(PpmWriter& w)
{
    MagHooks h = mag_writer_hooks<PpmWriter, ppm_begin, ppm_header>(w);
    h.row = [](void* u, std::span<const std::uint8_t> rgb, std::int16_t count) {
        PpmWriter& pw = *static_cast<PpmWriter*>(u);
        return pw.text ? ppm_rowtext(pw, rgb, count) : ppm_rowbin(pw, rgb, count);
    };
    return h;
}

}  // namespace pix
