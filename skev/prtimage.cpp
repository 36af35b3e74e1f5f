#include "prtimage.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "diag.hpp"
#include "lipsctl.hpp"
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

// The non-blocking and vector forms announce the whole picture's data
// count before its first row.  A picture that ends early still sends that
// many bytes, as white rows, or the printer would take the job's closing
// commands for picture data.  Nothing is sent once a byte was refused
// (abort key, write error): the channel refuses all that follows.
void padpicture()
{
    if (settings.pbmmode || (getsw(kSwVector) == 0 && getsw(kSwNoblock) == 0) ||
        abortflag != 0 || writeerr_seen())
        return;
    static std::uint8_t white[kRowBytes];
    std::memset(white, 255, sizeof white);
    const int rows = picheight() * settings.gsize;
    while (linecount() < rows && magline(white, picwidth()) == 0) {
    }
}

// A PNM picture: header, then every row.  0 when all rows went out.
int pnmimage(const char* display, std::FILE* in)
{
    if (pnm_readhead(in) != 0)
        return -1;
    if (settings.verbose)
        pnm_showhead();
    const ImageInfo* info = pnm_info();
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
    if (bandrows() > 0 && flushband() != 0)
        r = rowfail();
    if (!settings.pbmmode && eject() < 0) {
        if (abortflag == 0)
            writeerr();
        r = -1;
    }
    return r;
}

}  // namespace pix
