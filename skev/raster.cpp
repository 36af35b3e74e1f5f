#include "raster.hpp"

#include <algorithm>
#include <cstring>

#include "diag.hpp"
#include "lipsimg.hpp"
#include "pbmout.hpp"
#include "prtchan.hpp"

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

struct State {
    std::int16_t picwidth = 0;
    std::int16_t picheight = 0;
    std::int16_t bandrows = 0;
    std::int16_t bandbytes = 0;
    bool werr = false;  // "write error!" already reported for this picture
    // The converted input row: grey, or R, G, B per pixel.  White past the
    // row's width, so the last dither group of 8 reads white.
    std::uint8_t rowbuf[kRowBytes];
    std::uint8_t scratch[kRowBytes];  // a PNM row before conversion
    std::uint8_t band[kBandSize];
    // Error diffusion: the errors carried into the current dot row and
    // into the next, each with one dot of margin at both ends to take
    // what falls past the edges.  Two rows whatever the picture's height.
    std::int32_t err[2][kMaxDots + 2];
    int errcur = 0;          // the row of err that the current dot row reads
    std::int32_t dotrow = 0; // dot rows of the picture built so far
};
State st;

int samples_per_pixel(std::int16_t format)
{
    return format == kFmtP3 || format == kFmtP6 ? 3 : 1;
}

// The gsize output rows of the buffered input row; stops at the first
// band that could not be written.
int putrows()
{
    for (int sub = 0; sub < settings.gsize; ++sub)
        if (putrow(sub) != 0)
            return 1;
    return 0;
}

void putcolour()
{
    const int s = settings.gsize;
    std::uint8_t* out = st.band + st.bandbytes;
    const std::uint8_t* px = st.rowbuf;
    for (int x = 0; x < st.picwidth; ++x, px += 3) {
        const std::uint8_t r = static_cast<std::uint8_t>(px[0] >> 4);
        const std::uint8_t g = static_cast<std::uint8_t>(px[1] >> 4);
        const std::uint8_t b = static_cast<std::uint8_t>(px[2] >> 4);
        for (int k = 0; k < s; ++k) {
            *out++ = r;
            *out++ = g;
            *out++ = b;
        }
    }
    st.bandbytes = static_cast<std::int16_t>(st.bandbytes + st.picwidth * s * 3);
}

// Groups of 8 samples: each sample shifts in its `gsize` pattern dots, so
// a group gives exactly gsize bytes, first pixel leftmost.  The last group
// may reach past the row's true length; those bytes are outside the count
// and the next row overwrites them.
void putmono(int subrow)
{
    const int s = settings.gsize;
    std::uint8_t* out = st.band + st.bandbytes;
    const std::uint8_t* px = st.rowbuf;
    const int groups = (st.picwidth + 7) / 8;
    for (int g = 0; g < groups; ++g, px += 8) {
        std::uint32_t acc = 0;
        for (int k = 0; k < 8; ++k)
            acc = (acc << s) | dithtab[s][px[k] >> 4][subrow];
        for (int b = s - 1; b >= 0; --b)
            *out++ = static_cast<std::uint8_t>(acc >> (8 * b));
    }
    st.bandbytes = static_cast<std::int16_t>(st.bandbytes + (st.picwidth * s + 7) / 8);
}

// count pixels of spp samples from src into dst as the mode needs them:
// grey in monochrome, R, G, B in colour.
void convertrow(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src, int count,
                int spp)
{
    const auto n = static_cast<std::size_t>(count);
    if (spp == 3 && colourout()) {
        std::memcpy(dst.data(), src.data(), n * 3);
    } else if (spp == 3) {
        rgbtogray(dst, src, count);
    } else if (!colourout()) {
        std::memcpy(dst.data(), src.data(), n);
    } else {
        // Colour output of a one-sample picture: the grey is R, G and B.
        for (std::size_t x = 0; x < n; ++x)
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
    }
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

void putdiffused()
{
    const int s = settings.gsize;
    const int dots = st.picwidth * s;
    std::uint8_t* out = st.band + st.bandbytes;
    const std::int32_t* in = st.err[st.errcur] + 1;
    std::int32_t* below = st.err[st.errcur ^ 1] + 1;
    if ((st.dotrow & 1) == 0)
        diffuserow<1>(st.rowbuf, st.picwidth, s, in, below, out);
    else
        diffuserow<-1>(st.rowbuf, st.picwidth, s, in, below, out);
    st.errcur ^= 1;
    ++st.dotrow;
    st.bandbytes = static_cast<std::int16_t>(st.bandbytes + (dots + 7) / 8);
}

}  // namespace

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

void picbegin()
{
    st.bandrows = 0;
    st.bandbytes = 0;
    st.werr = false;
    std::memset(st.rowbuf, 255, sizeof st.rowbuf);
    std::memset(st.err, 0, sizeof st.err);
    st.errcur = 0;
    st.dotrow = 0;
}

void setpicsize(std::int16_t width, std::int16_t height)
{
    st.picwidth = width;
    st.picheight = height;
}

std::int16_t picwidth() { return st.picwidth; }
std::int16_t picheight() { return st.picheight; }
std::int16_t bandrows() { return st.bandrows; }

std::span<const std::uint8_t> band()
{
    return {st.band, static_cast<std::size_t>(st.bandbytes)};
}

int loadrow(std::span<std::uint8_t> dst, std::FILE* in)
{
    const auto w = static_cast<std::size_t>(st.picwidth);
    const int spp = samples_per_pixel(pnm_info()->format);
    if (spp == 3 && colourout())
        return pnm_readrow(dst.first(w * 3), in) != 0 ? 1 : 0;
    if (spp == 1 && !colourout())
        return pnm_readrow(dst.first(w), in) != 0 ? 1 : 0;
    std::span<std::uint8_t> raw(st.scratch, w * static_cast<std::size_t>(spp));
    if (pnm_readrow(raw, in) != 0)
        return 1;
    convertrow(dst, raw, st.picwidth, spp);
    return 0;
}

int pnmline(int row, std::FILE* in)
{
    if (chkabort() != 0)
        return errmsg(" abort!");
    if (loadrow(st.rowbuf, in) != 0)
        return errmsg("decode line error!");
    if (putrows() != 0)
        return rowfail();
    if (settings.verbose)
        std::fprintf(stderr, "\r%4d", row + 1);
    return 0;
}

int magline(std::span<const std::uint8_t> data, std::int16_t count)
{
    return pixline(data, count, 3);
}

int pixline(std::span<const std::uint8_t> data, std::int16_t count, int samples)
{
    if (chkabort() != 0)
        return errmsg(" abort!");
    convertrow(st.rowbuf, data, std::clamp<int>(count, 0, kMaxWidth), samples == 3 ? 3 : 1);
    if (putrows() != 0)
        return rowfail();
    return 0;
}

int putrow(int subrow)
{
    if (colourout())
        putcolour();
    else if (settings.errdiffuse)
        putdiffused();
    else
        putmono(subrow);
    st.bandrows = static_cast<std::int16_t>(st.bandrows + 1);
    if (st.bandrows >= kBandHeight)
        return flushband();
    return 0;
}

int flushband()
{
    std::span<std::uint8_t> data(st.band, static_cast<std::size_t>(st.bandbytes));
    const int r = settings.pbmmode ? pbmwrite(data) : lipsband(data, st.bandrows);
    st.bandrows = 0;
    st.bandbytes = 0;
    return r != 0 ? 1 : 0;
}

int rowfail()
{
    return abortflag() != 0 ? errmsg(" abort!") : writeerr();
}

int writeerr()
{
    if (!st.werr) {
        st.werr = true;
        errmsg("write error!");
    }
    return -1;
}

bool writeerr_seen() { return st.werr; }

void raster_reset()
{
    st.picwidth = st.picheight = 0;
    picbegin();
}

}  // namespace pix
