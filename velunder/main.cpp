// velunder: converts one MAG picture into a PPM picture, "P6" or "P3",
// with the MAG comment, position and palette kept as comment lines.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag.hpp"
#include "mag.hpp"
#include "ppmwrite.hpp"

namespace {

constexpr const char* kRevision = "$Revision: 1.12 $";

struct Settings {
    const char* outname = nullptr;
    const char* inname = "-";
    bool text = false;
    bool colortable = true;
    bool verbose = false;
    bool sections = false;
};
Settings set;

void usage()
{
    std::printf("* %s %s *\n", pix::progname, kRevision);
    std::printf("usage : %s [-v] [-p] [-t|-b] [-o outfile] filename.mag\n",
                pix::progname);
    std::printf("%s", "option: -b  binary out\n -t  text out\n -v  verbose\n"
                      " -p  no color look up table information\n");
}

// Reads the options into the settings.  -1 to go on, else the status to
// end with.
int options(int argc, char** argv)
{
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0')
            break;
        // Whole-word habits of Unix tools; as letters they were unknown.
        if (std::strcmp(a, "--help") == 0) {
            usage();
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("%s %s\n", pix::progname, kRevision);
            return 0;
        }
        for (const char* c = a + 1; *c != '\0'; ++c) {
            switch (*c) {
            case 'b': set.text = false; continue;
            case 't': set.text = true; continue;
            case 'p': set.colortable = false; continue;
            case 'v': set.verbose = true; continue;
            case 'd': set.sections = true; continue;
            case 'h':
            case '?':
            case 'V': usage(); return 0;
            case 'o':
                if (i + 1 >= argc)
                    continue;  // nothing to name: ignored
                set.outname = argv[++i];
                break;         // the rest of the group is not looked at
            default:
                pix::errmsg("unknown option ``%s''!?!", c);
                usage();
                return 1;
            }
            break;
        }
    }
    if (i < argc)
        set.inname = argv[i];
    return -1;
}

// The input as typed, else with ".mag", else with ".MAG"; the name tried
// last is the display name.
std::FILE* open_input(std::string& display)
{
    if (std::strcmp(set.inname, "-") == 0) {
        display = "<stdin>";
        return stdin;
    }
    display = set.inname;
    std::FILE* f = std::fopen(set.inname, "rb");
    for (const char* suffix : {".mag", ".MAG"}) {
        if (f != nullptr)
            break;
        display = std::string(set.inname) + suffix;
        f = std::fopen(display.c_str(), "rb");
    }
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    pix::progname = pix::stemname(argv[0]);
    // The header dump shows a Shift-JIS comment in the terminal's charset.
    std::setlocale(LC_CTYPE, "");
    if (int status = options(argc, argv); status >= 0)
        return status;

    std::FILE* out = stdout;
    if (set.outname != nullptr) {
        out = std::fopen(set.outname, "wb");
        if (out == nullptr)
            return pix::errmsg("``%s'' open error!", set.outname), 1;
    }
    // Rows go out in one block each; a large buffer saves system calls.
    static char outbuf[1 << 16];
    std::setvbuf(out, outbuf, _IOFBF, sizeof outbuf);

    std::string display;
    std::FILE* in = open_input(display);
    if (in == nullptr) {
        pix::errmsg("``%s'' open error!", set.inname);
        std::fclose(out);
        return 1;
    }
    pix::mag_open(display.c_str(), in, 0);
    pix::mag_setflag(pix::kMagFlagSections, set.sections);
    pix::mag_setflag(pix::kMagFlagVerbose, set.verbose);
    pix::ppmwrite_setup(out, set.text, set.colortable);
    pix::mag_sethook(pix::kMagHookBegin, pix::ppm_begin);
    pix::mag_sethook(pix::kMagHookPalette, pix::ppm_header);
    pix::mag_sethook(pix::kMagHookRow, set.text ? pix::ppm_rowtext : pix::ppm_rowbin);

    int status = 1;
    if (pix::mag_readhead() == 0) {
        int r = pix::mag_decode();
        // -1 is "more core!" (status 255); a picture not delivered whole
        // fails even where the reader answered 0.
        status = r != 0 ? r & 0xFF : pix::mag_complete() ? 0 : 1;
    }
    if (in != stdin)
        std::fclose(in);
    // The last rows may wait in the buffer: a failure to write them out is
    // a picture not delivered.
    bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (std::fclose(out) != 0)
        flushed = false;
    if (!flushed && status == 0) {
        pix::errmsg("dump error!");
        status = 1;
    }
    return status;
}
