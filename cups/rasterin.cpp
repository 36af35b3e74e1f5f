#include "rasterin.hpp"

#include <cstdint>
#include <span>

#include <cups/raster.h>

#include "diag.hpp"
#include "jobcancel.hpp"
#include "lipspaper.hpp"
#include "pnm.hpp"
#include "prtimage.hpp"
#include "prtjob.hpp"
#include "settings.hpp"

namespace pix {

namespace {

struct State {
    std::FILE* in = nullptr;
    cups_raster_t* ras = nullptr;
    cups_page_header2_t head {};
    int samples = 1;      // bytes per pixel of the current page
    bool invert = false;  // K: 0 is white, so each sample is turned over
};
State st;

ssize_t readin(void*, unsigned char* buf, std::size_t len)
{
    const std::size_t n = std::fread(buf, 1, len, st.in);
    return n == 0 && std::ferror(st.in) != 0 ? -1 : static_cast<ssize_t>(n);
}

// The samples per pixel of a page layout skev takes; 0 for another.
int layout(const cups_page_header2_t& h)
{
    if (h.cupsBitsPerColor != 8 || h.cupsColorOrder != CUPS_ORDER_CHUNKED)
        return 0;
    switch (h.cupsColorSpace) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_K:
        return h.cupsBitsPerPixel == 8 ? 1 : 0;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB:
        return h.cupsBitsPerPixel == 24 ? 3 : 0;
    default:
        return 0;
    }
}

// Checks page number `page` and sets the scale and paper for it.  0, or
// -1 after the report.
int pagesetup(int page)
{
    const cups_page_header2_t& h = st.head;
    st.samples = layout(h);
    if (st.samples == 0)
        return errmsg("page %d: %u-bit colour space %u is not a layout skev prints!", page,
                      h.cupsBitsPerPixel, static_cast<unsigned>(h.cupsColorSpace));
    if (h.cupsWidth > static_cast<unsigned>(kMaxWidth))
        return errmsg("page %d is %u pixels wide, more than %d: choose a larger scale!", page,
                      h.cupsWidth, kMaxWidth);
    if (h.cupsBytesPerLine != h.cupsWidth * static_cast<unsigned>(st.samples))
        return errmsg("page %d: %u bytes per line for %u pixels!", page, h.cupsBytesPerLine,
                      h.cupsWidth);
    const unsigned res = h.HWResolution[0];
    const auto dpi = static_cast<unsigned>(settings.resolution);
    if (res == 0 || res != h.HWResolution[1] || dpi % res != 0 || dpi / res < kMinScale ||
        dpi / res > kMaxScale)
        return errmsg("page %d: %ux%u dpi is not %u dpi divided by 1 to %d!", page,
                      h.HWResolution[0], h.HWResolution[1], dpi, kMaxScale);
    settings.gsize = static_cast<std::int16_t>(dpi / res);
    st.invert = h.cupsColorSpace == CUPS_CSPACE_K;
    setpaper(lipspaper(h.PageSize[0], h.PageSize[1]));
    return 0;
}

int nextrow(std::span<std::uint8_t> row)
{
    const unsigned len = st.head.cupsBytesPerLine;
    if (jobcancelled()) {
        std::fputs("INFO: job cancelled: the page ends here\n", stderr);
        return -1;
    }
    if (cupsRasterReadPixels(st.ras, row.data(), len) != len)
        return errmsg("raster page ends early!");
    if (st.invert)
        for (unsigned i = 0; i < len; ++i)
            row[i] = static_cast<std::uint8_t>(255 - row[i]);
    return 0;
}

// One page as one job.  0, or -1 (reported).
int printpage(int page, const char* title)
{
    if (pagesetup(page) != 0)
        return -1;
    std::fprintf(stderr, "INFO: page %d: %ux%u pixels, scale %d\n", page, st.head.cupsWidth,
                 st.head.cupsHeight, settings.gsize);
    makejobname(title);
    prtbegin();
    int r = prtrows(static_cast<std::int32_t>(st.head.cupsWidth),
                    static_cast<std::int32_t>(st.head.cupsHeight), st.samples, title, nextrow);
    if (prtend() != 0)
        r = -1;
    return r;
}

}  // namespace

int rasterpages(std::FILE* in, const char* title)
{
    st = State{};
    st.in = in;
    st.ras = cupsRasterOpenIO(readin, nullptr, CUPS_RASTER_READ);
    if (st.ras == nullptr)
        return errmsg("not a CUPS raster stream, nor a PNM or MAG picture!");
    // The page's own position on the sheet is the raster's corner.
    settings.xoffset = 0;
    settings.yoffset = 0;
    int r = 0;
    int page = 0;
    while (r == 0 && cupsRasterReadHeader2(st.ras, &st.head) != 0)
        r = printpage(++page, title);
    // libcups answers the end of the stream and a header it refuses (no
    // rows, sizes that disagree) alike; only the end has read to EOF.
    if (r == 0 && std::feof(st.in) == 0)
        r = errmsg("page %d: the raster header is damaged!", page + 1);
    cupsRasterClose(st.ras);
    st.ras = nullptr;
    if (r == 0 && page == 0)
        std::fputs("INFO: the raster stream holds no page\n", stderr);
    return r;
}

}  // namespace pix
