/*
 * Turns a picture into image commands and data on the printer stream. lipsimage comes first: it
 * keeps the width and the rows owed in st and sends what the chosen form needs ahead of the data.
 * lipsband then takes the bands in order, sends each through senddata and lowers the debt once the
 * whole band is accepted. The form is worked out from the switches at each call, so they must not
 * change between lipsimage and the last band.
 */
#include "lipsimg.hpp"

#include <algorithm>
#include <cstring>

#include "lipsctl.hpp"
#include "prtchan.hpp"
#include "raster.hpp"
#include "settings.hpp"

namespace pix {

namespace {

constexpr int kCmdSize = 256;
// The packer writes at most length + 2 bytes before it sees that packing
// does not pay.
constexpr int kPackScratch = kBandSize + 4;

constexpr char kHexDigits[] = "0123456789abcdef";

struct State {
    std::int16_t w = 0;  // picture width in dots, from lipsimage
    std::int32_t owed = 0;  // rows announced and not yet sent
    // Shared by all calls of rlepack, so only one band can be packed at a time.
    std::uint8_t scratch[kPackScratch];
};
State st;

enum class Form { blocked, noblock, vector };

Form form()
{
    // Vector is tested first and so wins when both switches are set.
    if (getsw(kSwVector) != 0)
        return Form::vector;
    if (getsw(kSwNoblock) != 0)
        return Form::noblock;
    return Form::blocked;
}

char datamark() { return getsw(kSwHex) != 0 ? '/' : '.'; }

// Bytes of one output row: dots in colour (three bytes each follow), the
// packed bit row in monochrome.
int rowlength(std::int16_t w) { return colourout() ? w : (w + 7) / 8; }

int senddata(std::span<const std::uint8_t> data)
{
    if (getsw(kSwHex) == 0)
        return prtwrite(data) != 0 ? 1 : 0;
    // Two digits a byte, through a small buffer so the channel gets runs.
    std::uint8_t digits[512];
    while (!data.empty()) {
        // Each byte needs two places, so a run takes at most 256 bytes: 600 bytes go out as 256,
        // 256 and 88.
        const std::size_t n = std::min<std::size_t>(data.size(), sizeof digits / 2);
        for (std::size_t i = 0; i < n; ++i) {
            digits[2 * i] = static_cast<std::uint8_t>(kHexDigits[data[i] >> 4]);
            digits[2 * i + 1] = static_cast<std::uint8_t>(kHexDigits[data[i] & 15]);
        }
        if (prtwrite(std::span<const std::uint8_t>(digits, 2 * n)) != 0)
            return 1;
        data = data.subspan(n);
    }
    return 0;
}

void vectorimage(std::int16_t w, std::int16_t h, std::int32_t total)
{
    const std::int32_t res = settings.resolution;
    char cmd[kCmdSize];
    char* p = cmd;
    *p++ = '}';
    *p++ = 'P';
    const std::int32_t planes[2] = {colourout() ? 8 : 1, colourout() ? 10 : 0};
    // Height goes before width. The braces widen both to the list's one element type, without
    // which the loop would not compile.
    for (std::int32_t v : {0, 0, res, res, std::int32_t{h}, std::int32_t{w}})
        p = vnum(p, v);
    for (std::int32_t v : planes)
        p = vnum(p, v);
    for (std::int32_t v : {0, 0, 50, 50, 0, 0})
        p = vnum(p, v);
    *p++ = static_cast<char>(kRS);
    *p = '\0';
    prtprintf("%s", cmd);

    p = cmd;
    *p++ = '}';
    *p++ = 'Q';
    for (std::int32_t v : {1, 1, 0, total})
        p = vnum(p, v);
    *p++ = static_cast<char>(kRS);
    *p = '\0';
    prtprintf("%s", cmd);
}

// A band with a refused byte ends the picture's output.  Answers 1.
int refused()
{
    st.owed = 0;
    return 1;
}

}  // namespace

int lipsimage(std::int16_t w, std::int16_t h)
{
    st.w = w;
    st.owed = lipscounted() ? h : 0;
    const int res = settings.resolution;
    // Counts picture bytes, not hexadecimal digits. A monochrome row is rounded up to whole bytes:
    // 2481 dots take 311, so 10 rows make 3110.
    const std::int32_t total = colourout() ? std::int32_t{3} * w * h
                                           : std::int32_t{(w + 7) / 8} * h;
    switch (form()) {
    case Form::vector:
        vectorimage(w, h, total);
        break;
    case Form::noblock:
        if (colourout())
            prtprintf("\033[%ld;%d;%d;%d;%d;%d;%d;%d%cr", static_cast<long>(total),
                      w, res, 0, h, w, 8, 10, datamark());
        else
            prtprintf("\033[%ld;%d;%d;%d;%d;%d%cr", static_cast<long>(total),
                      rowlength(w), res, 0, h, w, datamark());
        break;
    case Form::blocked:
        // Lower levels get nothing here; their first command comes with the first band.
        if (settings.lipslevel >= 40)
            prtprintf("\033[%d;%d;%d&u", (w + 7) / 8, h, res);
        break;
    }
    return 0;
}

int lipsband(std::span<std::uint8_t> band, std::int16_t rows)
{
    const int rowlen = rowlength(st.w);
    std::size_t length = band.size();
    if (form() == Form::blocked) {
        // The position comes from the rows already sent in the job: after 64 rows it is 65. The
        // count must therefore not be raised until this band is out.
        prtprintf("\033[0;49;0x\033[%de", linecount() + 1);
        int code = 0;
        std::size_t packed = 0;
        // Packing has to come before the raster command, which carries the final length and the
        // code. If it does not pay, length and code keep their values for plain data.
        if (getsw(kSwCompress) != 0 && rlepack(band, packed) != 0) {
            length = packed;
            code = kPackCode;
        }
        const int len = static_cast<int>(length);
        if (colourout())
            prtprintf("\033[%d;%d;%d;%d;%d;%d;%d;%d%cr", len, rowlen,
                      settings.resolution, code, rows, rowlen, 8, 10, datamark());
        else
            prtprintf("\033[%d;%d;%d;%d;%d%cr", len, rowlen, settings.resolution,
                      code, rows, datamark());
    }
    if (senddata(band.first(length)) != 0)
        return refused();
    // These bytes are not included in the length announced above.
    if (getsw(kSwZero) != 0)
        for (int i = 0; i < settings.gsize; ++i)
            if (prtputc(0) < 0)
                return refused();
    // Reached only when every byte was accepted, so a refused band never counts as sent.
    linecount_add(rows);
    // Held at 0 because the blocked form starts with no debt and would otherwise go negative.
    st.owed = std::max<std::int32_t>(st.owed - rows, 0);
    return 0;
}

bool lipscounted() { return form() != Form::blocked; }

std::int32_t lipsowed() { return st.owed; }

// Packs into scratch and copies back only on success, which is what leaves the band untouched
// otherwise. Five equal bytes and a different one shrink from 6 to 4: b b 04h x. A lone pair grows
// from 2 to 3. An empty band answers 0.
int rlepack(std::span<std::uint8_t> band, std::size_t& newlength)
{
    const std::size_t length = band.size();
    // Keeps the output within scratch, which is sized for kBandSize.
    if (length > kBandSize)
        return 0;
    const std::uint8_t* in = band.data();
    const std::uint8_t* const end = in + length;
    std::uint8_t* out = st.scratch;
    // Stops as soon as the packed form is no shorter: at most length + 2
    // bytes are written.
    std::uint8_t* const limit = st.scratch + length;
    while (out < limit && in < end) {
        const std::uint8_t b = *in;
        // Caps a run at 255 so that its count fits one byte: 300 equal bytes become a run of 255
        // with count FEh and one of 45 with count 2Ch.
        const std::uint8_t* const runend = end - in > 255 ? in + 255 : end;
        const std::uint8_t* r = in + 1;
        while (r < runend && *r == b)
            ++r;
        *out++ = b;
        if (r - in > 1) {
            *out++ = b;
            *out++ = static_cast<std::uint8_t>(r - in - 1);
        }
        in = r;
    }
    // Past this test the loop can only have ended by using up the input, so scratch holds the
    // complete band.
    if (out >= limit)
        return 0;
    newlength = static_cast<std::size_t>(out - st.scratch);
    std::memcpy(band.data(), st.scratch, newlength);
    return 1;
}

void lipsimg_reset()
{
    // scratch needs no clearing, since rlepack writes it before reading it.
    st.w = 0;
    st.owed = 0;
}

}  // namespace pix
