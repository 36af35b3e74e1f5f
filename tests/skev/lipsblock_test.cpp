// Pages as blocks of their non-white parts: every compression form
// decodes back to its bytes with the test's own LIPS reader, a whole page
// sent at each LIPS level comes back dot for dot, and the block finder
// leaves no black out and no white edge in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lipsblock.hpp"
#include "lipscomp.hpp"
#include "lipsctl.hpp"
#include "lipsread.hpp"
#include "memio.hpp"
#include "prtchan.hpp"
#include "settings.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows of `rowbytes` bytes of one kind: no symmetry between rows, so a
// row out of place shows.
enum class Kind { blank, solid, text, noise, mixed };

std::uint32_t next(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

Bytes rows(Kind kind, int width, int height)
{
    const int rb = (width + 7) / 8;
    Bytes b(static_cast<std::size_t>(rb) * static_cast<std::size_t>(height), 0);
    std::uint32_t st = static_cast<std::uint32_t>(width * 31 + height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool black = false;
            switch (kind) {
            case Kind::blank: break;
            case Kind::solid: black = true; break;
            // Lines of "glyphs": strokes 3 dots wide in 60-row lines, words
            // with gaps, a white margin of a few rows.
            case Kind::text:
                black = (y % 60) > 8 && (y % 60) < 40 && (x / 40) % 7 != 3 &&
                        ((x + y / 9) % 11 < 3 || (y % 60) == 20 + (x / 40) % 5);
                break;
            case Kind::noise: black = (next(st) & 1) != 0; break;
            case Kind::mixed:
                black = (y / 70) % 2 == 0 ? (x * 3 + y) % 97 < 5 : (y > 150 && (next(st) & 7) == 0);
                break;
            }
            if (black)
                b[static_cast<std::size_t>(y * rb + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    return b;
}

const char* name(Kind k)
{
    constexpr const char* kNames[] = {"blank", "solid", "text", "noise", "mixed"};
    return kNames[static_cast<int>(k)];
}

constexpr Kind kKinds[] = {Kind::blank, Kind::solid, Kind::text, Kind::noise, Kind::mixed};
constexpr int kWidths[] = {1, 7, 8, 9, 31, 32, 33, 255, 256, 257, 1000, 2048, 4722, 14032};

TEST(Lipscomp, EveryFormDecodesBackWithTheReader)
{
    for (Kind kind : kKinds)
        for (int width : kWidths)
            for (pix::BlockCode code :
                 {pix::BlockCode::rep9, pix::BlockCode::pair10, pix::BlockCode::pack11}) {
                SCOPED_TRACE(std::string(name(kind)) + " " + std::to_string(width) + " code " +
                             std::to_string(static_cast<int>(code)));
                const Bytes data = rows(kind, width, 5);
                Bytes out(pix::comp_bound(data.size()));
                const std::size_t n = pix::comp_encode(code, data, out);
                EXPECT_EQ(n, pix::comp_length(code, data));
                std::string why;
                const Bytes back = skevtest::block_unpack(
                    static_cast<int>(code),
                    std::string(reinterpret_cast<const char*>(out.data()), n), &why);
                EXPECT_EQ(why, "");
                EXPECT_EQ(back, data);
            }
}

// The rules' own examples, and the run limits of each form.
TEST(Lipscomp, WritesTheFormsAsTheirRulesSay)
{
    struct Case {
        const char* what;
        pix::BlockCode code;
        Bytes data, coded;
    } cases[] = {
        {"code 9: 8 zero bytes", pix::BlockCode::rep9, Bytes(8, 0), {0, 0, 6}},
        {"code 9: a run of 2", pix::BlockCode::rep9, {5, 5, 7}, {5, 5, 0, 7}},
        {"code 9: 258 copies", pix::BlockCode::rep9, Bytes(258, 1), {1, 1, 255, 1}},
        {"code 10: 679 zeros", pix::BlockCode::pair10, Bytes(679, 0), {255, 0, 255, 0, 166, 0}},
        {"code 11: literals and a run", pix::BlockCode::pack11, {1, 2, 3, 3, 3},
         {1, 1, 2, 254, 3}},
        {"code 11: 129 copies", pix::BlockCode::pack11, Bytes(129, 9), {129, 9, 0, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(pix::comp_bound(c.data.size()));
        out.resize(pix::comp_encode(c.code, c.data, out));
        EXPECT_EQ(out, c.coded);
    }
}

// The whole command decides, text and data; a tie goes to plain, then 10.
TEST(Lipscomp, ChoosesTheShortestWholeCommand)
{
    struct Case {
        const char* what;
        int level;
        Bytes data;
        pix::BlockCode want;
    } cases[] = {
        {"one byte: plain", 41, {0x5A}, pix::BlockCode::plain},
        {"a long run at LIPS IV: 10", 41, Bytes(4000, 0xFF), pix::BlockCode::pair10},
        {"a long run at LIPS III: 9", 31, Bytes(4000, 0xFF), pix::BlockCode::rep9},
        {"literals then a run: 11", 41, [] {
             Bytes b = rows(Kind::noise, 800, 1);
             b.resize(b.size() + 300, 0);
             return b;
         }(), pix::BlockCode::pack11},
        {"noise: plain", 41, rows(Kind::noise, 4000, 1), pix::BlockCode::plain},
        {"noise at LIPS II+: plain", 21, rows(Kind::noise, 4000, 1), pix::BlockCode::plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto total = [&](pix::BlockCode code) {
            const std::size_t n = pix::comp_length(code, c.data);
            return n + pix::comp_cmdlength(code, n, static_cast<int>(c.data.size()), 600, 1);
        };
        Bytes scratch(pix::comp_scratch(c.data.size()));
        std::span<const std::uint8_t> coded;
        const pix::BlockCode got = pix::comp_choose(c.level, c.data, static_cast<int>(c.data.size()),
                                                    600, 1, scratch, coded);
        EXPECT_EQ(coded.size(), pix::comp_length(got, c.data));
        EXPECT_EQ(got, c.want);
        for (pix::BlockCode other : {pix::BlockCode::plain, pix::BlockCode::pair10, pix::BlockCode::pack11}) {
            if (c.level >= 40) {
                EXPECT_LE(total(got), total(other));
            }
        }
    }
}

// Byte strings of singles (each unlike its neighbours) and runs.
struct Runs {
    Bytes b;
    Runs& singles(std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k) {
            auto v = static_cast<std::uint8_t>(b.size() * 37 + 11);
            if (!b.empty() && v == b.back())
                ++v;
            b.push_back(v);
        }
        return *this;
    }
    Runs& run(std::size_t n)
    {
        const std::uint8_t v = b.empty() || b.back() != 0 ? 0 : 0xFF;
        b.insert(b.end(), n, v);
        return *this;
    }
};

// Runs and stretches of singles that start and end at every place of an
// eight-byte word, in data of 0 to 17 bytes; runs of the lengths each form
// cuts at, at the end of the data and before a few singles.
std::vector<Bytes> runedges()
{
    std::vector<Bytes> out;
    for (std::size_t n = 0; n <= 17; ++n) {
        out.push_back(Runs{}.singles(n).b);
        out.push_back(Runs{}.run(n).b);
        for (std::size_t r = 2; r <= n; ++r)
            for (std::size_t at = 0; at + r <= n; ++at)
                out.push_back(Runs{}.singles(at).run(r).singles(n - at - r).b);
        Runs pairs;  // x x y x x y ...
        while (pairs.b.size() + 3 <= n)
            pairs.run(2).singles(1);
        out.push_back(pairs.b);
    }
    constexpr std::size_t kLong[] = {2,   3,   127, 128, 129, 130, 131, 255,
                                     256, 257, 258, 259, 385, 513, 514};
    constexpr std::size_t kAfter[] = {0, 1, 2, 3};
    for (std::size_t r : kLong)
        for (std::size_t before = 0; before <= 9; ++before)
            for (std::size_t after : kAfter) {
                out.push_back(Runs{}.singles(before).run(r).singles(after).b);
                out.push_back(Runs{}.singles(before).run(r).run(2).singles(after).b);
            }
    return out;
}

// The runs of data, byte by byte, cut into pieces of at most cap.
std::size_t pieces(const Bytes& data, std::size_t cap)
{
    std::size_t n = 0;
    for (std::size_t i = 0, r = 0; i < data.size(); i += r, ++n)
        for (r = 1; i + r < data.size() && r < cap && data[i + r] == data[i];)
            ++r;
    return n;
}

// Each form decodes back at every run edge, and code 10, two bytes a run
// of up to 256, shows that no run was missed or split.
TEST(Lipscomp, RunsAtWordEdgesDecodeBack)
{
    constexpr pix::BlockCode kCodes[] = {pix::BlockCode::rep9, pix::BlockCode::pair10,
                                         pix::BlockCode::pack11};
    for (const Bytes& data : runedges())
        for (pix::BlockCode code : kCodes) {
            SCOPED_TRACE("code " + std::to_string(static_cast<int>(code)) + ": " +
                         ::testing::PrintToString(data));
            Bytes out(pix::comp_bound(data.size()));
            const std::size_t n = pix::comp_encode(code, data, out);
            ASSERT_EQ(n, pix::comp_length(code, data));
            if (code == pix::BlockCode::pair10) {
                ASSERT_EQ(n, 2 * pieces(data, 256));
            }
            std::string why;
            const Bytes back = skevtest::block_unpack(
                static_cast<int>(code), std::string(reinterpret_cast<const char*>(out.data()), n),
                &why);
            ASSERT_EQ(why, "");
            ASSERT_EQ(back, data);
        }
}

// comp_choose weighs the forms in one pass and codes the winner on the
// way or afterwards: it must pick what the lengths say (the first of the
// shortest, in tie order) and hand back exactly that form's bytes.
TEST(Lipscomp, ChoiceAtWordEdgesIsTheShortestAndItsBytes)
{
    using C = pix::BlockCode;
    for (int level : {31, 41})
        for (const Bytes& data : runedges()) {
            SCOPED_TRACE(std::to_string(level) + ": " + ::testing::PrintToString(data));
            const int rb = std::max<int>(1, static_cast<int>(data.size()));
            const std::vector<C> order = level >= 40 ? std::vector<C>{C::plain, C::pair10, C::pack11}
                                                     : std::vector<C>{C::plain, C::rep9};
            C want = C::plain;
            std::size_t best = SIZE_MAX;
            for (C c : order) {
                const std::size_t n = pix::comp_length(c, data);
                const std::size_t total = n + pix::comp_cmdlength(c, n, rb, 600, 3);
                if (total < best) {
                    best = total;
                    want = c;
                }
            }
            Bytes scratch(pix::comp_scratch(data.size()));
            std::span<const std::uint8_t> coded;
            const C got = pix::comp_choose(level, data, rb, 600, 3, scratch, coded);
            ASSERT_EQ(got, want);
            Bytes alone(pix::comp_bound(data.size()));
            alone.resize(pix::comp_encode(got, data, alone));
            ASSERT_EQ(Bytes(coded.begin(), coded.end()), alone);
        }
}

// A page framed as a document job, sent through a channel on a memory
// stream.
std::string sendpage(int level, int res, int width, const Bytes& page, int height)
{
    pixtest::MemSink sink;
    pix::Channel chan;
    pix::prt_setstream(chan, sink.f);
    pix::Settings set;
    set.lipslevel = static_cast<std::int16_t>(level);
    set.resolution = static_cast<std::int16_t>(res);
    set.gpaper = 14;
    pix::Reporter rep;
    pix::LipsOut lp;
    lp.set = &set;
    lp.chan = &chan;
    lp.rep = &rep;
    pix::docbegin(lp);
    pix::docarea(lp, width, height);
    pix::BlockPage bp;
    pix::blockpage_begin(bp, chan, pix::doclevel(level), res, width);
    const auto rb = static_cast<std::size_t>((width + 7) / 8);
    for (int y = 0; y < height; ++y)
        EXPECT_TRUE(pix::blockpage_row(
            bp, std::span<const std::uint8_t>(page.data() + static_cast<std::size_t>(y) * rb, rb)));
    EXPECT_TRUE(pix::blockpage_end(bp));
    pix::docpageend(lp);
    pix::docend(lp);
    EXPECT_EQ(pix::prtflush(chan), 0);
    return sink.take();
}

TEST(Lipsblock, PagesComeBackDotForDotAtEveryLevel)
{
    for (int level : {21, 31, 41})
        for (int res : {240, 600})
        for (Kind kind : kKinds)
            for (int width : {1, 33, 257, 4722, 14032}) {
                SCOPED_TRACE(std::to_string(level) + " " + std::to_string(res) + " dpi " + name(kind) +
                             " " + std::to_string(width));
                // Taller than a window, not a whole number of bands.
                const int height = kind == Kind::noise && width > 4000 ? 40 : 300;
                const Bytes page = rows(kind, width, height);
                const skevtest::LipsStream s =
                    skevtest::lips_read(sendpage(level, res, width, page, height));
                ASSERT_EQ(s.error, "");
                ASSERT_EQ(s.jobs.size(), 1u);
                const skevtest::LipsJob& j = s.jobs[0];
                EXPECT_TRUE(j.document);
                EXPECT_EQ(j.level, level);
                EXPECT_TRUE(j.ended);
                ASSERT_EQ(j.docpages.size(), 1u);
                const skevtest::LipsDocPage& pg = j.docpages[0];
                EXPECT_EQ(pg.width, width);
                EXPECT_EQ(pg.height, height);
                EXPECT_EQ(pg.bits, page);
                // Only the forms of the level: 9 below LIPS IV, 10 and 11 at it.
                if (level < 40) {
                    EXPECT_EQ(pg.codes[10] + pg.codes[11], 0);
                } else {
                    EXPECT_EQ(pg.codes[9], 0);
                }
                if (kind == Kind::blank) {
                    EXPECT_EQ(pg.blocks, 0);
                }
            }
}

// The finder's blocks cover every black dot, have black on each of their
// four edges, do not overlap, and are at most a window tall.
TEST(Lipsblock, BlocksHoldAllBlackAndNoWhiteEdge)
{
    for (Kind kind : {Kind::solid, Kind::text, Kind::mixed})
        for (int width : {33, 1000, 4722})
            for (int colbytes : {1, 4}) {
            SCOPED_TRACE(std::string(name(kind)) + " " + std::to_string(width) + " columns of " +
                         std::to_string(colbytes));
            const int height = 256;
            const int rb = (width + 7) / 8;
            const Bytes page = rows(kind, width, height);
            std::vector<pix::Block> blocks;
            pix::findblocks(page, rb, colbytes, height, blocks);
            Bytes covered(page.size(), 0);
            auto at = [&](int x, int y) { return static_cast<std::size_t>(y * rb + x); };
            for (const pix::Block& b : blocks) {
                ASSERT_LT(b.x0, b.x1);
                ASSERT_LT(b.y0, b.y1);
                EXPECT_LE(b.y1 - b.y0, pix::kBlockLine);
                bool top = false, bottom = false, left = false, right = false;
                for (int x = b.x0; x < b.x1; ++x) {
                    top = top || page[at(x, b.y0)] != 0;
                    bottom = bottom || page[at(x, b.y1 - 1)] != 0;
                }
                for (int y = b.y0; y < b.y1; ++y) {
                    left = left || page[at(b.x0, y)] != 0;
                    right = right || page[at(b.x1 - 1, y)] != 0;
                    for (int x = b.x0; x < b.x1; ++x) {
                        EXPECT_EQ(covered[at(x, y)], 0) << "overlap at " << x << "," << y;
                        covered[at(x, y)] = 1;
                    }
                }
                EXPECT_TRUE(top && bottom && left && right);
            }
            for (std::size_t i = 0; i < page.size(); ++i) {
                if (page[i] != 0) {
                    ASSERT_EQ(covered[i], 1) << "black byte " << i << " outside every block";
                }
            }
        }
}

// Black bytes [a, b) on the middle row of three, at every place of an
// eight-byte word in rows of 1 to 20 bytes: one block, exactly the
// stretch, in columns of one byte and of four; and in columns of a byte,
// with a second stretch from b + 1 to the row's end, two blocks.
TEST(Lipsblock, StretchesAtWordEdgesAreExactBlocks)
{
    for (int rb = 1; rb <= 20; ++rb)
        for (int a = 0; a < rb; ++a)
            for (int b = a + 1; b <= rb; ++b)
                for (int colbytes : {1, 4})
                    for (bool second : {false, true}) {
                        if (second && (colbytes != 1 || b + 1 >= rb))
                            continue;
                        SCOPED_TRACE(std::to_string(rb) + " bytes, black " + std::to_string(a) + " to " +
                                     std::to_string(b) + (second ? " and to the end" : "") +
                                     ", columns of " + std::to_string(colbytes));
                        Bytes page(static_cast<std::size_t>(rb) * 3, 0);
                        for (int x = 0; x < rb; ++x)
                            if ((x >= a && x < b) || (second && x > b))
                                page[static_cast<std::size_t>(rb + x)] = x % 2 == 0 ? 0x01 : 0x80;
                        std::vector<pix::Block> blocks;
                        pix::findblocks(page, rb, colbytes, 3, blocks);
                        ASSERT_EQ(blocks.size(), second ? 2u : 1u);
                        EXPECT_EQ(blocks[0].x0, a);
                        EXPECT_EQ(blocks[0].x1, b);
                        if (second) {
                            EXPECT_EQ(blocks[1].x0, b + 1);
                            EXPECT_EQ(blocks[1].x1, rb);
                        }
                        for (const pix::Block& k : blocks) {
                            EXPECT_EQ(k.y0, 1);
                            EXPECT_EQ(k.y1, 2);
                        }
                    }
}

}  // namespace
