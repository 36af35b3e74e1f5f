// ppmwrite: velunder's side of the MAG reader's hooks.  The image-begin
// hook records the picture, the palette hook writes the whole PPM header
// with the metadata comment block, the row hooks write "P6" rows in one
// block each or "P3" rows as text lines of about 70 columns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace pix {

// Where and how to write; before the reader runs.
void ppmwrite_setup(std::FILE* out, bool text, bool colortable);

// Image begin: size to write, display name, comment.  0, or -1 after
// "``%s'' has no rows!" for a height below 1.
int ppm_begin(std::int16_t width, std::int32_t height, std::string_view name,
              std::string_view comment);

// Palette: magic line, metadata block, size line.  0, or 1 at the first
// failed write.
int ppm_header(std::span<const std::uint8_t> palette, std::int16_t colors);

// Row out: count RGB triples.  0, or 1 when a write fails.
int ppm_rowbin(std::span<const std::uint8_t> rgb, std::int16_t count);
int ppm_rowtext(std::span<const std::uint8_t> rgb, std::int16_t count);

void ppmwrite_reset();

}  // namespace pix
