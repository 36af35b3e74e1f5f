// Running skev in the program tests: its arguments, a run in a
// directory with the input given, and a run whose input comes through a
// pipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run.hpp"

namespace skevtest {

using pixtest::RunResult;

using Args = std::vector<std::string>;

inline Args operator+(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline RunResult skev(const std::string& dir, const Args& args, std::string_view input = {},
                      const std::vector<std::string>& env = {})
{
    pixtest::RunOptions o;
    o.cwd = dir;
    o.input = input;
    o.env = env;
    return pixtest::run(pixtest::bin("skev"), args, o);
}

// skev with its standard input a pipe from `file`, so that no file size
// can be seen.
inline RunResult skev_piped(const std::string& dir, const std::string& file, const Args& args)
{
    pixtest::RunOptions o;
    o.cwd = dir;
    const Args sh = {"-c", "cat '" + file + "' | \"$0\" \"$@\"", pixtest::bin("skev")};
    return pixtest::run("/bin/sh", sh + args, o);
}

}  // namespace skevtest
