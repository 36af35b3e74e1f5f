// Fuzz target: the MAG reader, mag_open on a memory stream, mag_readhead
// and mag_decode, with hooks that check what they are handed.  Inputs of
// the MAG magic (either row rule) and the MAKI01 ones are read alike.
//
// Each input is read twice when it starts with a magic: once with the
// reader checking the magic itself (consumed 0), once after the caller
// has read it (consumed 8), with the header dump and row counter on and
// a row hook that may refuse part-way.  Both runs must deliver the same
// rows up to where the second stops.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzzio.hpp"
#include "mag.hpp"

namespace {

using fuzzio::need;

// Pictures beyond this many pixels are refused by the begin hook: a few
// bytes of flags can call for 2048 x 65534 copied pixels, which teaches
// nothing new and only slows the search.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 20;
constexpr char kName[] = "fuzz.mag";

struct Run {
    std::int16_t width = 0;
    std::int32_t rows = 0;         // as the begin hook was told
    bool began = false;
    bool palette = false;
    std::vector<std::uint32_t> keys;  // palette entries set in inpal
    std::int32_t refuse_at = -1;   // row the row hook refuses; -1 none
    std::vector<std::uint64_t> hashes;  // one per delivered row
};
Run run;
std::bitset<1 << 24> inpal;  // RGB values of the current palette

std::uint32_t rgbkey(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

bool on_begin(void*, std::int16_t width, std::int32_t rows, std::string_view name,
              std::string_view comment)
{
    need(!run.began, "begin hook called twice");
    need(width >= 1 && width <= 2048, "begin hook width out of range");
    need(name == kName, "begin hook name");
    need(comment.size() <= 1023, "comment longer than 1023 bytes");
    run.began = true;
    run.width = width;
    run.rows = rows;
    return std::int64_t{width} * std::max(rows, 0) <= kMaxPixels;
}

bool on_palette(void*, std::span<const std::uint8_t> rgb, std::int16_t colors)
{
    need(run.began, "palette before image begin");
    need(!run.palette, "palette hook called twice");
    need(run.hashes.empty(), "palette after a row");
    need(colors == 16 || colors == 256, "colour count");
    need(rgb.size() == static_cast<std::size_t>(colors) * 3, "palette size");
    run.palette = true;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        run.keys.push_back(rgbkey(rgb.data() + i));
        inpal.set(run.keys.back());
    }
    return true;
}

bool on_row(void*, std::span<const std::uint8_t> rgb, std::int16_t count)
{
    need(run.palette, "row before palette");
    need(count == run.width, "row pixel count");
    need(rgb.size() == static_cast<std::size_t>(count) * 3, "row size");
    need(static_cast<std::int32_t>(run.hashes.size()) < run.rows, "more rows than promised");
    std::uint64_t h = 1469598103934665603u;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        need(inpal.test(rgbkey(rgb.data() + i)), "pixel colour not in the palette");
        h = (h ^ rgbkey(rgb.data() + i)) * 1099511628211u;
    }
    if (static_cast<std::int32_t>(run.hashes.size()) == run.refuse_at)
        return false;
    run.hashes.push_back(h);
    return true;
}

// One read of the input; answers the rows delivered.
std::vector<std::uint64_t> readmag(const std::uint8_t* data, std::size_t size,
                                   std::int16_t after_magic, std::int32_t refuse_at)
{
    fuzzio::Input in(data, size);
    pix::MagReader r;
    run = Run{};
    run.refuse_at = refuse_at;
    std::int16_t consumed = 0;
    if (after_magic != pix::kFmtNone) {
        char magic[8];
        need(std::fread(magic, 1, 8, in.get()) == 8, "magic re-read");
        consumed = 8;
        r.sections = true;
        r.verbose = true;
    }
    const std::int16_t format = after_magic != pix::kFmtNone ? after_magic : pix::kFmtMag;
    pix::mag_open(r, kName, in.get(), consumed, format);
    r.hooks = {nullptr, on_begin, on_palette, on_row};
    // The dump and the row counter are built and dropped.
    r.rep = pix::Reporter{};

    const pix::ReadError head = pix::mag_readhead(r);
    need(!head || head.code == pix::ReadErr::refused || !pix::read_message(head).empty(),
         "mag_readhead error without a message");
    need(!head || head.code == pix::ReadErr::refused || !run.began,
         "begin hook called for a refused header");
    if (!head) {
        const pix::ReadError e = pix::mag_decode(r);
        need(e.code != pix::ReadErr::refused, "palette refused by a hook that takes all");
        const auto got = static_cast<std::int32_t>(run.hashes.size());
        need(got <= std::max(run.rows, 0), "rows past the height");
        if (!e) {
            need(run.palette, "complete without palette");
            need(got == std::max(run.rows, 0), "complete but rows missing");
        }
        if (e.code == pix::ReadErr::more_core)
            need(!run.palette, "palette hook after more core");
        const pix::MagInfo& m = r.info;
        if (m.format != pix::kFmtMag) {
            need(m.colors == 16 && run.width <= pix::kMakiMaxWidth, "MAKI01 picture size");
            need(run.rows <= 2 * pix::kMakiMaxHeight, "MAKI01 picture height");
        }
        if ((m.head.scrmode & pix::kModeAspect2) != 0)
            for (std::int32_t i = 0; i + 1 < got; i += 2)
                need(run.hashes[static_cast<std::size_t>(i)] ==
                         run.hashes[static_cast<std::size_t>(i + 1)],
                     "aspect2 row not delivered twice");
    }
    for (std::uint32_t key : run.keys)
        inpal.reset(key);
    return run.hashes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint64_t> whole = readmag(data, size, pix::kFmtNone, -1);
    std::int16_t format = pix::kFmtNone;
    if (size >= 8)
        format = pix::magic_format({reinterpret_cast<const char*>(data), 8});
    if (format != pix::kFmtNone) {
        const std::int32_t refuse = size % 5 == 0 ? static_cast<std::int32_t>(size % 13) : -1;
        const std::vector<std::uint64_t> again = readmag(data, size, format, refuse);
        need(again.size() <= whole.size(), "second read delivered more rows");
        need(refuse >= 0 || again.size() == whole.size(), "reads differ in row count");
        need(std::equal(again.begin(), again.end(), whole.begin()),
             "rows differ between consumed 0 and 8");
    }
    return 0;
}
