/*
 * Backs test streams with temporary files, aborting the test program when none can be opened, and
 * reads them back bytewise.
 */
#include "memio.hpp"

namespace pixtest {

std::FILE* stream(std::string_view data)
{
    std::FILE* f = std::tmpfile();
    if (f == nullptr)
        std::abort();
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), f);
    std::rewind(f);
    return f;
}

std::string rest(std::FILE* f)
{
    std::string s;
    // An int keeps the byte 0xFF apart from EOF.
    for (int c; (c = std::getc(f)) != EOF;)
        s.push_back(static_cast<char>(c));
    return s;
}

std::string contents(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    return rest(f);
}

}  // namespace pixtest
