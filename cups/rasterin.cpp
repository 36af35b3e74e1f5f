#include "rasterin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <cups/raster.h>

#include "cupsapi.hpp"
#include "gsrender.hpp"
#include "imgtype.hpp"
#include "job.hpp"
#include "lipsblock.hpp"
#include "lipsctl.hpp"
#include "lipspaper.hpp"
#include "prtchan.hpp"
#include "pnm.hpp"
#include "prtimage.hpp"
#include "prtjob.hpp"

namespace pix {

namespace {

// The printers cannot print the outer 5 mm of a sheet; their origin is
// the top-left corner of what is left.
constexpr double kMarginMm = 5;

// The printable area's dots across a sheet of `points` at res: the
// sheet less the margins on both sides.  A sheet's header may say
// anything: the area is held to what a page can be.
std::int32_t areadots(double points, int res)
{
    const double m = kMarginMm * res / 25.4;
    return static_cast<std::int32_t>(
        std::clamp(std::floor(points * res / 72 - 2 * m), 0.0, double{kMaxPageDots}));
}

// The pages at the printer's resolution: one LIPS job of many pages, each
// sent as blocks of its printable area.
struct Document {
    explicit Document(const Settings& set, const Reporter& rep, Channel& chan)
        : job(set, rep, chan)
    {
    }
    Job job;                     // its settings are the document's
    bool begun = false;          // the job start went out
    PaperForm paper;             // of the page before
    std::int32_t areaw = 0, areah = 0;
    BlockPage blocks;
    std::vector<std::uint8_t> line;   // one raster row
    std::vector<std::uint8_t> grey;   // the area's part of it, as grey
    std::vector<std::uint8_t> bits;   // as dots
    std::vector<std::int32_t> err[2]; // error diffusion's rows
    std::int32_t dotrow = 0;
};

// What reading a page header gave.
enum class Head : std::uint8_t { page, end, damaged };

// Where the pages come from: a CUPS raster stream, or the renderer's PNM
// pages, each described by a raster header.
struct PageSource {
    void* user = nullptr;
    Head (*head)(void* user, cups_page_header2_t& h) = nullptr;
    // The next row, exactly row.size() bytes; false when the page is cut.
    bool (*row)(void* user, std::span<std::uint8_t> row) = nullptr;
};

// The stream being read, page by page.
struct Pages {
    const RasterJob* job = nullptr;
    Settings set;                 // the queue's, with the page's scale and paper
    PageSource src;
    cups_page_header2_t head {};
    int samples = 1;              // bytes per pixel of the current page
    bool invert = false;          // K: 0 is white, so each sample is turned over
    bool packed = false;          // one bit a pixel (a halftoned page)
    std::vector<std::uint8_t> bits;  // a packed row as it is read
    FilterError err;              // how the rows of the page ended early
    std::unique_ptr<Document> doc;  // while a document job is open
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

// Whether a page is one bit a pixel of grey (W, SW: set is white; K: set
// is black), as a renderer's halftone makes it.
bool onebit(const cups_page_header2_t& h)
{
    const cups_cspace_t c = h.cupsColorSpace;
    return h.cupsBitsPerColor == 1 && h.cupsBitsPerPixel == 1 &&
           (c == CUPS_CSPACE_W || c == CUPS_CSPACE_SW || c == CUPS_CSPACE_K);
}

// Checks page number `page` and sets the scale and paper for it.
FilterError pagesetup(Pages& p, int page)
{
    const cups_page_header2_t& h = p.head;
    p.packed = onebit(h);
    p.samples = p.packed ? 1 : layout(h);
    if (p.samples == 0)
        return {FilterErr::layout, page, h.cupsBitsPerPixel,
                static_cast<std::uint32_t>(h.cupsColorSpace)};
    if (h.cupsWidth > static_cast<unsigned>(kMaxWidth))
        return {FilterErr::too_wide, page, h.cupsWidth};
    const unsigned line = p.packed ? (h.cupsWidth + 7) / 8 : h.cupsWidth * static_cast<unsigned>(p.samples);
    if (h.cupsBytesPerLine != line)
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
    const auto cancelled = [&] { return p.job->cancelled != nullptr && *p.job->cancelled != 0; };
    const bool read = !cancelled() && p.src.row(p.src.user, row.first(len));
    if (!read && cancelled()) {
        tell(p.job->rep, "INFO: job cancelled: the page ends here\n");
        p.err = FilterErr::cancelled;
        return false;
    }
    if (!read) {
        p.err = filter_report(p.job->rep, FilterErr::ends_early);
        return false;
    }
    if (p.invert)
        for (unsigned i = 0; i < len; ++i)
            row[i] = static_cast<std::uint8_t>(255 - row[i]);
    return true;
}

// The row source of a one-bit page: each pixel becomes the sample 255
// where its bit is set after the turn-over of K, else 0, so that the
// dither gives back the same dots.
bool nextbitrow(void* user, std::span<std::uint8_t> row)
{
    Pages& p = *static_cast<Pages*>(user);
    p.bits.resize(p.head.cupsBytesPerLine);
    if (!nextrow(user, p.bits))
        return false;
    // The row may be longer than the page is wide.
    const std::size_t width = std::min<std::size_t>(row.size(), p.head.cupsWidth);
    for (std::size_t x = 0; x < width; ++x)
        row[x] = (p.bits[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    return true;
}

// ---- pages at the printer's resolution -------------------------------

// Bytes per pixel of a document page's layout, -1 for one bit a pixel; 0
// for a layout it does not take.
int doclayout(const cups_page_header2_t& h)
{
    return onebit(h) ? -1 : layout(h);
}

// The sheet in points: the exact size when the header has it.
void sheetsize(const cups_page_header2_t& h, double& w, double& hgt)
{
    w = h.cupsPageSize[0] > 0 ? static_cast<double>(h.cupsPageSize[0]) : h.PageSize[0];
    hgt = h.cupsPageSize[1] > 0 ? static_cast<double>(h.cupsPageSize[1]) : h.PageSize[1];
}

// A grey row's pixels from raster pixel dx on as grey, 0 black; white
// where the raster has none.
void greyof(Document& d, const cups_page_header2_t& h, int samples, std::int32_t dx)
{
    const auto n = static_cast<std::int64_t>(d.grey.size());
    const auto width = static_cast<std::int64_t>(h.cupsWidth);
    const std::int64_t lo = std::clamp<std::int64_t>(-dx, 0, n);
    const std::int64_t hi = std::clamp<std::int64_t>(width - dx, lo, n);
    std::fill(d.grey.begin(), d.grey.begin() + lo, 255);
    std::fill(d.grey.begin() + hi, d.grey.end(), 255);
    const std::uint8_t* src = d.line.data() + (lo + dx) * samples;
    const std::span<std::uint8_t> dst(d.grey.data() + lo, static_cast<std::size_t>(hi - lo));
    if (samples == 3) {
        rgbtogray(dst, std::span<const std::uint8_t>(src, dst.size() * 3), static_cast<int>(dst.size()));
        return;
    }
    std::copy(src, src + dst.size(), dst.begin());
    if (h.cupsColorSpace == CUPS_CSPACE_K)
        for (std::uint8_t& g : dst)
            g = static_cast<std::uint8_t>(255 - g);
}

// Where the raster's first dot lies on the sheet, from its top-left
// corner, in points: a renderer that knows the margins draws only the
// imageable area (ImagingBBox), else the whole sheet.
void rasterorigin(const cups_page_header2_t& h, double& left, double& top)
{
    double w = 0, hgt = 0;
    sheetsize(h, w, hgt);
    if (h.cupsImagingBBox[2] > 0) {
        left = h.cupsImagingBBox[0];
        top = hgt - static_cast<double>(h.cupsImagingBBox[3]);
    } else if (h.ImagingBoundingBox[2] > 0) {
        left = h.ImagingBoundingBox[0];
        top = hgt - h.ImagingBoundingBox[3];
    } else {
        left = top = 0;
    }
}

// A one-bit row's dots from raster dot dx on (dx may be negative: white
// before the raster's first dot and after its last), 1 black.
void bitsof(Document& d, const cups_page_header2_t& h, std::int32_t dx)
{
    const std::size_t n = d.grey.size();
    const std::uint8_t flip = h.cupsColorSpace == CUPS_CSPACE_K ? 0 : 0xFF;
    const auto width = static_cast<std::int64_t>(h.cupsWidth);
    const std::int64_t full = width / 8;  // bytes whose 8 dots all lie inside
    const auto lastmask = static_cast<std::uint8_t>(0xFF00u >> (width & 7));
    auto fetch = [&](std::int64_t q) -> unsigned {
        if (q < 0 || q > full || (q == full && (width & 7) == 0))
            return 0;
        const unsigned b = d.line[static_cast<std::size_t>(q)] ^ flip;
        return q == full ? (b & lastmask) : b;
    };
    // Output byte i takes raster bytes i + qd and the one after it, shifted
    // by r: both lie whole inside the row for most of it.
    const std::size_t bytes = (n + 7) / 8;
    const std::int64_t qd = dx >= 0 ? dx / 8 : -((7 - dx) / 8);
    const auto r = static_cast<unsigned>(dx - 8 * qd);
    const std::uint8_t* in = d.line.data();
    std::uint8_t* out = d.bits.data();
    const auto edge = [&](std::int64_t i) {
        out[i] = static_cast<std::uint8_t>(((fetch(i + qd) << r) | (fetch(i + qd + 1) >> (8 - r))) & 0xFF);
    };
    const auto nb = static_cast<std::int64_t>(bytes);
    const std::int64_t lo = std::clamp<std::int64_t>(-qd, 0, nb);
    const std::int64_t hi = std::clamp<std::int64_t>(full - 1 - qd, lo, nb);
    for (std::int64_t i = 0; i < lo; ++i)
        edge(i);
    if (r == 0) {
        // Whole bytes: the row's own, turned over where set is white.
        for (std::int64_t i = lo; i < hi; ++i)
            out[i] = static_cast<std::uint8_t>(in[i + qd] ^ flip);
    } else {
        for (std::int64_t i = lo; i < hi; ++i) {
            const unsigned a = in[i + qd] ^ flip, b = in[i + qd + 1] ^ flip;
            out[i] = static_cast<std::uint8_t>(((a << r) | (b >> (8 - r))) & 0xFF);
        }
    }
    for (std::int64_t i = hi; i < nb; ++i)
        edge(i);
    if ((n & 7) != 0)
        d.bits[bytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (n & 7));
}

// Whether a page is a document's: at the printer's resolution, and either
// covering its sheet or its imageable area (as a renderer makes it), or
// wider than a picture may be.  Others print as pictures at their scale.
bool isdocument(const Pages& p)
{
    const cups_page_header2_t& h = p.head;
    const auto dpi = static_cast<unsigned>(p.set.resolution);
    if (h.HWResolution[0] != dpi || h.HWResolution[1] != dpi)
        return false;
    double w = 0, hgt = 0, left = 0, top = 0;
    sheetsize(h, w, hgt);
    rasterorigin(h, left, top);
    return h.cupsWidth > static_cast<unsigned>(kMaxWidth) ||
           static_cast<double>(h.cupsWidth) + 2 >= (w - 2 * left) * dpi / 72;
}

// The page set-up: the job start for the first page, the paper and the
// area when they change.
void docsetup(Pages& p, Document& d, const char* title)
{
    double w = 0, hgt = 0;
    sheetsize(p.head, w, hgt);
    const PaperForm paper = lipspaper(w, hgt);
    setpaper(d.job.set, paper);
    const bool newsheet = !d.begun || paper.code != d.paper.code ||
                          paper.width != d.paper.width || paper.height != d.paper.height;
    if (!d.begun) {
        makejobname(d.job, title);
        docbegin(d.job.lips);
        d.begun = true;
    } else if (newsheet) {
        docpaper(d.job.lips);
    }
    const std::int32_t areaw = areadots(w, p.set.resolution);
    const std::int32_t areah = areadots(hgt, p.set.resolution);
    if (newsheet || areaw != d.areaw || areah != d.areah)
        docarea(d.job.lips, areaw, areah);
    d.paper = paper;
    d.areaw = areaw;
    d.areah = areah;
}

// The rows of a document page: those inside the printable area go out as
// dots, from the raster's dot at the area's corner.
FilterError docrows(Pages& p, Document& d, int samples)
{
    const cups_page_header2_t& h = p.head;
    // The area's dot (0, 0) is the raster's dot (dx, dy).
    double left = 0, top = 0;
    rasterorigin(h, left, top);
    const double res = p.set.resolution;
    const double m = kMarginMm * 72 / 25.4;
    const auto dx = static_cast<std::int32_t>(std::lround((m - left) * res / 72));
    const auto dy = static_cast<std::int32_t>(std::lround((m - top) * res / 72));
    const std::int32_t w = d.areaw;
    d.line.resize(h.cupsBytesPerLine);
    d.grey.resize(static_cast<std::size_t>(w));
    d.bits.assign((static_cast<std::size_t>(w) + 7) / 8 + 1, 0);
    for (auto& e : d.err)
        e.assign(static_cast<std::size_t>(w) + 2, 0);
    d.dotrow = 0;
    blockpage_begin(d.blocks, *d.job.chan, doclevel(d.job.set.lipslevel), d.job.set.resolution,
                    std::max<std::int32_t>(w, 1));
    // White rows above the raster's first.
    std::fill(d.bits.begin(), d.bits.end(), 0);
    for (std::int32_t a = 0; a < std::min(-dy, d.areah); ++a)
        if (!blockpage_row(d.blocks, d.bits))
            return FilterErr::job;
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(h.cupsHeight); ++y) {
        if (!nextrow(&p, d.line))
            return p.err;
        if (y < dy || y - dy >= d.areah || w <= 0)
            continue;
        if (samples < 0) {
            bitsof(d, h, dx);
        } else {
            greyof(d, h, samples, dx);
            ditherrow(d.grey, d.job.set.errdiffuse, d.dotrow++, d.err[0], d.err[1], d.bits);
            d.err[0].swap(d.err[1]);
        }
        if (!blockpage_row(d.blocks, d.bits))
            return FilterErr::job;
    }
    return {};
}

// One page of a document.  A failure ends the page where it was and
// closes the job.
FilterError docpage(Pages& p, int page, const char* title)
{
    const cups_page_header2_t& h = p.head;
    const int samples = doclayout(h);
    const Reporter& rep = p.job->rep;
    if (samples == 0)
        return filter_report(rep, {FilterErr::layout, page, h.cupsBitsPerPixel,
                                   static_cast<std::uint32_t>(h.cupsColorSpace)});
    if (h.cupsWidth > static_cast<unsigned>(kMaxPageDots))
        return filter_report(rep, {FilterErr::page_wide, page, h.cupsWidth});
    const std::uint64_t want = samples < 0 ? (std::uint64_t{h.cupsWidth} + 7) / 8
                                           : std::uint64_t{h.cupsWidth} * static_cast<unsigned>(samples);
    if (h.cupsBytesPerLine != want)
        return filter_report(rep, {FilterErr::line_bytes, page, h.cupsBytesPerLine, h.cupsWidth});
    p.invert = false;
    if (!p.doc) {
        Settings set = p.set;
        set.colormode = 0;
        p.doc = std::make_unique<Document>(set, p.job->rep, *p.job->chan);
    }
    Document& d = *p.doc;
    tellf(p.job->rep, "INFO: page %d: %ux%u dots at %u dpi\n", page, h.cupsWidth, h.cupsHeight,
          h.HWResolution[0]);
    p.err = {};
    docsetup(p, d, title);
    FilterError r = docrows(p, d, samples);
    if (!blockpage_end(d.blocks) && !r)
        r = FilterErr::job;
    docpageend(d.job.lips);
    // The page goes on to the printer while the next is drawn.
    if (prtflush(*d.job.chan) != 0 && !r)
        r = FilterErr::job;
    if (r.code == FilterErr::job)
        static_cast<void>(picfail(d.job, {JobErr::write}));
    return r;
}

// Ends an open document job: every byte to the destination.
FilterError docclose(Pages& p)
{
    if (!p.doc)
        return {};
    std::unique_ptr<Document> d = std::move(p.doc);
    if (!d->begun)
        return {};
    docend(d->job.lips);
    if (prtflush(*d->job.chan) == 0)
        return {};
    static_cast<void>(picfail(d->job, {JobErr::write}));
    return FilterErr::job;
}

// ---- pages printed as pictures ------------------------------------------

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
                               {&p, p.packed ? nextbitrow : nextrow});
    const JobError end = prtend(job);
    if (p.err)
        return p.err;
    return r || end ? FilterError(FilterErr::job) : FilterError();
}

}  // namespace

namespace {

// Prints every page of src; page is then the pages read.
FilterError printall(Pages& p, const char* title, int& page)
{
    FilterError r;
    page = 0;
    Head h = Head::end;
    while (!r && (h = p.src.head(p.src.user, p.head)) == Head::page) {
        ++page;
        if (isdocument(p)) {
            if (FilterError e = docpage(p, page, title)) {
                r = std::move(e);
                static_cast<void>(docclose(p));
            }
            continue;
        }
        r = docclose(p);
        if (!r)
            r = printpage(p, page, title);
    }
    if (FilterError c = docclose(p); !r)
        r = std::move(c);
    if (!r && h == Head::damaged)
        r = filter_report(p.job->rep, {FilterErr::damaged, page + 1});
    return r;
}

// ---- CUPS raster ----------------------------------------------------------

struct RasterIn {
    const CupsApi* api = nullptr;
    std::FILE* in = nullptr;
    cups_raster_t* ras = nullptr;
};

Head rasterhead(void* user, cups_page_header2_t& h)
{
    RasterIn& r = *static_cast<RasterIn*>(user);
    if (r.api->cupsRasterReadHeader2(r.ras, &h) != 0)
        return Head::page;
    // libcups answers the end of the stream and a header it refuses (no
    // rows, sizes that disagree) alike; only the end has read to EOF.
    return std::feof(r.in) != 0 ? Head::end : Head::damaged;
}

bool rasterrow(void* user, std::span<std::uint8_t> row)
{
    RasterIn& r = *static_cast<RasterIn*>(user);
    const auto len = static_cast<unsigned>(row.size());
    return r.api->cupsRasterReadPixels(r.ras, row.data(), len) == len;
}

// ---- the renderer's PNM pages ---------------------------------------------

struct PnmPages {
    Renderer* gs = nullptr;
    RenderForm form;
    double sheetwidth = 0;
    PnmReader pnm;
};

// A PNM page's header as the raster header of the same page: a PBM's set
// bits are black (K), a PGM's 0 is (W); the page is the printable area,
// from its corner.
Head pnmhead(void* user, cups_page_header2_t& h)
{
    PnmPages& s = *static_cast<PnmPages*>(user);
    const Sniff sn = imgtype(s.pnm.in);
    if (sn.consumed == 0 && std::feof(s.pnm.in) != 0)
        return Head::end;
    if (sn.format != kFmtP4 && sn.format != kFmtP5 && sn.format != kFmtP6)
        return Head::damaged;
    s.pnm.info = {};
    s.pnm.info.format = sn.format;
    if (pnm_readhead(s.pnm) || s.pnm.info.width < 1 || s.pnm.info.height < 1 ||
        (sn.format != kFmtP4 && s.pnm.info.maxval != 255))
        return Head::damaged;
    const RenderForm& f = s.form;
    h = {};
    h.cupsWidth = static_cast<unsigned>(s.pnm.info.width);
    h.cupsHeight = static_cast<unsigned>(s.pnm.info.height);
    h.cupsBytesPerLine = static_cast<unsigned>(pnm_rowbytes(s.pnm.info));
    h.HWResolution[0] = h.HWResolution[1] = static_cast<unsigned>(f.res);
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = sn.format == kFmtP4 ? 1 : 8;
    h.cupsBitsPerPixel = sn.format == kFmtP4 ? 1 : sn.format == kFmtP5 ? 8 : 24;
    h.cupsColorSpace = sn.format == kFmtP4   ? CUPS_CSPACE_K
                       : sn.format == kFmtP5 ? CUPS_CSPACE_W
                                             : CUPS_CSPACE_RGB;
    h.cupsPageSize[0] = static_cast<float>(s.sheetwidth);
    h.cupsPageSize[1] = static_cast<float>(f.sheetheight);
    h.PageSize[0] = static_cast<unsigned>(std::lround(s.sheetwidth));
    h.PageSize[1] = static_cast<unsigned>(std::lround(f.sheetheight));
    const double perdot = 72.0 / f.res;
    h.cupsImagingBBox[0] = static_cast<float>(f.left);
    h.cupsImagingBBox[2] = static_cast<float>(f.left + h.cupsWidth * perdot);
    h.cupsImagingBBox[3] = static_cast<float>(f.sheetheight - f.top);
    h.cupsImagingBBox[1] = static_cast<float>(f.sheetheight - f.top - h.cupsHeight * perdot);
    return Head::page;
}

bool pnmrow(void* user, std::span<std::uint8_t> row)
{
    return render_read(*static_cast<PnmPages*>(user)->gs, row);
}

// The sheet a document is drawn on: the queue's, or without a PPD A4
// with the printers' margins.
PrintArea docsheet(const PrintArea& area)
{
    if (area.sheetwidth > 0 && area.sheetheight > 0 && area.width > 0 && area.height > 0)
        return area;
    PrintArea a4 = area;
    const double m = kMarginMm * 72 / 25.4;
    a4.sheetwidth = 595;
    a4.sheetheight = 842;
    a4.left = a4.top = m;
    a4.width = a4.sheetwidth - 2 * m;
    a4.height = a4.sheetheight - 2 * m;
    return a4;
}

}  // namespace

RenderForm renderform(const Settings& queue, const PrintArea& area)
{
    const PrintArea a = docsheet(area);
    RenderForm f;
    // Pages at a scale print as pictures, which may be kMaxWidth pixels
    // wide: a sheet wider than that at the scale takes the next.
    int scale = std::clamp<int>(area.docscale, kMinScale, kMaxScale);
    while (scale > 1 && scale < kMaxScale &&
           areadots(a.sheetwidth, queue.resolution / scale) > kMaxWidth)
        ++scale;
    // At the printer's resolution a page prints in black and white.
    f.res = queue.resolution / scale;
    f.ink = area.ink == DocInk::colour && f.res == queue.resolution ? DocInk::grey : area.ink;
    f.width = std::max<std::int32_t>(areadots(a.sheetwidth, f.res), 1);
    f.height = std::max<std::int32_t>(areadots(a.sheetheight, f.res), 1);
    f.left = a.left;
    f.top = a.top;
    f.sheetheight = a.sheetheight;
    return f;
}

FilterError rasterpages(const RasterJob& job, std::FILE* in, const char* title)
{
    RasterIn ras{job.cups, in, job.cups->cupsRasterOpenIO(readin, in, CUPS_RASTER_READ)};
    if (ras.ras == nullptr)
        return filter_report(job.rep, FilterErr::not_raster);
    Pages p;
    p.job = &job;
    p.set = job.queue;
    p.src = {&ras, rasterhead, rasterrow};
    // The page's own position on the sheet is the raster's corner.
    p.set.xoffset = 0;
    p.set.yoffset = 0;
    int page = 0;
    FilterError r = printall(p, title, page);
    job.cups->cupsRasterClose(ras.ras);
    if (!r && page == 0)
        tell(job.rep, "INFO: the raster stream holds no page\n");
    return r;
}

FilterError renderedpages(const RasterJob& job, const PrintArea& area, std::FILE* in,
                          const char* title, Renderer& gs)
{
    auto src = std::make_unique<PnmPages>();
    src->form = renderform(job.queue, area);
    src->sheetwidth = docsheet(area).sheetwidth;
    const int scale = job.queue.resolution / src->form.res;
    if (scale != area.docscale)
        tellf(job.rep, "INFO: the sheet is more than %d pixels wide at scale %d: drawn at scale %d\n",
              kMaxWidth, area.docscale, scale);
    if (gs.pid < 0) {
        if (FilterError e = render_spawn(gs, in, job.cancelled))
            return filter_report(job.rep, std::move(e));
    }
    if (FilterError e = render_feed(gs, src->form, in))
        return filter_report(job.rep, std::move(e));
    // Cancelled while the document was copied: nothing has begun.
    if (job.cancelled != nullptr && *job.cancelled != 0) {
        tell(job.rep, "INFO: job cancelled before its first page\n");
        static_cast<void>(render_end(gs, true));
        return FilterErr::cancelled;
    }
    src->pnm.in = gs.pages;
    src->gs = &gs;
    Pages p;
    p.job = &job;
    p.set = job.queue;
    p.src = {src.get(), pnmhead, pnmrow};
    p.set.xoffset = 0;
    p.set.yoffset = 0;
    int page = 0;
    FilterError r = printall(p, title, page);
    // Cancelled while gs drew a page: the pages before it are out.
    const bool cancelled = job.cancelled != nullptr && *job.cancelled != 0;
    FilterError end = render_end(gs, r || cancelled);
    if (!r && cancelled) {
        tellf(job.rep, "INFO: job cancelled after page %d\n", page);
        return FilterErr::cancelled;
    }
    if (!r && end)
        r = filter_report(job.rep, std::move(end));
    if (!r && page == 0)
        r = filter_report(job.rep, FilterErr::no_pages);
    return r;
}

}  // namespace pix
