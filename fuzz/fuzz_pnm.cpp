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

void on_comment(void*, std::string_view line)
{
    need(!line.empty() && line[0] == '#', "comment line without its #");
}

bool bitmap(int format) { return format == pix::kFmtP1 || format == pix::kFmtP4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzio::Input in(data, size);
    pix::PnmReader r;
    r.in = in.get();
    r.hooks = {nullptr, on_comment};

    const pix::Sniff sniff = pix::imgtype(in.get());
    const std::int16_t kind = sniff.format;
    const std::int16_t used = sniff.consumed;
    need(kind >= pix::kFmtNone && kind <= pix::kFmtPng, "imgtype kind");
    need(used >= 0 && used <= 8 && static_cast<std::size_t>(used) <= size, "imgtype count");
    need(kind != pix::kFmtMag || used == 8, "MAG after fewer than 8 bytes");
    need(kind != pix::kFmtPng || used == 8, "PNG after fewer than 8 bytes");
    need(kind < pix::kFmtP1 || kind > pix::kFmtP6 || used == 2, "PNM after other than 2 bytes");

    pix::ImageInfo& info = r.info;
    info.format = kind;
    const pix::ReadError head = pix::pnm_readhead(r);
    need(!head || head.code == pix::ReadErr::eof, "pnm_readhead result");
    if (head)
        return 0;
    pix::pnm_showhead(info, pix::Reporter{});

    std::vector<std::uint8_t> probe(3);
    if (kind == pix::kFmtNone || kind == pix::kFmtMag || kind == pix::kFmtPng) {
        need(!pix::pnm_readrow(r, probe), "row of a format that has none");
        return 0;
    }
    // The callers refuse these before reading rows.
    if (info.width < 1 || info.width > pix::kMaxWidth || info.height > pix::kMaxHeight)
        return 0;
    const std::size_t samples =
        static_cast<std::size_t>(info.width) * (kind == pix::kFmtP3 || kind == pix::kFmtP6 ? 3 : 1);
    std::vector<std::uint8_t> small(samples - 1);
    need(!pix::pnm_readrow(r, small), "row into a buffer too small");

    const std::int64_t rows =
        std::min<std::int64_t>(info.height, kMaxSamples / static_cast<std::int64_t>(samples));
    std::vector<std::uint8_t> row(samples);
    for (std::int64_t y = 0; y < rows; ++y) {
        if (!pix::pnm_readrow(r, row))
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
