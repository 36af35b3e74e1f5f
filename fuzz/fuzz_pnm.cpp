// Fuzz target: the PNM reader, imgtype, pnm_readhead and pnm_readrow, in
// the order the programs call them, for every format the sniffer finds.
// Rows go into buffers of exactly the size the header calls for, so a
// write past a row shows under AddressSanitizer.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzzio.hpp"
#include "pnm.hpp"

namespace {

using fuzzio::need;

// Rows are read up to this many samples in all; a short header can
// promise 2048 x 32767 text samples, which is slow and shows nothing new.
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 20;

std::int16_t on_comment(std::string_view line)
{
    need(!line.empty() && line[0] == '#', "comment line without its #");
    return 0;
}

bool bitmap(int format) { return format == pix::kFmtP1 || format == pix::kFmtP4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzio::Input in(data, size);
    pix::pnm_reset();
    pix::pnm_sethook(1, on_comment);

    std::int16_t kind = -1;
    const std::int16_t used = pix::imgtype(&kind, in.get());
    need(kind >= pix::kFmtNone && kind <= pix::kFmtMakiB, "imgtype kind");
    need(used >= 0 && used <= 8 && static_cast<std::size_t>(used) <= size, "imgtype count");
    need(kind != pix::kFmtMag || used == 8, "MAG after fewer than 8 bytes");
    need(kind < pix::kFmtP1 || kind > pix::kFmtP6 || used == 2, "PNM after other than 2 bytes");

    pix::ImageInfo& info = *pix::pnm_info();
    info.format = kind;
    const int head = pix::pnm_readhead(in.get());
    need(head == 0 || head == -1, "pnm_readhead result");
    if (head != 0)
        return 0;
    pix::pnm_showhead();

    std::vector<std::uint8_t> probe(3);
    if (kind == pix::kFmtNone || kind == pix::kFmtMag) {
        need(pix::pnm_readrow(probe, in.get()) == 1, "row of a format that has none");
        return 0;
    }
    // The callers refuse these before reading rows.
    if (info.width < 1 || info.width > pix::kMaxWidth || info.height > pix::kMaxHeight)
        return 0;
    const std::size_t samples =
        static_cast<std::size_t>(info.width) * (kind == pix::kFmtP3 || kind == pix::kFmtP6 ? 3 : 1);
    std::vector<std::uint8_t> small(samples - 1);
    need(pix::pnm_readrow(small, in.get()) == 1, "row into a buffer too small");

    const std::int64_t rows =
        std::min<std::int64_t>(info.height, kMaxSamples / static_cast<std::int64_t>(samples));
    std::vector<std::uint8_t> row(samples);
    for (std::int64_t r = 0; r < rows; ++r) {
        const int got = pix::pnm_readrow(row, in.get());
        need(got == 0 || got == 1, "pnm_readrow result");
        if (got != 0)
            break;
        if (bitmap(kind))
            for (std::uint8_t s : row)
                need(s == 0 || s == 255, "bitmap sample neither black nor white");
        if (info.maxval == 255 && (kind == pix::kFmtP5 || kind == pix::kFmtP6)) {
            // maxval 255 keeps every byte: the row is the stream's bytes.
            const long at = std::ftell(in.get());
            need(at >= static_cast<long>(samples) &&
                     std::equal(row.begin(), row.end(), data + at - static_cast<long>(samples)),
                 "binary row differs from the file's bytes at maxval 255");
        }
    }
    return 0;
}
