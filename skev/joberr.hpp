// joberr: the failures of skev's job layer (the picture stage, its
// output, the printer channel, the command line) as values.
#pragma once

#include <cstdint>
#include <string>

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
    reader,          // the picture reader failed and has reported why
    refused,         // the caller's row source ended the picture and has
                     // reported why
};

struct [[nodiscard]] JobError {
    JobErr code = JobErr::none;
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    explicit operator bool() const { return code != JobErr::none; }
};

// The message text, without the program's name or a line end; empty for
// none and for the failures reported where they arose (reader, refused).
std::string job_message(const JobError& e);

}  // namespace pix
