// report: how the library speaks to its caller.
//
// No module of the library writes to standard error.  A context (a
// reader, a writer, a job) holds a Reporter that its caller gives it and
// hands it two kinds of text:
//
//   message   one report that the run goes on after, or the text of an
//             error value the caller chose to show: lower case, ending
//             in "!" as a rule, without the program's name or a line end
//   trace     what the verbose and dump switches ask for (header dumps,
//             row counters, colour lists), passed on byte for byte
//
// A Reporter with no functions drops everything, so a caller that wants
// silence passes the default.  stderr_reporter gives the programs' own
// form.
#pragma once

#include <string>
#include <string_view>

namespace pix {

struct Reporter {
    void* user = nullptr;
    void (*message)(void* user, std::string_view text) = nullptr;
    void (*trace)(void* user, std::string_view text) = nullptr;
};

void report(const Reporter& rep, std::string_view text);
void reportf(const Reporter& rep, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tell(const Reporter& rep, std::string_view text);
void tellf(const Reporter& rep, const char* format, ...) __attribute__((format(printf, 2, 3)));

// printf into a string, for the functions that turn an error value into
// its message.
std::string textf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The texts of the failures every layer meets: a file that does not
// open, and a picture beyond kMaxWidth x kMaxHeight.
std::string open_message(std::string_view name);
std::string size_message(long width, long height);

// The programs' form on standard error: each message as " name:" (when
// progname is set), the text, a bell and a line feed; in the form a print
// spooler reads from its filters (filter set), "ERROR: name: ", the text
// and a line feed.  Trace text goes out as it is.  The record must outlive
// every use of the Reporter made from it.
struct StderrForm {
    const char* progname = nullptr;
    bool filter = false;
};
Reporter stderr_reporter(const StderrForm& form);

// The message line stderr_reporter writes for text, for tests.
std::string stderr_line(const StderrForm& form, std::string_view text);

}  // namespace pix
