// mkseeds: writes the MAG seeds that the magenc program cannot make: the
// unusual but valid layouts a reader must cope with, and the near-valid
// files that reach its checks.  Each goes to DIR/<name>.mag.
//   mkseeds DIR
#include <cstdio>
#include <string>

#include "mag.hpp"
#include "magenc.hpp"

namespace {

pixtest::MagPicture picture(int w, int h, int colors, std::uint8_t scrmode = 0)
{
    pixtest::MagPicture m;
    m.width = w;
    m.height = h;
    m.colors = colors;
    m.scrmode = scrmode;
    m.comment = "seed";
    for (int i = 0; i < colors; ++i)
        m.palette.insert(m.palette.end(), {static_cast<std::uint8_t>(i * 7),
                                           static_cast<std::uint8_t>(255 - i),
                                           static_cast<std::uint8_t>(i * 13)});
    for (int i = 0; i < w * h; ++i)
        m.pixels.push_back(static_cast<std::uint8_t>((i / 3 + i % 5 + i / w) % colors));
    return m;
}

bool put(const std::string& dir, const char* name, const std::string& data)
{
    if (data.empty()) {
        std::fprintf(stderr, "mkseeds: %s did not encode\n", name);
        return false;
    }
    std::FILE* f = std::fopen((dir + "/" + name + ".mag").c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: mkseeds DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    using pixtest::MagEncodeOptions;
    MagEncodeOptions greedy;
    greedy.flags = pixtest::MagFlags::greedy;
    MagEncodeOptions pixfirst = greedy;
    pixfirst.order = pixtest::MagOrder::pixels_first;
    MagEncodeOptions gaps = greedy;
    gaps.gap_palette = 5;
    gaps.gap_sections = 3;
    gaps.flagA_extra = 2;
    gaps.flagB_extra = 1;
    MagEncodeOptions overlap = greedy;
    overlap.pad_overlap = true;
    MagEncodeOptions longer = greedy;
    longer.pixel_size_delta = -4;
    MagEncodeOptions above;  // copies from above row 0 and left of unit 0
    above.unchecked = true;
    above.nibbles.assign(2 * 2, 15);  // 8 pixels: 2 units a row, 2 rows
    above.nibbles[0] = 3;

    bool ok = true;
    ok &= put(dir, "pixels-first", pixtest::mag_encode(picture(11, 6, 16), pixfirst));
    ok &= put(dir, "gaps", pixtest::mag_encode(picture(9, 5, 256), gaps));
    // The pad byte needs an odd flag B: the first size that gives one.
    std::string odd;
    for (int w = 5; odd.empty() && w < 64; ++w)
        odd = pixtest::mag_encode(picture(w, 4, 16), overlap);
    ok &= put(dir, "pad-overlap", odd);
    ok &= put(dir, "pixlen-short", pixtest::mag_encode(picture(6, 3, 16), longer));
    ok &= put(dir, "aspect2-256", pixtest::mag_encode(picture(5, 3, 256, pix::kModeAspect2), greedy));
    ok &= put(dir, "height-0", pixtest::mag_encode(picture(4, 0, 16), greedy));
    ok &= put(dir, "copies-outside", pixtest::mag_encode(picture(8, 2, 16), above));
    ok &= put(dir, "tall-copies", pixtest::mag_encode(picture(3, 40, 16), greedy));

    // Row rules: x1 off the pixel unit, aligned and plain, and MSX YJK.
    auto at = [](pixtest::MagPicture m, int x1) {
        m.x1 = static_cast<std::int16_t>(x1);
        return m;
    };
    MagEncodeOptions plainrows = greedy;
    plainrows.rows = pix::MagRowKind::plain;
    MagEncodeOptions aligned8 = greedy;
    aligned8.rows = pix::MagRowKind::aligned8;
    ok &= put(dir, "aligned16-x3", pixtest::mag_encode(at(picture(48, 8, 16), 3), greedy));
    ok &= put(dir, "plain16-x3", pixtest::mag_encode(at(picture(48, 8, 16), 3), plainrows));
    ok &= put(dir, "aligned4-256-x3", pixtest::mag_encode(at(picture(6, 16, 256), 3), greedy));
    ok &= put(dir, "aligned8-256-x3", pixtest::mag_encode(at(picture(6, 16, 256), 3), aligned8));
    pixtest::MagPicture yjk = picture(16, 4, 16);
    yjk.machine = pix::kMachineMsx;
    yjk.machflag = 0x44;
    ok &= put(dir, "msx-yjk", pixtest::mag_encode(yjk, greedy));

    // MAKI01: both kinds, every block and byte coding, 2:1 aspect, a flag
    // B shorter than flag A says, and the refused 8-colour kind.
    auto maki = [](int w, int h, bool kindB, std::uint16_t ext) {
        pixtest::MagPicture m = picture(w, h, 16);
        m.comment = "PC98seed";
        return pixtest::maki_picture(m, kindB, ext);
    };
    pixtest::MakiEncodeOptions every;
    every.all_blocks = every.store_zero = true;
    pixtest::MakiEncodeOptions cut;
    cut.flagB_cut = 4;
    ok &= put(dir, "maki01a", pixtest::maki_encode(maki(100, 37, false, 0)));
    ok &= put(dir, "maki01b-aspect", pixtest::maki_encode(maki(70, 10, true, 1)));
    ok &= put(dir, "maki01a-every-coding", pixtest::maki_encode(maki(64, 8, false, 0), every));
    ok &= put(dir, "maki01b-flagb-cut", pixtest::maki_encode(maki(64, 12, true, 0), cut));
    ok &= put(dir, "maki01-fixed8", pixtest::maki_encode(maki(64, 4, false, 2)));
    return ok ? 0 : 1;
}
