// orvantel: converts one PNM picture of at most 256 colours into a MAG
// file.  Two passes, since the colour count decides the whole layout:
// the colour scan builds the palette and writes one index byte per pixel
// to a temporary file; the writers then put out header, palette and
// flags, and the pixel section from that file.  At most one row of the
// picture is ever in memory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "colorscan.hpp"
#include "diag.hpp"
#include "mag.hpp"
#include "magpack.hpp"
#include "magwrite.hpp"
#include "pnm.hpp"
#include "ppmmeta.hpp"
#include "tmpindex.hpp"

namespace {

using namespace pix;

inline constexpr int kOutBuffer = 1 << 16;  // input and output buffers
inline constexpr std::string_view kOutName = "*outfile*";

struct Settings {
    bool verbose = false;
    bool color256 = false;   // 256 colours even when 16 would do
    bool sections = false;   // header dump adds the section lines
    bool pack = false;       // copy flags instead of storing every unit
    const char* outname = nullptr;
    const char* inname = nullptr;  // none: standard input
    const char* tmpdir = "/tmp";   // TMP, else TMPDIR, else this
};
Settings set;

void usage()
{
    std::printf("* %s %s *\n", progname, kOrvRevision);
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
            std::printf("%s %s\n", progname, kOrvRevision);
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
            case 'v': set.verbose = true; break;
            case 'c': set.color256 = true; break;
            case 'd': set.sections = true; break;
            case 'z': set.pack = true; break;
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

void setposition(std::int16_t x1, std::int16_t y1)
{
    mag_info()->head.x1 = x1;
    mag_info()->head.y1 = y1;
}

// Scan, header, palette, flags and pixels, with the temporary index file
// open; each failure is reported here.
int passes(std::FILE* out, std::FILE* in, std::FILE* tmp, const std::string& tmppath)
{
    const ImageInfo& info = *pnm_info();
    if (colorscan(tmp, in) != 0)
        return errmsg("color scan error!");
    const int colors = sethead(info.width, info.height, set.color256);
    if (set.pack) {
        // The flags decide every section size, so they are chosen before
        // the header is written.
        if (std::fseek(tmp, 0, SEEK_SET) != 0)
            return errmsg("``%s'' open error!", tmppath.c_str());
        if (int r = magpack(tmp, info.width, info.height, colors); r != 0)
            return r < 0 ? r : errmsg("temp file read error!");
        magpack_sethead();
    }
    if (set.verbose) {
        mag_setflag(kMagFlagSections, set.sections);
        mag_showhead();
    }
    if (writehead(out) != 0)
        return errmsg("header write error!");
    if (writepal(out) != 0)
        return errmsg("palette write error!");
    if ((set.pack ? magpack_writeflag(out) : writeflag(out)) != 0)
        return errmsg("flag section write error!");
    // Read back through the stream that made it: opening the name again
    // could open whatever another user has put there meanwhile.
    if (std::fseek(tmp, 0, SEEK_SET) != 0)
        return errmsg("``%s'' open error!", tmppath.c_str());
    if ((set.pack ? magpack_writepixel(out, tmp) : writepixel(out, tmp)) != 0)
        return errmsg("pixel section write error!");
    return 0;
}

// 0; 1 when the PNM header ends early; -1 after any other failure, which
// has been reported.
int convert(std::FILE* out, std::FILE* in)
{
    MagInfo& m = *mag_info();
    std::memcpy(m.name, kOutName.data(), kOutName.size());
    m.name[kOutName.size()] = '\0';
    m.head.x1 = m.head.y1 = m.head.x2 = m.head.y2 = 0;

    std::int16_t kind = kFmtNone;
    imgtype(&kind, in);
    if (kind == kFmtMag)
        return errmsg("already MAG file!");
    if (kind == kFmtNone)
        return errmsg("unknown format.");
    ImageInfo& info = *pnm_info();
    info.format = kind;
    if (pnm_readhead(in) != 0)
        return 1;
    if (set.verbose)
        pnm_showhead();
    if (info.width > kMaxWidth || info.height > kMaxHeight)
        return errmsg("%dx%d is too large size (max %dx%d)!", info.width,
                      info.height, kMaxWidth, kMaxHeight);

    std::string tmppath;
    std::FILE* tmp = tmpcreate(tmpstem(set.tmpdir), tmppath);
    if (tmp == nullptr)
        return errmsg("``%s'' open error!", tmppath.c_str());
    // The passes read back through this stream and never need the name,
    // so it goes at once: nothing is left behind however the run ends,
    // by a signal (a closed pipe) too.
    unlink(tmppath.c_str());
    int r = passes(out, in, tmp, tmppath);
    std::fclose(tmp);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        progname = stemname(argv[0]);
    if (int status = options(argc, argv); status >= 0)
        return status;
    if (const char* t = std::getenv("TMP"))
        set.tmpdir = t;
    else if (const char* d = std::getenv("TMPDIR"))
        set.tmpdir = d;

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

    MetaSink sink;
    sink.color = palindex;
    sink.position = setposition;
    sink.memo = magcomment_append;
    ppmmeta_bind(sink);
    pnm_sethook(1, ppmmeta_hook);
    colorscan_setverbose(set.verbose);

    int status = convert(out, in) & 0xFF;
    if (in != stdin)
        std::fclose(in);
    if (std::fclose(out) != 0 && status == 0)
        status = errmsg("``%s'' write error!",
                        set.outname != nullptr ? set.outname : "<stdout>") & 0xFF;
    return status;
}
