/*
 * Formats message and trace text and hands it to a Reporter's two callbacks; text for a null
 * callback is dropped. The printf-style calls format through vtextf, and reportf and tellf test
 * their callback before they format. stderr_reporter supplies callbacks that write to standard
 * error, where messages gain the form's prefix and ending and trace text does not.
 */
#include "report.hpp"

#include <cstdarg>
#include <cstdio>

#include "limits.hpp"

namespace pix {
namespace {

std::string vtextf(const char* format, std::va_list ap)
{
    std::va_list again;
    // The first vsnprintf uses up ap, so a second pass over long text needs its own copy, taken
    // beforehand.
    va_copy(again, ap);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    std::string s;
    if (n < 0) {
        va_end(again);
        return s;
    }
    // n leaves out the terminating null: 255 characters fit the 256-byte array, 256 do not and
    // take the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        s.assign(small, static_cast<std::size_t>(n));
    } else {
        // vsnprintf also writes a null, so the string is one byte longer for the call and trimmed
        // after it.
        s.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, again);
        s.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return s;
}

// One write a line, so that reports of threads side by side do not mix
// inside a line; the error stream's own failures are ignored.
void put_stderr(std::string_view text)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stderr);
}

void stderr_message(void* user, std::string_view text)
{
    put_stderr(stderr_line(*static_cast<const StderrForm*>(user), text));
}

void stderr_trace(void*, std::string_view text) { put_stderr(text); }

}  // namespace

void report(const Reporter& rep, std::string_view text)
{
    if (rep.message != nullptr)
        rep.message(rep.user, text);
}

void reportf(const Reporter& rep, const char* format, ...)
{
    if (rep.message == nullptr)
        return;
    std::va_list ap;
    va_start(ap, format);
    const std::string s = vtextf(format, ap);
    va_end(ap);
    report(rep, s);
}

void tell(const Reporter& rep, std::string_view text)
{
    if (rep.trace != nullptr)
        rep.trace(rep.user, text);
}

void tellf(const Reporter& rep, const char* format, ...)
{
    if (rep.trace == nullptr)
        return;  // the row counters of a quiet run cost no formatting
    std::va_list ap;
    va_start(ap, format);
    tell(rep, vtextf(format, ap));
    va_end(ap);
}

std::string textf(const char* format, ...)
{
    std::va_list ap;
    va_start(ap, format);
    std::string s = vtextf(format, ap);
    va_end(ap);
    return s;
}

std::string open_message(std::string_view name)
{
    // A string_view need not end in a null, so the precision bounds what %s reads.
    return textf("``%.*s'' open error!", static_cast<int>(name.size()), name.data());
}

std::string size_message(long width, long height)
{
    return textf("%ldx%ld is too large size (max %dx%d)!", width, height, kMaxWidth, kMaxHeight);
}

std::string stderr_line(const StderrForm& form, std::string_view text)
{
    std::string line;
    if (form.filter)
        line += "ERROR: ";
    // With progname skev, a filter line starts "ERROR: skev: " and any other line " skev:", with
    // no space before the text.
    if (form.progname != nullptr) {
        line += form.filter ? "" : " ";
        line += form.progname;
        line += form.filter ? ": " : ":";
    }
    line += text;
    line += form.filter ? "\n" : "\a\n";
    return line;
}

Reporter stderr_reporter(const StderrForm& form)
{
    // The record is only read; the cast drops the constness the user
    // pointer cannot carry.
    return Reporter{const_cast<StderrForm*>(&form), stderr_message, stderr_trace};
}

}  // namespace pix
