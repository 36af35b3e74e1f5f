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

#include <cstdint>

#include "filtererr.hpp"
#include "settings.hpp"

namespace pix {

// Applies the PPD named by $PPD and the options text (a filter's fifth
// argument) to set.  none, or FilterErr::not_ppd for a PPD that does not
// open.
[[nodiscard]] FilterError queueopts(Settings& set, const char* options);

// The decimal number at the front of text as strtol(text, &end, 10) reads
// what a spooler passes: white space first, a sign, decimal digits (a
// leading 0 is a digit, no prefix).  false when there is none.  The
// magnitude is held at 2^32 (numparse.hpp).
[[nodiscard]] bool leadnum(const char* text, std::int64_t& value);

}  // namespace pix
