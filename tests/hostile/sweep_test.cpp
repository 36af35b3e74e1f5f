// Truncation sweep: every prefix of a sample of every input kind, as a
// named file and through a pipe on standard input, to every program that
// reads that kind.  Whatever the cut, a program ends by itself (no
// signal, no hang), reports in its own form, and ends with the status its
// table gives: success only when nothing that counts was cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hostile.hpp"
#include "pngenc.hpp"
#include "run.hpp"

namespace {

namespace fs = std::filesystem;
using hostile::Sample;

struct Reader {
    const char* program;
    std::vector<std::string> opts;
    bool pnm;  // reads PNM and PNG as well as MAG
};

const Reader kReaders[] = {
    {"velunder", {}, false},
    {"orvantel", {}, true},
    {"skev", {"-s1", "-b"}, true},
    {"skev", {"-s1", "-o"}, true},
};

// What was cut leaves the picture whole.
bool whole(const Sample& s, std::size_t n) { return n >= s.complete_at; }

// The status the program's table gives for this prefix; for orvantel a
// header cut short is 1 and every other failure 255: for a PNG, a cut in
// the chunks before the image data is one in the header, a cut in the
// signature no picture at all.
int expected(const Reader& r, const Sample& s, std::size_t n, const std::string& err)
{
    const std::string prog = r.program;
    if (prog == "orvantel") {
        if (s.mag)
            return 255;  // "already MAG file!", or "unknown format." when cut in the magic
        if (whole(s, n))
            return 0;
        if (s.png)
            return n >= 8 && n < s.data_at ? 1 : 255;
        return err == " orvantel:eof error!\a\n" ? 1 : 255;
    }
    if (prog == "velunder")
        return whole(s, n) ? 0 : 1;
    return whole(s, n) ? 0 : 255;
}

// The display name is the file's or standard input's; the rest of the
// report must not depend on where the bytes came from.
std::string unnamed(const std::string& err)
{
    std::string s;
    for (std::size_t at = 0; at < err.size();) {
        bool named = false;
        for (std::string_view name : {"``f''", "``<stdin>''", "``*stdin*''"})
            if (err.compare(at, name.size(), name) == 0) {
                s += "``IN''";
                at += name.size();
                named = true;
                break;
            }
        if (!named)
            s += err[at++];
    }
    return s;
}

struct Job {
    const Reader* reader;
    const Sample* sample;
    std::size_t n;
};

class Sweep {
public:
    explicit Sweep(std::vector<Sample> samples) : samples_(std::move(samples))
    {
        for (const Reader& r : kReaders)
            for (const Sample& s : samples_)
                if (s.mag || r.pnm)
                    for (std::size_t n = 0; n <= s.data.size(); ++n)
                        jobs_.push_back({&r, &s, n});
    }

    // Runs every job on a few threads; answers the failures found.
    std::vector<std::string> run()
    {
        const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u);
        std::vector<std::string> dirs;
        for (unsigned t = 0; t < threads; ++t)
            dirs.push_back(pixtest::tmpdir());
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([this, dir = dirs[t]] { work(dir); });
        for (auto& t : pool)
            t.join();
        return failures_;
    }

private:
    void work(const std::string& dir)
    {
        const std::string tmp = dir + "/tmp";
        fs::create_directory(tmp);
        for (std::size_t i; (i = next_++) < jobs_.size();)
            one(jobs_[i], dir, tmp);
    }

    void one(const Job& j, const std::string& dir, const std::string& tmp)
    {
        const std::string cut = j.sample->data.substr(0, j.n);
        pixtest::write_file(dir + "/f", cut);
        const std::string what = std::string(j.reader->program) + " " +
                                 (j.reader->opts.empty() ? "" : j.reader->opts.back() + " ") +
                                 j.sample->name + " cut at " + std::to_string(j.n);
        hostile::Call c;
        c.cwd = dir;
        c.env = {"TMP=" + tmp};
        c.timeout_seconds = 30;
        c.args = j.reader->opts;
        c.args.push_back("f");
        const hostile::Outcome byname = hostile::run(pixtest::bin(j.reader->program), c);
        c.args.pop_back();
        c.pipe_in = &cut;
        const hostile::Outcome piped = hostile::run(pixtest::bin(j.reader->program), c);

        for (const auto* o : {&byname, &piped}) {
            const std::string how = o == &byname ? " (file)" : " (pipe)";
            const int want = expected(*j.reader, *j.sample, j.n, o->err);
            if (o->status != want)
                fail(what + how + ": status " + std::to_string(o->status) + ", not " +
                     std::to_string(want) + "; " + o->err);
            else if (const std::string bad = hostile::badline(o->err, j.reader->program); !bad.empty())
                fail(what + how + ": report line '" + bad + "'");
            else if ((o->status == 0) != o->err.empty())
                fail(what + how + ": status " + std::to_string(o->status) + " with report '" +
                     o->err + "'");
        }
        if (unnamed(byname.err) != unnamed(piped.err))
            fail(what + ": the file says '" + byname.err + "', the pipe '" + piped.err + "'");
        if (!fs::is_empty(tmp)) {
            fail(what + ": a temporary file is left");
            for (const auto& e : fs::directory_iterator(tmp))
                fs::remove(e.path());
        }
    }

    void fail(const std::string& s)
    {
        std::lock_guard lock(mu_);
        failures_.push_back(s);
    }

    std::vector<Sample> samples_;
    std::vector<Job> jobs_;
    std::atomic<std::size_t> next_{0};
    std::mutex mu_;
    std::vector<std::string> failures_;
};

// velunder's output of a MAG sample: a PPM with every metadata line.
Sample metadata_ppm(const Sample& mag)
{
    hostile::Call c;
    c.pipe_in = &mag.data;
    c.keep_out = true;
    const hostile::Outcome o = hostile::run(pixtest::bin("velunder"), c);
    const std::string ppm = o.status == 0 ? o.out : std::string();
    return {"metadata PPM from " + mag.name, ppm, false, ppm.size()};
}

// velunder's PNG of a MAG sample: indexed, with the mgMt chunk.
Sample velunder_png(const Sample& mag)
{
    hostile::Call c;
    c.pipe_in = &mag.data;
    c.keep_out = true;
    c.args = {"-P"};
    const hostile::Outcome o = hostile::run(pixtest::bin("velunder"), c);
    return hostile::png_sample("velunder's PNG of " + mag.name, o.status == 0 ? o.out : "");
}

// An interlaced 16-bit RGBA PNG: the whole picture read at the first row.
Sample interlaced_png()
{
    pixtest::PngPicture p = pixtest::png_pattern(9, 5, 6, 16);
    p.interlaced = true;
    return hostile::png_sample("interlaced RGBA PNG 9x5", pixtest::png_encode(p));
}

// Every sample, the PNM ones first, then MAG, then the metadata PPM, then
// PNG.
const std::vector<Sample>& samples()
{
    static const std::vector<Sample> all = [] {
        std::vector<Sample> s = hostile::pnm_samples();
        const std::vector<Sample> mags = hostile::mag_samples();
        s.insert(s.end(), mags.begin(), mags.end());
        s.push_back(metadata_ppm(mags[0]));
        s.push_back(velunder_png(mags[0]));
        s.push_back(interlaced_png());
        return s;
    }();
    return all;
}

// One test per sample, so that the sweeps of the larger ones run side
// by side.
class Cut : public testing::TestWithParam<int> {};

TEST_P(Cut, EveryPrefixEndsCleanly)
{
    const Sample& s = samples().at(static_cast<std::size_t>(GetParam()));
    ASSERT_FALSE(s.data.empty()) << s.name;
    if (s.name.starts_with("metadata") || s.name.starts_with("velunder")) {
        ASSERT_NE(s.data.find("#Converted by velunder"), std::string::npos);
    }
    const std::vector<std::string> failures = Sweep({s}).run();
    for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 40); ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u);
}

std::string kind(const testing::TestParamInfo<int>& p)
{
    static const char* const kKinds[] = {"P1", "P4", "P2", "P5", "P3", "P6", "P6wide",
                                         "Mag16", "Mag256", "MagAspect2", "MagAligned",
                                         "Maki01", "MetadataPpm", "VelunderPng",
                                         "InterlacedPng"};
    return kKinds[p.param];
}

INSTANTIATE_TEST_SUITE_P(Hostile, Cut, testing::Range(0, 15), kind);

}  // namespace
