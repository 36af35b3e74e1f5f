#include "prtimage.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include "mag.hpp"
#include "picfit.hpp"
#include "pngread.hpp"
#include "prtchan.hpp"

namespace pix {
namespace {

// Starts a picture: an empty raster stage, no write error reported.
void startpic(Job& job)
{
    picbegin(job.raster);
    job.werr = false;
}

JobError writeerr(Job& job) { return picfail(job, {JobErr::write}); }

// A picture that ends early in a counted form still sends the rows it
// owes, as white rows, or the printer would take the job's closing
// commands for picture data.  After an abort nothing more goes out (the
// rows would only fail again with " abort!").
void padpicture(Job& job)
{
    if (abortflag(*job.chan) != 0)
        return;
    std::uint8_t white[kRowBytes];
    std::memset(white, 255, sizeof white);
    while (sink_owed(job.sink) > 0 && !magline(job, white, job.raster.inwidth)) {
    }
}

// Whether a binary PNM in a regular file holds fewer bytes after its
// header than its rows take.  Then a counted form would announce a size
// the file cannot fill and send white rows for the rest, up to 1.6 GB for
// a header of a few bytes.  A pipe cannot tell beforehand: false.
bool pnm_cut(const PnmReader& r)
{
    const std::int64_t rowbytes = pnm_rowbytes(r.info);
    struct stat sb {};
    if (rowbytes == 0 || fstat(fileno(r.in), &sb) != 0 || !S_ISREG(sb.st_mode))
        return false;
    const long at = std::ftell(r.in);
    if (at < 0)
        return false;
    // Divided, not multiplied: the header's numbers are not checked yet,
    // and a row's bytes times the height can pass 63 bits.
    return (static_cast<std::int64_t>(sb.st_size) - at) / rowbytes < r.info.height;
}

// One row of a picture read here: the abort key, the row into the row
// buffer by `load` (whose error is the answer), its dots, the -v row
// counter.
template <class Load>
JobError oneline(Job& job, int row, Load load)
{
    if (chkabort(*job.chan) != 0)
        return picfail(job, {JobErr::abort});
    if (JobError e = load())
        return picfail(job, std::move(e));
    if (!putrows(job.raster))
        return rowfail(job);
    if (job.set.verbose)
        tellf(job.rep, "\r%4d", row + 1);
    return {};
}

// Every row by `line`, in the -v counter's frame.  A row that fails ends
// the picture with the white rows it still owes.  none when all went out.
template <class Line>
JobError allrows(Job& job, std::int32_t height, Line line)
{
    if (job.set.verbose)
        tell(job.rep, "   0");
    for (std::int32_t row = 0; row < height; ++row)
        if (JobError e = line(static_cast<int>(row))) {
            padpicture(job);
            return e;
        }
    if (job.set.verbose)
        tell(job.rep, " fin.\n");
    return {};
}

// A PNM picture: header, then every row.  none when all rows went out.
JobError pnmimage(Job& job, const Sniff& sniff, const char* display, std::FILE* in)
{
    PnmReader r;
    r.in = in;
    r.info.format = sniff.format;
    if (ReadError e = pnm_readhead(r))
        return picfail(job, JobError(e));
    if (job.set.verbose)
        pnm_showhead(r.info, job.rep);
    if (job.sink.counted && pnm_cut(r))
        return picfail(job, {JobErr::cut_short, display});
    if (JobError e = imgbegin(job, r.info.width, r.info.height, display, "skev"))
        return e;
    return allrows(job, r.info.height, [&](int row) { return pnmline(job, row, r); });
}

// An indexed PNG's colours as the raster takes them: R, G, B for a
// colour sink, else the grey of each, so each pixel is one look-up.
struct IndexColours {
    std::uint8_t rgb[256][3];
    std::uint8_t grey[256];
};

void index_colours(const PngInfo& info, IndexColours& c)
{
    png_colours(info, c.rgb);
    rgbtogray(c.grey, std::span<const std::uint8_t>(&c.rgb[0][0], sizeof c.rgb), 256);
}

// A PNG row into the row buffer: indexes through their colours, else grey
// or R, G, B as the reader gives them.
JobError pngload(Job& job, PngReader& in, const IndexColours& c)
{
    Raster& r = job.raster;
    const auto w = static_cast<std::size_t>(r.inwidth);
    const int spp = in.info.samples;
    const std::span<std::uint8_t> raw(r.scratch, w * static_cast<std::size_t>(spp));
    if (ReadError e = png_readrow(in, raw))
        return JobError(e);
    if (!in.info.indexes) {
        convertrow(r, r.rowbuf, raw, r.inwidth, spp);
    } else if (job.sink.colour) {
        for (std::size_t x = 0; x < w; ++x)
            std::memcpy(&r.rowbuf[3 * x], c.rgb[raw[x]], 3);
    } else {
        for (std::size_t x = 0; x < w; ++x)
            r.rowbuf[x] = c.grey[raw[x]];
    }
    return {};
}

// A PNG picture, printed as a PPM (or PGM) of its rows would be.  How
// many bytes its rows take cannot be known beforehand: a picture that
// ends early gets white rows in the counted forms, as a text PNM does.
JobError pngimage(Job& job, const Sniff& sniff, const char* display, std::FILE* in)
{
    PngReader r;
    r.want_indexes = true;
    png_open(r, display, in, sniff.consumed);
    if (ReadError e = png_readhead(r))
        return picfail(job, JobError(e));
    if (job.set.verbose)
        png_showhead(r.info, job.rep);
    if (JobError e = imgbegin(job, r.info.width, r.info.height, display, "skev"))
        return e;
    IndexColours colours{};
    if (r.info.indexes)
        index_colours(r.info, colours);
    return allrows(job, r.info.height, [&](int row) {
        return oneline(job, row, [&] { return pngload(job, r, colours); });
    });
}

// The MAG reader's hooks: the picture's begin and its rows, each failure
// reported as it comes and kept for the picture's answer.
struct MagRun {
    Job* job;
    JobError err;
};

bool mag_begin(void* user, std::int16_t width, std::int32_t height, std::string_view name,
               std::string_view comment)
{
    auto& run = *static_cast<MagRun*>(user);
    run.err = imgbegin(*run.job, width, height, name, comment);
    return !run.err;
}

bool mag_row(void* user, std::span<const std::uint8_t> rgb, std::int16_t count)
{
    auto& run = *static_cast<MagRun*>(user);
    run.err = magline(*run.job, rgb, count);
    return !run.err;
}

// A MAG picture: the reader pushes its rows into magline.  none when it
// went out whole (a pixel-count message alone keeps that).  `sent` tells
// whether the picture began: a refused header sends nothing; after a
// failure part-way what was decoded still goes out.
JobError magimage(Job& job, const Sniff& sniff, const char* display, std::FILE* in, bool& sent)
{
    MagReader r;
    MagRun run{&job, {}};
    r.hooks.user = &run;
    r.hooks.begin = mag_begin;
    r.hooks.row = mag_row;
    r.rep = job.rep;
    r.sections = job.set.debug;
    r.verbose = job.set.verbose;
    mag_open(r, display, in, sniff.consumed, sniff.format);
    sent = false;
    if (ReadError e = mag_readhead(r))
        return e.code == ReadErr::refused ? run.err : picfail(job, JobError(e));
    sent = true;
    // A pixel-count difference alone the reader reports itself, and the
    // picture stays whole.
    const ReadError e = mag_decode(r);
    if (!e)
        return {};
    // A refused row has reported its own failure; the reader's follows.
    const JobError failed = picfail(job, JobError(e));
    padpicture(job);
    return run.err ? run.err : failed;
}

// The picture's end: the rows still in the band, then the eject.  e is
// the picture's answer so far; a failure here is the answer when there
// was none.
JobError picend(Job& job, JobError e)
{
    if (job.raster.bandrows > 0 && !flushband(job.raster)) {
        JobError f = rowfail(job);
        if (!e)
            e = f;
    }
    if (!sink_picend(job.sink)) {
        JobError f = abortflag(*job.chan) != 0 ? JobError{JobErr::abort} : writeerr(job);
        if (!e)
            e = f;
    }
    return e;
}

// A picture too large for the fitting area at its scale prints at a
// smaller scale, or thinned at scale 1, with an INFO line that says so.
void fitpicture(Job& job)
{
    Raster& r = job.raster;
    const int scale = job.set.gsize;
    const PicFit fit = picfit(r.inwidth, r.inheight, scale, job.set.fitwidth, job.set.fitheight);
    job.set.gsize = static_cast<std::int16_t>(fit.scale);
    if (fit.width != r.inwidth || fit.height != r.inheight) {
        tellf(job.rep,
              "INFO: %dx%d pixels are too large for the sheet even at scale 1: printed as %dx%d, "
              "pixels dropped evenly\n",
              r.inwidth, r.inheight, fit.width, fit.height);
        setthinning(r, static_cast<std::int16_t>(fit.width), static_cast<std::int16_t>(fit.height));
    } else if (fit.scale != scale) {
        tellf(job.rep,
              "INFO: %dx%d pixels are too large for the sheet at scale %d: printed at scale %d\n",
              r.inwidth, r.inheight, scale, fit.scale);
    }
}

}  // namespace

JobError picfail(Job& job, JobError e)
{
    if (e.code == JobErr::write) {
        if (job.werr)
            return e;
        job.werr = true;
    }
    job_report(job.rep, e);
    return e;
}

JobError imgbegin(Job& job, std::int32_t width, std::int32_t height, std::string_view first,
                  std::string_view second)
{
    if (width < 1 || width > kMaxWidth || height < 1 || height > kMaxHeight)
        return picfail(job, {JobErr::too_large, width, height});
    setpicsize(job.raster, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height));
    if (job.set.fitwidth > 0 && job.set.fitheight > 0)
        fitpicture(job);
    // Dot sizes are 16-bit numbers: the scaled height must stay within 32767.
    const int s = job.set.gsize;
    if (job.raster.picheight > kMaxHeight / s)
        return picfail(job, {JobErr::too_large, width, height});
    const auto w = static_cast<std::int16_t>(job.raster.picwidth * s);
    const auto h = static_cast<std::int16_t>(job.raster.picheight * s);
    if (!sink_picbegin(job.sink, w, h, first, second))
        return writeerr(job);
    return {};
}

JobError pnmline(Job& job, int row, PnmReader& in)
{
    return oneline(job, row, [&] {
        return loadrow(job.raster, job.raster.rowbuf, in) ? JobError{}
                                                           : JobError{JobErr::decode_line};
    });
}

JobError magline(Job& job, std::span<const std::uint8_t> data, std::int16_t count)
{
    return pixline(job, data, count, 3);
}

JobError pixline(Job& job, std::span<const std::uint8_t> data, std::int16_t count, int samples)
{
    if (chkabort(*job.chan) != 0)
        return picfail(job, {JobErr::abort});
    convertrow(job.raster, job.raster.rowbuf, data, std::clamp<int>(count, 0, kMaxWidth),
               samples == 3 ? 3 : 1);
    if (!putrows(job.raster))
        return rowfail(job);
    return {};
}

JobError rowfail(Job& job)
{
    return abortflag(*job.chan) != 0 ? picfail(job, {JobErr::abort}) : writeerr(job);
}

JobError prtimage(Job& job, const Sniff& sniff, const char* display, std::FILE* in)
{
    startpic(job);
    if (is_pnm(sniff.format) || is_png(sniff.format)) {
        if (JobError e = is_png(sniff.format) ? pngimage(job, sniff, display, in)
                                               : pnmimage(job, sniff, display, in))
            return e;
        return picend(job, {});
    }
    if (!is_magfamily(sniff.format))
        return picfail(job, {JobErr::unknown_format});
    bool sent = false;
    JobError e = magimage(job, sniff, display, in, sent);
    if (!sent)
        return e;  // no picture: no flush, no eject
    return picend(job, std::move(e));
}

JobError prtrows(Job& job, std::int32_t width, std::int32_t height, int samples,
                 const char* display, const RowSource& source)
{
    std::uint8_t row[kRowBytes];
    startpic(job);
    if (JobError e = imgbegin(job, width, height, display, "skev"))
        return e;
    const auto n = static_cast<std::int16_t>(width);
    for (std::int32_t y = 0; y < height; ++y) {
        JobError e = source.next(source.user, std::span<std::uint8_t>(row))
                         ? pixline(job, row, n, samples)
                         : JobError(JobErr::refused);
        if (e) {
            padpicture(job);
            return picend(job, std::move(e));
        }
    }
    return picend(job, {});
}

}  // namespace pix
