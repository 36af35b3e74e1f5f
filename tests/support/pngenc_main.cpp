// pngenc: writes a PNG test pattern (pngenc.hpp) on standard output.
//
//   pngenc WIDTH HEIGHT COLOURTYPE DEPTH [-i] [-t] [-m FILE] [-c COLOURS]
//
// -i interlaced (Adam7); -t a tRNS chunk (png_add_trns); -m FILE an mgMt
// chunk holding the file's bytes; -c at most COLOURS palette entries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "pngenc.hpp"

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: pngenc WIDTH HEIGHT COLOURTYPE DEPTH [-i] [-t] [-m FILE] [-c N]\n");
        return 2;
    }
    bool interlaced = false, trns = false;
    std::string meta;
    int colours = 256;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "-i") == 0) {
            interlaced = true;
        } else if (std::strcmp(argv[i], "-t") == 0) {
            trns = true;
        } else if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
            std::ifstream f(argv[++i], std::ios::binary);
            meta.assign(std::istreambuf_iterator<char>(f), {});
        } else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            colours = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "pngenc: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    pixtest::PngPicture p = pixtest::png_pattern(std::atoi(argv[1]), std::atoi(argv[2]),
                                                 std::atoi(argv[3]), std::atoi(argv[4]), colours);
    p.interlaced = interlaced;
    if (trns)
        pixtest::png_add_trns(p);
    if (!meta.empty())
        p.extras.push_back({"mgMt", meta});
    const std::string png = pixtest::png_encode(p);
    if (png.empty()) {
        std::fprintf(stderr, "pngenc: libpng refused the picture\n");
        return 1;
    }
    return std::fwrite(png.data(), 1, png.size(), stdout) == png.size() ? 0 : 1;
}
