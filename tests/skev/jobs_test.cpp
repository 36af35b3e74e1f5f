// skev's jobs side by side: the same jobs run on 8 threads at once give
// every byte of their streams, messages and traces as when each runs
// alone.  A job shares nothing with another but what its caller gives it
// (its channel, its streams, its reporter).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "job.hpp"
#include "magenc.hpp"
#include "memio.hpp"
#include "pictures.hpp"
#include "prtchan.hpp"
#include "prtjob.hpp"
#include "report.hpp"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;  // each item runs this many times in the threaded run

// What a job's reporter got, messages in the program's form.
struct Capture {
    std::string text;
};

void on_message(void* user, std::string_view text)
{
    static_cast<Capture*>(user)->text += pix::stderr_line({"skev", false}, text);
}

void on_trace(void* user, std::string_view text)
{
    static_cast<Capture*>(user)->text += text;
}

struct Item {
    std::string name;
    pix::Settings set;
    std::string input;
};

// One job as skev runs it: everything it said, its answers, and its stream.
std::string run(const Item& item)
{
    pixtest::MemSink out;
    pix::Settings set = item.set;
    set.outfile = out.f;
    pix::Channel chan;
    pix::prt_setstream(chan, out.f);
    Capture said;
    const pix::Reporter rep{&said, on_message, on_trace};
    std::FILE* in = pixtest::stream(item.input);
    auto job = std::make_unique<pix::Job>(set, rep, chan);
    pix::makejobname(*job, item.name.c_str());
    pix::prtbegin(*job);
    const pix::JobError picture = pix::prtinput(*job, item.name.c_str(), in);
    const pix::JobError end = pix::prtend(*job);
    std::fclose(in);
    return said.text + "|" + std::to_string(static_cast<int>(picture.code)) + "|" +
           std::to_string(static_cast<int>(end.code)) + "|" + out.take();
}

pixtest::MagPicture magpicture(int w, int h, int colors, int seed)
{
    pixtest::MagPicture p;
    p.width = w;
    p.height = h;
    p.colors = colors;
    for (int i = 0; i < colors * 3; ++i)
        p.palette.push_back(static_cast<std::uint8_t>(i * 29 + seed * 7));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels.push_back(static_cast<std::uint8_t>((x * 3 + y * 5 + seed * x * y) % colors));
    p.comment = "pic " + std::to_string(seed);
    return p;
}

// Pictures of every kind, whole and failing, each in several forms.
std::vector<Item> items()
{
    pixtest::MagEncodeOptions greedy;
    greedy.flags = pixtest::MagFlags::greedy;
    const std::string mag16 = pixtest::mag_encode(magpicture(61, 23, 16, 1), greedy);
    const std::string pgm = skevtest::pgm(37, 11, skevtest::greys(37, 11), 5);
    const struct {
        const char* name;
        std::string input;
    } pictures[] = {
        {"grey.pgm", pgm},
        {"colour.ppm", skevtest::ppm(19, 9, skevtest::colours(19, 9), 6)},
        {"text.pbm", skevtest::pbm(13, 5, std::vector<int>(65, 1), 1)},
        {"pic16.mag", mag16},
        {"pic256.mag", pixtest::mag_encode(magpicture(30, 14, 256, 2), greedy)},
        {"pic.maki", pixtest::maki_encode(pixtest::maki_picture(magpicture(64, 8, 16, 3), true))},
        {"cut.pgm", pgm.substr(0, pgm.size() - 100)},    // rows missing
        {"cut.mag", mag16.substr(0, mag16.size() - 40)},  // pixels missing
        {"none.txt", "no picture"},
    };
    std::vector<pix::Settings> forms(7);
    forms[1].noblock = true;
    forms[1].compress = false;
    forms[2].vector = true;
    forms[2].compress = false;
    forms[2].lipslevel = 41;
    forms[2].colormode = 1;
    forms[3].pbmmode = true;
    forms[4].pbmmode = true;
    forms[4].pbmtext = true;
    forms[4].errdiffuse = true;
    forms[5].hex = true;
    forms[5].gsize = 2;
    forms[5].zero = true;
    forms[6].verbose = forms[6].trace = forms[6].debug = true;
    forms[6].noblock = true;
    std::vector<Item> all;
    for (const auto& p : pictures)
        for (const pix::Settings& s : forms)
            all.push_back({p.name, s, p.input});
    return all;
}

TEST(Jobs, EightThreadsGiveTheBytesOfOneAtATime)
{
    const std::vector<Item> in = items();
    std::vector<std::string> alone;
    for (const Item& item : in)
        alone.push_back(run(item));
    std::vector<std::string> together(in.size() * kRounds);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&] {
            // Rounds interleave: neighbours in k are different items.
            for (std::size_t k; (k = next.fetch_add(1)) < together.size();)
                together[k] = run(in[k % in.size()]);
        });
    for (std::thread& t : pool)
        t.join();
    for (std::size_t k = 0; k < together.size(); ++k) {
        const std::size_t i = k % in.size();
        EXPECT_TRUE(together[k] == alone[i]) << in[i].name << ", form " << i % 7 << ", round "
                                             << k / in.size();
    }
}

}  // namespace
