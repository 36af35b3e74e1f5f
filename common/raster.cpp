#include "raster.hpp"

#include <algorithm>
#include <cstring>

namespace pix {

// Ordered dither patterns, 1 = black dot.  At scale 1 a plain threshold
// at grey 128.
const std::uint8_t dithtab[kMaxScale + 1][16][4] = {
    {},  // no scale 0
    {
        // scale 1: level {sub-rows}
        {0b1, 0, 0, 0},  // 0
        {0b1, 0, 0, 0},  // 1
        {0b1, 0, 0, 0},  // 2
        {0b1, 0, 0, 0},  // 3
        {0b1, 0, 0, 0},  // 4
        {0b1, 0, 0, 0},  // 5
        {0b1, 0, 0, 0},  // 6
        {0b1, 0, 0, 0},  // 7
        {0b0, 0, 0, 0},  // 8
        {0b0, 0, 0, 0},  // 9
        {0b0, 0, 0, 0},  // 10
        {0b0, 0, 0, 0},  // 11
        {0b0, 0, 0, 0},  // 12
        {0b0, 0, 0, 0},  // 13
        {0b0, 0, 0, 0},  // 14
        {0b0, 0, 0, 0},  // 15
    },
    {
        // scale 2: level {sub-rows}
        {0b11, 0b11, 0, 0},  // 0
        {0b11, 0b11, 0, 0},  // 1
        {0b11, 0b10, 0, 0},  // 2
        {0b11, 0b10, 0, 0},  // 3
        {0b11, 0b10, 0, 0},  // 4
        {0b01, 0b10, 0, 0},  // 5
        {0b01, 0b10, 0, 0},  // 6
        {0b01, 0b10, 0, 0},  // 7
        {0b11, 0b00, 0, 0},  // 8
        {0b11, 0b00, 0, 0},  // 9
        {0b11, 0b00, 0, 0},  // 10
        {0b01, 0b00, 0, 0},  // 11
        {0b01, 0b00, 0, 0},  // 12
        {0b01, 0b00, 0, 0},  // 13
        {0b00, 0b00, 0, 0},  // 14
        {0b00, 0b00, 0, 0},  // 15
    },
    {
        // scale 3: level {sub-rows}
        {0b111, 0b111, 0b111, 0},  // 0
        {0b111, 0b111, 0b101, 0},  // 1
        {0b111, 0b011, 0b101, 0},  // 2
        {0b111, 0b111, 0b100, 0},  // 3
        {0b111, 0b011, 0b100, 0},  // 4
        {0b011, 0b011, 0b100, 0},  // 5
        {0b111, 0b111, 0b000, 0},  // 6
        {0b111, 0b011, 0b000, 0},  // 7
        {0b011, 0b010, 0b001, 0},  // 8
        {0b011, 0b011, 0b000, 0},  // 9
        {0b011, 0b010, 0b000, 0},  // 10
        {0b111, 0b000, 0b000, 0},  // 11
        {0b001, 0b010, 0b000, 0},  // 12
        {0b011, 0b000, 0b000, 0},  // 13
        {0b001, 0b000, 0b000, 0},  // 14
        {0b000, 0b000, 0b000, 0},  // 15
    },
    {
        // scale 4: level {sub-rows}
        {0b1111, 0b1111, 0b1111, 0b0111},  // 0
        {0b1111, 0b1111, 0b1111, 0b0011},  // 1
        {0b1111, 0b1111, 0b0111, 0b0011},  // 2
        {0b1111, 0b1111, 0b0111, 0b0001},  // 3
        {0b1111, 0b0111, 0b0111, 0b0001},  // 4
        {0b1111, 0b0111, 0b0111, 0b0000},  // 5
        {0b1111, 0b0110, 0b0111, 0b0000},  // 6
        {0b1111, 0b0010, 0b0111, 0b0000},  // 7
        {0b1011, 0b0010, 0b0111, 0b0000},  // 8
        {0b1011, 0b0000, 0b0111, 0b0000},  // 9
        {0b1011, 0b0000, 0b0101, 0b0000},  // 10
        {0b0011, 0b0000, 0b0101, 0b0000},  // 11
        {0b0011, 0b0000, 0b0100, 0b0000},  // 12
        {0b0011, 0b0000, 0b0000, 0b0000},  // 13
        {0b0001, 0b0000, 0b0000, 0b0000},  // 14
        {0b0000, 0b0000, 0b0000, 0b0000},  // 15
    },
};

namespace {

int samples_per_pixel(std::int16_t format)
{
    return format == kFmtP3 || format == kFmtP6 ? 3 : 1;
}

bool colour(const Raster& r) { return r.sink->colour; }

void putcolour(Raster& r)
{
    const int s = r.set->gsize;
    std::uint8_t* out = r.band + r.bandbytes;
    const std::uint8_t* px = r.rowbuf;
    for (int x = 0; x < r.picwidth; ++x, px += 3) {
        const std::uint8_t red = static_cast<std::uint8_t>(px[0] >> 4);
        const std::uint8_t green = static_cast<std::uint8_t>(px[1] >> 4);
        const std::uint8_t blue = static_cast<std::uint8_t>(px[2] >> 4);
        for (int k = 0; k < s; ++k) {
            *out++ = red;
            *out++ = green;
            *out++ = blue;
        }
    }
    r.bandbytes = static_cast<std::int16_t>(r.bandbytes + r.picwidth * s * 3);
}

// Groups of 8 samples: each sample shifts in its `scale` pattern dots, so
// a group gives exactly scale bytes, first pixel leftmost.  The last group
// may reach past the row's true length; those bytes are outside the count
// and the next row overwrites them.
void orderedrow(const std::uint8_t* px, int width, int s, int subrow, std::uint8_t* out)
{
    const int groups = (width + 7) / 8;
    for (int g = 0; g < groups; ++g, px += 8) {
        std::uint32_t acc = 0;
        for (int k = 0; k < 8; ++k)
            acc = (acc << s) | dithtab[s][px[k] >> 4][subrow];
        for (int b = s - 1; b >= 0; --b)
            *out++ = static_cast<std::uint8_t>(acc >> (8 * b));
    }
}

void putmono(Raster& r, int subrow)
{
    const int s = r.set->gsize;
    orderedrow(r.rowbuf, r.picwidth, s, subrow, r.band + r.bandbytes);
    r.bandbytes = static_cast<std::int16_t>(r.bandbytes + (r.picwidth * s + 7) / 8);
}

// One dot row by error diffusion (see raster.hpp), in the direction
// Step.  The grey of a dot is its pixel's, the pixels followed with a
// counter instead of a division.  Of the errors for the row beneath, the
// one under the dot behind is complete once this dot gave its part, so it
// is stored then; the two still open ride along in registers, and every
// dot of `below` is written, none added to.  The dots gather in a byte
// that is stored when its last dot in this direction is done, and the
// choice of a dot is arithmetic, not a branch: which way it goes follows
// no pattern a predictor could learn.
template <int Step>
void diffuserow(const std::uint8_t* grey, int width, int scale, const std::int32_t* in,
                std::int32_t* below, std::uint8_t* out)
{
    constexpr int kLastBit = Step > 0 ? 7 : 0;  // x & 7 of a byte's last dot
    const int dots = width * scale;
    int x = Step > 0 ? 0 : dots - 1;
    std::int32_t ahead = 0;  // to the next dot of the row
    std::int32_t under = 0;  // gathered so far for the dot beneath x
    std::int32_t past = 0;   // for the dot beneath x + Step
    std::uint32_t byte = 0;
    for (int p = Step > 0 ? 0 : width - 1, n = 0; n < width; p += Step, ++n) {
        const std::int32_t g = grey[p];
        for (int k = 0; k < scale; ++k, x += Step) {
            const std::int32_t v = g + in[x] + ahead;
            const std::int32_t black = (v - 128) >> 31;  // all ones below 128
            const std::int32_t e = v - 255 + (black & 255);
            byte |= static_cast<std::uint32_t>(black & 1) << (7 - (x & 7));
            if ((x & 7) == kLastBit) {
                out[x >> 3] = static_cast<std::uint8_t>(byte);
                byte = 0;
            }
            ahead = (e * 7 + 8) >> 4;
            const std::int32_t back = (e * 3 + 8) >> 4;
            const std::int32_t down = (e * 5 + 8) >> 4;
            below[x - Step] = under + back;
            under = past + down;
            past = e - ahead - back - down;
        }
    }
    below[x - Step] = under;  // beneath the last dot; `past` falls off the edge
    if (Step > 0 && (dots & 7) != 0)
        out[(dots - 1) >> 3] = static_cast<std::uint8_t>(byte);
}

void putdiffused(Raster& r)
{
    const int s = r.set->gsize;
    const int dots = r.picwidth * s;
    std::uint8_t* out = r.band + r.bandbytes;
    const std::int32_t* in = r.err[r.errcur] + 1;
    std::int32_t* below = r.err[r.errcur ^ 1] + 1;
    if ((r.dotrow & 1) == 0)
        diffuserow<1>(r.rowbuf, r.picwidth, s, in, below, out);
    else
        diffuserow<-1>(r.rowbuf, r.picwidth, s, in, below, out);
    r.errcur ^= 1;
    ++r.dotrow;
    r.bandbytes = static_cast<std::int16_t>(r.bandbytes + (dots + 7) / 8);
}

}  // namespace

void ditherrow(std::span<const std::uint8_t> grey, bool diffuse, std::int32_t dotrow,
               std::span<std::int32_t> in, std::span<std::int32_t> below,
               std::span<std::uint8_t> out)
{
    const int width = static_cast<int>(grey.size());
    if (!diffuse) {
        // Whole groups of 8 read past the width: white there.
        std::uint8_t tail[8];
        const int whole = width / 8 * 8;
        orderedrow(grey.data(), whole, 1, 0, out.data());
        if (whole < width) {
            std::memset(tail, 255, sizeof tail);
            std::memcpy(tail, grey.data() + whole, static_cast<std::size_t>(width - whole));
            orderedrow(tail, 8, 1, 0, out.data() + whole / 8);
        }
        return;
    }
    // A row of pure black and white that receives no error makes none:
    // its dots are the threshold's, and the next row receives none either.
    // Text pages are such rows almost throughout.
    const bool pure = std::all_of(grey.begin(), grey.end(),
                                  [](std::uint8_t g) { return g == 0 || g == 255; }) &&
                      std::all_of(in.begin(), in.end(), [](std::int32_t e) { return e == 0; });
    if (pure) {
        ditherrow(grey, false, dotrow, in, below, out);
        std::fill(below.begin(), below.end(), 0);
        return;
    }
    if ((width & 7) != 0)
        out[static_cast<std::size_t>(width / 8)] = 0;
    if ((dotrow & 1) == 0)
        diffuserow<1>(grey.data(), width, 1, in.data() + 1, below.data() + 1, out.data());
    else
        diffuserow<-1>(grey.data(), width, 1, in.data() + 1, below.data() + 1, out.data());
}

void rgbtogray(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src,
               int count)
{
    // The weights add up to 257, so the sum fits 16 bits: white stays 255.
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* p = &src[static_cast<std::size_t>(i) * 3];
        const auto sum = static_cast<std::uint16_t>(77 * p[0] + 152 * p[1] + 28 * p[2]);
        dst[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> 8);
    }
}

namespace {

// Of n pixels standing for `of`, the one printed for pixel i: the one
// nearest the middle of its span.
std::int32_t nearest(std::int32_t i, std::int32_t n, std::int32_t of)
{
    return static_cast<std::int32_t>((2 * static_cast<std::int64_t>(i) + 1) * of / (2 * n));
}

// Whether the picture row just taken prints, when the picture is thinned;
// a row that prints keeps the pixels that print, side by side, with white
// behind them.
bool keeprow(Raster& r)
{
    const std::int32_t row = r.inrow;
    r.inrow = static_cast<std::int16_t>(r.inrow + 1);
    if (r.keptrows >= r.picheight || nearest(r.keptrows, r.picheight, r.inheight) != row)
        return false;
    r.keptrows = static_cast<std::int16_t>(r.keptrows + 1);
    if (r.picwidth == r.inwidth)
        return true;
    const std::size_t bpp = colour(r) ? 3 : 1;
    // The pixel kept at x lies at x or right of it: a copy from the left
    // end never reads a byte it has written.
    for (std::int32_t x = 0; x < r.picwidth; ++x)
        std::memmove(&r.rowbuf[static_cast<std::size_t>(x) * bpp],
                     &r.rowbuf[static_cast<std::size_t>(nearest(x, r.picwidth, r.inwidth)) * bpp],
                     bpp);
    const std::size_t end = static_cast<std::size_t>(r.picwidth) * bpp;
    std::memset(r.rowbuf + end, 255, static_cast<std::size_t>(r.inwidth) * bpp - end);
    return true;
}

}  // namespace

void picbegin(Raster& r)
{
    r.bandrows = 0;
    r.bandbytes = 0;
    std::memset(r.rowbuf, 255, sizeof r.rowbuf);
    std::memset(r.err, 0, sizeof r.err);
    r.errcur = 0;
    r.dotrow = 0;
}

void setpicsize(Raster& r, std::int16_t width, std::int16_t height)
{
    r.picwidth = r.inwidth = width;
    r.picheight = r.inheight = height;
    r.inrow = r.keptrows = 0;
}

void setthinning(Raster& r, std::int16_t width, std::int16_t height)
{
    r.picwidth = width;
    r.picheight = height;
}

void convertrow(const Raster& r, std::span<std::uint8_t> dst, std::span<const std::uint8_t> src,
                int count, int spp)
{
    const auto n = static_cast<std::size_t>(count);
    if (spp == 3 && colour(r)) {
        std::memcpy(dst.data(), src.data(), n * 3);
    } else if (spp == 3) {
        rgbtogray(dst, src, count);
    } else if (!colour(r)) {
        std::memcpy(dst.data(), src.data(), n);
    } else {
        // Colour output of a one-sample picture: the grey is R, G and B.
        for (std::size_t x = 0; x < n; ++x)
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
    }
}

bool loadrow(Raster& r, std::span<std::uint8_t> dst, PnmReader& in)
{
    const auto w = static_cast<std::size_t>(r.inwidth);
    const int spp = samples_per_pixel(in.info.format);
    if (spp == 3 && colour(r))
        return pnm_readrow(in, dst.first(w * 3));
    if (spp == 1 && !colour(r))
        return pnm_readrow(in, dst.first(w));
    std::span<std::uint8_t> raw(r.scratch, w * static_cast<std::size_t>(spp));
    if (!pnm_readrow(in, raw))
        return false;
    convertrow(r, dst, raw, r.inwidth, spp);
    return true;
}

bool putrows(Raster& r)
{
    if (r.picwidth != r.inwidth || r.picheight != r.inheight) {
        if (!keeprow(r))
            return true;
    }
    for (int sub = 0; sub < r.set->gsize; ++sub)
        if (!putrow(r, sub))
            return false;
    return true;
}

bool putrow(Raster& r, int subrow)
{
    if (colour(r))
        putcolour(r);
    else if (r.set->errdiffuse)
        putdiffused(r);
    else
        putmono(r, subrow);
    r.bandrows = static_cast<std::int16_t>(r.bandrows + 1);
    if (r.bandrows >= kBandHeight)
        return flushband(r);
    return true;
}

bool flushband(Raster& r)
{
    std::span<std::uint8_t> data(r.band, static_cast<std::size_t>(r.bandbytes));
    const bool ok = sink_band(*r.sink, data, r.bandrows);
    r.bandrows = 0;
    r.bandbytes = 0;
    return ok;
}

}  // namespace pix
