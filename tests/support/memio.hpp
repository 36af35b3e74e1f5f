// Test support: streams over test data.  A stream that reads a string,
// what is left in a stream, and a memory sink that collects what a writer
// puts out.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pixtest {

// A stream that reads data from its start: a temporary file, so that it
// seeks like a file, holds NULs and may be empty.  The caller closes it.
std::FILE* stream(std::string_view data);

// Everything f holds from where it stands.
std::string rest(std::FILE* f);

// Everything f holds, from its start (what was written to it is flushed
// first).
std::string contents(std::FILE* f);

// Collects what a writer puts out on a memory stream: text() answers the
// bytes so far, take() closes the stream and answers them all.  The
// stream writes into the sink's own members, so a sink never moves.
struct MemSink {
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    MemSink() = default;
    MemSink(const MemSink&) = delete;
    MemSink& operator=(const MemSink&) = delete;
    std::string text()
    {
        std::fflush(f);
        return std::string(buf, len);
    }
    std::string take()
    {
        std::fclose(f);
        std::string s(buf, len);
        std::free(buf);
        f = nullptr;
        return s;
    }
    ~MemSink()
    {
        if (f != nullptr)
            take();
    }
};

}  // namespace pixtest
