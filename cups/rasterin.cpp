#include "rasterin.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include <cups/raster.h>

#include "job.hpp"
#include "lipspaper.hpp"
#include "pnm.hpp"
#include "prtimage.hpp"
#include "prtjob.hpp"

namespace pix {

namespace {

// The stream being read, page by page.
struct Pages {
    const RasterJob* job = nullptr;
    Settings set;                 // the queue's, with the page's scale and paper
    cups_raster_t* ras = nullptr;
    cups_page_header2_t head {};
    int samples = 1;              // bytes per pixel of the current page
    bool invert = false;          // K: 0 is white, so each sample is turned over
    FilterError err;              // how the rows of the page ended early
};

ssize_t readin(void* ctx, unsigned char* buf, std::size_t len)
{
    std::FILE* in = static_cast<std::FILE*>(ctx);
    const std::size_t n = std::fread(buf, 1, len, in);
    return n == 0 && std::ferror(in) != 0 ? -1 : static_cast<ssize_t>(n);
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

// Checks page number `page` and sets the scale and paper for it.
FilterError pagesetup(Pages& p, int page)
{
    const cups_page_header2_t& h = p.head;
    p.samples = layout(h);
    if (p.samples == 0)
        return {FilterErr::layout, page, h.cupsBitsPerPixel,
                static_cast<std::uint32_t>(h.cupsColorSpace)};
    if (h.cupsWidth > static_cast<unsigned>(kMaxWidth))
        return {FilterErr::too_wide, page, h.cupsWidth};
    if (h.cupsBytesPerLine != h.cupsWidth * static_cast<unsigned>(p.samples))
        return {FilterErr::line_bytes, page, h.cupsBytesPerLine, h.cupsWidth};
    const unsigned res = h.HWResolution[0];
    const auto dpi = static_cast<unsigned>(p.set.resolution);
    if (res == 0 || res != h.HWResolution[1] || dpi % res != 0 || dpi / res < kMinScale ||
        dpi / res > kMaxScale)
        return {FilterErr::resolution, page, h.HWResolution[0], h.HWResolution[1], dpi};
    p.set.gsize = static_cast<std::int16_t>(dpi / res);
    p.invert = h.cupsColorSpace == CUPS_CSPACE_K;
    setpaper(p.set, lipspaper(h.PageSize[0], h.PageSize[1]));
    return {};
}

// The row source of a page.
bool nextrow(void* user, std::span<std::uint8_t> row)
{
    Pages& p = *static_cast<Pages*>(user);
    const unsigned len = p.head.cupsBytesPerLine;
    if (p.job->cancelled != nullptr && *p.job->cancelled != 0) {
        tell(p.job->rep, "INFO: job cancelled: the page ends here\n");
        p.err = FilterErr::cancelled;
        return false;
    }
    if (cupsRasterReadPixels(p.ras, row.data(), len) != len) {
        p.err = filter_report(p.job->rep, FilterErr::ends_early);
        return false;
    }
    if (p.invert)
        for (unsigned i = 0; i < len; ++i)
            row[i] = static_cast<std::uint8_t>(255 - row[i]);
    return true;
}

// One page as one job.
FilterError printpage(Pages& p, int page, const char* title)
{
    if (FilterError e = pagesetup(p, page))
        return filter_report(p.job->rep, std::move(e));
    tellf(p.job->rep, "INFO: page %d: %ux%u pixels, scale %d\n", page, p.head.cupsWidth,
          p.head.cupsHeight, p.set.gsize);
    p.err = {};
    Job job(p.set, p.job->rep, *p.job->chan);
    makejobname(job, title);
    prtbegin(job);
    const JobError r = prtrows(job, static_cast<std::int32_t>(p.head.cupsWidth),
                               static_cast<std::int32_t>(p.head.cupsHeight), p.samples, title,
                               {&p, nextrow});
    const JobError end = prtend(job);
    if (p.err)
        return p.err;
    return r || end ? FilterError(FilterErr::job) : FilterError();
}

}  // namespace

FilterError rasterpages(const RasterJob& job, std::FILE* in, const char* title)
{
    Pages p;
    p.job = &job;
    p.set = job.queue;
    p.ras = cupsRasterOpenIO(readin, in, CUPS_RASTER_READ);
    if (p.ras == nullptr)
        return filter_report(job.rep, FilterErr::not_raster);
    // The page's own position on the sheet is the raster's corner.
    p.set.xoffset = 0;
    p.set.yoffset = 0;
    FilterError r;
    int page = 0;
    while (!r && cupsRasterReadHeader2(p.ras, &p.head) != 0)
        r = printpage(p, ++page, title);
    // libcups answers the end of the stream and a header it refuses (no
    // rows, sizes that disagree) alike; only the end has read to EOF.
    if (!r && std::feof(in) == 0)
        r = filter_report(job.rep, {FilterErr::damaged, page + 1});
    cupsRasterClose(p.ras);
    if (!r && page == 0)
        tell(job.rep, "INFO: the raster stream holds no page\n");
    return r;
}

}  // namespace pix
