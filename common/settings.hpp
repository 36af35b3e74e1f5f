// settings: what one skev job is asked to do.  The command line (or the
// CUPS filter's queue and page) fills a record; each job takes a copy.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pix {

inline constexpr int kMinScale = 1;
inline constexpr int kMaxScale = 4;
inline constexpr int kJobNameLen = 16;  // characters of the job name sent
inline constexpr int kMaxCopies = 255;  // the most copies one copies command asks

// Printing on both sides of the sheet, turned on the long or the short
// edge (LIPS IV commands); printer sends nothing and leaves it to the
// printer's own setting.
enum class Sides : std::uint8_t { printer, longedge, shortedge };

// What the printer does with the sheets of a job beyond the picture: the
// paper source, copies, sides, output face, pages per sheet, and toner
// through the PJL wrapper.  The defaults send the job start skev always
// sent, and skev's command line leaves them so.
struct PrinterOptions {
    std::int16_t tray = 0;          // paper source number of ESC [ n q
    std::int16_t copies = 1;        // above 1: ESC [ n v in the job start
    Sides sides = Sides::printer;   // LIPS IV
    bool faceup = false;            // LIPS IV: sheets face up
    std::int16_t nup = 1;           // LIPS IV: 2 or 4 pages a sheet
    std::int16_t tonerdensity = 0;  // 1 to 5 through PJL; 0: not sent
    std::int8_t tonersaving = -1;   // 1 on, 0 off through PJL; -1: not sent
};

// Whether the job goes inside the PJL wrapper: only for what PJL sets.
inline bool pjlwrapped(const PrinterOptions& o)
{
    return o.tonerdensity != 0 || o.tonersaving >= 0;
}

struct Settings {
    std::int16_t gsize = 3;          // each pixel becomes gsize x gsize dots
    std::int16_t gpaper = 0;         // paper number of the paper command
    std::int16_t paperwidth = 0;     // a custom form's sheet (paper number
    std::int16_t paperheight = 0;    // 80), in 1/720 inch; else both 0
    std::int16_t lipslevel = 21;     // 40 and above: the LIPS IV forms
    std::int16_t resolution = 240;   // dots per inch
    std::int16_t colormode = 0;      // nonzero: colour, 4 bits per channel
    bool errdiffuse = false;         // -e: error diffusion, not the ordered dither
    std::int32_t xoffset = 0;        // moves sent at job set-up
    std::int32_t yoffset = 800;
    PrinterOptions printer;
    // The dots a picture must fit in, across and down, after the offsets:
    // a picture larger at its scale prints at a smaller one, or thinned
    // at scale 1.  0: pictures print as they are (skev's way).
    std::int32_t fitwidth = 0;
    std::int32_t fitheight = 0;
    // The LIPS switches.
    bool trace = false;              // -v: step traces
    bool compress = true;            // run-length packing of bands (off: -z, -a, -V)
    bool hex = false;                // -7: image data as hexadecimal digits
    bool zero = false;               // -n: scale zero bytes after each band
    bool vector = false;             // -V: the LIPS IV vector form
    bool noblock = false;            // -a: one raster command per picture
    bool usebios = true;             // off (-b): the LIPS stream to outfile
    bool pbmmode = false;            // -o: PBM pictures instead of printing
    bool pbmtext = false;            // -t: PBM as "P1" text
    bool verbose = false;
    bool debug = false;
    std::FILE* outfile = nullptr;    // the -o file; null: standard output
};

// The stream of PBM pictures (and of the LIPS stream with -b).
inline std::FILE* outstream(const Settings& s)
{
    return s.outfile != nullptr ? s.outfile : stdout;
}

}  // namespace pix
