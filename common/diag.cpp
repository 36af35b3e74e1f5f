#include "diag.hpp"

#include <cstring>

namespace pix {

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
