// batch: many pictures in one run, each into a file of one folder, on
// threads side by side.
//
// Each input name becomes FOLDER/stem EXT, the stem being the input's
// base name without its last extension.  A picture is written to a
// temporary file of the folder and renamed to its name only when it
// converted whole, so a failed one leaves nothing behind (and a file of
// that name from before stays as it was).  A second input of the same
// stem is reported and skipped: no picture overwrites another of the
// same run.  Every picture that fails ends with a message that names
// it, whatever its conversion's own messages say.
//
// The pictures convert on worker threads, each with its own contexts;
// every picture's messages and traces are held until those of the
// pictures before it are out, and then go to the caller's Reporter
// whole and in input order, so the messages and the files are those of
// a run of one picture at a time, whatever the thread count.  The calling
// thread collects them and draws the progress line, when it is given
// one.
//
//   pix::Batch b;
//   b.folder = "png"; b.ext = ".png"; b.threads = 8;
//   b.work = {&settings, convert_one};    // one picture, its own contexts
//   b.rep = rep;                          // messages, in input order
//   b.progress = pix::batch_progress_to(stderr);   // none off a terminal
//   pix::BatchCount n;
//   if (const pix::BatchError e = pix::batch_run(b, names, n)) ...
//   pix::tell(rep, pix::batch_summary(n, "velunder"));
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "report.hpp"

namespace pix {

// The conversion of one picture.  convert reads the picture `name` and
// writes it to `out`, a stream of its own that it closes on every path;
// outname is the file it becomes, for the messages that name the
// output.  Everything goes through rep.  Answers whether the picture was
// converted whole.  It runs on a worker thread, several at once: what
// user points to is only read.
struct BatchWork {
    const void* user = nullptr;
    bool (*convert)(const void* user, const char* name, std::FILE* out, std::string_view outname,
                    const Reporter& rep) = nullptr;
};

// Where the progress line goes: each text is written as it is (a
// carriage return, the line; or the blanks that clear it).  No write
// function: no progress line.
struct BatchProgress {
    void* user = nullptr;
    void (*write)(void* user, std::string_view text) = nullptr;
    int columns = 80;  // the line is kept below this width
};

struct Batch {
    std::string_view folder;  // must exist and be writable
    std::string_view ext;     // ".png", ".ppm", ".mag"
    int threads = 0;          // workers, at most one a picture; 0: one a core
    BatchWork work;
    Reporter rep;             // every picture's messages and traces, in input order
    BatchProgress progress;
    // A signal handler's flag: once it is nonzero no further picture
    // starts; those under way finish as usual.  Null: none.  Only the
    // calling thread reads it, and the workers block SIGINT, SIGTERM and
    // SIGHUP, so that the handler runs there.
    const volatile std::sig_atomic_t* stop = nullptr;
};

struct BatchCount {
    int converted = 0;
    int failed = 0;
    int stopped = 0;  // not started: the stop flag came first
};

enum class BatchErr : std::uint8_t {
    none,
    folder,     // "``%s'' folder error: %s!", folder, the system's reason
    same_name,  // "``%s'' skipped: ``%s'' comes from ``%s''!", input, output, first input
    create,     // "``%s'' open error!", the output (its temporary cannot be made)
    rename,     // "``%s'' write error!", the output (the temporary cannot become it)
    failed,     // "``%s'' not converted!", the input: after the messages of its failure
};

struct BatchError {
    BatchErr code = BatchErr::none;
    std::string name;    // folder; same_name, failed: the input; create, rename: the output
    std::string output;  // same_name: the output both would become
    std::string first;   // same_name: the input that has it
    int err = 0;         // folder: errno

    explicit operator bool() const { return code != BatchErr::none; }
};

// The message text, without the program's name or a line end.
std::string batch_message(const BatchError& e);

// The file an input becomes: folder, "/", the stem of name, ext.
std::string batch_output(std::string_view folder, std::string_view name, std::string_view ext);

// Converts every picture of names into the folder and counts them.  An
// error only when the folder is none to write in; then nothing is
// converted.  The progress line, if any, is cleared before it returns.
[[nodiscard]] BatchError batch_run(const Batch& b, std::span<const char* const> names,
                                   BatchCount& count);

// The thread count of -j: the digits after the j in its group, else
// `next` (the argument after, or null) when it is all digits, which sets
// took_next.  0 (one a core) for anything else or a count beyond reason.
int batch_jobs(std::string_view rest, const char* next, bool& took_next);

// The summary line: "velunder: 3 converted, 1 failed" and a line feed;
// ", 40 not started" before it after a stop.
std::string batch_summary(const BatchCount& count, std::string_view progname);

// The handler of a program's stop flag for SIGINT, SIGTERM and SIGHUP
// (those not ignored), restarting the calls it interrupts; and, after
// the run, the end by the signal that stopped it (0: none, nothing).
void batch_catch_stops(void (*handler)(int));
void batch_end_by(int sig);

// What that handler does: sets flag to sig; a second signal ends the
// program at once.
void batch_stop(volatile std::sig_atomic_t& flag, int sig);

// A progress line on f when f is a terminal (its width from the
// terminal), else none.
BatchProgress batch_progress_to(std::FILE* f);

}  // namespace pix
