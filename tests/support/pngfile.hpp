// Test support: a PNG file taken apart for the tests: its chunks as they
// stand, each CRC checked (zlib's crc32), and its pixels decoded by
// libpng, one sample a byte, so a palette picture gives its indexes.
// Shares nothing with the project's PNG writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixtest {

struct PngChunk {
    std::string type;  // "IHDR", "mgMt", ...
    std::string data;
};

struct PngFile {
    std::string error;  // empty: the file read whole
    std::vector<PngChunk> chunks;  // in file order, IDAT included
    std::uint32_t width = 0, height = 0;
    int depth = 0, color_type = -1, interlace = -1;
    std::vector<std::uint8_t> palette;  // PLTE as RGB triples
    std::vector<std::uint8_t> samples;  // row-major, one sample a byte
};

PngFile png_parse(std::string_view file);

// The chunk types in order, with repeated IDAT chunks shown once: "IHDR
// PLTE tEXt IDAT IEND".
std::string png_layout(const PngFile& png);

// The first chunk of the type, or null.
const PngChunk* png_chunk(const PngFile& png, std::string_view type);

// The text of the tEXt or uncompressed iTXt chunk with this keyword;
// found false when there is none.
std::string png_text(const PngFile& png, std::string_view type, std::string_view keyword,
                     bool* found = nullptr);

}  // namespace pixtest
