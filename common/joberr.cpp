/*
 * Turns a JobError into message text, or reports it through a Reporter; the code decides which of
 * its other fields are used, and a reader's error goes on to the reader's own message functions.
 */
#include "joberr.hpp"

namespace pix {

std::string job_message(const JobError& e)
{
    switch (e.code) {
    case JobErr::open: return open_message(e.name);
    case JobErr::too_large: return size_message(e.width, e.height);
    case JobErr::write: return "write error!";
    case JobErr::abort: return " abort!";
    case JobErr::decode_line: return "decode line error!";
    case JobErr::unknown_format: return "unknown format.";
    case JobErr::cut_short: return textf("``%s'' is cut short!", e.name.c_str());
    case JobErr::unknown_option: return "unknown option!";
    case JobErr::read: return read_message(e.read);
    case JobErr::none:
    case JobErr::refused:
        break;
    }
    return {};
}

void job_report(const Reporter& rep, const JobError& e)
{
    if (e.code == JobErr::read) {
        read_report(rep, e.read);
        return;
    }
    // The text is empty for none and refused, so a success or an already reported failure adds no
    // message here.
    if (const std::string m = job_message(e); !m.empty())
        report(rep, m);
}

}  // namespace pix
