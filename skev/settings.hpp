// settings: skev's process-wide settings.  The command line fills them
// once; the jobs and the output modules only read them.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pix {

inline constexpr int kMinScale = 1;
inline constexpr int kMaxScale = 4;
inline constexpr int kJobNameLen = 16;  // characters of the job name sent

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
    const char* jobname = "";        // set by each job before initprt
    bool usebios = true;             // off (-b): the LIPS stream to outfile
    bool pbmmode = false;            // -o: PBM pictures instead of printing
    bool pbmtext = false;            // -t: PBM as "P1" text
    bool verbose = false;
    bool debug = false;
    std::FILE* outfile = nullptr;    // the -o file; null: standard output
};

extern Settings settings;

// The stream of PBM pictures (and of the LIPS stream with -b).
inline std::FILE* outstream()
{
    return settings.outfile != nullptr ? settings.outfile : stdout;
}

// Whether output dots carry colour.  A PBM holds only black and white, so
// -o writes the dithered monochrome picture whatever colormode says.
inline bool colourout()
{
    return settings.colormode != 0 && !settings.pbmmode;
}

// Back to the values at program start, for tests.
void settings_reset();

}  // namespace pix
