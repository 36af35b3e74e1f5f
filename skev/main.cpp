// skev: prints PNM and MAG pictures on a Canon LIPS laser printer, or
// writes them as PBM pictures (-o), enlarged by a whole factor and
// dithered to black and white (or in 4-bit colour with -c).
//
// One LIPS job per input (standard input when none is named).  Exit
// status: 0 when every input was opened and printed or written whole;
// 1 for an unknown option or an output that cannot be opened; 255 when an
// input could not be opened or a picture failed.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <unistd.h>

#include "abortkey.hpp"
#include "diag.hpp"
#include "job.hpp"
#include "joberr.hpp"
#include "numparse.hpp"
#include "prtchan.hpp"
#include "prtjob.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "siginstall.hpp"

namespace {

constexpr const char* kRevision = "$Revision: 1.11 $";

// ---- the abort key's signal side ----------------------------------------

// The terminal of the abort key: the signal handlers and the exit give it
// its mode back.
pix::AbortKey g_key;

// Set by the SIGINT handler: a first Ctrl-C is pending, which the channel
// takes as ESC.
volatile std::sig_atomic_t g_interrupt = 0;
// Set by the SIGINT handler: a Ctrl-C came, so the next one ends skev.
volatile std::sig_atomic_t g_intcount = 0;

void restore_at_exit() { pix::key_restore(g_key); }

// SIGTERM and SIGHUP (installed with SA_RESETHAND), and a second SIGINT:
// the terminal gets its mode back, then the signal takes its default
// action once this handler returns.
void on_fatal(int sig)
{
    const int saved_errno = errno;
    pix::key_restore(g_key);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved_errno;
}

// The first Ctrl-C aborts like ESC, so the job end still reaches the
// printer; any later one ends the program.
void on_interrupt(int sig)
{
    if (g_intcount != 0) {
        on_fatal(sig);
        return;
    }
    g_intcount = 1;
    g_interrupt = 1;
}

void on_continue(int) { pix::key_resume(g_key); }

// Ctrl-Z: the shell gets the terminal back in its own mode while skev is
// stopped.
void on_stop(int)
{
    const int saved_errno = errno;
    pix::key_restore(g_key);
    struct sigaction dfl {}, self {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &self);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &set, nullptr);
    sigaction(SIGTSTP, &self, nullptr);
    on_continue(SIGCONT);  // also when no stop happened (orphaned group)
    errno = saved_errno;
}

// The dispositions the abort key replaced, given back at its end.
struct Handlers {
    bool jobctl = false;  // the SIGTSTP, SIGCONT handlers
    struct sigaction old_int {}, old_term {}, old_hup {}, old_tstp {}, old_cont {};
};

// The signal handlers, and the terminal in raw mode when skev is in its
// foreground.  Safe when there is no terminal.
void keys_begin(Handlers& h)
{
    // SA_RESTART: a Ctrl-C must not turn into a read error of the
    // picture; the readiness wait (poll) still ends at once.
    pix::sig_install(SIGINT, on_interrupt, SA_RESTART, &h.old_int);
    pix::sig_install(SIGTERM, on_fatal, static_cast<int>(SA_RESETHAND), &h.old_term);
    pix::sig_install(SIGHUP, on_fatal, static_cast<int>(SA_RESETHAND), &h.old_hup);
    if (!pix::key_open(g_key))
        return;
    std::atexit(restore_at_exit);
    h.jobctl = true;
    pix::sig_install(SIGTSTP, on_stop, SA_RESTART, &h.old_tstp);
    pix::sig_install(SIGCONT, on_continue, SA_RESTART, &h.old_cont);
    pix::key_enter(g_key);
}

void keys_end(const Handlers& h)
{
    pix::key_drop(g_key);
    if (h.jobctl) {
        sigaction(SIGTSTP, &h.old_tstp, nullptr);
        sigaction(SIGCONT, &h.old_cont, nullptr);
    }
    sigaction(SIGINT, &h.old_int, nullptr);
    sigaction(SIGTERM, &h.old_term, nullptr);
    sigaction(SIGHUP, &h.old_hup, nullptr);
}

// ---- the command line -----------------------------------------------------

// How a run ended, and its exit status (exit_status).
enum class Outcome { done, setup_failed, picture_failed };

int exit_status(Outcome o)
{
    switch (o) {
    case Outcome::done:
        return 0;
    case Outcome::setup_failed:
        return 1;
    case Outcome::picture_failed:
        break;
    }
    return 255;
}

struct Run {
    const char* progname = nullptr;
    pix::Reporter rep;
    pix::Settings set;
    const char* outname = nullptr;  // -o file name
};

// The usage text: on standard error for -h, -? and a wrong letter, on
// standard output for --help.
void usage(const char* progname, std::FILE* to = stderr)
{
    std::fprintf(to, "* %s %s *\n", progname, kRevision);
    std::fprintf(to,
                 "usage : %s [-7abelNnp{0|1}rNs{1|2|3|4}tVvxNyNzo[ppmfile]] [inputfile]\n",
                 progname);
    std::fputs("option:\n"
               "  -7    hex mode\n"
               "  -a    non blocking (no compression)\n"
               "  -v    verbose mode\n"
               "  -lN   LIPS level (21:II+ 41:IVc)\n"
               "  -rN   resorution (DPI)\n"
               "  -sN   scale (1...4)\n"
               "  -e    error diffusion\n"
               "  -z    no compression\n"
               "  -c[N] color mode (0:monochrome 1:color)\n"
               "  -V    vector mode\n",
               to);
}

// The number right behind an option letter, held at the 32-bit limits.
// Without digits it answers false and consumes nothing, so the next
// character is read as a letter.
bool optnum(const char*& p, std::int32_t& value)
{
    const pix::Number n = pix::numparse(p);
    if (n.len == 0)
        return false;
    const auto mag = static_cast<std::int64_t>(n.mag);
    value = static_cast<std::int32_t>(std::clamp<std::int64_t>(n.neg ? -mag : mag, INT32_MIN, INT32_MAX));
    p += n.len;
    return true;
}

// One option argument, after its "-".  true to go on; false when the
// program ends here, with its outcome in `quit`.
bool options(Run& run, const char* p, Outcome& quit)
{
    pix::Settings& set = run.set;
    while (*p != '\0') {
        const char c = *p++;
        std::int32_t n = 0;
        switch (c) {
        case '7': set.hex = true; break;
        case '?':
        case 'h': usage(run.progname); quit = Outcome::done; return false;
        case 'V': set.vector = true; set.compress = false; break;
        case 'a': set.noblock = true; set.compress = false; break;
        case 'b': set.usebios = false; break;
        case 'c':
            set.colormode = optnum(p, n) ? pix::wrap16(n) : 1;
            break;
        case 'd': set.debug = true; break;
        case 'e': set.errdiffuse = true; break;
        case 'l':
            optnum(p, n);
            set.lipslevel = pix::wrap16(n);
            break;
        case 'n': set.zero = true; break;
        case 'o':
            set.pbmmode = true;
            if (*p != '\0') {
                run.outname = p;
                p += std::strlen(p);
            }
            break;
        case 'p':
            optnum(p, n);
            set.gpaper = pix::wrap16(n);
            break;
        case 'r':
            optnum(p, n);
            set.resolution = pix::wrap16(n);
            break;
        case 's':
            if (optnum(p, n) && n >= pix::kMinScale && n <= pix::kMaxScale)
                set.gsize = static_cast<std::int16_t>(n);
            break;
        case 't': set.pbmtext = true; break;
        case 'v': set.verbose = true; set.trace = true; break;
        case 'x': optnum(p, n); set.xoffset = n; break;
        case 'y': optnum(p, n); set.yoffset = n; break;
        case 'z': set.compress = false; break;
        default:
            pix::job_report(run.rep, {pix::JobErr::unknown_option});
            usage(run.progname);
            quit = Outcome::setup_failed;
            return false;
        }
    }
    return true;
}

// One job.  false when the input could not be opened or its picture did
// not go out whole (reported).
bool prtfile(const Run& run, pix::Channel& chan, const char* name)
{
    std::FILE* in = stdin;
    const char* display = "*stdin*";
    if (name != nullptr) {
        in = std::fopen(name, "rb");
        if (in == nullptr) {
            pix::job_report(run.rep, {pix::JobErr::open, name});
            return false;
        }
        display = name;
    }
    if (run.set.debug)
        pix::tellf(run.rep, "%s input  [%s]\n", run.progname, display);
    pix::Job job(run.set, run.rep, chan);
    pix::makejobname(job, display);
    pix::prtbegin(job);
    const pix::JobError r = pix::prtinput(job, display, in);
    if (in != stdin)
        std::fclose(in);
    const pix::JobError end = pix::prtend(job);
    return !r && !end;
}

// Chooses the output.  false when it cannot be opened (reported).
bool openoutput(Run& run, pix::Channel& chan)
{
    pix::Settings& set = run.set;
    // PBM pictures go to standard output when no file is named, whatever
    // -b says, so only the printer itself is "*prtbios*".
    const char* label = set.usebios && !set.pbmmode ? "*prtbios*" : "*stdout*";
    if (set.pbmmode && run.outname != nullptr) {
        set.outfile = std::fopen(run.outname, "wb");
        if (set.outfile == nullptr) {
            pix::job_report(run.rep, {pix::JobErr::open, run.outname});
            return false;
        }
        label = run.outname;
    }
    if (set.usebios && !set.pbmmode) {
        if (const pix::JobError e = pix::prt_opendevice(chan)) {
            pix::job_report(run.rep, e);
            return false;
        }
    } else {
        pix::prt_setstream(chan, pix::outstream(set));
    }
    if (set.debug)
        pix::tellf(run.rep, "%s output [%s]\n", run.progname, label);
    return true;
}

Outcome skevmain(int argc, char** argv)
{
    Run run;
    run.progname = pix::stemname(argv[0]);
    const pix::StderrForm form{run.progname, false};
    run.rep = pix::stderr_reporter(form);
    // The header dump shows a Shift-JIS comment in the terminal's charset.
    std::setlocale(LC_CTYPE, "");
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        // The long forms count only as whole arguments.
        if (std::strcmp(argv[i], "--help") == 0) {
            usage(run.progname, stdout);
            return Outcome::done;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", run.progname, kRevision);
            return Outcome::done;
        }
        Outcome quit = Outcome::done;
        if (!options(run, argv[i] + 1, quit))
            return quit;
    }
    // A reader that goes away (skev -b | head) is a refused byte like any
    // other: "write error!" and status 255, not a silent death that would
    // also leave the terminal in the abort key's mode.
    std::signal(SIGPIPE, SIG_IGN);
    pix::Channel chan;
    chan.key = &g_key;
    chan.interrupt = &g_interrupt;
    if (!openoutput(run, chan))
        return Outcome::setup_failed;
    // The picture itself may come from the terminal (no input names, stdin
    // a terminal); then the keys are the picture's, not an abort key's.
    const bool keys = !(i == argc && isatty(STDIN_FILENO));
    Handlers handlers;
    if (keys)
        keys_begin(handlers);
    bool whole = true;
    if (i == argc)
        whole = prtfile(run, chan, nullptr);
    for (; i < argc; ++i)
        if (!prtfile(run, chan, argv[i]))
            whole = false;
    if (keys)
        keys_end(handlers);
    pix::prt_close(chan);
    if (run.set.outfile != nullptr)
        std::fclose(run.set.outfile);
    return whole ? Outcome::done : Outcome::picture_failed;
}

}  // namespace

int main(int argc, char** argv)
{
    return exit_status(skevmain(argc, argv));
}
