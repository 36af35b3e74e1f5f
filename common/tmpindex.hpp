// tmpindex: the temporary index file that carries one palette index per
// pixel from the colour scan to the pixel section.
//
// The file lives in a directory others may write to, so it is created
// exclusively under a fresh name (never an existing file, never through
// a symlink), readable by its owner only, and removed by the run that
// made it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

namespace pix {

// The name stem "ppm.tmp" in directory dir: a separator is put between
// them unless dir is empty (the current directory) or already ends in
// "/", "\\" or ":".
std::string tmpstem(const char* dir);

// The stream buffer an index file wants: a larger one saves system calls.
inline constexpr std::size_t kTmpBuffer = 1 << 16;

// Creates a new file stem + six unique characters, mode 0600, open for
// writing and reading back, buffered in `buffer` (none when it is empty),
// which must outlive the stream.  path becomes the name used (also when
// the creation fails, for the message).  Null on failure.
[[nodiscard]] std::FILE* tmpcreate(const std::string& stem, std::string& path,
                                   std::span<char> buffer);

}  // namespace pix
