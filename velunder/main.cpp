// velunder: converts one MAG picture into a PPM picture, "P6" or "P3",
// with the MAG comment, position and palette kept as comment lines; or
// into an indexed PNG picture with the same kept in its chunks.  With -D,
// any number of pictures into one folder, on threads side by side.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "batch.hpp"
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
constexpr int kOutBuffer = 1 << 16;  // rows go out in one block each

// The program's name for its messages and usage text.
const char* progname = nullptr;
pix::StderrForm form;

// The signal that stops a -D run, set by its handler: no picture starts
// after it, and the run ends by it once those under way are done.
volatile std::sig_atomic_t stop_signal = 0;
void on_stop(int sig) { pix::batch_stop(stop_signal, sig); }

// What the command line asks for; each conversion reads it, none
// changes it.
struct Settings {
    const char* outname = nullptr;
    const char* inname = "-";
    const char* folder = nullptr;  // -D: many pictures, into this folder
    int threads = 0;               // -j; 0: one a core
    std::vector<const char*> names;  // with -D: every input name
    bool text = false;
    bool colortable = true;
    bool png = false;  // -P
    bool verbose = false;
    bool sections = false;
};

void usage()
{
    std::printf("* %s %s *\n", progname, kRevision);
    std::printf("usage : %s [-v] [-p] [-t|-b] [-o outfile] filename.mag\n",
                progname);
    std::printf("        %s [-v] [-p] [-t|-b|-P] [-j n] -D folder filename.mag ...\n",
                progname);
    std::printf("%s", "option: -b  binary out\n -t  text out\n -v  verbose\n"
                      " -p  no color look up table information\n"
                      " -P  PNG out\n"
                      " -D  one file a picture into the folder\n"
                      " -j  pictures at once (default: one a processor)\n");
}

// Reads the options into the settings.  -1 to go on, else the status to
// end with.
int options(int argc, char** argv, Settings& set)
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
            case 'j': {
                // The rest of the group is the count, or the next argument.
                bool took = false;
                set.threads = pix::batch_jobs(c + 1, i + 1 < argc ? argv[i + 1] : nullptr, took);
                i += took ? 1 : 0;
                break;
            }
            case 'o':
            case 'D':
                if (i + 1 >= argc)
                    continue;  // nothing to name: ignored
                (*c == 'o' ? set.outname : set.folder) = argv[++i];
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
    set.names.assign(argv + i, argv + argc);
    return -1;
}

// PNG for -P, and for an output name that ends in ".png" in any case.
bool wants_png(const Settings& set)
{
    if (set.png)
        return true;
    const std::size_t n = set.outname != nullptr ? std::strlen(set.outname) : 0;
    return n >= 4 && strcasecmp(set.outname + n - 4, ".png") == 0;
}

// The file as named, else with ".mag", else with ".MAG"; the name tried
// last is the display name.
std::FILE* open_named(const char* name, std::string& display)
{
    display = name;
    std::FILE* f = std::fopen(name, "rb");
    for (const char* suffix : {".mag", ".MAG"}) {
        if (f != nullptr)
            break;
        display = std::string(name) + suffix;
        f = std::fopen(display.c_str(), "rb");
    }
    return f;
}

// The input of a one-picture run: "-" is standard input.
std::FILE* open_input(const char* name, std::string& display)
{
    if (std::strcmp(name, "-") == 0) {
        display = "<stdin>";
        return stdin;
    }
    return open_named(name, display);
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

// The input through the writer the output asks for (PNG or PPM; pngname
// for the PNG writer's messages); the output closed.  0, or the status.
int run(pix::MagReader& reader, std::FILE* out, const pix::Reporter& rep, const Settings& set,
        bool png, const char* pngname)
{
    int status = 0;
    if (!png) {
        pix::PpmWriter writer;
        writer.out = out;
        writer.text = set.text;
        writer.colortable = set.colortable;
        writer.rep = rep;
        status = convert(reader, writer, rep);
    } else {
        pix::PngWriter writer;
        writer.out = out;
        writer.name = pngname;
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
    if (png)
        pix::report(rep, pix::pngw_message({pix::PngWriteErr::write, pngname,
                                            std::strerror(errno != 0 ? errno : EIO)}));
    else
        pix::report(rep, "dump error!");
    return 1;
}

// A named PNG output that is not whole goes; a device or a pipe stays.
void drop_output(const Settings& set, bool regular)
{
    if (wants_png(set) && set.outname != nullptr && regular)
        std::remove(set.outname);
}

// One picture of a -D run, on a worker thread: its own reader and
// writer, the output stream the batch gives.
bool convert_one(const void* user, const char* name, std::FILE* out, std::string_view outname,
                 const pix::Reporter& rep)
{
    const Settings& set = *static_cast<const Settings*>(user);
    std::setvbuf(out, nullptr, _IOFBF, kOutBuffer);
    std::string display;
    std::FILE* in = open_named(name, display);
    if (in == nullptr) {
        pix::report(rep, pix::open_message(name));
        std::fclose(out);
        return false;
    }
    std::unique_ptr<pix::MagReader> reader(new (std::nothrow) pix::MagReader());
    if (!reader) {
        pix::read_report(rep, pix::ReadError{pix::ReadErr::more_core, {}});
        std::fclose(in);
        std::fclose(out);
        return false;
    }
    pix::mag_open(*reader, display, in, 0);
    reader->sections = set.sections;
    reader->verbose = set.verbose;
    reader->rep = rep;
    const std::string pngname(outname);
    const int status = run(*reader, out, rep, set, set.png, pngname.c_str());
    std::fclose(in);
    return status == 0;
}

// Every name into the folder; the summary; the status.
int run_batch(const Settings& set, const pix::Reporter& rep)
{
    pix::Batch b;
    b.folder = set.folder;
    b.ext = set.png ? ".png" : ".ppm";
    b.threads = set.threads;
    b.work = {&set, convert_one};
    b.rep = rep;
    b.progress = pix::batch_progress_to(stderr);
    b.stop = &stop_signal;
    pix::batch_catch_stops(on_stop);
    pix::BatchCount count;
    if (const pix::BatchError e = pix::batch_run(b, set.names, count)) {
        pix::report(rep, pix::batch_message(e));
        return 1;
    }
    pix::tell(rep, pix::batch_summary(count, progname));
    pix::batch_end_by(stop_signal);
    return count.failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    progname = pix::stemname(argv[0]);
    form.progname = progname;
    const pix::Reporter rep = pix::stderr_reporter(form);
    // The header dump shows a Shift-JIS comment in the terminal's charset.
    std::setlocale(LC_CTYPE, "");
    Settings set;
    if (int status = options(argc, argv, set); status >= 0)
        return status;
    if (set.folder != nullptr)
        return run_batch(set, rep);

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
    static char outbuf[kOutBuffer];
    std::setvbuf(out, outbuf, _IOFBF, sizeof outbuf);

    std::string display;
    std::FILE* in = open_input(set.inname, display);
    if (in == nullptr) {
        pix::report(rep, pix::open_message(set.inname));
        std::fclose(out);
        drop_output(set, regular);
        return 1;
    }
    pix::MagReader reader;
    pix::mag_open(reader, display, in, 0);
    reader.sections = set.sections;
    reader.verbose = set.verbose;
    reader.rep = rep;
    const int status = run(reader, out, rep, set, wants_png(set),
                           set.outname != nullptr ? set.outname : "<stdout>");
    if (in != stdin)
        std::fclose(in);
    if (status != 0)
        drop_output(set, regular);
    return status;
}
