// What the desktop tests share: the project installed under a private
// prefix by `cmake --install`, a private MIME database built from the
// installed XML by update-mime-database, and a private gdk-pixbuf loaders
// cache (the system's loaders and ours, by gdk-pixbuf-query-loaders on
// the installed module), with the environment that points programs at
// them.  The pictures: the bundled samples and encoded MAG and MAKI01
// files of every kind the loader tells apart.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.hpp"

namespace desktest {

struct Desktop {
    std::string prefix;      // the install
    std::string datadir;     // prefix/share, with mime/ built
    std::string home;        // an empty XDG_DATA_HOME
    std::string cache;       // the loaders cache
    std::string module;      // the installed loader
    std::string failure;     // why the set-up failed, empty when it did not
};

// Installs and builds everything once per test process.
const Desktop& desktop();

// The environment a peer program needs to see our MIME types and loader;
// with `loader` also the sanitizer runtimes, which a program built
// without them needs before it loads the module of a sanitized build.
std::vector<std::string> desktop_env(bool loader);

// The same environment for this process, before gdk-pixbuf's first use.
void use_desktop();

// A peer is a program of Debian's; a test that needs one skips without
// it, or fails with PIX_REQUIRE_DESKTOP=1 (as in CI).
bool have_program(const std::string& path_or_name);

struct Picture {
    const char* label;
    std::string file;  // its bytes
};

// The samples and encoded files: 16 and 256 colours, 2:1, MAKI01A and B,
// a 2:1 MAKI01.
std::vector<Picture> pictures();

// The samples' bytes.
std::string sample(const char* name);

}  // namespace desktest

#define DESKTOP_OR_SKIP(present, tool) \
    PIX_TOOL_OR_SKIP(present, tool, "PIX_REQUIRE_DESKTOP")

#define DESKTOP_READY()                                                  \
    do {                                                                 \
        const auto& d_ = ::desktest::desktop();                          \
        if (!d_.failure.empty()) {                                       \
            DESKTOP_OR_SKIP(false, d_.failure);                          \
        }                                                                \
    } while (0)
