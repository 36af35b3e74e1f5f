// cupsenv: what the CUPS tests share: the tools they need, a server
// directory with the system's filters and ours, the test documents, and
// a check of a LIPS stream's pages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lipsread.hpp"
#include "run.hpp"

namespace cupstest {

// Whether a CUPS, Ghostscript or netpbm tool is on PATH (or in /usr/sbin).
bool have(const std::string& tool);

// The PPD of our queues named file ("lips4-600.ppd").
std::string ppd(const std::string& file);

// A ServerBin below dir: filter/ with every system filter and ours (the
// build's, also where the system holds an installed copy), backend/ with the capture backend only, and the system's daemon/,
// monitor/ and notifier/ helpers.  Answers its path.
std::string serverbin(const std::string& dir);

// The capture backend: a capture:/path URI writes job N's bytes to
// path-N, in one rename once all have come.
std::string capture_backend();

// The documents: a PDF of two pages, the sample MAG, and the sample as
// PPM and PNG, all in dir.  Answers false when a tool failed.
struct Documents {
    std::string pdf, mag, ppm, png;
};
bool make_documents(const std::string& dir, Documents& docs);

// The pages one LIPS stream should hold: jobs of this name, each a
// picture of width x rows dots, ejected and ended.
struct Pages {
    int count = 0;
    int width = 0;
    int rows = 0;
    std::string name;
    int level = 0;
    int resolution = 0;
};
void expect_pages(const std::string& stream, const Pages& want);

}  // namespace cupstest

// Tests of the CUPS tools skip when one is missing; with
// PIX_REQUIRE_CUPS=1 (as in CI) they fail instead.
#define CUPS_OR_SKIP(tool) PIX_TOOL_OR_SKIP(::cupstest::have(tool), tool, "PIX_REQUIRE_CUPS")
