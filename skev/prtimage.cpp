#include "prtimage.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

#include "diag.hpp"
#include "lipsctl.hpp"
#include "lipsimg.hpp"
#include "mag.hpp"
#include "pbmout.hpp"
#include "pnm.hpp"
#include "prtchan.hpp"
#include "raster.hpp"
#include "settings.hpp"

namespace pix {
namespace {

int magbegin(std::int16_t width, std::int32_t height, std::string_view name,
             std::string_view comment)
{
    return imgbegin(width, height, name, comment);
}

// Whether the picture goes out in a form that announces its whole data
// count before the first row.
bool countedform()
{
    return !settings.pbmmode && lipscounted();
}

// A picture that ends early in a counted form still sends the rows it
// owes, as white rows, or the printer would take the job's closing
// commands for picture data.  After an abort nothing more goes out (the
// rows would only fail again with " abort!").
void padpicture()
{
    if (abortflag() != 0)
        return;
    static std::uint8_t white[kRowBytes];
    std::memset(white, 255, sizeof white);
    while (lipsowed() > 0 && magline(white, picwidth()) == 0) {
    }
}

// Whether a binary PNM in a regular file holds fewer bytes after its
// header than its rows take.  Then a counted form would announce a size
// the file cannot fill and send white rows for the rest, up to 1.6 GB for
// a header of a few bytes.  A pipe cannot tell beforehand: false.
bool pnm_cut(std::FILE* in)
{
    const std::int64_t rowbytes = pnm_rowbytes();
    struct stat sb {};
    if (rowbytes == 0 || fstat(fileno(in), &sb) != 0 || !S_ISREG(sb.st_mode))
        return false;
    const long at = std::ftell(in);
    if (at < 0)
        return false;
    // Divided, not multiplied: the header's numbers are not checked yet,
    // and a row's bytes times the height can pass 63 bits.
    return (static_cast<std::int64_t>(sb.st_size) - at) / rowbytes < pnm_info()->height;
}

// A PNM picture: header, then every row.  0 when all rows went out.
int pnmimage(const char* display, std::FILE* in)
{
    if (pnm_readhead(in) != 0)
        return -1;
    if (settings.verbose)
        pnm_showhead();
    const ImageInfo* info = pnm_info();
    if (countedform() && pnm_cut(in))
        return errmsg("``%s'' is cut short!", display);
    if (imgbegin(info->width, info->height, display, "skev") != 0)
        return -1;
    if (settings.verbose)
        std::fputs("   0", stderr);
    for (std::int32_t row = 0; row < info->height; ++row)
        if (pnmline(static_cast<int>(row), in) != 0) {
            padpicture();
            return -1;
        }
    if (settings.verbose)
        std::fputs(" fin.\n", stderr);
    return 0;
}

// A MAG picture: the reader pushes its rows into magline.  0 when it went
// out whole (a pixel-length warning alone keeps that); 1 when the header
// was refused, so nothing was sent; -1 when decoding failed part-way, and
// what was decoded still goes out.
int magimage()
{
    mag_setflag(kMagFlagSections, settings.debug ? 1 : 0);
    mag_setflag(kMagFlagVerbose, settings.verbose ? 1 : 0);
    mag_sethook(kMagHookBegin, magbegin);
    mag_sethook(kMagHookRow, magline);
    if (mag_readhead() != 0)
        return 1;
    if (mag_decode() == 0 && mag_complete())
        return 0;
    padpicture();
    return -1;
}

// The picture's end: the rows still in the band, then the eject.  r is
// the picture's answer so far; a failure here makes it -1.
int picend(int r)
{
    if (bandrows() > 0 && flushband() != 0)
        r = rowfail();
    if (!settings.pbmmode && eject() < 0) {
        if (abortflag() == 0)
            writeerr();
        r = -1;
    }
    return r;
}

}  // namespace

int prtimage(std::int16_t format, const char* display, std::FILE* in)
{
    picbegin();
    int r = 0;
    if (format >= kFmtP1 && format <= kFmtP6) {
        if (pnmimage(display, in) != 0)
            return -1;
    } else if (is_magfamily(format)) {
        r = magimage();
        if (r == 1)
            return -1;  // no picture: no flush, no eject
    } else {
        return errmsg("unknown format.");
    }
    return picend(r);
}

int prtrows(std::int32_t width, std::int32_t height, int samples, const char* display,
            RowSource next)
{
    static std::uint8_t row[kRowBytes];
    picbegin();
    if (imgbegin(width, height, display, "skev") != 0)
        return -1;
    const auto n = static_cast<std::int16_t>(width);
    for (std::int32_t y = 0; y < height; ++y)
        if (next(std::span<std::uint8_t>(row)) != 0 || pixline(row, n, samples) != 0) {
            padpicture();
            picend(-1);
            return -1;
        }
    return picend(0);
}

}  // namespace pix
