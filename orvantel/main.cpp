// orvantel: converts one PNM or PNG picture of at most 256 colours (or
// an indexed PNG, its palette and indexes as they are) into a MAG file;
// with -n or -m, a picture of any colours, reduced first.  Two passes,
// since the colour count decides the whole layout: the colour scan
// builds the palette and writes one index byte per pixel to a temporary
// file; the writers then put out header, palette and flags, and the
// pixel section from that file.  At most one row of the picture is ever
// in memory, but for a reduction, which holds it whole.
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

struct Settings {
    ConvertOptions convert;  // tmpdir: TMP, else TMPDIR, else its default
    const char* outname = nullptr;
    const char* inname = nullptr;  // none: standard input
};
Settings set;
StderrForm form;  // progname: the stem of argv[0]

// What ended the run.
enum class RunErr : std::uint8_t { none, option, colours, bits, open, convert, close };

struct RunError {
    RunErr code = RunErr::none;
    std::string name;  // option: the letters; colours, bits: the value; open, close: the file
    ConvError conv;    // convert

    RunError() = default;
    RunError(RunErr c, std::string n) : code(c), name(std::move(n)) {}
    explicit RunError(ConvError e) : code(RunErr::convert), conv(std::move(e)) {}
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
    case RunErr::open: return 1;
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
std::optional<RunError> options(int argc, char** argv, const Reporter& rep)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0') {
            set.inname = a;  // the first name ends the options; a lone "-" too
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

// The conversion between the open streams, then the output's close.  A
// PNG that fails leaves no output file behind (a PNM one leaves what was
// written, as it always has).
RunError convert_files(std::FILE* out, std::FILE* in, const Reporter& rep)
{
    std::unique_ptr<Conversion> conv(new (std::nothrow) Conversion());
    RunError e;
    bool png = false;
    if (!conv) {
        e = fail(rep, RunError(ConvError(ConvErr::more_core)));
    } else {
        conv->opt = set.convert;
        conv->opt.name = set.inname != nullptr ? set.inname : "<stdin>";
        conv->rep = rep;
        if (ConvError c = convert(*conv, out, in))
            e = fail(rep, RunError(std::move(c)));
        png = is_png(conv->format);
    }
    if (in != stdin)
        std::fclose(in);
    const bool named = out != stdout && regular(out);
    if (std::fclose(out) != 0 && e.code == RunErr::none)
        e = fail(rep, {RunErr::close, set.outname != nullptr ? set.outname : "<stdout>"});
    if (png && named && e.code != RunErr::none)
        std::remove(set.outname);
    return e;
}

RunError run(int argc, char** argv, const Reporter& rep)
{
    if (std::optional<RunError> end = options(argc, argv, rep))
        return *end;
    if (const char* t = std::getenv("TMP"))
        set.convert.tmpdir = t;
    else if (const char* d = std::getenv("TMPDIR"))
        set.convert.tmpdir = d;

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
    return convert_files(out, in, rep);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0)
        form.progname = stemname(argv[0]);
    return exit_status(run(argc, argv, stderr_reporter(form)));
}
