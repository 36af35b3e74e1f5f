// diag: error reports with the program-name prefix, and path helpers.
//
// Every report goes to standard error as " name:" (when progname is set),
// the formatted message, then a bell and a line feed.  Reports are short,
// lower case, end with "!", and quote file names as ``name''.
#pragma once

namespace pix {

// The running program's stem name; null until main sets it from argv[0].
extern const char* progname;

// Reports one message; always answers -1 so callers can return it.
int errmsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The form a print spooler reads from its filters: each report becomes
// "ERROR: name: message" and a line feed, without the bell.  Off at
// program start; the CUPS filter turns it on.
void diag_setfilter(bool on);

// Past the last '/', then past the last '\\' of what remains.
const char* skipdir(const char* path);

// skipdir, then cut the text in place at the last '.' of the base name.
char* stemname(char* path);

}  // namespace pix
