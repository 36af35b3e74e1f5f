// queueopts: the queue's PPD and the job's options, as skev's settings.
//
// The PPD (its path in $PPD) gives the LIPS level as its cupsModelNumber;
// its marked choices, after the job's options are applied, give the
// rest:
//   Resolution  "NNNdpi"          the printer's dots per inch
//   Scale       "1" to "4"        dots per picture pixel, each way
//   Dither      Ordered, ErrorDiffusion
//   ColorModel  Gray, RGB         RGB prints in colour
//   PageSize    the sheet, as its LIPS paper form
// Without a PPD, or for what it does not set, skev's defaults stay.
#pragma once

namespace pix {

// Applies the PPD named by $PPD and the options text (a filter's fifth
// argument).  0; -1 after "``%s'' is not a PPD file!" for a PPD that does
// not open.
int queueopts(const char* options);

}  // namespace pix
