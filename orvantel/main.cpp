// orvantel: converts one PNM picture of at most 256 colours into a MAG
// file.  Two passes, since the colour count decides the whole layout:
// the colour scan builds the palette and writes one index byte per pixel
// to a temporary file; the writers then put out header, palette and
// flags, and the pixel section from that file.  At most one row of the
// picture is ever in memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "convert.hpp"
#include "diag.hpp"
#include "magwrite.hpp"

namespace {

using namespace pix;

inline constexpr int kOutBuffer = 1 << 16;  // input and output buffers
inline constexpr const char* kRevision = "$Revision: 1.3 $";
// The default comment names the same revision.
static_assert(kDefaultComment.ends_with(kRevision));

struct Settings {
    ConvertOptions convert;  // tmpdir: TMP, else TMPDIR, else its default
    const char* outname = nullptr;
    const char* inname = nullptr;  // none: standard input
};
Settings set;

void usage()
{
    std::printf("* %s %s *\n", progname, kRevision);
    std::printf("usage : %s [-v] [-o outfile] [-z] filename.ppm\n", progname);
}

// Reads the options; answers -1 to go on, else the exit status.
int options(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0') {
            set.inname = a;  // the first name ends the options; a lone "-" too
            return -1;
        }
        // Whole-word habits beside the letters.
        if (std::strcmp(a, "--help") == 0) {
            usage();
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("%s %s\n", progname, kRevision);
            return 0;
        }
        for (const char* p = a + 1; *p != '\0'; ++p) {
            if (*p == 'o') {
                // The next argument is the name, whatever it looks like;
                // letters after o are not read.  A last o is ignored.
                if (i + 1 < argc) {
                    set.outname = argv[++i];
                    break;
                }
                continue;
            }
            switch (*p) {
            case 'v': set.convert.verbose = true; break;
            case 'c': set.convert.color256 = true; break;
            case 'd': set.convert.sections = true; break;
            case 'z': set.convert.pack = true; break;
            case 'h':
            case '?': usage(); return 0;
            default:
                errmsg("unknown option ``%s''!?!", p);
                usage();
                return 1;
            }
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        progname = stemname(argv[0]);
    if (int status = options(argc, argv); status >= 0)
        return status;
    if (const char* t = std::getenv("TMP"))
        set.convert.tmpdir = t;
    else if (const char* d = std::getenv("TMPDIR"))
        set.convert.tmpdir = d;

    std::FILE* out = stdout;
    if (set.outname != nullptr) {
        out = std::fopen(set.outname, "wb");
        if (out == nullptr) {
            errmsg("``%s'' open error!", set.outname);
            return 1;
        }
    }
    static char outbuf[kOutBuffer];
    std::setvbuf(out, outbuf, _IOFBF, sizeof outbuf);
    std::FILE* in = stdin;
    if (set.inname != nullptr) {
        in = std::fopen(set.inname, "rb");
        if (in == nullptr) {
            errmsg("``%s'' open error!", set.inname);
            std::fclose(out);
            return 1;
        }
    }
    static char inbuf[kOutBuffer];
    std::setvbuf(in, inbuf, _IOFBF, sizeof inbuf);

    convert_bind(set.convert.verbose);
    int status = convert(out, in, set.convert) & 0xFF;
    if (in != stdin)
        std::fclose(in);
    if (std::fclose(out) != 0 && status == 0)
        status = errmsg("``%s'' write error!",
                        set.outname != nullptr ? set.outname : "<stdout>") & 0xFF;
    return status;
}
