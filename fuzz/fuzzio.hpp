// fuzzio: what every fuzz target needs: the input as a read-only stream,
// a memory stream for the output, a private directory for temporary
// files, and a check that stops the run loudly when an invariant breaks.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzio {

// A stream over a private copy of the input (fmemopen takes a writable
// buffer and refuses an empty one: an empty input reads /dev/null).
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : copy_(data, data + size)
    {
        f_ = size == 0 ? std::fopen("/dev/null", "rb")
                       : fmemopen(copy_.data(), copy_.size(), "rb");
        if (f_ == nullptr)
            std::abort();
    }
    ~Input() { std::fclose(f_); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    std::FILE* get() const { return f_; }

private:
    std::vector<std::uint8_t> copy_;
    std::FILE* f_ = nullptr;
};

// An invariant of the code under test; a broken one is a finding.
inline void need(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// A memory stream to write to; take() closes it and answers its bytes.
class Output {
public:
    Output() : f_(open_memstream(&buf_, &len_)) { need(f_ != nullptr, "open_memstream"); }
    ~Output() { take(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    std::FILE* get() const { return f_; }
    std::string take()
    {
        if (f_ == nullptr)
            return {};
        std::fclose(f_);
        f_ = nullptr;
        std::string s(buf_, len_);
        std::free(buf_);
        buf_ = nullptr;
        return s;
    }

private:
    char* buf_ = nullptr;
    std::size_t len_ = 0;
    std::FILE* f_ = nullptr;
};

// A private directory for one run's temporary files, made once.
inline const std::string& scratch_dir()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzzpixXXXXXX";
        need(mkdtemp(tmpl) != nullptr, "mkdtemp");
        return std::string(tmpl);
    }();
    return dir;
}

inline bool dir_empty(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    need(d != nullptr, "opendir");
    bool empty = true;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            empty = false;
    closedir(d);
    return empty;
}

}  // namespace fuzzio
