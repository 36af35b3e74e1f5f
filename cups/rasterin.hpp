// rasterin: the pages of a CUPS raster stream, read through libcups, or
// of a document drawn by gs, each printed as one picture in a LIPS job of
// its own or, at the printer's resolution, as pages of one document job.
//
// A page prints when its pixels are 8-bit, chunky, one sample (W, sGray:
// 0 black; K: 0 white) or three (RGB, sRGB, AdobeRGB); when it is at most
// 2048 pixels wide; and when its resolution, the same both ways, divides
// the printer's (the queue's resolution) by a scale of 1 to 4, which
// becomes the page's scale.  Its sheet size gives the paper form.
#pragma once

#include <csignal>
#include <cstdio>

#include "filtererr.hpp"
#include "gsrender.hpp"
#include "queueopts.hpp"
#include "report.hpp"
#include "settings.hpp"

namespace pix {

struct Channel;
struct CupsApi;

// What the pages print with.
struct RasterJob {
    const CupsApi* cups = nullptr;  // libcups, loaded: raster streams only
    Settings queue;              // the queue's settings
    Reporter rep;                // every message and INFO line
    Channel* chan = nullptr;     // the LIPS stream
    // Set to 1 by the program's SIGTERM handler when CUPS cancels the
    // job; null: never.
    const volatile std::sig_atomic_t* cancelled = nullptr;
};

// Prints every page of the raster stream on in; each job is named after
// title.  Stops at the first page that fails.  Every failure is reported
// through job.rep as it is met (a stream that is not CUPS raster, a page
// it cannot print, a damaged page header, a page cut short, a refused
// write; a cancelled job ends its page at the row it reached, with an
// INFO line), and the first is the answer.
[[nodiscard]] FilterError rasterpages(const RasterJob& job, std::FILE* in, const char* title);

// What gs draws a document as for the queue and its sheet: the printable
// area at the printer's resolution divided by the document's scale (A4
// without a sheet), or by the next scale where the area would be wider
// than a picture may be; at the printer's own resolution a colour
// queue's pages are drawn in grey, since pages there print in black and
// white.
RenderForm renderform(const Settings& queue, const PrintArea& area);

// Prints the PDF or PostScript document on in as rasterpages prints
// raster pages, drawn by gs for renderform(job.queue, area) (a scale
// other than the queue's with an INFO line): by gs when render_spawn
// has started it, else by a gs it starts.  A failure of gs
// after its pages is reported too, and a document of no page is a
// failure.
[[nodiscard]] FilterError renderedpages(const RasterJob& job, const PrintArea& area,
                                        std::FILE* in, const char* title, Renderer& gs);

}  // namespace pix
