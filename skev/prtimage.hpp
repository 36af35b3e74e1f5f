// prtimage: the picture stage of one skev job.  It reads the picture
// from its input, after the format has been sniffed (and, for MAG, the
// reader bound with mag_open), and sends it through the raster pipeline
// to the LIPS image transfer or the PBM writer, ending with the eject.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace pix {

// 0 when the picture went out whole; -1 when it was refused or failed
// (reported).  A refused picture (unknown format, bad header, too large)
// sends nothing; one that fails part-way is flushed and ejected as far
// as it got.
int prtimage(std::int16_t format, const char* display, std::FILE* in);

// Fills row with the picture's next row, `samples` bytes per pixel: 0, or
// nonzero (reported) when there is none.
using RowSource = int (*)(std::span<std::uint8_t> row);

// The picture stage for a picture that the caller decodes (the CUPS
// filter's raster pages): width x height pixels of `samples` bytes each,
// 1 (grey) or 3 (R, G, B), taken row by row from next.  Answers as
// prtimage.
int prtrows(std::int32_t width, std::int32_t height, int samples, const char* display,
            RowSource next);

}  // namespace pix
