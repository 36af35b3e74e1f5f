// orvreset: every module of orvantel's library back at program start.
#pragma once

namespace pix {

// The PNM reader and its metadata comment hook, the colour scan, the
// MAG record and both MAG writers.  Each test and each fuzz input starts
// from here, as one run of the program does.
void orvantel_reset();

}  // namespace pix
