// Fixture of skev's unit tests: every module back at program start, and
// the printer channel and the PBM output both on one memory stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag.hpp"
#include "lipsctl.hpp"
#include "lipsimg.hpp"
#include "mag.hpp"
#include "pnm.hpp"
#include "prtchan.hpp"
#include "raster.hpp"
#include "settings.hpp"
#include "skevreset.hpp"

namespace skevtest {

class SkevTest : public testing::Test {
public:
    void SetUp() override
    {
        pix::progname = nullptr;
        pix::skev_reset();
        mem_ = open_memstream(&buf_, &len_);
        pix::prt_setstream(mem_);
        pix::settings.outfile = mem_;
    }

    void TearDown() override
    {
        pix::prt_reset();
        std::fclose(mem_);
        std::free(buf_);
    }

    // Everything written so far.
    std::string out()
    {
        std::fflush(mem_);
        return std::string(buf_, len_);
    }

    // Forgets what was written so far.
    void clear()
    {
        std::fclose(mem_);
        std::free(buf_);
        buf_ = nullptr;
        len_ = 0;
        mem_ = open_memstream(&buf_, &len_);
        pix::prt_setstream(mem_);
        pix::settings.outfile = mem_;
    }

    std::FILE* mem_ = nullptr;
    char* buf_ = nullptr;
    std::size_t len_ = 0;
};

// Bytes from a string literal that may hold NULs.
template <std::size_t N>
std::string lit(const char (&s)[N])
{
    return std::string(s, N - 1);
}

}  // namespace skevtest
