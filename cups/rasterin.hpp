// rasterin: the pages of a CUPS raster stream, read through libcups,
// each printed as one picture in a LIPS job of its own.
//
// A page prints when its pixels are 8-bit, chunky, one sample (W, sGray:
// 0 black; K: 0 white) or three (RGB, sRGB, AdobeRGB); when it is at most
// 2048 pixels wide; and when its resolution, the same both ways, divides
// the printer's (settings.resolution) by a scale of 1 to 4, which becomes
// skev's scale.  Its sheet size gives the paper form.
#pragma once

#include <cstdio>

namespace pix {

// Prints every page of the raster stream on in; each job is named after
// title.  0 when every page went out whole; -1 after a report (a stream
// that is not CUPS raster, a page it cannot print, a damaged page
// header, a page cut short, a refused write, a cancelled job: its page ends at the row it reached).
// Stops at the first page that fails.
int rasterpages(std::FILE* in, const char* title);

}  // namespace pix
