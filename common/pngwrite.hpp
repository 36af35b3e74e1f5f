// pngwrite: velunder's PNG side of the MAG reader's hooks.  The picture
// becomes an indexed PNG (colour type 3) through libpng, row by row:
//
//   IHDR   bit depth 4 for 16 colours, 8 for 256; not interlaced
//   PLTE   the file's palette in its order, every entry (16 or 256),
//          unused and duplicate ones too; no tRNS
//   tEXt   "Software": "velunder $Revision: 1.12 $"
//   iTXt   "Comment": the comment in UTF-8 (no language tag, not
//          compressed), only when all of it converts from Shift-JIS
//          and it is not empty
//   mgMt   private, safe to copy: the metadata lines of a PPM header
//          (ppmmeta.hpp) but the "color:" ones, each ending in "\n",
//          the comment's exact bytes in the "memo:" lines
//   IDAT   each pixel its palette index, rows of a 2:1 picture twice as
//          the reader gives them
//   IEND
//
// libpng's failures and a failed write to the stream come back as a
// PngWriteError that the context keeps; nothing goes to standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "mag.hpp"
#include "ppmwrite.hpp"
#include "report.hpp"

// libpng's own types, so that this header does not bring in png.h.
struct png_struct_def;
struct png_info_def;

namespace pix {

enum class PngWriteErr : std::uint8_t {
    none,
    write,  // libpng refused or the stream took no more: detail says why
};

struct PngWriteError {
    PngWriteErr code = PngWriteErr::none;
    std::string name;    // the output's display name
    std::string detail;  // libpng's reason, or the system's for a write

    explicit operator bool() const { return code != PngWriteErr::none; }
};

// "``%s'' png write error: %s!"
std::string pngw_message(const PngWriteError& e);

inline constexpr int kPngDetailLen = 200;
// zlib's level for IDAT.  Measured on palette art (bench/run.sh): 8 makes
// the pixels some 8 % smaller than pnmtopng's 6, which pays for the chunks
// pnmtopng does not write, at about half the time that 9 takes for 0.5 %
// more; 7 is not enough on a 640 x 400 picture.
inline constexpr int kPngLevel = 8;

struct PngWriter {
    std::FILE* out = nullptr;
    std::string name = "<stdout>";  // the output, for the messages
    const MagInfo* info = nullptr;  // the reader's record: edges, header bytes
    Reporter rep;                   // "``%s'' has no rows!"
    int level = kPngLevel;          // zlib level, 0 to 9

    // The writer's own.
    MagBegin pic;
    png_struct_def* png = nullptr;
    png_info_def* pnginfo = nullptr;
    std::string meta;      // the mgMt data
    std::string comment8;  // the iTXt text
    std::int32_t rows = 0; // rows written
    bool failed = false;
    char detail[kPngDetailLen] = {};

    PngWriter() = default;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    ~PngWriter();
};

// The steps, in the order the MAG reader's hooks (png_hooks) call them.
// Image begin: size to write, display name, comment.  false after
// "``%s'' has no rows!" for a height below 1, or when libpng cannot start.
[[nodiscard]] bool pngw_begin(PngWriter& w, std::int16_t width, std::int32_t height,
                              std::string_view name, std::string_view comment);

// Every chunk before the pixels.  false when writing failed.
[[nodiscard]] bool pngw_header(PngWriter& w, std::span<const std::uint8_t> palette,
                               std::int16_t colors);

// One row of count palette indexes.  false when writing failed.
[[nodiscard]] bool pngw_row(PngWriter& w, std::span<const std::uint8_t> idx,
                            std::int16_t count);

// After the last row: the end of the pixels and IEND, the stream flushed.
// The first failure of w, this one or an earlier one.
[[nodiscard]] PngWriteError pngw_finish(PngWriter& w);

// The failure w met so far, none if it met none.
PngWriteError pngw_error(const PngWriter& w);

// The reader's hooks that write through w: begin, palette, indexes.
MagHooks png_hooks(PngWriter& w);

}  // namespace pix
