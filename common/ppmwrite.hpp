// ppmwrite: velunder's side of the MAG reader's hooks.  The begin hook
// records the picture, the palette hook writes the whole PPM header with
// the metadata comment block, the row hook writes "P6" rows in one block
// each or "P3" rows as text lines of about 70 columns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "mag.hpp"
#include "ppmmeta.hpp"
#include "report.hpp"

namespace pix {

struct PpmWriter {
    std::FILE* out = nullptr;
    bool text = false;        // "P3" instead of "P6"
    bool colortable = true;   // the "color:" lines
    const MagInfo* info = nullptr;  // the reader's record, for the header bytes
    Reporter rep;             // "``%s'' has no rows!"

    // What the begin hook recorded.
    std::int16_t width = 0;
    std::int32_t height = 0;
    char filename[kMetaNameLen + 1] = {};
    char comment[kMagCommentMax + 1] = {};
    std::size_t commentlen = 0;
};

// The reader's hooks that write through w.
MagHooks ppm_hooks(PpmWriter& w);

// Image begin: size to write, display name, comment.  false after
// "``%s'' has no rows!" for a height below 1.
[[nodiscard]] bool ppm_begin(PpmWriter& w, std::int16_t width, std::int32_t height,
                             std::string_view name, std::string_view comment);

// Magic line, metadata block, size line.  false at the first failed write.
[[nodiscard]] bool ppm_header(PpmWriter& w, std::span<const std::uint8_t> palette,
                              std::int16_t colors);

// count RGB triples as one row.  false when a write fails.
[[nodiscard]] bool ppm_rowbin(PpmWriter& w, std::span<const std::uint8_t> rgb,
                              std::int16_t count);
[[nodiscard]] bool ppm_rowtext(PpmWriter& w, std::span<const std::uint8_t> rgb,
                               std::int16_t count);

}  // namespace pix
