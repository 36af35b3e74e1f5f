// psnr: the peak signal-to-noise ratio of a picture against its source,
// over R, G and B together.
//
//   psnr SOURCE.ppm COPY.ppm
//
// Both are binary PPM (P6) pictures of maxval 255 and the same size, as
// netpbm and Pillow write them.  Prints 10 log10(255^2 / MSE) in dB with
// two decimals ("inf" for equal pictures); status 1 when a picture
// cannot be read or the sizes differ.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The next header number of a P6 file, past blanks and comments.
bool number(std::FILE* f, long& v)
{
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = std::fgetc(f);
        c = std::fgetc(f);
    }
    if (c < '0' || c > '9')
        return false;
    v = 0;
    for (; c >= '0' && c <= '9'; c = std::fgetc(f))
        v = v * 10 + (c - '0');
    return true;  // the blank after the number is consumed
}

bool readppm(const char* name, long& w, long& h, std::vector<std::uint8_t>& rgb)
{
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr)
        return false;
    long maxval = 0;
    const bool ok = std::fgetc(f) == 'P' && std::fgetc(f) == '6' && number(f, w) &&
                    number(f, h) && number(f, maxval) && maxval == 255;
    if (ok) {
        rgb.resize(static_cast<std::size_t>(3 * w * h));
        const bool whole = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
        std::fclose(f);
        return whole;
    }
    std::fclose(f);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    long w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<std::uint8_t> a, b;
    if (argc != 3 || !readppm(argv[1], w1, h1, a) || !readppm(argv[2], w2, h2, b) || w1 != w2 ||
        h1 != h2) {
        std::fprintf(stderr, "usage: psnr SOURCE.ppm COPY.ppm (P6, maxval 255, one size)\n");
        return 1;
    }
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = a[i] - b[i];
        sum += static_cast<std::uint64_t>(d * d);
    }
    if (sum == 0) {
        std::printf("inf\n");
        return 0;
    }
    const double mse = static_cast<double>(sum) / static_cast<double>(a.size());
    std::printf("%.2f\n", 10 * std::log10(255.0 * 255.0 / mse));
    return 0;
}
