// queueopts: the queue's PPD and the job's options, as skev's settings.
//
// The PPD (its path in $PPD) gives the LIPS level as its cupsModelNumber;
// its marked choices, after the job's options are applied, give the
// rest:
//   Resolution    "NNNdpi"        the printer's dots per inch
//   Scale         "1" to "4"      dots per picture pixel, each way
//   Dither        Ordered, ErrorDiffusion
//   ColorModel    Gray, RGB       RGB prints in colour
//   PageSize      the sheet, as its LIPS paper form; its imageable area
//                 is what a picture must fit in
//   InputSlot     Default, Cassette1 to Cassette3, Manual
//   Duplex        None, DuplexNoTumble, DuplexTumble (LIPS IV)
//   OutputBin     Default, FaceUp (LIPS IV)
//   Nup           1, 2, 4 pages a sheet (LIPS IV)
//   TonerDensity  Default, 1 to 5 (through PJL)
//   TonerSaving   Default, On, Off (through PJL)
// Without a PPD, or for what it does not set, skev's defaults stay.  A
// job option that names an option of the PPD with a choice it does not
// have gets a "WARNING:" line, and the option keeps its marked choice.
#pragma once

#include <cstdint>

#include "filtererr.hpp"
#include "report.hpp"
#include "settings.hpp"

namespace pix {

// The part of the sheet the printer prints on, in points; 0 by 0 without
// a PPD.
struct PrintArea {
    double width = 0;
    double height = 0;
};

// Applies the PPD named by $PPD and the options text (a filter's fifth
// argument) to set, and gives the sheet's printable area (area); warnings go to
// rep.  none, or FilterErr::not_ppd for a PPD that does not open.
[[nodiscard]] FilterError queueopts(Settings& set, const char* options, const Reporter& rep,
                                    PrintArea& area);

// Sets the dots a picture must fit in (fitwidth, fitheight): the sheet's
// printable area at the settings' resolution, less the offsets the job
// moves by.  A sheet of 0 leaves pictures as they are.
void fitsheet(Settings& set, const PrintArea& area);

// The decimal number at the front of text as strtol(text, &end, 10) reads
// what a spooler passes: white space first, a sign, decimal digits (a
// leading 0 is a digit, no prefix).  false when there is none.  The
// magnitude is held at 2^32 (numparse.hpp).
[[nodiscard]] bool leadnum(const char* text, std::int64_t& value);

}  // namespace pix
