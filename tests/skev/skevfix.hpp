// Fixture of skev's unit tests: a fresh job for each case, its settings
// chosen first, and the printer channel and the PBM output both on one
// memory stream.  Messages go to standard error in the programs' form
// without a program name.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "job.hpp"
#include "lipsctl.hpp"
#include "lipsimg.hpp"
#include "memio.hpp"
#include "pnm.hpp"
#include "prtchan.hpp"
#include "prtimage.hpp"
#include "raster.hpp"
#include "report.hpp"
#include "settings.hpp"

namespace skevtest {

class SkevTest : public testing::Test {
public:
    void SetUp() override
    {
        mem_ = sink_.f;
        pix::prt_setstream(chan_, mem_);
        set.outfile = mem_;
    }

    // A fresh job on `set`, in place of the one before.
    pix::Job& job()
    {
        job_.reset();
        job_ = std::make_unique<pix::Job>(set, rep_, chan_);
        return *job_;
    }

    // Everything written since the last clear.
    std::string out() { return sink_.text().substr(mark_); }

    // Forgets what was written so far.
    void clear() { mark_ = sink_.text().size(); }

    pix::Settings set;  // the settings of the next job
    pixtest::MemSink sink_;
    std::FILE* mem_ = nullptr;  // the sink's stream
    pix::Channel chan_;
    pix::StderrForm form_{};
    pix::Reporter rep_ = pix::stderr_reporter(form_);
    std::unique_ptr<pix::Job> job_;
    std::size_t mark_ = 0;
};

// Bytes from a string literal that may hold NULs.
template <std::size_t N>
std::string lit(const char (&s)[N])
{
    return std::string(s, N - 1);
}

}  // namespace skevtest
