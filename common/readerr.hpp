// readerr: the errors of the picture readers (PNM, MAG, MAKI01, PNG).
#pragma once

#include <cstdint>
#include <string>

#include "report.hpp"

namespace pix {

enum class ReadErr : std::uint8_t {
    none,
    eof,          // a PNM header ends before its numbers
    not_mag,      // no magic, or the text block or header is cut
    maki_fixed8,  // a MAKI01 picture of the 8 fixed colours
    too_large,    // wider than the tools take, or no columns
    yjk,          // an MSX YJK picture under the MAG magic
    more_core,    // the flag sections could not be had
    decode,       // the file ends or cannot be positioned before the last row
    dump,         // the row hook refused a row
    refused,      // the begin or palette hook said stop, and has said why
    png,          // libpng refused the file, or it ends early: detail says why
    pixlen,       // no error: the pixels used differ from the header's count
};

struct ReadError {
    ReadErr code = ReadErr::none;
    std::string name;  // the display name, where the message names the file
    // The pixel count: used and stated differ (pixlen; or a decode that
    // ended early, whose message then comes first).
    bool pixlen = false;
    std::int64_t used = 0;
    std::int64_t stated = 0;
    std::string detail{};  // png: libpng's reason

    explicit operator bool() const { return code != ReadErr::none && code != ReadErr::pixlen; }
};

// The message of an error; empty for none and refused.
std::string read_message(const ReadError& e);

// The messages of e through rep: its own, then the pixel-count one when
// it carries one.
void read_report(const Reporter& rep, const ReadError& e);

}  // namespace pix
