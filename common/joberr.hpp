// joberr: the failures of skev's job layer (the picture stage, its
// output, the printer channel, the command line) as values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "readerr.hpp"
#include "report.hpp"

namespace pix {

enum class JobErr : std::uint8_t {
    none,
    open,            // "``%s'' open error!": name
    too_large,       // "%dx%d is too large size (max %dx%d)!": width, height
    write,           // "write error!"
    abort,           // " abort!"
    decode_line,     // "decode line error!"
    unknown_format,  // "unknown format."
    cut_short,       // "``%s'' is cut short!": name
    unknown_option,  // "unknown option!"
    read,            // the picture reader's error: read
    refused,         // the caller's row source ended the picture and has
                     // reported why
};

struct [[nodiscard]] JobError {
    JobErr code = JobErr::none;
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ReadError read;  // JobErr::read

    JobError() = default;
    JobError(JobErr c) : code(c) {}  // a bare code converts
    JobError(JobErr c, std::string_view n) : code(c), name(n) {}
    JobError(JobErr c, std::int32_t w, std::int32_t h) : code(c), width(w), height(h) {}
    explicit JobError(const ReadError& e) : code(JobErr::read), read(e) {}

    explicit operator bool() const { return code != JobErr::none; }
};

// The message text, without the program's name or a line end; empty for
// none and for a refused picture, reported where it arose.
std::string job_message(const JobError& e);

// The messages of e through rep: its text, and for a reader's error the
// pixel-count message that may follow it.
void job_report(const Reporter& rep, const JobError& e);

}  // namespace pix
