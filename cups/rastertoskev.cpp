// rastertoskev: the CUPS filter of the LIPS printer queues.
//
//   rastertoskev job user title copies options [file]
//
// Reads the file, or standard input, and writes the LIPS stream to
// standard output: each page of a CUPS raster stream, or a PNM or MAG
// picture as it is (pixel for pixel, as skev prints it), as one LIPS job
// named after the title.  The queue's PPD and the options set the LIPS
// level, resolution, paper, scale, dither and colour.  Reports go to
// standard error as "ERROR:" and "INFO:" lines; the status is 0, or 1
// when the job did not print whole.  SIGTERM (a cancelled job) ends the
// page at a row and closes the job.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "filtererr.hpp"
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

// The exit status: 0 when the job printed whole.
int exit_status(const pix::FilterError& e) { return e ? 1 : 0; }

// A picture prints `copies` times when it can be read again from its
// start; a pipe gives it once.  A cancelled job ends after the copy
// being printed.
pix::FilterError pictures(const pix::RasterJob& rj, std::FILE* in, const char* title,
                          std::int64_t copies)
{
    for (std::int64_t n = 0; n < copies; ++n) {
        if (n > 0 && g_cancelled != 0)
            return pix::FilterErr::cancelled;
        if (n > 0 && std::fseek(in, 0, SEEK_SET) != 0)
            break;
        pix::Job job(rj.queue, rj.rep, *rj.chan);
        pix::makejobname(job, title);
        pix::prtbegin(job);
        const pix::JobError r = pix::prtinput(job, title, in);
        if (pix::prtend(job) || r)
            return pix::FilterErr::job;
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
    pix::RasterJob rj;
    rj.rep = rep;
    rj.cancelled = &g_cancelled;
    if (pix::FilterError e = pix::queueopts(rj.queue, argv[5]))
        return pix::filter_report(rep, std::move(e));
    rj.queue.usebios = false;
    pix::Channel chan;
    pix::prt_setstream(chan, stdout);
    rj.chan = &chan;

    // Pictures begin with "P" (PNM) or "M" (MAG), which no raster stream
    // does; the byte goes back for the reader that takes the stream.
    const int first = std::getc(in);
    pix::FilterError r;
    if (first == EOF) {
        r = pix::filter_report(rep, pix::FilterErr::empty);
    } else {
        std::ungetc(first, in);
        r = first == 'P' || first == 'M' ? pictures(rj, in, argv[3], copies_of(argv[4]))
                                         : pix::rasterpages(rj, in, argv[3]);
    }
    if (in != stdin)
        std::fclose(in);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    // argv[0] is the queue's name, not ours.
    const pix::StderrForm form{"rastertoskev", true};
    return exit_status(filtermain(argc, argv, pix::stderr_reporter(form)));
}
