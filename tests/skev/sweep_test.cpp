// Damaged inputs: every cut length and byte flips of small PNM, MAG and
// PNG pictures.  Whatever the damage, skev ends with status 0 or 255, says
// only its own messages, and leaves a LIPS stream whose every job is
// framed (a job start, the job end) and whose picture data parse.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lipsread.hpp"
#include "magenc.hpp"
#include "pictures.hpp"
#include "pngenc.hpp"
#include "run.hpp"

namespace {

using namespace skevtest;

// Each alternative is one whole message: a leading space, "skev:", the text and a closing BEL. The
// quoted name is f because check() stores every input under that name. The optional minus signs
// matter, since damaged size fields can come out negative.
const std::regex kMessage(
    " skev:("
    "unknown format\\."
    "|eof error!"
    "|decode line error!"
    "|-?\\d+x-?\\d+ is too large size \\(max 2048x32767\\)!"
    "|``f'' (is not MAG file|is too large|decode error|pixlen may be -?\\d+ not -?\\d+)!"
    "|``f'' png error: [^\a]+!"
    "|more core!"
    ")\a");

// Runs skev on one damaged input, overwriting dir/f each time. A failed ASSERT leaves only this
// call, so the sweep carries on with the next input, and the trace names the damage.
void check(const std::string& dir, const std::string& data, const std::string& what)
{
    SCOPED_TRACE(what);
    pixtest::write_file(dir + "/f", data);
    pixtest::RunOptions o;
    o.cwd = dir;
    const pixtest::RunResult r = pixtest::run(pixtest::bin("skev"), {"-s1", "-b", "f"}, o);
    ASSERT_TRUE(r.status == 0 || r.status == 255) << r.status << r.err;
    bool failure = false;  // a message other than the pixel-length warning
    for (std::size_t at = 0; at < r.err.size();) {
        const std::size_t nl = r.err.find('\n', at);
        // This has to stop the loop: with nl at npos, nl + 1 would wrap to 0 and the same text
        // would be scanned forever.
        ASSERT_NE(nl, std::string::npos) << r.err;
        const std::string line = r.err.substr(at, nl - at);
        EXPECT_TRUE(std::regex_match(line, kMessage)) << line;
        failure = failure || line.find("pixlen") == std::string::npos;
        at = nl + 1;
    }
    // The status must agree with the messages both ways: 255 needs at least one message without
    // "pixlen", and 0 allows only pixel-length warnings or silence.
    EXPECT_EQ(r.status == 255, failure) << r.err;
    const LipsStream s = lips_read(r.out);
    EXPECT_EQ(s.error, "");
    // One job is expected even when the input fails, with its end written and its name intact.
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_TRUE(s.jobs[0].ended);
    EXPECT_EQ(s.jobs[0].name, "f");
}

std::vector<std::string> pictures()
{
    pixtest::MagPicture m;
    m.width = 11;
    m.height = 6;
    m.colors = 16;
    for (int i = 0; i < 16; ++i)
        m.palette.insert(m.palette.end(), {static_cast<std::uint8_t>(i * 16),
                                           static_cast<std::uint8_t>(255 - i * 9),
                                           static_cast<std::uint8_t>(i * 5)});
    for (int i = 0; i < m.width * m.height; ++i)
        m.pixels.push_back(static_cast<std::uint8_t>((i / 4 + i % 3) % 16));
    m.comment = "sweep";
    pixtest::MagEncodeOptions eo;
    eo.flags = pixtest::MagFlags::greedy;
    pixtest::PngPicture indexed = pixtest::png_pattern(11, 6, 3, 4, 16);
    indexed.extras = {{"mgMt", "#Converted by velunder\n# memo:x\n"}};
    pixtest::PngPicture alpha = pixtest::png_pattern(7, 5, 6, 16);
    alpha.interlaced = true;
    return {
        ppm(5, 3, colours(5, 3), 6), ppm(3, 2, colours(3, 2), 3), pgm(4, 3, greys(4, 3), 2),
        pbm(9, 2, {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 1}, 4),
        pbm(3, 2, {1, 0, 1, 0, 1, 0}, 1), pixtest::mag_encode(m, eo),
        pixtest::png_encode(indexed), pixtest::png_encode(alpha),
    };
}

// Names the damage by the picture's first two bytes, so a P6 file cut to 5 bytes gives "P6 cut at
// 5".
std::string label(const std::string& pic, const char* how, std::size_t at)
{
    std::string s = pic.substr(0, 2);
    s += ' ';
    s += how;
    s += ' ';
    s += std::to_string(at);
    return s;
}

// One picture per parameter, so the sweeps run side by side.
class Sweep : public testing::TestWithParam<int> {
protected:
    std::string dir = pixtest::tmpdir();
    std::string pic = pictures()[static_cast<std::size_t>(GetParam())];
};

TEST_P(Sweep, EveryCutLengthEndsCleanly)
{
    // Starts at the empty file and stops one byte short of the whole picture.
    for (std::size_t n = 0; n < pic.size(); ++n)
        check(dir, pic.substr(0, n), label(pic, "cut at", n));
}

TEST_P(Sweep, FlippedBytesEndCleanly)
{
    for (std::size_t at = 0; at < pic.size(); ++at)
        for (int mask : {0xFF, 0x01}) {
            // A fresh copy each time keeps the damage to a single byte. The byte 0x36 becomes 0xC9
            // under the first mask and 0x37 under the second.
            std::string bad = pic;
            bad[at] = static_cast<char>(bad[at] ^ mask);
            check(dir, bad, label(pic, "flipped at", at));
        }
}

// The range follows the size of the list, so a picture added to pictures() is swept without a
// change here.
INSTANTIATE_TEST_SUITE_P(Pictures, Sweep,
                         testing::Range(0, static_cast<int>(pictures().size())));

}  // namespace
