#include "diag.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pix {

const char* progname = nullptr;

namespace {

struct State {
    bool filter = false;  // print-filter form of the reports
};
State st;

}  // namespace

void diag_setfilter(bool on) { st.filter = on; }

int errmsg(const char* format, ...)
{
    // Separate writes; the error stream's own failures are ignored.
    if (st.filter)
        std::fputs("ERROR: ", stderr);
    if (progname != nullptr)
        std::fprintf(stderr, st.filter ? "%s: " : " %s:", progname);
    std::va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputs(st.filter ? "\n" : "\a\n", stderr);
    return -1;
}

const char* skipdir(const char* path)
{
    if (const char* s = std::strrchr(path, '/'))
        path = s + 1;
    if (const char* s = std::strrchr(path, '\\'))
        path = s + 1;
    return path;
}

char* stemname(char* path)
{
    // skipdir answers a pointer into path, so the cast only restores
    // the constness that path had.
    char* base = const_cast<char*>(skipdir(path));
    if (char* dot = std::strrchr(base, '.'))
        *dot = '\0';
    return base;
}

}  // namespace pix
