// Fuzz target: the PNG input path.  The PNG reader as pixels and as
// palette indexes, then orvantel's whole conversion of the same bytes
// into a memory stream, the temporary index file in a private directory.
// skev's printing of PNG is fuzz_skev's.
//
// The first input byte chooses the settings: bit 0 verbose, bit 1 256
// colours (-c), bit 2 section lines (-d), bit 3 copy flags (-z), bit 4
// keeps the checksums as they come.  Without bit 4 every chunk's CRC and
// the image data's Adler-32 are made right first (with zlib's sums), so
// that mutated pictures reach the rows instead of stopping at a checksum.
//
// Invariants: the two reads agree on the header and on how far the rows
// go; an indexed picture's pixels are its PLTE entries at its indexes
// with the tRNS alpha applied on black, as png_colours gives them; a failed read fails again the
// same way; the conversion succeeds exactly when the reads give the whole
// picture and it fits orvantel (at most 2048 x 32767, and indexed or of
// at most 256 colours), and then the MAG file, read back, holds the
// picture: the PLTE and the indexes of an indexed one, the pixels of any
// other, with its pixel section ending the file.  No temporary file stays.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "convopts.hpp"
#include "fuzzio.hpp"
#include "imgtype.hpp"
#include "mag.hpp"
#include "pngread.hpp"

namespace {

using fuzzio::need;

// Pictures beyond this many pixels are read for their first rows only and
// not converted: a few bytes of zlib can call for 2048 x 32767 pixels.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 17;

// ---- checksums made right ------------------------------------------------

std::uint32_t be32(const std::string& s, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 2])) << 8 |
           static_cast<std::uint8_t>(s[at + 3]);
}

void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        s[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (24 - 8 * k) & 0xFF);
}

struct Chunk {
    std::size_t at, length;
    bool idat;
};

std::vector<Chunk> chunks(const std::string& s)
{
    std::vector<Chunk> out;
    for (std::size_t at = 8; at + 12 <= s.size();) {
        const std::size_t n = be32(s, at);
        if (n > s.size() - at - 12)
            break;
        out.push_back({at, n, s.compare(at + 4, 4, "IDAT") == 0});
        at += 12 + n;
    }
    return out;
}

// The zlib stream of the image data: its header's check bits, and the
// Adler-32 after the deflate data, wherever in the IDAT chunks they lie.
void fix_adler(std::string& s, const std::vector<Chunk>& list)
{
    std::vector<std::size_t> where;  // file offset of each zlib byte
    for (const Chunk& c : list)
        if (c.idat)
            for (std::size_t k = 0; k < c.length; ++k)
                where.push_back(c.at + 8 + k);
    if (where.size() < 2 + 4)
        return;
    const auto cmf = static_cast<unsigned>(static_cast<std::uint8_t>(s[where[0]]));
    auto flg = static_cast<unsigned>(static_cast<std::uint8_t>(s[where[1]])) & 0xE0u;
    flg |= (31 - (cmf << 8 | flg) % 31) % 31;
    s[where[1]] = static_cast<char>(flg);
    std::vector<unsigned char> in(where.size() - 2);
    for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = static_cast<unsigned char>(s[where[k + 2]]);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    uLong adler = adler32(0, nullptr, 0);
    unsigned char out[1 << 14];
    int r = Z_OK;
    std::size_t total = 0;
    while (r == Z_OK && total < (std::size_t{1} << 26)) {
        z.next_out = out;
        z.avail_out = sizeof out;
        r = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof out - z.avail_out;
        adler = adler32(adler, out, static_cast<uInt>(got));
        total += got;
        if (r == Z_BUF_ERROR && got > 0)
            r = Z_OK;
    }
    const std::size_t end = 2 + z.total_in;
    inflateEnd(&z);
    if (r != Z_STREAM_END || end + 4 > where.size())
        return;
    for (int k = 0; k < 4; ++k)
        s[where[end + static_cast<std::size_t>(k)]] = static_cast<char>(adler >> (24 - 8 * k) & 0xFF);
}

void fix_crcs(std::string& s, const std::vector<Chunk>& list)
{
    for (const Chunk& c : list) {
        const auto* p = reinterpret_cast<const Bytef*>(s.data() + c.at + 4);
        put32(s, c.at + 8 + c.length, static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(c.length + 4))));
    }
}

// ---- the reads -------------------------------------------------------------

struct Read {
    bool head = false;        // png_readhead succeeded
    pix::PngInfo info;
    std::int32_t rows = 0;    // rows read before the end or a failure
    bool whole = false;
    std::vector<std::uint8_t> data;  // the rows read
    std::vector<std::string> lines;  // the mgMt lines
};

void keep_line(void* user, std::string_view line)
{
    need(!line.empty(), "an empty mgMt line");
    static_cast<std::vector<std::string>*>(user)->emplace_back(line);
}

std::int64_t pixels(const pix::PngInfo& i) { return std::int64_t{i.width} * i.height; }

Read read(const std::string& png, bool indexes)
{
    Read out;
    fuzzio::Input in(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    auto r = std::make_unique<pix::PngReader>();
    r->want_indexes = indexes;
    r->hooks = {&out.lines, keep_line};
    const pix::Sniff s = pix::imgtype(in.get());
    if (!pix::is_png(s.format))
        return out;
    pix::png_open(*r, "fuzz.png", in.get(), s.consumed);
    const pix::ReadError head = pix::png_readhead(*r);
    need(!head || head.code == pix::ReadErr::png || head.code == pix::ReadErr::more_core,
         "png_readhead result");
    if (head) {
        need(head.code != pix::ReadErr::png || !head.detail.empty(), "a png error without its reason");
        return out;
    }
    out.head = true;
    out.info = r->info;
    const pix::PngInfo& i = r->info;
    need(i.width > 0 && i.height > 0, "a picture without pixels");
    const bool fits = i.width <= pix::kMaxWidth && i.height <= pix::kMaxHeight;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(fits ? i.width : 1) * 3);
    if (!fits) {
        need(pix::png_readrow(*r, row).code == pix::ReadErr::too_large, "a row of a picture too large");
        return out;
    }
    need(i.samples == 1 || i.samples == 3, "samples a pixel");
    need(i.indexes == (indexes && i.colortype == 3), "indexes");
    need(!i.indexes || i.samples == 1, "indexes in more than one sample");
    need(i.colors >= 0 && i.colors <= 256, "PLTE entries");
    row.resize(static_cast<std::size_t>(i.width) * i.samples);
    if (i.interlaced && pixels(i) > kMaxPixels)
        return out;  // read whole at the first row: too much for a run
    const std::int32_t limit = static_cast<std::int32_t>(
        std::min<std::int64_t>(i.height, kMaxPixels / i.width + 1));
    pix::ReadError e;
    while (out.rows < limit && !(e = pix::png_readrow(*r, row))) {
        out.data.insert(out.data.end(), row.begin(), row.end());
        ++out.rows;
    }
    out.whole = out.rows == i.height;
    if (e) {
        need(e.code == pix::ReadErr::png || e.code == pix::ReadErr::more_core, "png_readrow result");
        const pix::ReadError again = pix::png_readrow(*r, row);
        need(again.code == e.code && again.detail == e.detail, "a failed read does not fail again");
    }
    return out;
}

std::uint8_t on_black(std::uint8_t c, std::uint8_t a)
{
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

// An indexed picture's pixels from its indexes: entries past the PLTE are
// black, alphas past the tRNS opaque.
void check_indexed(const Read& px, const Read& idx)
{
    const pix::PngInfo& i = idx.info;
    const std::vector<std::uint8_t> alpha(i.alpha, i.alpha + i.alphas);
    std::uint8_t table[256][3];
    pix::png_colours(i, table);
    need(px.data.size() == 3 * idx.data.size(), "pixels and indexes of different sizes");
    for (std::size_t k = 0; k < idx.data.size(); ++k) {
        const unsigned e = idx.data[k];
        const std::uint8_t a = e < alpha.size() ? alpha[e] : 255;
        for (unsigned c = 0; c < 3; ++c) {
            const std::uint8_t v = e < static_cast<unsigned>(i.colors) ? i.palette[3 * e + c] : 0;
            need(px.data[3 * k + c] == on_black(v, a), "a pixel is not its PLTE entry");
            need(px.data[3 * k + c] == table[e][c], "png_colours is not the pixel's colour");
        }
    }
}

// ---- the conversion --------------------------------------------------------

struct Readback {
    std::vector<std::uint8_t> palette, indexes, rgb;
    std::int16_t width = 0;
};

void readback(const std::string& mag, const Read& px, const Read& idx)
{
    Readback got;
    auto r = std::make_unique<pix::MagReader>();
    fuzzio::Input in(reinterpret_cast<const std::uint8_t*>(mag.data()), mag.size());
    pix::mag_open(*r, "out.mag", in.get(), 0);
    r->hooks.user = &got;
    r->hooks.begin = [](void* u, std::int16_t w, std::int32_t, std::string_view, std::string_view) {
        static_cast<Readback*>(u)->width = w;
        return true;
    };
    r->hooks.palette = [](void* u, std::span<const std::uint8_t> rgb, std::int16_t) {
        static_cast<Readback*>(u)->palette.assign(rgb.begin(), rgb.end());
        return true;
    };
    r->hooks.indexes = [](void* u, std::span<const std::uint8_t> i, std::int16_t) {
        auto& v = static_cast<Readback*>(u)->indexes;
        v.insert(v.end(), i.begin(), i.end());
        return true;
    };
    r->hooks.row = [](void* u, std::span<const std::uint8_t> rgb, std::int16_t) {
        auto& v = static_cast<Readback*>(u)->rgb;
        v.insert(v.end(), rgb.begin(), rgb.end());
        return true;
    };
    need(!pix::mag_readhead(*r), "orvantel's MAG header is refused");
    need(got.width == px.info.width, "MAG width is not the picture's");
    need(!pix::mag_decode(*r), "orvantel's MAG does not decode whole");
    const pix::MagInfo& m = r->info;
    need(static_cast<std::int64_t>(mag.size()) ==
             std::int64_t{m.hdroff} + m.head.pixel_off + m.head.pixel_size,
         "the pixel section does not end the file");
    if (idx.info.indexes) {
        need(got.indexes == idx.data, "MAG indexes differ from the PNG's");
        const std::size_t n = 3 * static_cast<std::size_t>(idx.info.colors);
        need(got.palette.size() >= n &&
                 std::equal(got.palette.begin(), got.palette.begin() + static_cast<std::ptrdiff_t>(n),
                            idx.info.palette),
             "the MAG palette is not the PLTE");
        return;
    }
    std::vector<std::uint8_t> want;
    for (std::size_t k = 0; k < px.data.size(); k += px.info.samples)
        for (int c = 0; c < 3; ++c)
            want.push_back(px.data[k + (px.info.samples == 3 ? static_cast<std::size_t>(c) : 0)]);
    need(got.rgb == want, "MAG pixels differ from the picture");
}

std::size_t colours(const Read& px)
{
    std::set<std::uint32_t> seen;
    for (std::size_t k = 0; k < px.data.size() && seen.size() <= 256; k += px.info.samples) {
        const std::uint8_t* p = &px.data[k];
        seen.insert(px.info.samples == 3 ? std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2] : p[0]);
    }
    return seen.size();
}

// The conversion; 0 success, 1 refused in the header, -1 any other way.
int convert(const std::string& png, const pix::ConvertOptions& opt, std::string& mag)
{
    auto conv = std::make_unique<pix::Conversion>();
    conv->opt = opt;
    fuzzio::Output out;
    fuzzio::Input in(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    const pix::ConvError e = pix::convert(*conv, out.get(), in.get());
    mag = out.take();
    return !e ? 0 : e.code == pix::ConvErr::input ? 1 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const pix::ConvertOptions opt = fuzzio::conv_options(data[0]);
    std::string png(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<Chunk> list = chunks(png);
    if ((data[0] & 0x10) == 0) {
        fix_adler(png, list);
        fix_crcs(png, list);
    }

    const Read px = read(png, false);
    const Read idx = read(png, true);
    need(px.head == idx.head, "the two reads differ on the header");
    if (!px.head)
        return 0;
    need(px.info.width == idx.info.width && px.info.height == idx.info.height &&
             px.info.colortype == idx.info.colortype && px.info.depth == idx.info.depth,
         "the two reads differ on the size");
    need(px.lines == idx.lines, "the two reads differ on the mgMt lines");
    need(px.rows == idx.rows && px.whole == idx.whole, "the two reads differ on the rows");
    if (idx.info.indexes)
        check_indexed(px, idx);
    else
        need(px.data == idx.data, "indexes asked of a picture that has none");
    if (pixels(px.info) > kMaxPixels)
        return 0;

    std::string mag;
    const int r = convert(png, opt, mag);
    need(fuzzio::dir_empty(fuzzio::scratch_dir()), "a temporary file is left");
    const bool fits = px.whole && (idx.info.indexes || colours(px) <= 256);
    need((r == 0) == fits, fits ? "a good picture is refused" : "a bad picture is converted");
    need(r != 1, "a PNG whose header reads is refused as a header");
    if (r == 0)
        readback(mag, px, idx);
    return 0;
}
