// skev: prints PNM and MAG pictures on a Canon LIPS laser printer, or
// writes them as PBM pictures (-o), enlarged by a whole factor and
// dithered to black and white (or in 4-bit colour with -c).
//
// One LIPS job per input (standard input when none is named).  Exit
// status: 0 when every input was opened and printed or written whole;
// 1 for an unknown option or an output that cannot be opened; 255 when an
// input could not be opened or a picture failed.
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "diag.hpp"
#include "lipsctl.hpp"
#include "mag.hpp"
#include "numparse.hpp"
#include "pbmout.hpp"
#include "pnm.hpp"
#include "prtchan.hpp"
#include "prtimage.hpp"
#include "prtjob.hpp"
#include "raster.hpp"
#include "settings.hpp"

namespace pix {

namespace {

constexpr const char* kRevision = "$Revision: 1.11 $";

struct State {
    const char* outname = nullptr;  // -o file name
};
State st;

// The usage text: on standard error for -h, -? and a wrong letter, on
// standard output for --help.
void usage(std::FILE* to = stderr)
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
    const Number n = numparse(p);
    if (n.len == 0)
        return false;
    const auto mag = static_cast<std::int64_t>(n.mag);
    value = static_cast<std::int32_t>(std::clamp<std::int64_t>(n.neg ? -mag : mag, INT32_MIN, INT32_MAX));
    p += n.len;
    return true;
}

// One option argument, after its "-".  true to go on; false when the
// program ends here, with the status in `quit`.
bool options(const char* p, int& quit)
{
    while (*p != '\0') {
        const char c = *p++;
        std::int32_t n = 0;
        switch (c) {
        case '7': setsw(kSwHex, 1); break;
        case '?':
        case 'h': usage(); quit = 0; return false;
        case 'V': setsw(kSwVector, 1); setsw(kSwCompress, 0); break;
        case 'a': setsw(kSwNoblock, 1); setsw(kSwCompress, 0); break;
        case 'b': settings.usebios = false; break;
        case 'c':
            settings.colormode = optnum(p, n) ? wrap16(n) : 1;
            break;
        case 'd': settings.debug = true; break;
        case 'e': settings.errdiffuse = true; break;
        case 'l':
            optnum(p, n);
            settings.lipslevel = wrap16(n);
            break;
        case 'n': setsw(kSwZero, 1); break;
        case 'o':
            settings.pbmmode = true;
            if (*p != '\0') {
                st.outname = p;
                p += std::strlen(p);
            }
            break;
        case 'p':
            optnum(p, n);
            settings.gpaper = wrap16(n);
            break;
        case 'r':
            optnum(p, n);
            settings.resolution = wrap16(n);
            break;
        case 's':
            if (optnum(p, n) && n >= kMinScale && n <= kMaxScale)
                settings.gsize = static_cast<std::int16_t>(n);
            break;
        case 't': settings.pbmtext = true; break;
        case 'v': settings.verbose = true; setsw(kSwTrace, 1); break;
        case 'x': optnum(p, n); settings.xoffset = n; break;
        case 'y': optnum(p, n); settings.yoffset = n; break;
        case 'z': setsw(kSwCompress, 0); break;
        default:
            errmsg("unknown option!");
            usage();
            quit = 1;
            return false;
        }
    }
    return true;
}

// One job.  0, or -1 when the input could not be opened or its picture
// did not go out whole.
int prtfile(const char* name)
{
    std::FILE* in = stdin;
    const char* display = "*stdin*";
    if (name != nullptr) {
        in = std::fopen(name, "rb");
        if (in == nullptr)
            return errmsg("``%s'' open error!", name);
        display = name;
    }
    if (settings.debug)
        std::fprintf(stderr, "%s input  [%s]\n", progname, display);
    makejobname(display);
    prtbegin();
    int r = prtinput(display, in);
    if (in != stdin)
        std::fclose(in);
    if (prtend() != 0)
        r = -1;
    return r == 0 ? 0 : -1;
}

// Chooses the output.  0, or 1 when it cannot be opened.
int openoutput()
{
    // PBM pictures go to standard output when no file is named, whatever
    // -b says, so only the printer itself is "*prtbios*".
    const char* label = settings.usebios && !settings.pbmmode ? "*prtbios*" : "*stdout*";
    if (settings.pbmmode && st.outname != nullptr) {
        settings.outfile = std::fopen(st.outname, "wb");
        if (settings.outfile == nullptr) {
            errmsg("``%s'' open error!", st.outname);
            return 1;
        }
        label = st.outname;
    }
    if (settings.usebios && !settings.pbmmode) {
        if (prt_opendevice() != 0)
            return 1;
    } else {
        prt_setstream(outstream());
    }
    if (settings.debug)
        std::fprintf(stderr, "%s output [%s]\n", progname, label);
    return 0;
}

}  // namespace

int skevmain(int argc, char** argv)
{
    progname = stemname(argv[0]);
    // The header dump shows a Shift-JIS comment in the terminal's charset.
    std::setlocale(LC_CTYPE, "");
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        // The long forms count only as whole arguments.
        if (std::strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", progname, kRevision);
            return 0;
        }
        int quit = 0;
        if (!options(argv[i] + 1, quit))
            return quit;
    }
    // A reader that goes away (skev -b | head) is a refused byte like any
    // other: "write error!" and status 255, not a silent death that would
    // also leave the terminal in the channel's key mode.
    std::signal(SIGPIPE, SIG_IGN);
    if (openoutput() != 0)
        return 1;
    // The picture itself may come from the terminal (no input names, stdin
    // a terminal); then the keys are the picture's, not an abort key's.
    const bool keys = !(i == argc && isatty(STDIN_FILENO));
    if (keys)
        prt_keyboard_begin();
    int status = 0;
    if (i == argc)
        status = prtfile(nullptr);
    for (; i < argc; ++i)
        status |= prtfile(argv[i]);
    if (keys)
        prt_keyboard_end();
    prt_close();
    if (settings.outfile != nullptr)
        std::fclose(settings.outfile);
    return status == 0 ? 0 : 255;
}

}  // namespace pix

int main(int argc, char** argv)
{
    return pix::skevmain(argc, argv);
}
