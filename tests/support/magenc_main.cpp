// magenc: test tool that writes a MAG file with copy flags on stdout, or
// with -k a MAKI01 file ("MAKI01A " or "MAKI01B ", 16 colours).
//
//   magenc [-p] [-8] [-a] [-k A|B] [-r rule] [-c comment] [-x x1] [-y y1]
//          [-g width height]
//
// The picture is a P6 PPM of at most 256 colours on stdin (maxval 255),
// or with -g the built-in deterministic test picture of that size.
// Colours take palette places in order of first appearance; a picture of
// at most 16 colours is written with 16 unless -8 asks for 256.
//   -p  all flags 0 instead of copies     -a  set aspect2
//   -c  the comment text                  -x, -y  the left and top edges
//   -k  MAKI01 of that kind (-a: its 2:1 aspect bit; -p, -8 do not apply)
//   -r  the rows' rule: aligned (the default, from x1 rounded down to the
//       pixel unit), aligned8 or plain (from x1 itself)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mag.hpp"
#include "magenc.hpp"

namespace {

int usage()
{
    std::fputs("usage: magenc [-p] [-8] [-a] [-k A|B] [-r aligned|aligned8|plain] "
               "[-c comment] [-x x1] [-y y1] [-g width height] < in.ppm > out.mag\n",
               stderr);
    return 2;
}

// Rings around a point off the centre, a band of vertical stripes and a
// block of noise: runs to copy sideways and from above, and parts that
// copy nothing.  Every value depends on x and y alone.
std::vector<std::uint8_t> test_picture(int w, int h, int colors)
{
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) *
                                 static_cast<std::size_t>(h));
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int dx = x - w / 3, dy = y - h / 2;
            unsigned v = static_cast<unsigned>(dx * dx + 2 * dy * dy) / 40u;
            if (y % 64 >= 40 && y % 64 < 48)
                v = static_cast<unsigned>(x / 3);
            if (x >= w - w / 5 && y % 32 < 12) {
                seed = seed * 1103515245u + 12345u;
                v = seed >> 16;
            }
            px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
               static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(v % static_cast<unsigned>(colors));
        }
    return px;
}

std::vector<std::uint8_t> test_palette(int colors)
{
    std::vector<std::uint8_t> pal;
    for (int i = 0; i < colors; ++i) {
        pal.push_back(static_cast<std::uint8_t>(i * 255 / (colors - 1)));
        pal.push_back(static_cast<std::uint8_t>(255 - i * 255 / (colors - 1)));
        pal.push_back(static_cast<std::uint8_t>((i * 53 + 40) % 256));
    }
    return pal;
}

int next_token(std::FILE* f)
{
    int c = std::getc(f);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != EOF)
                c = std::getc(f);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = std::getc(f);
        } else {
            return c;
        }
    }
}

bool read_number(std::FILE* f, int& v)
{
    int c = next_token(f);
    if (c < '0' || c > '9')
        return false;
    v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > 1000000)
            return false;
        c = std::getc(f);
    }
    return true;  // the one white-space byte after the number is consumed
}

bool read_ppm(std::FILE* f, pixtest::MagPicture& pic, bool force256)
{
    int maxval = 0;
    if (std::getc(f) != 'P' || std::getc(f) != '6' ||
        !read_number(f, pic.width) || !read_number(f, pic.height) ||
        !read_number(f, maxval) || maxval != 255)
        return false;
    std::size_t n = static_cast<std::size_t>(pic.width) *
                    static_cast<std::size_t>(pic.height);
    std::vector<std::uint8_t> rgb(n * 3);
    if (std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size())
        return false;
    std::vector<int> slot(1u << 24, -1);
    pic.pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned key = static_cast<unsigned>(rgb[3 * i]) << 16 |
                       static_cast<unsigned>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        if (slot[key] < 0) {
            if (pic.palette.size() == 3 * 256)
                return false;
            slot[key] = static_cast<int>(pic.palette.size() / 3);
            pic.palette.insert(pic.palette.end(), &rgb[3 * i], &rgb[3 * i] + 3);
        }
        pic.pixels[i] = static_cast<std::uint8_t>(slot[key]);
    }
    pic.colors = (pic.palette.size() <= 3 * 16 && !force256) ? 16 : 256;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    pixtest::MagPicture pic;
    pixtest::MagEncodeOptions opt;
    opt.flags = pixtest::MagFlags::greedy;
    bool force256 = false;
    char maki = 0;
    int gw = 0, gh = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "-p") {
            opt.flags = pixtest::MagFlags::plain;
        } else if (a == "-8") {
            force256 = true;
        } else if (a == "-k" && more && (std::strcmp(argv[i + 1], "A") == 0 ||
                                         std::strcmp(argv[i + 1], "B") == 0)) {
            maki = argv[++i][0];
        } else if (a == "-r" && more) {
            std::string rule = argv[++i];
            if (rule == "aligned")
                opt.rows = pix::MagRowKind::aligned4;
            else if (rule == "aligned8")
                opt.rows = pix::MagRowKind::aligned8;
            else if (rule == "plain")
                opt.rows = pix::MagRowKind::plain;
            else
                return usage();
        } else if (a == "-a") {
            pic.scrmode |= pix::kModeAspect2;
        } else if (a == "-c" && more) {
            pic.comment = argv[++i];
        } else if (a == "-x" && more) {
            pic.x1 = static_cast<std::int16_t>(std::atoi(argv[++i]));
        } else if (a == "-y" && more) {
            pic.y1 = static_cast<std::int16_t>(std::atoi(argv[++i]));
        } else if (a == "-g" && i + 2 < argc) {
            gw = std::atoi(argv[++i]);
            gh = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if (gw > 0) {
        pic.width = gw;
        pic.height = gh;
        pic.colors = force256 ? 256 : 16;
        pic.pixels = test_picture(gw, gh, pic.colors);
        pic.palette = test_palette(pic.colors);
    } else if (!read_ppm(stdin, pic, force256)) {
        std::fputs("magenc: input is not a P6 picture of at most 256 colours "
                   "with maxval 255\n",
                   stderr);
        return 1;
    }
    std::string file;
    if (maki != 0) {
        const std::uint16_t ext = (pic.scrmode & pix::kModeAspect2) != 0 ? 1 : 0;
        if (pic.colors == 16)
            file = pixtest::maki_encode(pixtest::maki_picture(pic, maki == 'B', ext));
    } else {
        file = pixtest::mag_encode(pic, opt);
    }
    if (file.empty()) {
        std::fputs("magenc: the picture cannot be encoded\n", stderr);
        return 1;
    }
    if (std::fwrite(file.data(), 1, file.size(), stdout) != file.size() ||
        std::fflush(stdout) != 0)
        return 1;
    return 0;
}
