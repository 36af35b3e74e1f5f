// ppmwrite: velunder's side of the MAG reader's hooks.  The begin hook
// records the picture, the palette hook writes the whole PPM header with
// the metadata comment block, the row hook writes "P6" rows in one block
// each or "P3" rows as text lines of about 70 columns.  The record and the
// block it gives serve the PNG writer (pngwrite.hpp) too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "mag.hpp"
#include "ppmmeta.hpp"
#include "report.hpp"

namespace pix {

// What a writer's begin hook keeps of the picture: the size to write, and
// the base name and comment for the metadata block.
struct MagBegin {
    std::int16_t width = 0;
    std::int32_t height = 0;
    char filename[kMetaNameLen + 1] = {};
    char comment[kMagCommentMax + 1] = {};
    std::size_t commentlen = 0;
};

// Records what the begin hook is given.  false after "``%s'' has no
// rows!" for a height below 1: no picture is written for none.
[[nodiscard]] bool mag_begin_keep(MagBegin& b, const Reporter& rep, std::int16_t width,
                                  std::int32_t height, std::string_view name,
                                  std::string_view comment);

// The metadata block of the picture: b's name and comment with the edges
// and header bytes of h, no palette.
MetaBlock mag_begin_block(const MagBegin& b, const MagHeader& h);

struct PpmWriter {
    std::FILE* out = nullptr;
    bool text = false;        // "P3" instead of "P6"
    bool colortable = true;   // the "color:" lines
    const MagInfo* info = nullptr;  // the reader's record, for the header bytes
    Reporter rep;             // "``%s'' has no rows!"

    MagBegin pic;             // what the begin hook recorded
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
