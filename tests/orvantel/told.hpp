// Test support for orvantel's modules: a Reporter that keeps what it is
// told as the program shows it on standard error, without a program
// name: each message as a line of its own, trace text as it comes.
#pragma once

#include <string>
#include <string_view>

#include "converr.hpp"
#include "report.hpp"

namespace orvtest {

struct Told {
    std::string text;

    pix::Reporter rep() { return {this, message, trace}; }

    // What the program shows when a step answers e: its message, if any.
    void answer(const pix::ConvError& e)
    {
        if (e)
            message(this, pix::conv_message(e));
    }

    static void message(void* user, std::string_view t)
    {
        static_cast<Told*>(user)->text += pix::stderr_line(pix::StderrForm{}, t);
    }
    static void trace(void* user, std::string_view t) { static_cast<Told*>(user)->text += t; }
};

}  // namespace orvtest
