// diag: path helpers for display names and program names.
#pragma once

namespace pix {

// Past the last '/', then past the last '\\' of what remains.
const char* skipdir(const char* path);

// skipdir, then cut the text in place at the last '.' of the base name.
char* stemname(char* path);

}  // namespace pix
