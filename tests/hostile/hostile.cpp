/*
 * Runs a program as a child with chosen input, output, directory and environment, and builds small
 * pictures whose harmless cut point is known. The child's stderr, and stdout when kept, go to
 * nameless scratch files that are read back after the child is reaped, so long output cannot stall
 * it on a full pipe. Between runs this code keeps just the scratch directory's name and the
 * ignored SIGPIPE.
 */
#include "hostile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "mag.hpp"
#include "magenc.hpp"
#include "pngenc.hpp"
#include "run.hpp"

namespace hostile {
namespace {

// The test process writes into pipes whose reader may be gone.
const bool g_nopipe = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// The child wrote through a copy of this descriptor, which shares its file offset, so reading must
// first go back to the start. A read error ends the text as the end of the file does.
std::string slurp(int fd)
{
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// A nameless file for the child's output, closed on exec in every other
// child.  The directory is made once, before any thread needs it.
int scratch()
{
    static const std::string dir = pixtest::tmpdir();
    std::string path = dir + "/outXXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        std::abort();
    unlink(path.c_str());
    return fd;
}

}  // namespace

Outcome run(const std::string& program, const Call& call)
{
    (void)g_nopipe;
    int p[2] = {-1, -1};
    // Close-on-exec matters when several threads call run: a child started elsewhere that held the
    // write end would keep this reader from seeing the end of its input.
    if (call.pipe_in != nullptr && pipe2(p, O_CLOEXEC) != 0)
        std::abort();
    const int err = scratch();
    int out = -1;
    int gone[2] = {-1, -1};
    if (call.closed_pipe_out) {
        if (pipe2(gone, O_CLOEXEC) != 0)
            std::abort();
        close(gone[0]);
        out = gone[1];
    } else if (!call.stdout_path.empty()) {
        out = open(call.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else if (call.keep_out) {
        out = scratch();
    }
    // Built before the fork, because the child of a threaded process must not allocate: another
    // thread may have held the heap lock. argv points into argv_s, which must stay unchanged from
    // here on.
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), call.args.begin(), call.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pixtest::ChildEnv env(call.env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = call.pipe_in != nullptr ? p[0] : open("/dev/null", O_RDONLY);
        const int o = out >= 0 ? out : open("/dev/null", O_WRONLY);
        // Copies made by dup2 lose close-on-exec, so 0, 1 and 2 survive the exec while the pipe
        // and scratch descriptors close. Status 126 means failed setup, 127 a failed exec.
        if (in < 0 || o < 0 || err < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // An ignored signal stays ignored across exec; without this the program would see EPIPE
        // where a closed pipe normally kills it.
        signal(SIGPIPE, SIG_DFL);
        if (!call.cwd.empty() && chdir(call.cwd.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), env.envp());
        _exit(127);
    }
    if (call.closed_pipe_out) {
        close(out);
        out = -1;
    }
    if (call.pipe_in != nullptr) {
        // With the parent's read end closed, writing to a child that has exited fails with EPIPE
        // instead of blocking on a full pipe.
        close(p[0]);
        // The reader may stop early; what it did not take is dropped.
        const std::string& d = *call.pipe_in;
        for (std::size_t at = 0; at < d.size();) {
            const ssize_t n = write(p[1], d.data() + at, d.size() - at);
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        close(p[1]);
    }
    Outcome r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(call.timeout_seconds);
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + r.signal;
            break;
        }
        // A hung child is killed and reaped, so no zombie stays. r keeps status -1 and signal 0,
        // which tells a timeout from a program that died by a signal.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    r.err = slurp(err);
    close(err);
    if (out >= 0) {
        if (call.keep_out)
            r.out = slurp(out);
        close(out);
    }
    return r;
}

// A last line without its newline fails too. For the name orvantel, " orvantel:eof error!\a"
// passes, but without the bell that line is returned.
std::string badline(std::string_view err, std::string_view name)
{
    std::string head(1, ' ');
    head.append(name).push_back(':');
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t nl = err.find('\n', at);
        const std::string_view line =
            err.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (nl == std::string_view::npos || line.substr(0, head.size()) != head ||
            line.size() < head.size() + 3 || line.back() != '\a' ||
            (line[line.size() - 2] != '!' && line[line.size() - 2] != '.'))
            return std::string(line);
        at = nl + 1;
    }
    return {};
}

namespace {

Sample binary(std::string name, std::string data, bool mag = false)
{
    // Taken before the move: the initialisers run left to right, and data has given up its text by
    // then.
    const std::size_t n = data.size();
    return {std::move(name), std::move(data), mag, n};
}

// The cut point lies just past the first digit of the last number. The P3 sample ends in 115; cut
// after its first 1 it still has 36 samples, the last with another value.
Sample text(std::string name, std::string data)
{
    const std::size_t last = data.find_last_of("0123456789");
    const std::size_t start = data.find_last_not_of("0123456789", last) + 1;
    return {std::move(name), std::move(data), false, start + 1};
}

std::string sizeline(int form, int w, int h)
{
    std::string s(1, 'P');
    s += std::to_string(form);
    s += "\n# sample\n";
    s += std::to_string(w);
    s += ' ';
    s += std::to_string(h);
    s += '\n';
    return s;
}

// Value of sample i of a picture: no two neighbours alike, no symmetry.
int value(int i) { return (i * 53 + 17) % 251; }

}  // namespace

std::vector<Sample> pnm_samples()
{
    std::vector<Sample> s;
    // P1 and P4: 11 x 3, so a row ends inside a byte.
    std::string p1 = sizeline(1, 11, 3), p4 = sizeline(4, 11, 3);
    for (int y = 0; y < 3; ++y) {
        std::uint16_t bits = 0;
        for (int x = 0; x < 11; ++x) {
            const bool black = value(y * 11 + x) % 3 == 0;
            p1 += black ? "1" : "0";
            p1 += x == 10 ? "\n" : " ";
            // Pixel 0 is the top bit. Row 0 is black at x 2, 6, 9 and 10, so bits is 0x2260,
            // written as 0x22 and 0x60; the low five bits are padding.
            bits = static_cast<std::uint16_t>(bits | (black ? 0x8000 >> x : 0));
        }
        p4 += static_cast<char>(bits >> 8);
        p4 += static_cast<char>(bits & 0xFF);
    }
    s.push_back(text("P1 11x3", p1));
    s.push_back(binary("P4 11x3", p4));
    // P2 and P5: 5 x 3 grey, maxval 250.
    std::string p2 = sizeline(2, 5, 3) + "250\n", p5 = sizeline(5, 5, 3) + "250\n";
    for (int i = 0; i < 15; ++i) {
        p2 += std::to_string(value(i)) + (i % 5 == 4 ? "\n" : " ");
        p5 += static_cast<char>(value(i));
    }
    s.push_back(text("P2 5x3", p2));
    s.push_back(binary("P5 5x3", p5));
    // P3 and P6: 4 x 3 colour, a 16-bit P6 too.
    std::string p3 = sizeline(3, 4, 3) + "255\n", p6 = sizeline(6, 4, 3) + "255\n",
                p6w = sizeline(6, 3, 2) + "65535\n";
    for (int i = 0; i < 36; ++i) {
        p3 += std::to_string(value(i)) + (i % 12 == 11 ? "\n" : " ");
        p6 += static_cast<char>(value(i));
    }
    for (int i = 0; i < 18; ++i) {
        p6w += static_cast<char>(value(i));
        p6w += static_cast<char>(value(i + 7));
    }
    s.push_back(text("P3 4x3", p3));
    s.push_back(binary("P6 4x3", p6));
    s.push_back(binary("P6 3x2 16-bit", p6w));
    return s;
}

std::vector<Sample> mag_samples()
{
    std::vector<Sample> s;
    struct Kind {
        const char* name;
        int w, h, colors;
        std::uint8_t scrmode;
        int x1 = 0;
    } kinds[] = {
        {"MAG 16 colours 13x5", 13, 5, 16, 0},
        {"MAG 256 colours 7x4", 7, 4, 256, 0},
        {"MAG aspect2 9x3", 9, 3, 16, pix::kModeAspect2},
        {"MAG rows aligned, x1 3, 26x4", 26, 4, 16, 0, 3},
        {"MAKI01B aspect2 70x6", 70, 6, 16, pix::kModeAspect2, -1},
    };
    for (const Kind& k : kinds) {
        pixtest::MagPicture m;
        m.width = k.w;
        m.height = k.h;
        m.colors = k.colors;
        m.scrmode = k.scrmode;
        m.comment = "sample";
        for (int i = 0; i < k.colors; ++i)
            m.palette.insert(m.palette.end(), {static_cast<std::uint8_t>(value(i)),
                                               static_cast<std::uint8_t>(value(i + 90)),
                                               static_cast<std::uint8_t>(value(i + 180))});
        for (int i = 0; i < k.w * k.h; ++i)
            m.pixels.push_back(static_cast<std::uint8_t>((i / 3 + i % 4 + i / k.w) % k.colors));
        // A negative x1 is no position: it selects the MAKI encoder and must not reach m.x1.
        if (k.x1 < 0) {
            m.comment = "PC98sample";
            s.push_back(binary(k.name, pixtest::maki_encode(pixtest::maki_picture(m, true, 1)),
                               true));
            continue;
        }
        m.x1 = static_cast<std::int16_t>(k.x1);
        pixtest::MagEncodeOptions o;
        o.flags = pixtest::MagFlags::greedy;
        s.push_back(binary(k.name, pixtest::mag_encode(m, o), true));
    }
    return s;
}

Sample png_sample(std::string name, std::string png)
{
    Sample s{std::move(name), png, false, 0, true, 0};
    // Zero in data_at means no IDAT seen yet, so the first one sets it, past the chunk's length
    // and type. complete_at moves on with each IDAT and ends at the last, so later chunks may be
    // missing.
    for (const pixtest::PngChunkAt& c : pixtest::png_chunks(png))
        if (c.name == "IDAT") {
            if (s.data_at == 0)
                s.data_at = c.at + 8;
            s.complete_at = c.end();
        }
    return s;
}

}  // namespace hostile
