// orvantel: converts one PNM or PNG picture of at most 256 colours (or
// an indexed PNG, its palette and indexes as they are) into a MAG file;
// with -n or -m, a picture of any colours, reduced first; with -D, any
// number of them into one folder, on threads side by side.  Two passes,
// since the colour count decides the whole layout: the colour scan
// builds the palette and writes one index byte per pixel to a temporary
// file; the writers then put out header, palette and flags, and the
// pixel section from that file.  At most one row of the picture is ever
// in memory, but for a reduction, which holds it whole.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <sys/stat.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch.hpp"
#include "convert.hpp"
#include "diag.hpp"
#include "magwrite.hpp"
#include "numparse.hpp"
#include "report.hpp"

namespace {

using namespace pix;

inline constexpr int kOutBuffer = 1 << 16;  // input and output buffers
inline constexpr const char* kRevision = "$Revision: 1.3 $";
// The default comment names the same revision.
static_assert(kDefaultComment.ends_with(kRevision));

// What the command line and the environment ask for; each conversion
// reads it, none changes it.
struct Settings {
    ConvertOptions convert;  // tmpdir: TMP, else TMPDIR, else its default
    const char* outname = nullptr;
    const char* inname = nullptr;  // none: standard input
    const char* folder = nullptr;  // -D: many pictures, into this folder
    int threads = 0;               // -j; 0: one a core
    std::vector<const char*> names;  // with -D: every input name
};
StderrForm form;  // progname: the stem of argv[0]

// The signal that stops a -D run, set by its handler: no picture starts
// after it, and the run ends by it once those under way are done.
volatile std::sig_atomic_t stop_signal = 0;
void on_stop(int sig) { batch_stop(stop_signal, sig); }

// What ended the run.
enum class RunErr : std::uint8_t { none, option, colours, bits, open, convert, close, batch };

struct RunError {
    RunErr code = RunErr::none;
    std::string name;  // option: the letters; colours, bits: the value; open, close: the file
    ConvError conv;    // convert
    BatchError batch;  // batch: the folder's, or none when pictures failed

    RunError() = default;
    RunError(RunErr c, std::string n) : code(c), name(std::move(n)) {}
    explicit RunError(ConvError e) : code(RunErr::convert), conv(std::move(e)) {}
    explicit RunError(BatchError e) : code(RunErr::batch), batch(std::move(e)) {}
};

std::string run_message(const RunError& e)
{
    switch (e.code) {
    case RunErr::none: break;
    case RunErr::option: return textf("unknown option ``%s''!?!", e.name.c_str());
    case RunErr::colours:
        return textf("bad color count ``%s'' (%d...%d)!", e.name.c_str(), kQuantMinColours,
                     kQuantMaxColours);
    case RunErr::bits: return textf("bad palette bits ``%s'' (3, 4 or 5)!", e.name.c_str());
    case RunErr::open: return conv_message({ConvErr::open, e.name});
    case RunErr::convert: return conv_message(e.conv);
    case RunErr::close: return textf("``%s'' write error!", e.name.c_str());
    case RunErr::batch: return batch_message(e.batch);
    }
    return {};
}

// The exit status of every way the run can end.
int exit_status(const RunError& e)
{
    switch (e.code) {
    case RunErr::none: return 0;
    case RunErr::option:
    case RunErr::colours:
    case RunErr::bits:
    case RunErr::open:
    case RunErr::batch: return 1;
    case RunErr::convert: return e.conv.code == ConvErr::input ? 1 : 255;
    case RunErr::close: return 255;
    }
    return 255;
}

// Reports e (when it says anything) and answers it.
RunError fail(const Reporter& rep, RunError e)
{
    if (const std::string text = run_message(e); !text.empty())
        report(rep, text);
    return e;
}

void usage()
{
    std::printf("* %s %s *\n", form.progname, kRevision);
    std::printf("usage : %s [-v] [-o outfile] [-z] [-n colors] [-e] [-m bits] filename.ppm\n",
                form.progname);
    std::printf("        %s [-v] [-z] [-n colors] [-e] [-m bits] [-j n] -D folder filename.ppm ...\n",
                form.progname);
}

// The value of -n or -m: a decimal number from lo to hi, else none.
std::optional<int> optvalue(std::string_view text, int lo, int hi)
{
    const Number n = numparse(text, NumBase::decimal);
    if (n.len == 0 || n.len != text.size() || n.neg || n.mag < std::uint64_t(lo) ||
        n.mag > std::uint64_t(hi))
        return std::nullopt;
    return static_cast<int>(n.mag);
}

// Reads the options; nothing to go on, else how the run ends.
std::optional<RunError> options(int argc, char** argv, const Reporter& rep, Settings& set)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0') {
            set.inname = a;  // the first name ends the options; a lone "-" too
            set.names.assign(argv + i, argv + argc);
            return std::nullopt;
        }
        // Whole-word habits beside the letters.
        if (std::strcmp(a, "--help") == 0) {
            usage();
            return RunError{};
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("%s %s\n", form.progname, kRevision);
            return RunError{};
        }
        for (const char* p = a + 1; *p != '\0'; ++p) {
            if (*p == 'n' || *p == 'm') {
                // The value is the rest of the argument, else the next
                // one; a last letter with nothing after it is ignored, as
                // a last o is.
                const bool colours = *p == 'n';
                if (p[1] == '\0' && i + 1 >= argc)
                    continue;
                const char* v = p[1] != '\0' ? p + 1 : argv[++i];
                const std::optional<int> n = colours ? optvalue(v, kQuantMinColours, kQuantMaxColours)
                                                     : optvalue(v, 3, 5);
                if (!n) {
                    RunError e = fail(rep, {colours ? RunErr::colours : RunErr::bits, v});
                    usage();
                    return e;
                }
                (colours ? set.convert.colours : set.convert.bits) = *n;
                break;
            }
            if (*p == 'o' || *p == 'D') {
                // The next argument is the name (of the output, of the
                // folder), whatever it looks like; letters after the o or
                // D are not read.  A last o or D is ignored.
                if (i + 1 < argc) {
                    (*p == 'o' ? set.outname : set.folder) = argv[++i];
                    break;
                }
                continue;
            }
            if (*p == 'j') {
                // The rest of the group is the count, or the next argument.
                bool took = false;
                set.threads = batch_jobs(p + 1, i + 1 < argc ? argv[i + 1] : nullptr, took);
                i += took ? 1 : 0;
                break;
            }
            switch (*p) {
            case 'v': set.convert.verbose = true; break;
            case 'c': set.convert.color256 = true; break;
            case 'd': set.convert.sections = true; break;
            case 'z': set.convert.pack = true; break;
            case 'e': set.convert.dither = true; break;
            case 'h':
            case '?': usage(); return RunError{};
            default: {
                RunError e = fail(rep, {RunErr::option, p});
                usage();
                return e;
            }
            }
        }
    }
    return std::nullopt;
}

// Whether out is a regular file, which a failed PNG conversion removes.
bool regular(std::FILE* out)
{
    struct stat sb {};
    return fstat(fileno(out), &sb) == 0 && S_ISREG(sb.st_mode);
}

// The conversion between the open streams, then the output's close
// (outname: the output, in its message).  A PNG that fails leaves no
// output file behind when drop is set (a PNM one leaves what was
// written, as it always has).
RunError convert_files(std::FILE* out, std::FILE* in, const Reporter& rep,
                       const ConvertOptions& opt, const char* outname, bool drop)
{
    std::unique_ptr<Conversion> conv(new (std::nothrow) Conversion());
    RunError e;
    bool png = false;
    if (!conv) {
        e = fail(rep, RunError(ConvError(ConvErr::more_core)));
    } else {
        conv->opt = opt;
        conv->rep = rep;
        if (ConvError c = convert(*conv, out, in))
            e = fail(rep, RunError(std::move(c)));
        png = is_png(conv->format);
    }
    if (in != stdin)
        std::fclose(in);
    const bool named = out != stdout && regular(out);
    if (std::fclose(out) != 0 && e.code == RunErr::none)
        e = fail(rep, {RunErr::close, outname});
    if (drop && png && named && e.code != RunErr::none)
        std::remove(outname);
    return e;
}

// One picture of a -D run, on a worker thread: its own conversion, the
// output stream the batch gives (which removes it on failure).
bool convert_one(const void* user, const char* name, std::FILE* out, std::string_view outname,
                 const Reporter& rep)
{
    const Settings& set = *static_cast<const Settings*>(user);
    std::FILE* in = std::fopen(name, "rb");
    if (in == nullptr) {
        fail(rep, {RunErr::open, name});
        std::fclose(out);
        return false;
    }
    std::setvbuf(out, nullptr, _IOFBF, kOutBuffer);
    std::setvbuf(in, nullptr, _IOFBF, kOutBuffer);
    ConvertOptions opt = set.convert;
    opt.name = name;
    const std::string output(outname);
    return convert_files(out, in, rep, opt, output.c_str(), false).code == RunErr::none;
}

// Every name into the folder, and the summary.  Pictures that failed
// end the run as a batch error of none: each has been reported.
RunError run_batch(const Settings& set, const Reporter& rep)
{
    Batch b;
    b.folder = set.folder;
    b.ext = ".mag";
    b.threads = set.threads;
    b.work = {&set, convert_one};
    b.rep = rep;
    b.progress = batch_progress_to(stderr);
    b.stop = &stop_signal;
    batch_catch_stops(on_stop);
    BatchCount count;
    if (BatchError e = batch_run(b, set.names, count))
        return fail(rep, RunError(std::move(e)));
    tell(rep, batch_summary(count, form.progname));
    batch_end_by(stop_signal);
    return count.failed > 0 ? RunError(BatchError{}) : RunError{};
}

RunError run(int argc, char** argv, const Reporter& rep)
{
    Settings set;
    if (std::optional<RunError> end = options(argc, argv, rep, set))
        return *end;
    if (const char* t = std::getenv("TMP"))
        set.convert.tmpdir = t;
    else if (const char* d = std::getenv("TMPDIR"))
        set.convert.tmpdir = d;
    if (set.folder != nullptr)
        return run_batch(set, rep);

    std::FILE* out = stdout;
    if (set.outname != nullptr) {
        out = std::fopen(set.outname, "wb");
        if (out == nullptr)
            return fail(rep, {RunErr::open, set.outname});
    }
    static char outbuf[kOutBuffer];
    std::setvbuf(out, outbuf, _IOFBF, sizeof outbuf);
    std::FILE* in = stdin;
    if (set.inname != nullptr) {
        in = std::fopen(set.inname, "rb");
        if (in == nullptr) {
            RunError e = fail(rep, {RunErr::open, set.inname});
            std::fclose(out);
            return e;
        }
    }
    static char inbuf[kOutBuffer];
    std::setvbuf(in, inbuf, _IOFBF, sizeof inbuf);
    ConvertOptions opt = set.convert;
    opt.name = set.inname != nullptr ? set.inname : "<stdin>";
    return convert_files(out, in, rep, opt, set.outname != nullptr ? set.outname : "<stdout>", true);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        form.progname = stemname(argv[0]);
    return exit_status(run(argc, argv, stderr_reporter(form)));
}
