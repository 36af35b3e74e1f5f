// The conversion as a library: conversions side by side on threads share
// nothing, so each gives the file, the messages and the error it gives
// when it runs alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convert.hpp"
#include "memio.hpp"
#include "run.hpp"
#include "told.hpp"

namespace {

struct Case {
    const char* what;
    std::string ppm;
    pix::ConvertOptions opt;
};

struct Result {
    std::string mag;
    std::string told;  // messages and trace text, as standard error shows them
    bool operator==(const Result&) const = default;
};

// A w x h picture of `colours` colours in bands, with metadata lines
// when meta is set: a position off the alignment, a comment and two
// seeded colours.
std::string picture(int w, int h, int colours, bool meta)
{
    std::string s = "P6\n";
    if (meta)
        s += "#Converted by velunder $Revision: 1.12 $\n# position:    3    0   0   0\n"
             "# memo:made for the thread test\n# color:  0 9 9 9\n# color:  1 250 0 1\n";
    s += std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (x / 3 + y * 5) % colours;
            s += static_cast<char>(c & 0xFF);
            s += static_cast<char>(c >> 8);
            s += static_cast<char>(255 - (c & 0x7F));
        }
    return s;
}

Result run(const Case& c, const std::string& tmpdir)
{
    auto conv = std::make_unique<pix::Conversion>();
    orvtest::Told told;
    conv->opt = c.opt;
    conv->opt.tmpdir = tmpdir.c_str();
    conv->rep = told.rep();
    std::FILE* in = pixtest::stream(c.ppm);
    pixtest::MemSink out;
    told.answer(pix::convert(*conv, out.f, in));
    std::fclose(in);
    return {out.take(), told.text};
}

TEST(Convert, ConversionsOnThreadsGiveWhatEachGivesAlone)
{
    pix::ConvertOptions verbose, packed, all;
    verbose.verbose = true;
    packed.pack = true;
    all.verbose = all.sections = all.pack = all.color256 = true;
    const std::vector<Case> cases = {
        {"16 colours", picture(200, 90, 16, false), {}},
        {"16 colours, -v", picture(130, 70, 12, true), verbose},
        {"200 colours, -z", picture(333, 120, 200, true), packed},
        {"everything", picture(64, 300, 30, true), all},
        {"color over", picture(900, 4, 300, false), verbose},
        {"short rows", picture(40, 40, 5, true).substr(0, 2000), verbose},
    };
    const std::string dir = pixtest::tmpdir();
    std::vector<Result> alone;
    for (const Case& c : cases)
        alone.push_back(run(c, dir));
    EXPECT_NE(alone[1].told.find("total 14 colors."), std::string::npos);
    EXPECT_NE(alone[4].told.find("color over!\a\ncolor scan error!\a\n"), std::string::npos);
    EXPECT_NE(alone[5].told.find("read error!\a\ncolor scan error!\a\n"), std::string::npos);

    constexpr int kRounds = 4;
    std::vector<std::vector<Result>> got(cases.size(), std::vector<Result>(kRounds));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (int k = 0; k < kRounds; ++k)
            threads.emplace_back([&, i, k] { got[i][static_cast<std::size_t>(k)] = run(cases[i], dir); });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (const Result& r : got[i])
            EXPECT_EQ(r, alone[i]) << cases[i].what;
}

}  // namespace
