/*
 * Turns a ReadError into its message text and passes that to a Reporter, where a pixlen mismatch
 * can follow the main message as a second one.
 */
#include "readerr.hpp"

#include "report.hpp"

namespace pix {

std::string read_message(const ReadError& e)
{
    const char* n = e.name.c_str();
    switch (e.code) {
    case ReadErr::eof: return "eof error!";
    case ReadErr::not_mag: return textf("``%s'' is not MAG file!", n);
    case ReadErr::maki_fixed8: return textf("``%s'' is MAKI01 with 8 fixed colors, not supported!", n);
    case ReadErr::too_large: return textf("``%s'' is too large!", n);
    case ReadErr::yjk: return textf("``%s'' is MSX YJK picture, not supported!", n);
    case ReadErr::more_core: return "more core!";
    case ReadErr::decode: return textf("``%s'' decode error!", n);
    case ReadErr::dump: return "dump error!";
    case ReadErr::png: return textf("``%s'' png error: %s!", n, e.detail.c_str());
    case ReadErr::pixlen:
        // The casts make both arguments match %ld whatever integer type the fields have.
        return textf("``%s'' pixlen may be %ld not %ld!", n, static_cast<long>(e.used),
                     static_cast<long>(e.stated));
    // Both codes end in the empty string, which read_report takes as nothing to print.
    case ReadErr::none:
    case ReadErr::refused: break;
    }
    return {};
}

void read_report(const Reporter& rep, const ReadError& e)
{
    if (const std::string m = read_message(e); !m.empty())
        report(rep, m);
    // The flag can accompany any code: with none, this is the sole message; with pixlen, the text
    // has already gone out above and would appear twice.
    if (e.pixlen && e.code != ReadErr::pixlen)
        report(rep, read_message({ReadErr::pixlen, e.name, true, e.used, e.stated}));
}

}  // namespace pix
