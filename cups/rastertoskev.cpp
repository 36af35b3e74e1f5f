// rastertoskev: the CUPS filter of the LIPS printer queues.
//
//   rastertoskev job user title copies options [file]
//
// Reads the file, or standard input, and writes the LIPS stream to
// standard output, in LIPS jobs named after the title: the pages of a
// CUPS raster stream at the printer's resolution as one job (at a scale
// of 2 to 4, each page as a picture job of its own), the same of a PDF
// or PostScript document that Ghostscript draws for it, or a PNM or MAG
// picture as it is (pixel for pixel, as skev prints it).  The queue's
// PPD and the options set the LIPS level, resolution, paper, scale,
// dither, colour and what the printer does with the sheets.  A picture is one document: the printer makes its
// copies, and one too large for the sheet at its scale prints smaller.
// Reports go to standard error as "ERROR:", "WARNING:" and "INFO:" lines.
// SIGTERM (a cancelled job) ends the page at a row and closes the job.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "cupsapi.hpp"
#include "filtererr.hpp"
#include "gsrender.hpp"
#include "job.hpp"
#include "prtchan.hpp"
#include "prtjob.hpp"
#include "queueopts.hpp"
#include "rasterin.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "siginstall.hpp"

namespace {

// CUPS cancels a job by sending its filters SIGTERM.  Dying at once would
// leave the printer inside a picture, taking whatever comes next (the next
// job's commands) for its data; instead the handler sets this flag, and
// the filter ends the page at a row, ejects it and closes the LIPS job.
volatile std::sig_atomic_t g_cancelled = 0;

constexpr int kPipeBytes = 1 << 20;  // the standard input pipe's size

void on_term(int) { g_cancelled = 1; }

// The exit status.  CUPS stops a job whose filter fails, whatever the
// queue's error policy, and the job then waits in the queue until someone
// cancels it.  So a document that cannot print (input that is no page or
// picture, a page or picture refused or cut short) ends its job with 0
// once its ERROR line has given the reason, which the job keeps as its
// printer-state-message; the queue goes on with the next job.  1 when
// the job may print once restarted: the stream's destination failed, the
// job was cancelled, or the queue is set up wrong (its PPD, the
// arguments, a spool file that does not open, no Ghostscript, no
// libcups, no room for a document's copy).
int exit_status(const pix::FilterError& e)
{
    switch (e.code) {
    case pix::FilterErr::usage:
    case pix::FilterErr::open:
    case pix::FilterErr::not_ppd:
    case pix::FilterErr::cancelled:
    case pix::FilterErr::job:
    case pix::FilterErr::spool:
    case pix::FilterErr::no_renderer:
    case pix::FilterErr::no_cups:
        return 1;
    case pix::FilterErr::none:
    case pix::FilterErr::empty:
    case pix::FilterErr::not_raster:
    case pix::FilterErr::layout:
    case pix::FilterErr::too_wide:
    case pix::FilterErr::page_wide:
    case pix::FilterErr::line_bytes:
    case pix::FilterErr::resolution:
    case pix::FilterErr::damaged:
    case pix::FilterErr::ends_early:
    case pix::FilterErr::picture:
    case pix::FilterErr::render_failed:
    case pix::FilterErr::no_pages:
        break;
    }
    return 0;
}

// A failed picture job: the picture's fault, or the stream's.
pix::FilterError picturefail(const pix::JobError& e)
{
    const bool stream = e.code == pix::JobErr::write || e.code == pix::JobErr::abort;
    return stream ? pix::FilterErr::job : pix::FilterErr::picture;
}

// A picture in one job, its copies made by the printer, at most
// kMaxCopies a job; more copies take further jobs, which read the picture
// again from its start (a pipe gives one job).  A cancelled job ends after
// the job being printed.
pix::FilterError pictures(const pix::RasterJob& rj, const pix::PrintArea& area, std::FILE* in,
                          const char* title, std::int64_t copies)
{
    for (std::int64_t left = copies; left > 0; left -= pix::kMaxCopies) {
        if (left < copies && g_cancelled != 0)
            return pix::FilterErr::cancelled;
        if (left < copies && std::fseek(in, 0, SEEK_SET) != 0)
            break;
        pix::Job job(rj.queue, rj.rep, *rj.chan);
        const std::int64_t n = std::min<std::int64_t>(left, pix::kMaxCopies);
        job.set.printer.copies = static_cast<std::int16_t>(n);
        pix::fitsheet(job.set, area);
        pix::makejobname(job, title);
        pix::prtbegin(job);
        const pix::JobError r = pix::prtinput(job, title, in);
        const pix::JobError end = pix::prtend(job);
        if (r || end)
            return picturefail(r ? r : end);
    }
    return {};
}

// The job's copies as the spooler writes them; at least one.
std::int64_t copies_of(const char* arg)
{
    std::int64_t n = 0;
    if (!pix::leadnum(arg, n))
        n = 0;
    return n < 1 ? 1 : n;
}

pix::FilterError filtermain(int argc, char** argv, const pix::Reporter& rep)
{
    if (argc < 6 || argc > 7) {
        pix::tell(rep, "Usage: rastertoskev job user title copies options [file]\n");
        return pix::FilterErr::usage;
    }
    std::signal(SIGPIPE, SIG_IGN);
    pix::sig_install(SIGTERM, on_term, SA_RESTART);
    std::FILE* in = stdin;
    // A renderer sends a page's raster through the pipe in small writes;
    // a larger pipe lets it run ahead instead of waiting on every few
    // rows.  Not a pipe, or not allowed: it stays as it is.
    static_cast<void>(fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeBytes));
    if (argc == 7 && (in = std::fopen(argv[6], "rb")) == nullptr)
        return pix::filter_report(rep, {pix::FilterErr::open, argv[6]});
    // A document goes to gs, which starts first: its start-up takes
    // longer than libcups's loading, the queue's PPD and a document still
    // on its way through a pipe (after pdftopdf, as the queues' PPDs have
    // it).  It is stopped when the input is no document.
    pix::Renderer gs;
    if (pix::render_ahead(in))
        static_cast<void>(pix::render_spawn(gs, in, &g_cancelled));
    pix::CupsApi cups;
    if (pix::FilterError e = pix::cupsapi_load(cups))
        return pix::filter_report(rep, std::move(e));
    pix::RasterJob rj;
    rj.cups = &cups;
    rj.rep = rep;
    rj.cancelled = &g_cancelled;
    pix::PrintArea area;
    if (pix::FilterError e = pix::queueopts(cups, rj.queue, argv[5], rep, area))
        return pix::filter_report(rep, std::move(e));
    rj.queue.usebios = false;
    pix::Channel chan;
    pix::prt_setstream(chan, stdout);
    rj.chan = &chan;
    // Pictures begin with "P" (PNM) or "M" (MAG), PDF and PostScript with
    // "%", which no raster stream does; the byte goes back for the reader
    // that takes the stream.
    const int first = std::getc(in);
    if (first != '%')
        static_cast<void>(pix::render_end(gs, true));
    pix::FilterError r;
    if (first == EOF) {
        r = pix::filter_report(rep, pix::FilterErr::empty);
    } else {
        std::ungetc(first, in);
        r = first == 'P' || first == 'M' ? pictures(rj, area, in, argv[3], copies_of(argv[4]))
            : first == '%'               ? pix::renderedpages(rj, area, in, argv[3], gs)
                                         : pix::rasterpages(rj, in, argv[3]);
    }
    if (in != stdin)
        std::fclose(in);
    return r;
}

}  // namespace

// libcups 2.4 loses a few bytes of the PPD cache that cupsMarkOptions
// builds when it maps the IPP options a scheduler passes (media, sides);
// not ours to mend.  Built with AddressSanitizer, its leak checker passes
// over them, with the slow unwinder that sees the frame through libcups
// (built without frame pointers); else the filter would fail every job.
#if defined(__SANITIZE_ADDRESS__)
#define PIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIX_ASAN 1
#endif
#endif
#ifdef PIX_ASAN
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:_ppdCacheCreateWithPPD\n";
}
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

int main(int argc, char** argv)
{
    // argv[0] is the queue's name, not ours.
    const pix::StderrForm form{"rastertoskev", true};
    return exit_status(filtermain(argc, argv, pix::stderr_reporter(form)));
}
