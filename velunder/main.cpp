// velunder: converts one MAG picture into a PPM picture, "P6" or "P3",
// with the MAG comment, position and palette kept as comment lines; or
// into an indexed PNG picture with the same kept in its chunks.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag.hpp"
#include "mag.hpp"
#include "ppmmeta.hpp"
#include "pngwrite.hpp"
#include "ppmwrite.hpp"
#include "report.hpp"

namespace {

constexpr const char* kRevision = "$Revision: 1.12 $";
// The marker line of the metadata block names the same revision.
static_assert(std::string_view(kRevision) == pix::kMetaRevision);

// The program's name for its messages and usage text.
const char* progname = nullptr;
pix::StderrForm form;

struct Settings {
    const char* outname = nullptr;
    const char* inname = "-";
    bool text = false;
    bool colortable = true;
    bool png = false;  // -P
    bool verbose = false;
    bool sections = false;
};
Settings set;

void usage()
{
    std::printf("* %s %s *\n", progname, kRevision);
    std::printf("usage : %s [-v] [-p] [-t|-b] [-o outfile] filename.mag\n",
                progname);
    std::printf("%s", "option: -b  binary out\n -t  text out\n -v  verbose\n"
                      " -p  no color look up table information\n"
                      " -P  PNG out\n");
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
            std::printf("%s %s\n", progname, kRevision);
            return 0;
        }
        for (const char* c = a + 1; *c != '\0'; ++c) {
            switch (*c) {
            case 'b': set.text = false; continue;
            case 't': set.text = true; continue;
            case 'p': set.colortable = false; continue;
            case 'P': set.png = true; continue;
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
                pix::report(pix::stderr_reporter(form), pix::textf("unknown option ``%s''!?!", c));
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

// PNG for -P, and for an output name that ends in ".png" in any case.
bool wants_png()
{
    if (set.png)
        return true;
    const std::size_t n = set.outname != nullptr ? std::strlen(set.outname) : 0;
    return n >= 4 && strcasecmp(set.outname + n - 4, ".png") == 0;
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


// Exit status of a picture not delivered whole: 255 when memory ran out
// ("more core!"), else 1.
int status_of(const pix::ReadError& e)
{
    return e.code == pix::ReadErr::more_core ? 255 : 1;
}

// Header, then palette and rows through the reader's hooks.
pix::ReadError decode(pix::MagReader& reader)
{
    pix::ReadError e = pix::mag_readhead(reader);
    if (!e)
        e = pix::mag_decode(reader);
    return e;
}

// 0 for a picture delivered whole; else its messages, and the status.
int read_status(const pix::ReadError& e, const pix::Reporter& rep)
{
    if (!e)
        return 0;
    pix::read_report(rep, e);
    return status_of(e);
}

int convert(pix::MagReader& reader, pix::PpmWriter& writer, const pix::Reporter& rep)
{
    reader.hooks = pix::ppm_hooks(writer);
    writer.info = &reader.info;
    return read_status(decode(reader), rep);
}

// A failure of the PNG writer is the reason the reader stopped, so only
// the writer's message is given then.
int convert_png(pix::MagReader& reader, pix::PngWriter& writer, const pix::Reporter& rep)
{
    reader.hooks = pix::png_hooks(writer);
    writer.info = &reader.info;
    const pix::ReadError e = decode(reader);
    if (const pix::PngWriteError we = e ? pix::pngw_error(writer) : pix::pngw_finish(writer)) {
        pix::report(rep, pix::pngw_message(we));
        return 1;
    }
    return read_status(e, rep);
}

// The input through the writer the output asks for; the output closed.
// 0, or the status.
int run(pix::MagReader& reader, std::FILE* out, const pix::Reporter& rep)
{
    int status = 0;
    if (!wants_png()) {
        pix::PpmWriter writer;
        writer.out = out;
        writer.text = set.text;
        writer.colortable = set.colortable;
        writer.rep = rep;
        status = convert(reader, writer, rep);
    } else {
        pix::PngWriter writer;
        writer.out = out;
        writer.name = set.outname != nullptr ? set.outname : "<stdout>";
        writer.rep = rep;
        status = convert_png(reader, writer, rep);
    }
    // The last rows may wait in the buffer: a failure to write them out is
    // a picture not delivered.  (The PNG writer has flushed its own.)
    errno = 0;
    bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (std::fclose(out) != 0)
        flushed = false;
    if (flushed || status != 0)
        return status;
    if (wants_png())
        pix::report(rep, pix::pngw_message({pix::PngWriteErr::write,
                                            set.outname != nullptr ? set.outname : "<stdout>",
                                            std::strerror(errno != 0 ? errno : EIO)}));
    else
        pix::report(rep, "dump error!");
    return 1;
}

// A named PNG output that is not whole goes; a device or a pipe stays.
void drop_output(bool regular)
{
    if (wants_png() && set.outname != nullptr && regular)
        std::remove(set.outname);
}

}  // namespace

int main(int argc, char** argv)
{
    progname = pix::stemname(argv[0]);
    form.progname = progname;
    const pix::Reporter rep = pix::stderr_reporter(form);
    // The header dump shows a Shift-JIS comment in the terminal's charset.
    std::setlocale(LC_CTYPE, "");
    if (int status = options(argc, argv); status >= 0)
        return status;

    std::FILE* out = stdout;
    bool regular = false;  // the output is a file of its own
    if (set.outname != nullptr) {
        out = std::fopen(set.outname, "wb");
        if (out == nullptr) {
            pix::report(rep, pix::open_message(set.outname));
            return 1;
        }
        struct stat st {};
        regular = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    }
    // Rows go out in one block each; a large buffer saves system calls.
    static char outbuf[1 << 16];
    std::setvbuf(out, outbuf, _IOFBF, sizeof outbuf);

    std::string display;
    std::FILE* in = open_input(display);
    if (in == nullptr) {
        pix::report(rep, pix::open_message(set.inname));
        std::fclose(out);
        drop_output(regular);
        return 1;
    }
    pix::MagReader reader;
    pix::mag_open(reader, display, in, 0);
    reader.sections = set.sections;
    reader.verbose = set.verbose;
    reader.rep = rep;
    const int status = run(reader, out, rep);
    if (in != stdin)
        std::fclose(in);
    if (status != 0)
        drop_output(regular);
    return status;
}
