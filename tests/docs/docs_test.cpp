// The manual pages and the README against the built programs.
//
// Every example of the pages' EXAMPLES sections and every sh block of the
// README runs in a directory of small fixtures, and whatever pictures it
// leaves behind must be readable (netpbm for PNM and PNG, our own reader
// for MAG, the job start for LIPS streams).  The messages and exit
// statuses the programs give on bad input must be those the pages list,
// every option a usage text names must be documented, every documented
// option must be accepted and do what its text says, the environment
// must be read as documented, the pages must format without warnings,
// the README's pictures must be what the tools make now, and the install
// must put programs and pages in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "magenc.hpp"
#include "outputs.hpp"
#include "pngenc.hpp"
#include "run.hpp"

namespace fs = std::filesystem;
using pixtest::bin;
using pixtest::read_file;
using pixtest::RunOptions;
using pixtest::RunResult;
using pixtest::write_file;

namespace {

const std::string kSource = PIX_SOURCE_DIR;
const std::string kBuild = PIX_BUILD_DIR;
const char* const kPages[] = {"velunder.1", "orvantel.1", "skev.1"};

std::string page_path(const std::string& page)
{
    return kSource + "/docs/" + page;
}

// ---------------------------------------------------------------------
// Reading the documents.

// The roff escapes the pages use inside examples, back to plain text.
std::string unroff(std::string line)
{
    static const std::pair<const char*, const char*> kEscapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(ga", "`"},
        {"\\(ti", "~"}, {"\\&", ""},  {"\\e", "\\"},
    };
    for (const auto& [from, to] : kEscapes) {
        std::string::size_type at = 0;
        std::string f = from;
        while ((at = line.find(f, at)) != std::string::npos) {
            line.replace(at, f.size(), to);
            at += std::string(to).size();
        }
    }
    return line;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

struct Example {
    std::string doc;     // "skev.1", "README.md"
    int line = 0;        // first line of the block, for the report
    std::string script;  // the commands
};

// The .EX/.EE blocks of a page's EXAMPLES section.
std::vector<Example> page_examples(const std::string& page)
{
    std::vector<Example> out;
    auto lines = lines_of(read_file(page_path(page)));
    bool in_section = false, in_block = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind(".SH", 0) == 0) {
            in_section = l.find("EXAMPLES") != std::string::npos;
            continue;
        }
        if (!in_section)
            continue;
        if (l == ".EX") {
            in_block = true;
            out.push_back({page, static_cast<int>(i + 1), ""});
        } else if (l == ".EE") {
            in_block = false;
        } else if (in_block && l.rfind('.', 0) != 0) {
            out.back().script += unroff(l) + "\n";
        }
    }
    return out;
}

// The fenced blocks of the README.  sh blocks are examples, which run
// wherever the programs are; plain ones are the build commands (set-up,
// sanitizers, fuzzing) that CI runs itself.
struct Fence {
    std::string lang;
    int line = 0;
    std::string body;
};

std::vector<Fence> readme_fences()
{
    std::vector<Fence> out;
    auto lines = lines_of(read_file(kSource + "/README.md"));
    bool open = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("```", 0) == 0) {
            if (!open)
                out.push_back({l.substr(3), static_cast<int>(i + 1), ""});
            open = !open;
        } else if (open) {
            out.back().body += l + "\n";
        }
    }
    return out;
}

std::vector<Example> all_examples()
{
    std::vector<Example> out;
    for (const char* page : kPages)
        for (auto& e : page_examples(page))
            out.push_back(e);
    for (auto& f : readme_fences())
        if (f.lang == "sh")
            out.push_back({"README.md", f.line, f.body});
    return out;
}

// The text of one line of a page as it reads when formatted: the font
// macros join their arguments (the alternating ones without blanks), the
// other requests give nothing, and the escapes become plain characters.
// Enough for the pages' own markup; no formatter needed.
std::string roff_text(const std::string& line)
{
    if (line.empty() || line[0] != '.')
        return unroff(line);
    std::string macro = line.substr(1, line.find(' ') - 1);
    static const std::set<std::string> kJoined = {"B", "I"};
    static const std::set<std::string> kAlternating = {"BI", "IB", "BR", "RB", "IR", "RI"};
    bool joined = kJoined.count(macro) != 0;
    if (!joined && kAlternating.count(macro) == 0)
        return {};
    std::vector<std::string> args;
    for (std::size_t i = macro.size() + 1; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
        } else if (line[i] == '"') {
            auto end = line.find('"', i + 1);
            args.push_back(line.substr(i + 1, end - i - 1));
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            auto end = line.find(' ', i);
            args.push_back(line.substr(i, end - i));
            i = end == std::string::npos ? line.size() : end;
        }
    }
    std::string text;
    for (auto& a : args)
        text += (joined && !text.empty() ? " " : "") + a;
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP]|\\c)"), "");
    return unroff(text);
}

// A page as running text, every run of white space one blank, so that a
// message is found wherever the formatter would break its line.
std::string page_text(const std::string& page)
{
    std::string flat;
    for (auto& l : lines_of(read_file(page_path(page)))) {
        for (char c : roff_text(l) + "\n") {
            bool blank = c == ' ' || c == '\n' || c == '\t';
            if (blank && (flat.empty() || flat.back() == ' '))
                continue;
            flat += blank ? ' ' : c;
        }
    }
    return flat;
}

// ---------------------------------------------------------------------
// Fixtures.

// A P6 picture with a distinct colour for nearly every pixel.
std::string photo_ppm(int w, int h)
{
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s.push_back(static_cast<char>(x * 255 / (w - 1)));
            s.push_back(static_cast<char>(y * 255 / (h - 1)));
            s.push_back(static_cast<char>((x * 7 + y * 13) & 0xFF));
        }
    return s;
}

// A P6 picture of n colours (n at most 256), in vertical bands.
std::string bands_ppm(int w, int h, int n)
{
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c = x * n / w;  // 0 to n - 1, a distinct colour each
            s.push_back(static_cast<char>(c & 0xFF));
            s.push_back(static_cast<char>(c >> 8 ? 200 : 40));
            s.push_back(static_cast<char>(90));
        }
    return s;
}

std::string sample_mag()
{
    return read_file(kSource + "/samples/sample.mag");
}

void write_exec(const std::string& path, const std::string& text)
{
    write_file(path, text);
    chmod(path.c_str(), 0755);
}

// The directory the examples run in: the pictures their commands name, a
// stand-in for lp that accepts only raw jobs, files that stand in for
// the printer devices, and the project's build, docs and samples as a
// fresh clone has them.
std::string make_fixtures()
{
    std::string dir = pixtest::tmpdir();
    write_file(dir + "/pic.mag", sample_mag());
    write_file(dir + "/photo.ppm", photo_ppm(61, 37));
    fs::create_directory(dir + "/bin");
    write_exec(dir + "/bin/lp",
               "#!/bin/sh\n"
               "[ \"$*\" = \"-o raw\" ] || { echo \"lp: not a raw job: $*\" >&2; exit 2; }\n"
               "cat >> \"" + dir + "/lp.out\"\n");
    write_file(dir + "/dev-usb-lp0", "");
    write_file(dir + "/dev-lp0", "");
    fs::create_directory_symlink(kBuild, dir + "/build");
    fs::copy(kSource + "/docs", dir + "/docs", fs::copy_options::recursive);
    fs::copy(kSource + "/samples", dir + "/samples", fs::copy_options::recursive);
    std::string cmds = "set -e\n"
                       "PATH=" + std::string(PIX_BIN_DIR) + ":$PATH\n"
                       "velunder pic.mag > pic.ppm\n"
                       "orvantel -o art.mag < " + dir + "/bands.ppm\n"
                       "pnmtopng photo.ppm > pic.png\n";
    write_file(dir + "/bands.ppm", bands_ppm(40, 24, 40));
    RunOptions opt;
    opt.cwd = dir;
    RunResult r = pixtest::run("/bin/sh", {"-c", cmds}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    fs::remove(dir + "/bands.ppm");
    return dir;
}

struct FileState {
    std::string data;
    fs::file_time_type time;
    bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

// Every regular file below dir with its content and time, not following
// the build link and leaving out the stand-in tools.
Snapshot snapshot(const std::string& dir)
{
    Snapshot s;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::end(it); ++it) {
        std::string rel = fs::relative(it->path(), dir).string();
        if (rel == "build" || rel == "bin") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            s[rel] = {read_file(it->path().string()), it->last_write_time()};
    }
    return s;
}

void PrintTo(const Example& e, std::ostream* os)
{
    *os << e.doc << " line " << e.line;
}

class ExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleTest, RunsAndWritesReadablePictures)
{
    NETPBM_OR_SKIP("pnmtopng");
    NETPBM_OR_SKIP("pamfile");
    const Example& ex = GetParam();
    if (std::regex_search(ex.script, std::regex("(^|\\n|[|;] *)man ")) && !pixtest::have_tool("man"))
        GTEST_SKIP() << "man is not installed";
    std::string dir = make_fixtures();

    // The devices the pages name are files of the fixture directory.
    std::string script = ex.script;
    for (auto [dev, file] : {std::pair{"/dev/usb/lp0", "/dev-usb-lp0"},
                             std::pair{"/dev/lp0", "/dev-lp0"}}) {
        for (auto at = script.find(dev); at != std::string::npos; at = script.find(dev))
            script.replace(at, std::string(dev).size(), dir + file);
    }
    Snapshot before = snapshot(dir);
    RunOptions opt;
    opt.cwd = dir;
    opt.timeout_seconds = 120;
    const char* path = std::getenv("PATH");
    opt.env = {"PATH=" + dir + "/bin:" + PIX_BIN_DIR + ":" + (path ? path : "/usr/bin:/bin"),
               "HOME=" + dir, "SKEV_PRINTER=" + dir + "/dev-usb-lp0"};
    RunResult r = pixtest::run("/bin/bash", {"-e", "-o", "pipefail", "-c", script}, opt);
    ASSERT_EQ(r.status, 0) << ex.doc << " line " << ex.line << ":\n"
                           << script << "stderr:\n" << r.err;

    Snapshot after = snapshot(dir);
    int written = 0;
    for (const auto& [rel, state] : after) {
        auto old = before.find(rel);
        if (old != before.end() && old->second == state)
            continue;
        ++written;
        pixtest::check_output(dir, rel, state.data);
    }
    // Every example leaves a picture, a stream or a report behind.
    EXPECT_TRUE(written > 0 || !r.out.empty() || !r.err.empty()) << script;
}

std::string example_name(const ::testing::TestParamInfo<Example>& info)
{
    std::string n;
    for (char c : info.param.doc)
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n + "_line" + std::to_string(info.param.line);
}

INSTANTIATE_TEST_SUITE_P(Docs, ExampleTest, ::testing::ValuesIn(all_examples()),
                         example_name);

// ---------------------------------------------------------------------
// Messages and exit statuses.

struct MessageCase {
    const char* prog;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> messages;  // as the page shows them
    std::vector<std::pair<std::string, std::string>> shown_as;  // actual -> page
    const char* printer = "dev";  // SKEV_PRINTER, in the cases' directory
};

// The MAG sample with one 16-bit or 32-bit header field changed by
// delta: x2 at offset 8, pixel_size at offset 28 of the header.
std::string patched_sample(int offset, int bytes, std::int64_t delta)
{
    std::string mag = sample_mag();
    std::size_t at = mag.find('\x1a') + 1 + static_cast<std::size_t>(offset);
    std::int64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v * 256 + static_cast<std::uint8_t>(mag[at + static_cast<std::size_t>(i)]);
    v += delta;
    for (int i = 0; i < bytes; ++i)
        mag[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return mag;
}

// The sample's rows, y2 - y1 + 1 of its header.
int sample_rows()
{
    const std::string mag = sample_mag();
    const std::size_t at = mag.find('\x1a') + 1;
    auto field = [&](std::size_t offset) {
        return static_cast<std::uint8_t>(mag[at + offset]) |
               static_cast<std::uint8_t>(mag[at + offset + 1]) << 8;
    };
    return field(10) - field(6) + 1;
}

// A MAG picture of 64 x 40 pixels, small enough that a program's output
// of it waits in the stream's buffer until the end.
std::string small_mag()
{
    pixtest::MagPicture p;
    p.width = 64;
    p.height = 40;
    for (int i = 0; i < 16 * 3; ++i)
        p.palette.push_back(static_cast<std::uint8_t>(i * 17 % 256));
    for (int i = 0; i < p.width * p.height; ++i)
        p.pixels.push_back(static_cast<std::uint8_t>((i / 5 + i / 64) % 16));
    pixtest::MagEncodeOptions opt;
    opt.flags = pixtest::MagFlags::greedy;
    return pixtest::mag_encode(p, opt);
}

// Stand-ins for what the cases open, in the directory they run in.
void write_bad_inputs(const std::string& dir)
{
    std::string mag = sample_mag();
    write_file(dir + "/pic.mag", mag);
    write_file(dir + "/small.mag", small_mag());
    write_file(dir + "/cut.mag", mag.substr(0, mag.size() * 2 / 3));
    write_file(dir + "/wide.mag", patched_sample(8, 2, 2048));  // 2049 or more wide
    write_file(dir + "/long.mag", patched_sample(28, 4, 2));   // says 2 bytes more
    write_file(dir + "/head.mag", "MAKI02  no end of the comment");
    write_file(dir + "/norows.mag", patched_sample(10, 2, -sample_rows()));  // y2 one above y1
    std::string yjk = mag;
    const std::size_t hdr = yjk.find('\x1a') + 1;
    yjk[hdr + 1] = '\x03';  // MSX, machine flag 0x44: a YJK picture
    yjk[hdr + 2] = '\x44';
    write_file(dir + "/yjk.mag", yjk);
    // A MAKI01 header of 64 x 4 pixels with extension bit 1, 8 fixed colours.
    std::string maki = "MAKI01A PC98user\x1a" + std::string(15, '\0');
    maki += std::string("\0\0\0\0\0\0\0\x02\0\0\0\0\0\x40\0\x04", 16);
    write_file(dir + "/fixed8.mki", maki + std::string(48, '\x11'));
    write_file(dir + "/junk.txt", "hello\n");
    write_file(dir + "/pic.ppm", bands_ppm(16, 4, 5));
    write_file(dir + "/short.ppm", "P6\n16");
    write_file(dir + "/wide.ppm", "P6\n2049 10\n255\n");
    write_file(dir + "/rows.ppm", "P6 4 4 255\n" + std::string(20, 'x'));
    write_file(dir + "/many.ppm", bands_ppm(300, 2, 257));
    write_file(dir + "/short.pgm", "P5\n16");
    write_file(dir + "/wide.pgm", "P5 2049 10 255\n");
    write_file(dir + "/rows.pgm", "P5 4 4 255\nabcde");
    const std::string png = pixtest::png_encode(pixtest::png_pattern(40, 9, 2, 8));
    write_file(dir + "/head.png", png.substr(0, 20));            // cut in IHDR
    write_file(dir + "/cut.png", png.substr(0, png.size() - 40));  // cut in the image data
    write_file(dir + "/wide.png", pixtest::png_encode(pixtest::png_pattern(2049, 1, 0, 8)));
    write_file(dir + "/dev", "");
}

const MessageCase kMessageCases[] = {
    {"velunder", {"-x"}, 1, {"unknown option ``letters''!?!"}, {{"``x''", "``letters''"}}},
    {"velunder", {"-vqz"}, 1, {"unknown option ``letters''!?!"}, {{"``qz''", "``letters''"}}},
    {"velunder", {"nosuch"}, 1, {"``file'' open error!"}, {{"nosuch", "file"}}},
    {"velunder", {"-o", "nodir/x.ppm", "pic.mag"}, 1, {"``file'' open error!"},
     {{"nodir/x.ppm", "file"}}},
    {"velunder", {"pic.ppm"}, 1, {"``file'' is not MAG file!"}, {{"pic.ppm", "file"}}},
    {"velunder", {"head.mag"}, 1, {"``file'' is not MAG file!"}, {{"head.mag", "file"}}},
    {"velunder", {"wide.mag"}, 1, {"``file'' is too large!"}, {{"wide.mag", "file"}}},
    {"velunder", {"yjk.mag"}, 1, {"``file'' is MSX YJK picture, not supported!"},
     {{"yjk.mag", "file"}}},
    {"velunder", {"fixed8.mki"}, 1, {"``file'' is MAKI01 with 8 fixed colors, not supported!"},
     {{"fixed8.mki", "file"}}},
    {"velunder", {"norows.mag"}, 1, {"``file'' has no rows!"}, {{"norows.mag", "file"}}},
    {"velunder", {"cut.mag"}, 1,
     {"``file'' decode error!", "``file'' pixlen may be n not m!"},
     {{"cut.mag", "file"}}},
    {"velunder", {"long.mag"}, 0, {"``file'' pixlen may be n not m!"}, {{"long.mag", "file"}}},
    {"velunder", {"-o", "/dev/full", "pic.mag"}, 1, {"dump error!"}, {}},
    {"velunder", {"-P", "-o", "/dev/full", "pic.mag"}, 1, {"``file'' png write error: reason!"},
     {{"/dev/full", "file"}, {"No space left on device", "reason"}}},

    {"velunder", {"-D", "nodir", "pic.mag"}, 1, {"``folder'' folder error: reason!"},
     {{"nodir", "folder"}, {"No such file or directory", "reason"}}},
    {"velunder", {"-P", "-D", ".", "pic.mag", "cut.mag", "pic.MAG"}, 1,
     {"``file'' decode error!", "``file'' pixlen may be n not m!", "``file'' not converted!",
      "``file'' skipped: ``output'' comes from ``first''!"},
     {{"cut.mag", "file"}, {"pic.MAG", "file"}, {"./pic.png", "output"}, {"pic.mag", "first"}}},

    {"orvantel", {"-vx"}, 1, {"unknown option ``letters''!?!"}, {{"``x''", "``letters''"}}},
    {"orvantel", {"-n", "300", "pic.ppm"}, 1, {"bad color count ``count'' (2...256)!"},
     {{"``300''", "``count''"}}},
    {"orvantel", {"-vm9", "pic.ppm"}, 1, {"bad palette bits ``bits'' (3, 4 or 5)!"},
     {{"``9''", "``bits''"}}},
    {"orvantel", {"-D", "dev", "pic.ppm"}, 1, {"``folder'' folder error: reason!"},
     {{"dev", "folder"}, {"Not a directory", "reason"}}},
    {"orvantel", {"-D", ".", "junk.txt"}, 1, {"unknown format.", "``file'' not converted!"},
     {{"junk.txt", "file"}}},
    {"orvantel", {"nosuch"}, 1, {"``file'' open error!"}, {{"nosuch", "file"}}},
    {"orvantel", {"-"}, 1, {"``file'' open error!"}, {{"``-''", "``file''"}}},
    {"orvantel", {"-o", "nodir/x.mag", "pic.ppm"}, 1, {"``file'' open error!"},
     {{"nodir/x.mag", "file"}}},
    {"orvantel", {"pic.mag"}, 255, {"already MAG file!"}, {}},
    {"orvantel", {"junk.txt"}, 255, {"unknown format."}, {}},
    {"orvantel", {"short.ppm"}, 1, {"eof error!"}, {}},
    {"orvantel", {"wide.ppm"}, 255, {"wxh is too large size (max 2048x32767)!"},
     {{"2049x10", "wxh"}}},
    {"orvantel", {"rows.ppm"}, 255, {"read error!", "color scan error!"}, {}},
    {"orvantel", {"many.ppm"}, 255, {"color over!", "color scan error!"}, {}},
    {"orvantel", {"-o", "/dev/full", "pic.ppm"}, 255, {"pixel section write error!"}, {}},
    {"orvantel", {"head.png"}, 1, {"``file'' png error: reason!"},
     {{"head.png", "file"}, {"the file ends early", "reason"}}},
    {"orvantel", {"cut.png"}, 255, {"``file'' png error: reason!", "color scan error!"},
     {{"cut.png", "file"}, {"the file ends early", "reason"}}},
    {"orvantel", {"wide.png"}, 255, {"wxh is too large size (max 2048x32767)!"},
     {{"2049x1", "wxh"}}},

    {"skev", {"-q"}, 1, {"unknown option!"}, {}},
    {"skev", {"-b", "nosuch", "pic.mag"}, 255, {"``file'' open error!"}, {{"nosuch", "file"}}},
    {"skev", {"-onodir/x.pbm", "pic.mag"}, 1, {"``file'' open error!"},
     {{"nodir/x.pbm", "file"}}},
    {"skev", {"pic.mag"}, 1, {"``file'' open error!"}, {{"nodev", "file"}}, "nodev"},
    {"skev", {"-b", "junk.txt"}, 255, {"unknown format."}, {}},
    {"skev", {"-b", "short.pgm"}, 255, {"eof error!"}, {}},
    {"skev", {"-b", "wide.pgm"}, 255, {"wxh is too large size (max 2048x32767)!"},
     {{"2049x10", "wxh"}}},
    {"skev", {"-b", "rows.pgm"}, 255, {"decode line error!"}, {}},
    {"skev", {"-b", "-a", "rows.pgm"}, 255, {"``file'' is cut short!"}, {{"rows.pgm", "file"}}},
    {"skev", {"-b", "-V", "rows.ppm"}, 255, {"``file'' is cut short!"}, {{"rows.ppm", "file"}}},
    {"skev", {"-b", "head.mag"}, 255, {"``file'' is not MAG file!"}, {{"head.mag", "file"}}},
    {"skev", {"-o", "wide.mag"}, 255, {"``file'' is too large!"}, {{"wide.mag", "file"}}},
    {"skev", {"-o", "yjk.mag"}, 255, {"``file'' is MSX YJK picture, not supported!"},
     {{"yjk.mag", "file"}}},
    {"skev", {"-o", "fixed8.mki"}, 255,
     {"``file'' is MAKI01 with 8 fixed colors, not supported!"}, {{"fixed8.mki", "file"}}},
    {"skev", {"-o", "cut.mag"}, 255,
     {"``file'' decode error!", "``file'' pixlen may be n not m!"}, {{"cut.mag", "file"}}},
    {"skev", {"-o", "long.mag"}, 0, {"``file'' pixlen may be n not m!"}, {{"long.mag", "file"}}},
    // A small picture fails when its output is flushed at the end; a
    // large one while its rows are written, which stops the MAG reader.
    {"skev", {"-o/dev/full", "small.mag"}, 255, {"write error!"}, {}},
    {"skev", {"-o/dev/full", "pic.mag"}, 255, {"write error!", "dump error!"}, {}},
    {"skev", {"-b", "head.png"}, 255, {"``file'' png error: reason!"},
     {{"head.png", "file"}, {"the file ends early", "reason"}}},
    {"skev", {"-b", "-a", "cut.png"}, 255, {"``file'' png error: reason!"},
     {{"cut.png", "file"}, {"the file ends early", "reason"}}},
    {"skev", {"-o", "wide.png"}, 255, {"wxh is too large size (max 2048x32767)!"},
     {{"2049x1", "wxh"}}},
};

// The message lines of a program's standard error, without the name in
// front and the bell behind.
std::vector<std::string> messages_of(const std::string& prog, const std::string& err)
{
    std::vector<std::string> out;
    std::string prefix = " " + prog + ":";
    for (auto& l : lines_of(err)) {
        if (l.rfind(prefix, 0) != 0)
            continue;
        std::string m = l.substr(prefix.size());
        if (!m.empty() && m.back() == '\a')
            m.pop_back();
        while (!m.empty() && m.front() == ' ')
            m.erase(0, 1);
        out.push_back(m);
    }
    return out;
}

TEST(Messages, AreTheOnesThePagesListWithTheirStatus)
{
    std::string dir = pixtest::tmpdir();
    write_bad_inputs(dir);
    std::map<std::string, std::string> pages;
    for (const char* p : kPages)
        pages[std::string(p).substr(0, std::string(p).size() - 2)] = page_text(p);

    for (const MessageCase& c : kMessageCases) {
        std::string what = c.prog;
        for (auto& a : c.args)
            what += " " + a;
        SCOPED_TRACE(what);
        RunOptions opt;
        opt.cwd = dir;
        opt.env = {"SKEV_PRINTER=" + dir + "/" + c.printer};
        RunResult r = pixtest::run(bin(c.prog), c.args, opt);
        EXPECT_EQ(r.status, c.status) << r.err;

        std::vector<std::string> got = messages_of(c.prog, r.err);
        for (auto& m : got) {
            for (auto at = m.find(dir + "/"); at != std::string::npos; at = m.find(dir + "/"))
                m.erase(at, dir.size() + 1);
            for (auto& [actual, shown] : c.shown_as)
                for (auto at = m.find(actual); at != std::string::npos;
                     at = m.find(actual, at + shown.size()))
                    m.replace(at, actual.size(), shown);
            m = std::regex_replace(m, std::regex("pixlen may be \\d+ not \\d+"),
                                   "pixlen may be n not m");
        }
        EXPECT_EQ(got, c.messages) << r.err;
        for (auto& m : c.messages)
            EXPECT_NE(pages[c.prog].find(m), std::string::npos)
                << "\"" << m << "\" is not in " << c.prog << "(1)";
    }
}

// ---------------------------------------------------------------------
// Options.

struct UsageCase {
    const char* prog;
    bool on_stderr;  // where -h prints the usage text
};
const UsageCase kUsage[] = {{"velunder", false}, {"orvantel", false}, {"skev", true}};

std::string usage_text(const UsageCase& u)
{
    RunResult r = pixtest::run(bin(u.prog), {"-h"});
    EXPECT_EQ(r.status, 0);
    return u.on_stderr ? r.err : r.out;
}

// The option letters of a page: those of the tag lines (the line after
// each .TP) of its OPTIONS section.  "--help" is no letter.
std::set<char> documented_letters(const std::string& page)
{
    std::set<char> out;
    auto lines = lines_of(read_file(page_path(page)));
    bool in_section = false;
    std::regex opt("(^|[ ,\"])-([^- \"])");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(".SH", 0) == 0)
            in_section = lines[i] == ".SH OPTIONS";
        if (!in_section || lines[i] != ".TP")
            continue;
        std::string tag = unroff(lines[i + 1]);
        for (auto it = std::sregex_iterator(tag.begin(), tag.end(), opt);
             it != std::sregex_iterator(); ++it)
            out.insert((*it)[2].str()[0]);
    }
    return out;
}

// The option letters a usage text names: "-x" words, and the letters of
// a compact group such as "[-7ablNnp{0|1}rN...]", where N stands for a
// number and braces hold the values a letter takes.
std::set<char> usage_letters(const std::string& usage)
{
    std::set<char> out;
    std::regex word("(^|[ \\[|])-([0-9A-Za-z?])");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), word);
         it != std::sregex_iterator(); ++it)
        out.insert((*it)[2].str()[0]);
    std::regex group("\\[-([^\\]\\[ ]+)");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), group);
         it != std::sregex_iterator(); ++it) {
        std::string letters = std::regex_replace((*it)[1].str(), std::regex("\\{[^}]*\\}"), "");
        for (char c : letters)
            if (c != 'N' && (std::isalnum(static_cast<unsigned char>(c)) || c == '?'))
                out.insert(c);
    }
    return out;
}

TEST(Options, EveryLetterOfTheUsageTextIsDocumented)
{
    for (const UsageCase& u : kUsage) {
        SCOPED_TRACE(u.prog);
        std::string usage = usage_text(u);
        std::set<char> named = usage_letters(usage);
        std::set<char> documented = documented_letters(std::string(u.prog) + ".1");
        EXPECT_FALSE(named.empty()) << usage;
        for (char letter : named)
            EXPECT_TRUE(documented.count(letter)) << "-" << letter << " is not in the page";
    }
}

TEST(Options, EveryDocumentedLetterIsAccepted)
{
    std::string dir = pixtest::tmpdir();
    write_bad_inputs(dir);
    std::map<std::string, std::string> input = {
        {"velunder", sample_mag()}, {"orvantel", bands_ppm(16, 4, 5)},
        {"skev", "P5 3 2 255\n\x01\x80\xff\x10\x40\xc0"}};
    for (const UsageCase& u : kUsage) {
        for (char letter : documented_letters(std::string(u.prog) + ".1")) {
            std::string arg = std::string("-") + letter;
            SCOPED_TRACE(std::string(u.prog) + " " + arg);
            RunOptions opt;
            opt.cwd = dir;
            opt.input = input[u.prog];
            opt.env = {"SKEV_PRINTER=" + dir + "/dev"};
            RunResult r = pixtest::run(bin(u.prog), {arg}, opt);
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

// The habits the pages promise beside the letters: --help prints the
// usage text on standard output, --version the name and the revision
// that the usage text shows, both with status 0.
TEST(Options, HelpAndVersionAsWholeArguments)
{
    for (const UsageCase& u : kUsage) {
        SCOPED_TRACE(u.prog);
        std::string usage = usage_text(u);
        RunResult help = pixtest::run(bin(u.prog), {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, usage);
        EXPECT_EQ(help.err, "");

        std::smatch rev;
        ASSERT_TRUE(std::regex_search(usage, rev, std::regex("\\$Revision: [0-9.]+ \\$")));
        RunResult version = pixtest::run(bin(u.prog), {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(u.prog) + " " + rev.str() + "\n");
        EXPECT_EQ(version.err, "");
    }
}

// The command lines that the OPTIONS sections give as examples in their
// text do what the text says.
TEST(Options, TheExamplesInTheText)
{
    struct Case {
        const char* prog;
        std::vector<std::string> args;
        int status;
        const char* file;     // where the output is looked at; "" stdout
        std::string starts;   // the output begins with this
        std::string lacks;    // and does not hold this
        std::string err_has;  // standard error holds this ("" : is empty)
    };
    const Case cases[] = {
        {"velunder", {"-ot", "out.ppm", "pic.mag"}, 0, "out.ppm", "P6\n", "", ""},
        {"velunder", {"-tp", "pic.mag"}, 0, "", "P3\n", "# color:", ""},
        {"velunder", {"-b", "-t", "pic.mag"}, 0, "", "P3\n", "", ""},
        {"velunder", {"-t", "-b", "pic.mag"}, 0, "", "P6\n", "", ""},
        {"velunder", {"pic"}, 0, "", "P6\n", "", ""},
        {"velunder", {"pic.mag", "-o", "x.ppm"}, 0, "", "P6\n", "", ""},
        {"velunder", {"-o", "PIC.PNG", "pic.mag"}, 0, "PIC.PNG", "\x89PNG\r\n\x1a\n", "", ""},
        {"velunder", {"-P", "-o", "x.ppm", "pic.mag"}, 0, "x.ppm", "\x89PNG\r\n\x1a\n", "", ""},
        {"velunder", {"-P", "pic.mag"}, 0, "", "\x89PNG\r\n\x1a\n", "", ""},
        {"orvantel", {"-ov", "out.mag", "pic.ppm"}, 0, "out.mag", "MAKI02  ", "", ""},
        {"orvantel", {"pic.ppm", "-v"}, 0, "", "MAKI02  ", "", ""},
        {"skev", {"-l41s2vd", "-b", "pic.mag"}, 0, "", "\x1b%@\x1bP41;240;0J", "",
         "lips level=41\ngpaper=0 gsize=2\n"},
        {"skev", {"-s0", "-d", "-b", "pic.mag"}, 0, "", "\x1b%@", "", "gsize=3\n"},
        {"skev", {"-s5", "-s", "-d", "-b", "pic.mag"}, 0, "", "\x1b%@", "", "gsize=3\n"},
        {"skev", {"-c", "-o", "pic.mag"}, 0, "", "P4\n# pic.mag ", "", ""},
        {"skev", {"-o", "preview.pbm", "pic.mag"}, 255, "", "P4\n", "",
         "``preview.pbm'' open error!"},
    };
    for (const Case& c : cases) {
        std::string what = c.prog;
        for (auto& a : c.args)
            what += " " + a;
        SCOPED_TRACE(what);
        std::string dir = pixtest::tmpdir();
        write_file(dir + "/pic.mag", sample_mag());
        write_file(dir + "/pic.ppm", bands_ppm(16, 4, 5));
        RunOptions opt;
        opt.cwd = dir;
        RunResult r = pixtest::run(bin(c.prog), c.args, opt);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string out = *c.file ? read_file(dir + "/" + c.file) : r.out;
        EXPECT_EQ(out.substr(0, c.starts.size()), c.starts);
        if (!c.lacks.empty()) {
            EXPECT_EQ(out.find(c.lacks), std::string::npos);
        }
        if (c.err_has.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        }
    }
}

// ---------------------------------------------------------------------
// Environment.

// Where orvantel puts its temporary file, as its page says: TMP, else
// TMPDIR, else /tmp; an empty value is the current directory.  A run
// that fails to create the file names the path it tried, so a directory
// that does not exist shows which variable was taken.
TEST(Environment, OrvantelTakesTmpThenTmpdir)
{
    struct Case {
        std::vector<std::string> env;  // "NAME=value", or "NAME" to unset
        int status;
        const char* tried;  // the path the open error names, below dir
    };
    const Case cases[] = {
        {{"TMP=@/a", "TMPDIR=@/none"}, 0, nullptr},
        {{"TMP", "TMPDIR=@/none"}, 255, "/none/ppm.tmp"},
        {{"TMP=@/none", "TMPDIR=@/a"}, 255, "/none/ppm.tmp"},
        {{"TMP=@/none/", "TMPDIR=@/a"}, 255, "/none/ppm.tmp"},
        {{"TMP=", "TMPDIR=@/none"}, 0, nullptr},
        {{"TMP", "TMPDIR"}, 0, nullptr},
    };
    std::string dir = pixtest::tmpdir();
    fs::create_directory(dir + "/a");
    write_file(dir + "/pic.ppm", bands_ppm(16, 4, 5));
    for (const Case& c : cases) {
        RunOptions opt;
        opt.cwd = dir;
        std::string what;
        for (std::string e : c.env) {
            if (auto at = e.find('@'); at != std::string::npos)
                e.replace(at, 1, dir);
            opt.env.push_back(e);
            what += e + " ";
        }
        SCOPED_TRACE(what);
        RunResult r = pixtest::run(bin("orvantel"), {"-o", "out.mag", "pic.ppm"}, opt);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.tried != nullptr) {
            std::string named = " orvantel:``" + dir + c.tried;
            EXPECT_EQ(r.err.substr(0, named.size()), named) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        for (const char* sub : {"", "/a"})
            for (auto& f : fs::directory_iterator(dir + sub))
                EXPECT_NE(f.path().filename().string().rfind("ppm.tmp", 0), 0u)
                    << f.path() << " was left behind";
    }
}

// ---------------------------------------------------------------------
// Formatting, README, install.

TEST(Pages, FormatWithoutWarnings)
{
    if (!pixtest::have_tool("groff"))
        GTEST_SKIP() << "groff is not installed";
    for (const char* page : kPages) {
        SCOPED_TRACE(page);
        RunResult r = pixtest::run("/bin/sh",
                                   {"-c", "groff -man -Tutf8 -ww -z " + page_path(page)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Readme, StartsWithTheTwoSetUpCommands)
{
    static const char* const kSetUp[] = {
        "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j && "
        "cmake --build build --target sample\n",
        "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j && "
        "ctest --test-dir build --output-on-failure -j 8\n",
    };
    auto fences = readme_fences();
    ASSERT_GE(fences.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fences[static_cast<std::size_t>(i)].lang, "");
        EXPECT_EQ(fences[static_cast<std::size_t>(i)].body, kSetUp[i]);
    }
    // Only a title and a sentence stand before them.
    std::string readme = read_file(kSource + "/README.md");
    std::string head = readme.substr(0, readme.find("```"));
    EXPECT_EQ(head.rfind("# ", 0), 0u);
    EXPECT_LE(std::count(head.begin(), head.end(), '\n'), 4);
    // CI runs the same test command.
    EXPECT_NE(read_file(kSource + "/.ci/run").find(kSetUp[1]), std::string::npos);
}

TEST(Install, PutsProgramsAndPagesUnderThePrefix)
{
    std::string prefix = pixtest::tmpdir() + "/usr";
    RunResult r = pixtest::run("/bin/sh", {"-c", "cmake --install '" + kBuild + "' --prefix '" +
                                                    prefix + "'"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* prog : {"velunder", "orvantel", "skev"}) {
        SCOPED_TRACE(prog);
        std::string path = prefix + "/bin/" + prog;
        EXPECT_EQ(access(path.c_str(), X_OK), 0);
        EXPECT_EQ(pixtest::run(path, {"-h"}).status, 0);
        std::string page = std::string(prog) + ".1";
        EXPECT_EQ(read_file(prefix + "/share/man/man1/" + page), read_file(page_path(page)));
    }
}

// The README's pictures are what the tools make of the samples now: the
// script regenerates them into a fresh directory and each must show the
// same pixels as the one in docs/.
TEST(Pictures, MatchWhatTheToolsMake)
{
    NETPBM_OR_SKIP("pnmtopng");
    NETPBM_OR_SKIP("pamscale");
    NETPBM_OR_SKIP("pamcut");
    std::string out = pixtest::tmpdir();
    RunResult r = pixtest::run(kSource + "/docs/make-pictures.sh", {PIX_BIN_DIR, out});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string readme = read_file(kSource + "/README.md");
    std::regex link("\\(docs/([^)]+\\.png)\\)");
    int shown = 0;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), link);
         it != std::sregex_iterator(); ++it, ++shown) {
        std::string name = (*it)[1];
        SCOPED_TRACE(name);
        std::string committed, made;
        ASSERT_EQ(pixtest::sh("pngtopnm '" + kSource + "/docs/" + name + "'", &committed), 0);
        ASSERT_EQ(pixtest::sh("pngtopnm '" + out + "/" + name + "'", &made), 0);
        EXPECT_TRUE(committed == made) << "docs/" << name << " is stale: run docs/make-pictures.sh";
    }
    EXPECT_GT(shown, 0);
}

}  // namespace
