#include "tmpindex.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pix {

std::string tmpstem(const char* dir)
{
    std::string s = dir;
    if (!s.empty() && std::strchr("/\\:", s.back()) == nullptr)
        s += '/';
    return s + "ppm.tmp";
}

std::FILE* tmpcreate(const std::string& stem, std::string& path, std::span<char> buffer)
{
    // mkstemp opens with O_CREAT | O_EXCL, so neither a planted file nor
    // a symlink under the chosen name is ever opened, and with mode 0600
    // (POSIX): the umask, which is the whole process's and so no thing to
    // change while other threads create files, can only take bits away.
    path = stem + "XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "w+b");
    if (f == nullptr) {
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    if (!buffer.empty())
        std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    return f;
}

}  // namespace pix
