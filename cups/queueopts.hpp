// queueopts: the queue's PPD and the job's options, as skev's settings.
//
// The PPD (its path in $PPD) gives the LIPS level as its cupsModelNumber;
// its marked choices, after the job's options are applied, give the
// rest:
//   Resolution    "NNNdpi"        the printer's dots per inch
//   Scale         "1" to "4"      dots per picture pixel, each way
//   Dither        Ordered, ErrorDiffusion
//   ColorModel    Gray, Halftone, RGB   RGB prints in colour; a document
//                 is drawn in grey (the filter dithers it), in dots
//                 (the renderer's halftone) or in colour
//   PageSize      the sheet, as its LIPS paper form; its imageable area
//                 is what a picture must fit in and a document is drawn on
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

// How a document (PDF, PostScript) is drawn: grey for the filter's
// dither, one bit a dot by the renderer's halftone, or colour.
enum class DocInk : std::uint8_t { grey, halftone, colour };

// The sheet and the part of it the printer prints on, in points; 0 by 0
// without a PPD.  left and top are the printable part's edges from the
// sheet's left and top edges.
struct PrintArea {
    double width = 0;
    double height = 0;
    double left = 0;
    double top = 0;
    double sheetwidth = 0;
    double sheetheight = 0;
    std::int16_t docscale = 1;    // a document's dots per pixel: the job's Scale
    DocInk ink = DocInk::grey;    // a document's ColorModel
};

struct CupsApi;

// Applies the PPD named by $PPD and the options text (a filter's fifth
// argument) to set through api (loaded), and gives the sheet's printable
// area (area); warnings go to rep.  none, or FilterErr::not_ppd for a
// PPD that does not open.
[[nodiscard]] FilterError queueopts(const CupsApi& api, Settings& set, const char* options,
                                    const Reporter& rep, PrintArea& area);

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
