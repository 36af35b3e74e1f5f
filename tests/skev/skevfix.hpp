// Fixture of skev's unit tests: every module back at program start, and
// the printer channel and the PBM output both on one memory stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "diag.hpp"
#include "lipsctl.hpp"
#include "lipsimg.hpp"
#include "mag.hpp"
#include "memio.hpp"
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
        clear();
    }

    void TearDown() override { pix::prt_reset(); }

    // Everything written so far.
    std::string out() { return sink_->text(); }

    // Forgets what was written so far.
    void clear()
    {
        sink_ = std::make_unique<pixtest::MemSink>();
        mem_ = sink_->f;
        pix::prt_setstream(mem_);
        pix::settings.outfile = mem_;
    }

    std::unique_ptr<pixtest::MemSink> sink_;
    std::FILE* mem_ = nullptr;  // the sink's stream
};

// Bytes from a string literal that may hold NULs.
template <std::size_t N>
std::string lit(const char (&s)[N])
{
    return std::string(s, N - 1);
}

}  // namespace skevtest
