// Support for the hostile-input tests: a runner that can feed standard
// input through a real pipe (no seeking back, as from another program)
// and is safe to call from several threads at once, and the small
// sample pictures of every input kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostile {

struct Outcome {
    int status = -1;   // exit status; 128 + signal; -1 when it hung
    int signal = 0;    // the signal that ended it, or 0
    std::string err;   // standard error
    std::string out;   // standard output (when kept)
};

struct Call {
    std::vector<std::string> args;  // after the program name
    const std::string* pipe_in = nullptr;  // stdin through a pipe; else /dev/null
    std::string cwd;
    std::vector<std::string> env;   // "NAME=value"
    bool keep_out = false;          // false: stdout goes to /dev/null
    std::string stdout_path;        // stdout to this file instead
    bool closed_pipe_out = false;   // stdout a pipe nobody reads any more
    int timeout_seconds = 20;
};

Outcome run(const std::string& program, const Call& call);

// Each line of err in the programs' report form, " name:" ... "\a": the
// first line that is not, or the empty text.
std::string badline(std::string_view err, std::string_view name);

// Sample pictures, small, each of a distinct shape and values.
struct Sample {
    std::string name;  // what it is, for messages
    std::string data;
    bool mag = false;
    // The shortest prefix that still holds the whole picture: the file's
    // size, but for a text picture one digit of its last sample is enough
    // (a number may end at the end of the input).
    std::size_t complete_at = 0;
    // PNG: where the image data begins (a cut before it is in the chunks
    // that orvantel refuses as a header), and the picture is whole at the
    // end of the last image data chunk.
    bool png = false;
    std::size_t data_at = 0;
};
std::vector<Sample> pnm_samples();  // P1 to P6
std::vector<Sample> mag_samples();  // 16 and 256 colours, aspect2
Sample png_sample(std::string name, std::string png);

}  // namespace hostile
