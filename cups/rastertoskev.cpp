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
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "diag.hpp"
#include "jobcancel.hpp"
#include "prtchan.hpp"
#include "prtjob.hpp"
#include "queueopts.hpp"
#include "rasterin.hpp"
#include "settings.hpp"

namespace pix {

namespace {

// A picture prints `copies` times when it can be read again from its
// start; a pipe gives it once.  A cancelled job ends after the copy
// being printed.  0, or -1 when a copy failed or the job was cancelled.
int pictures(std::FILE* in, const char* title, long copies)
{
    for (long n = 0; n < copies; ++n) {
        if (n > 0 && jobcancelled())
            return -1;
        if (n > 0 && std::fseek(in, 0, SEEK_SET) != 0)
            break;
        makejobname(title);
        prtbegin();
        int r = prtinput(title, in);
        if (prtend() != 0 || r != 0)
            return -1;
    }
    return 0;
}

}  // namespace

int filtermain(int argc, char** argv)
{
    // argv[0] is the queue's name, not ours.
    progname = "rastertoskev";
    diag_setfilter(true);
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: rastertoskev job user title copies options [file]\n", stderr);
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    jobcancel_begin();
    std::FILE* in = stdin;
    if (argc == 7 && (in = std::fopen(argv[6], "rb")) == nullptr) {
        errmsg("``%s'' open error!", argv[6]);
        return 1;
    }
    if (queueopts(argv[5]) != 0)
        return 1;
    settings.usebios = false;
    prt_setstream(stdout);

    // Pictures begin with "P" (PNM) or "M" (MAG), which no raster stream
    // does; the byte goes back for the reader that takes the stream.
    const int first = std::getc(in);
    int r = 0;
    if (first == EOF) {
        r = errmsg("empty input!");
    } else {
        std::ungetc(first, in);
        const long copies = std::strtol(argv[4], nullptr, 10);
        r = first == 'P' || first == 'M' ? pictures(in, argv[3], copies < 1 ? 1 : copies)
                                         : rasterpages(in, argv[3]);
    }
    if (in != stdin)
        std::fclose(in);
    return r == 0 ? 0 : 1;
}

}  // namespace pix

int main(int argc, char** argv)
{
    return pix::filtermain(argc, argv);
}
