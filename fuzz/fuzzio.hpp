// fuzzio: what every fuzz target needs: the input as a read-only stream
// and a check that stops the run loudly when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace fuzzio
