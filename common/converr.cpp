/*
 * Turns a ConvError into its report text, chosen by code; the other fields matter only to the
 * codes that carry details.
 */
#include "converr.hpp"

#include "report.hpp"

namespace pix {

std::string conv_message(const ConvError& e)
{
    switch (e.code) {
    case ConvErr::none: break;
    case ConvErr::already_mag: return "already MAG file!";
    case ConvErr::unknown_format: return "unknown format.";
    case ConvErr::too_large:
        return size_message(e.width, e.height);
    case ConvErr::read: return "read error!";
    case ConvErr::color_over: return "color over!";
    case ConvErr::tmp_write: return "temp file write error!";
    case ConvErr::color_scan: return "color scan error!";
    case ConvErr::open: return open_message(e.name);
    case ConvErr::tmp_read: return "temp file read error!";
    case ConvErr::header_write: return "header write error!";
    case ConvErr::write: return "write error!";
    case ConvErr::palette_write: return "palette write error!";
    case ConvErr::flag_write: return "flag section write error!";
    case ConvErr::pixel_write: return "pixel section write error!";
    case ConvErr::more_core: return "more core!";
    // The ReadError constructor sets this code only when the read failed, so e.read then holds the
    // reason.
    case ConvErr::input: return read_message(e.read);
    }
    // Reached for none, giving empty text; with no default above, compilers can warn of an
    // unhandled code.
    return {};
}

}  // namespace pix
