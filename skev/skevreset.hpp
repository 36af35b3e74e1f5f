// skevreset: every module of skev's library back at program start.
#pragma once

namespace pix {

// The settings, the raster pipeline, the LIPS job control and image
// transfer, the printer channel (its abort flag too) and the PNM and MAG
// readers.  Each test and each fuzz input starts from here, as one run
// of the program does.
void skev_reset();

}  // namespace pix
