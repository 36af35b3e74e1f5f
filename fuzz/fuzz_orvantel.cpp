// Fuzz target: orvantel's whole conversion, with the metadata comment
// hook, from a memory stream into a memory stream, the temporary index
// file in a private directory.  The first input byte chooses the
// settings (bit 0 verbose, bit 1 256 colours -c, bit 2 section lines -d,
// bit 3 copy flags -z); the rest is the picture.
//
// The picture is first read on its own through the PNM reader.  A
// conversion must succeed exactly when that read gives the whole picture
// in at most 256 colours, and then the MAG file it wrote, read back
// through the MAG reader, must give the same pixels, with its pixel
// section ending the file.  No temporary file may stay behind.
#include <unistd.h>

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
#include "mag.hpp"
#include "imgtype.hpp"
#include "pnm.hpp"
#include "ppmmeta.hpp"

namespace {

using fuzzio::need;

std::uint32_t key(const std::uint8_t* c)
{
    return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
}

// Colours that "color:" lines seed before the picture's own, kept as
// the colour scan keeps them: up to 256 entries.
std::int16_t seed(void* user, const std::uint8_t* rgb)
{
    auto& seeds = *static_cast<std::set<std::uint32_t>*>(user);
    if (seeds.size() < 256)
        seeds.insert(key(rgb));
    return 0;
}

// The picture as the PNM reader gives it: RGB per pixel, or empty when
// the header or a row fails or the size is one orvantel refuses.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool whole = false;
    std::size_t colours = 0;
};

Picture reference(const std::uint8_t* data, std::size_t size)
{
    Picture p;
    fuzzio::Input in(data, size);
    std::set<std::uint32_t> seen;
    pix::MetaReader meta;
    meta.hooks.user = &seen;
    meta.hooks.color = seed;
    auto pnm = std::make_unique<pix::PnmReader>();
    pnm->in = in.get();
    pnm->hooks = pix::ppmmeta_pnmhooks(meta);
    const std::int16_t kind = pix::imgtype(in.get()).format;
    if (!pix::is_pnm(kind))
        return p;
    pix::ImageInfo& info = pnm->info;
    info.format = kind;
    if (pix::pnm_readhead(*pnm) || info.width > pix::kMaxWidth ||
        info.height > pix::kMaxHeight || info.width < 1 || info.height < 1)
        return p;
    p.width = info.width;
    p.height = info.height;
    const bool three = kind == pix::kFmtP3 || kind == pix::kFmtP6;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(p.width) * (three ? 3 : 1));
    for (int y = 0; y < p.height; ++y) {
        if (!pix::pnm_readrow(*pnm, row))
            return p;
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* s = three ? &row[3 * static_cast<std::size_t>(x)]
                                          : &row[static_cast<std::size_t>(x)];
            const std::uint8_t c[3] = {s[0], three ? s[1] : s[0], three ? s[2] : s[0]};
            p.rgb.insert(p.rgb.end(), c, c + 3);
            seen.insert(key(c));
        }
    }
    p.whole = true;
    p.colours = seen.size();
    return p;
}

// The MAG file read back: every row's RGB in order (a 2:1 file's rows
// twice, as its equal pairs came).
struct Readback {
    std::vector<std::uint8_t> decoded;
    int width_seen = 0;
};

bool on_begin(void* user, std::int16_t w, std::int32_t, std::string_view, std::string_view)
{
    static_cast<Readback*>(user)->width_seen = w;
    return true;
}

bool on_row(void* user, std::span<const std::uint8_t> rgb, std::int16_t)
{
    auto& decoded = static_cast<Readback*>(user)->decoded;
    decoded.insert(decoded.end(), rgb.begin(), rgb.end());
    return true;
}

void readback(const std::string& mag, const Picture& p)
{
    Readback got;
    auto r = std::make_unique<pix::MagReader>();
    fuzzio::Input in(reinterpret_cast<const std::uint8_t*>(mag.data()), mag.size());
    pix::mag_open(*r, "out.mag", in.get(), 0);
    r->hooks = {&got, on_begin, nullptr, on_row};
    need(!pix::mag_readhead(*r), "orvantel's MAG header is refused");
    need(got.width_seen == p.width, "MAG width is not the picture's");
    need(!pix::mag_decode(*r), "orvantel's MAG does not decode whole");
    const pix::MagInfo& m = r->info;
    need(static_cast<std::int64_t>(mag.size()) ==
             std::int64_t{m.hdroff} + m.head.pixel_off + m.head.pixel_size,
         "the pixel section does not end the file");
    need(got.decoded == p.rgb, "MAG pixels differ from the picture");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const pix::ConvertOptions opt = fuzzio::conv_options(data[0]);
    ++data;
    --size;
    // PNG input is fuzz_png's, whose reference reads PNG.
    if (size >= 8 && std::memcmp(data, pix::kPngSignature, 8) == 0)
        return 0;
    const Picture p = reference(data, size);

    auto conv = std::make_unique<pix::Conversion>();
    conv->opt = opt;
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    need(out != nullptr, "open_memstream");
    int r = 0;
    {
        fuzzio::Input in(data, size);
        const pix::ConvError e = pix::convert(*conv, out, in.get());
        r = !e ? 0 : e.code == pix::ConvErr::input ? 1 : -1;
    }
    std::fclose(out);
    const std::string mag(buf, len);
    std::free(buf);

    need(r == 0 || r == 1 || r == -1, "convert result");
    need(fuzzio::dir_empty(fuzzio::scratch_dir()), "a temporary file is left");
    const bool fits = p.whole && p.colours <= 256;
    need((r == 0) == fits, fits ? "a good picture is refused" : "a bad picture is converted");
    if (r == 0)
        readback(mag, p);
    return 0;
}
