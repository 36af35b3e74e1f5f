// Test support: run a program of the build as a black box, with its
// whole stdin given and its whole stdout, stderr and status captured.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace pixtest {

struct RunResult {
    int status = -1;     // exit status; 128 + signal when killed; -1 hung
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
};

struct RunOptions {
    std::string_view input;              // standard input (empty: /dev/null)
    bool input_null = true;              // true: /dev/null when input empty
    std::vector<std::string> env;        // "NAME=value" added, "NAME" unset
    std::string cwd;                     // working directory (empty: keep)
    std::string stdout_path;             // stdout to this file instead
    int timeout_seconds = 20;
};

// Path of a program in the build's bin directory.
std::string bin(std::string_view program);

// Runs path with args (argv[0] is path unless argv0 is given).
RunResult run(const std::string& path, const std::vector<std::string>& args,
              const RunOptions& opt = {}, const std::string& argv0 = {});

// The environment a child runs with: this process's, with changes in the
// form of RunOptions::env applied.  Built before fork, since a child of a
// process with other threads may only call async-signal-safe functions
// until it execs (setenv allocates, and an allocator lock another thread
// held at the fork stays held in the child for ever).
class ChildEnv {
public:
    explicit ChildEnv(const std::vector<std::string>& changes);
    char** envp() { return ptrs_.data(); }

private:
    std::vector<std::string> vars_;
    std::vector<char*> ptrs_;
};

// A fresh empty directory for one test; removed with everything in it at
// the end of the test process.
std::string tmpdir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view data);

// A shell command line; answers its status and captures its stdout.
int sh(const std::string& command, std::string* out = nullptr,
       std::string_view input = {});

// Whether a netpbm tool is on PATH.  Tests that use netpbm as a peer call
// NETPBM_OR_SKIP(); with PIX_REQUIRE_NETPBM=1 in the environment (as in
// CI) a missing tool fails the test instead of skipping it.
bool have_tool(const std::string& name);

// The PNG peers, as Debian installs them: Pillow for /usr/bin/python3
// (python3-pil), ImageMagick's /usr/bin/convert (imagemagick).  Tests
// that use them call PEER_OR_SKIP(); PIX_REQUIRE_PEERS=1 (as in CI)
// turns a missing one into a failure.
bool have_pillow();
bool have_imagemagick();

std::string bytes(std::initializer_list<int> list);

}  // namespace pixtest

// A test that needs a peer tool skips without it, or fails when the
// environment variable `require` is "1".
#define PIX_TOOL_OR_SKIP(present, tool, require)                          \
    do {                                                                  \
        if (!(present)) {                                                 \
            const char* req = std::getenv(require);                       \
            if (req != nullptr && std::string(req) == "1")                \
                FAIL() << tool << " is not installed";                    \
            GTEST_SKIP() << tool << " is not installed";                  \
        }                                                                 \
    } while (0)

#define NETPBM_OR_SKIP(tool) \
    PIX_TOOL_OR_SKIP(::pixtest::have_tool(tool), tool, "PIX_REQUIRE_NETPBM")

#define PEER_OR_SKIP(present, tool) PIX_TOOL_OR_SKIP(present, tool, "PIX_REQUIRE_PEERS")
