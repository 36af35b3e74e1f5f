// filtererr: the failures of the CUPS filter's own layer (its input, the
// queue's PPD, the raster pages, the renderer of documents) as values.  A failure of a skev job on
// the way is the job layer's, reported there (joberr.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report.hpp"

namespace pix {

enum class FilterErr : std::uint8_t {
    none,
    usage,       // wrong arguments; the usage line is out
    open,        // "``%s'' open error!": name
    not_ppd,     // "``%s'' is not a PPD file!": name
    empty,       // "empty input!"
    not_raster,  // "not a CUPS raster stream, nor a PNM or MAG picture!"
    layout,      // page; a bits per pixel, b colour space
    too_wide,    // page; a pixels
    line_bytes,  // page; a bytes per line, b pixels
    page_wide,   // page; a dots: wider than any sheet at the resolution
    resolution,  // page; a, b the page's dpi across and down, c the printer's
    damaged,     // "page %d: the raster header is damaged!": page
    ends_early,  // "raster page ends early!"
    cancelled,   // the job was cancelled (SIGTERM); its INFO line is out
    job,         // a skev job could not send its stream (a write error, an
                 // abort); its job layer reported why
    picture,     // a picture skev refused or printed in part; its job
                 // layer reported why
    spool,       // a temporary file of the document (its copy, its pages)
                 // failed: name, the reason
    no_renderer, // Ghostscript did not start: name, the reason
    render_failed,  // Ghostscript failed on the document: a its exit
                    // status, b the signal that ended it (0: none)
    no_pages,    // "Ghostscript drew no page of the document!"
    no_cups,     // libcups did not load: name, the loader's reason
};

struct [[nodiscard]] FilterError {
    FilterErr code = FilterErr::none;
    std::string name;
    int page = 0;
    std::uint32_t a = 0, b = 0, c = 0;

    FilterError() = default;
    FilterError(FilterErr e) : code(e) {}  // a bare code converts
    FilterError(FilterErr e, std::string_view n) : code(e), name(n) {}
    FilterError(FilterErr e, int p, std::uint32_t x = 0, std::uint32_t y = 0, std::uint32_t z = 0)
        : code(e), page(p), a(x), b(y), c(z)
    {
    }

    explicit operator bool() const { return code != FilterErr::none; }
};

// The message text, without the program's name or a line end; empty for
// none, usage, cancelled, job and picture, whose reports are elsewhere.
std::string filter_message(const FilterError& e);

// Reports e through rep (nothing for an empty message) and answers it.
FilterError filter_report(const Reporter& rep, FilterError e);

}  // namespace pix
