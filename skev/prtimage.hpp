// prtimage: the picture stage of one skev job.  It reads the picture
// from its input, after the format has been sniffed (and, for MAG, the
// reader bound with mag_open), and sends it through the raster pipeline
// to the LIPS image transfer or the PBM writer, ending with the eject.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pix {

// 0 when the picture went out whole; -1 when it was refused or failed
// (reported).  A refused picture (unknown format, bad header, too large)
// sends nothing; one that fails part-way is flushed and ejected as far
// as it got.
int prtimage(std::int16_t format, const char* display, std::FILE* in);

}  // namespace pix
