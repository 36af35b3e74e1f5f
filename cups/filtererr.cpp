/*
 * Turns a FilterError into its message text and sends that through a Reporter. filter_message
 * picks the text by code and fills it from name, page and the numbers a, b and c, whose meaning
 * changes with the code. filter_report passes on only a text that is not empty, then gives the
 * error back.
 */
#include "filtererr.hpp"

#include "limits.hpp"
#include "lipsblock.hpp"
#include "settings.hpp"

namespace pix {

std::string filter_message(const FilterError& e)
{
    switch (e.code) {
    case FilterErr::open:
        return open_message(e.name);
    case FilterErr::not_ppd:
        return textf("``%s'' is not a PPD file!", e.name.c_str());
    case FilterErr::empty:
        return "empty input!";
    case FilterErr::not_raster:
        return "not a CUPS raster stream, a PDF or PostScript document, nor a PNM or MAG picture!";
    case FilterErr::layout:
        return textf("page %d: %u-bit colour space %u is not a layout skev prints!", e.page,
                     e.a, e.b);
    case FilterErr::too_wide:
        return textf("page %d is %u pixels wide, more than %d: choose a larger scale!", e.page,
                     e.a, kMaxWidth);
    case FilterErr::page_wide:
        return textf("page %d is %u dots wide, more than %d!", e.page, e.a, kMaxPageDots);
    case FilterErr::line_bytes:
        return textf("page %d: %u bytes per line for %u pixels!", e.page, e.a, e.b);
    case FilterErr::resolution:
        return textf("page %d: %ux%u dpi is not %u dpi divided by 1 to %d!", e.page, e.a, e.b,
                     e.c, kMaxScale);
    case FilterErr::damaged:
        return textf("page %d: the raster header is damaged!", e.page);
    case FilterErr::ends_early:
        return "raster page ends early!";
    case FilterErr::spool:
        return textf("the document's temporary file failed: %s!", e.name.c_str());
    case FilterErr::no_renderer:
        return textf("Ghostscript (gs) does not start: %s!", e.name.c_str());
    case FilterErr::no_pages:
        return "Ghostscript drew no page of the document!";
    case FilterErr::no_cups:
        return textf("libcups does not load: %s!", e.name.c_str());
    case FilterErr::render_failed:
        // b is tested first, because render_end leaves a at 0 when a signal ended gs: signal 9
        // arrives as a 0, b 9, and exit status 1 as a 1, b 0.
        return e.b != 0 ? textf("Ghostscript failed on the document (signal %u)!", e.b)
                        : textf("Ghostscript failed on the document (exit status %u)!", e.a);
    // Listed one by one instead of under a default, so a compiler that checks switches over an
    // enum can point out a new code without a text.
    case FilterErr::none:
    case FilterErr::usage:
    case FilterErr::cancelled:
    case FilterErr::job:
    case FilterErr::picture:
        break;
    }
    return {};
}

FilterError filter_report(const Reporter& rep, FilterError e)
{
    if (const std::string m = filter_message(e); !m.empty())
        report(rep, m);
    // e comes back unchanged, so a caller can report and return it in one statement.
    return e;
}

}  // namespace pix
