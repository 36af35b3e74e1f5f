#include "tmpindex.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pix {
namespace {

inline constexpr int kTmpBuffer = 1 << 16;

}  // namespace

std::string tmpstem(const char* dir)
{
    std::string s = dir;
    if (!s.empty() && std::strchr("/\\:", s.back()) == nullptr)
        s += '/';
    return s + "ppm.tmp";
}

std::FILE* tmpcreate(const std::string& stem, std::string& path)
{
    // mkstemp opens with O_CREAT | O_EXCL, so neither a planted file nor
    // a symlink under the chosen name is ever opened, and mode 0600.
    path = stem + "XXXXXX";
    const mode_t old = umask(077);
    int fd = mkstemp(path.data());
    umask(old);
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "w+b");
    if (f == nullptr) {
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    // One index file at a time (they share the buffer); a larger buffer
    // saves system calls.
    static char buffer[kTmpBuffer];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    return f;
}

}  // namespace pix
