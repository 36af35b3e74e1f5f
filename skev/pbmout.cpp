#include "pbmout.hpp"

#include <cstdio>

#include "diag.hpp"
#include "lipsimg.hpp"
#include "raster.hpp"
#include "settings.hpp"

namespace pix {

namespace {

constexpr int kTextLine = 64;  // counter limit of one P1 text line

// One P1 row: two characters per dot at most.
char textrow[2 * kMaxDots + 1];

// Control bytes would end the comment line early (a MAG comment often
// holds line breaks), so each becomes a blank.
void putclean(std::FILE* out, std::string_view text)
{
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        std::fputc(b < 0x20 || b == 0x7F ? ' ' : b, out);
    }
}

int pbmtext(std::span<const std::uint8_t> band, int dots, std::FILE* out)
{
    const std::size_t rowbytes = static_cast<std::size_t>(dots + 7) / 8;
    for (std::size_t row = 0; row + rowbytes <= band.size(); row += rowbytes) {
        std::size_t n = 0;
        int column = 0;
        for (int d = 0; d < dots; ++d) {
            const std::uint8_t byte = band[row + static_cast<std::size_t>(d / 8)];
            textrow[n++] = (byte >> (7 - d % 8)) & 1 ? '1' : '0';
            ++column;
            if (column < kTextLine) {
                textrow[n++] = ' ';
                ++column;
            } else {
                textrow[n++] = '\n';
                column = 0;
            }
        }
        if (column != 0)
            textrow[n++] = '\n';
        if (std::fwrite(textrow, 1, n, out) != n)
            return 1;
    }
    return 0;
}

}  // namespace

int imgbegin(std::int32_t width, std::int32_t height, std::string_view first,
             std::string_view second)
{
    // Dot sizes are 16-bit numbers: the scaled height must stay within 32767.
    if (width < 1 || width > kMaxWidth || height < 1 || height > kMaxHeight
        || height > kMaxHeight / settings.gsize)
        return errmsg("%dx%d is too large size (max %dx%d)!", static_cast<int>(width),
                      static_cast<int>(height), kMaxWidth, kMaxHeight);
    setpicsize(static_cast<std::int16_t>(width), static_cast<std::int16_t>(height));
    const auto w = static_cast<std::int16_t>(width * settings.gsize);
    const auto h = static_cast<std::int16_t>(height * settings.gsize);
    if (!settings.pbmmode)
        return lipsimage(w, h);

    std::FILE* out = outstream();
    std::fprintf(out, "P%c\n# ", settings.pbmtext ? '1' : '4');
    putclean(out, first);
    std::fputc(' ', out);
    putclean(out, second);
    std::fprintf(out, "\n%d %d\n", w, h);
    if (std::ferror(out) != 0)
        return writeerr();
    return 0;
}

int pbmwrite(std::span<const std::uint8_t> band)
{
    std::FILE* out = outstream();
    if (settings.pbmtext)
        return pbmtext(band, picwidth() * settings.gsize, out);
    return std::fwrite(band.data(), 1, band.size(), out) == band.size() ? 0 : 1;
}

}  // namespace pix
