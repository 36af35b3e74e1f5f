#include "magwrite.hpp"

#include <algorithm>
#include <cstring>

#include "colorscan.hpp"
#include "diag.hpp"
#include "mag.hpp"
#include "pnm.hpp"

namespace pix {
namespace {

inline constexpr int kZeroBlock = 4096;  // flag A goes out in these

struct State {
    char comment[kMagCommentMax + 1] = {};
    std::size_t commentlen = 0;
    int width = 0;     // W, the picture's own width
    int width8 = 0;    // W8
    int height = 0;
    int colors = 16;
    std::uint8_t row[kMaxWidth] = {};  // one row of indexes, packed in place
};
State st;

const std::uint8_t kZeros[kZeroBlock] = {};

bool put(std::FILE* out, const void* data, std::size_t n)
{
    return n == 0 || std::fwrite(data, 1, n, out) == n;
}

int putzeros(std::int32_t n, std::FILE* out)
{
    for (std::int32_t left = n; left > 0; left -= kZeroBlock)
        if (!put(out, kZeros, static_cast<std::size_t>(std::min(left, kZeroBlock))))
            return 1;
    return 0;
}

// The memo buffer holds each comment line with its newline; the last one
// is not part of the comment.  Empty: no metadata, the default comment.
void settle_comment()
{
    if (st.commentlen == 0) {
        std::memcpy(st.comment, kDefaultComment.data(), kDefaultComment.size());
        st.commentlen = kDefaultComment.size();
    } else if (st.comment[st.commentlen - 1] == '\n') {
        --st.commentlen;
    }
}

}  // namespace

// A 0x1A ends the text block of a MAG file, so one inside the comment
// would cut it there and the rest would be taken for the header: it is
// kept as a blank, which holds the place of every character after it.
void magcomment_append(std::string_view text)
{
    std::size_t n = std::min(text.size(), kMagCommentMax - st.commentlen);
    std::memcpy(st.comment + st.commentlen, text.data(), n);
    std::replace(st.comment + st.commentlen, st.comment + st.commentlen + n,
                 static_cast<char>(kMagTextEnd), ' ');
    st.commentlen += n;
}

std::string_view magcomment() { return {st.comment, st.commentlen}; }

int sethead(int width, int height, bool color256)
{
    const Palette& pal = palette();
    if (pal.count > 16)
        color256 = true;
    st.colors = color256 ? 256 : 16;
    st.width = width;
    st.width8 = (width / 8 + (width % 8 != 0 ? 1 : 0)) * 8;
    st.height = height;
    settle_comment();

    MagInfo& m = *mag_info();
    m.colors = static_cast<std::int16_t>(st.colors);
    m.width = static_cast<std::int16_t>(st.width8);
    m.height = static_cast<std::int16_t>(height);
    m.hdroff = 0;
    m.commentlen = 0;
    m.comment[0] = '\0';
    MagHeader& h = m.head;
    h.headbyte = 0;
    h.machine = 0;
    h.machflag = 0;
    h.scrmode = color256 ? kMode256 : 0;
    h.x2 = static_cast<std::int16_t>(h.x1 + st.width8 - 1);
    h.y2 = static_cast<std::int16_t>(h.y1 + height - 1);

    const std::int32_t units = color256 ? (st.width8 + 1) / 2 : (st.width8 + 3) / 4;
    // Far more than the units x H / 2 flag bits the decoder reads, and even.
    std::int32_t s = (units + 7) / 8 * height;
    s = (s + 1) / 2;
    if (s % 2 != 0)
        ++s;
    m.flagA_size = s;
    h.flagB_size = 0;
    h.flagA_off = kMagHeadLen + 3 * st.colors;
    h.flagB_off = h.flagA_off + m.flagA_size;
    h.pixel_off = h.flagB_off + h.flagB_size;
    h.pixel_size = 2 * units * height;
    return st.colors;
}

int putword(std::uint16_t value, std::FILE* out)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value & 0xFFu),
                               static_cast<std::uint8_t>(value >> 8)};
    return put(out, b, 2) ? 0 : 1;
}

int putlong(std::uint32_t value, std::FILE* out)
{
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return put(out, b, 4) ? 0 : 1;
}

int writehead(std::FILE* out)
{
    const MagHeader& h = mag_info()->head;
    const std::uint8_t bytes[4] = {h.headbyte, h.machine, h.machflag, h.scrmode};
    const std::uint8_t end = kMagTextEnd;
    bool ok = put(out, kMagMagic, kMagMagicLen) &&
              put(out, st.comment, st.commentlen) && put(out, &end, 1) &&
              put(out, bytes, 4);
    for (std::int16_t v : {h.x1, h.y1, h.x2, h.y2})
        ok = ok && putword(static_cast<std::uint16_t>(v), out) == 0;
    for (std::int32_t v : {h.flagA_off, h.flagB_off, h.flagB_size, h.pixel_off,
                           h.pixel_size})
        ok = ok && putlong(static_cast<std::uint32_t>(v), out) == 0;
    return ok ? 0 : errmsg("write error!");
}

int writepal(std::FILE* out)
{
    const Palette& pal = palette();
    std::uint8_t grb[3 * kPalMax];
    for (int i = 0; i < st.colors; ++i) {
        grb[3 * i] = pal.rgb[i][1];
        grb[3 * i + 1] = pal.rgb[i][0];
        grb[3 * i + 2] = pal.rgb[i][2];
    }
    return put(out, grb, static_cast<std::size_t>(3 * st.colors)) ? 0 : 1;
}

int writeflag(std::FILE* out)
{
    const MagInfo& m = *mag_info();
    if (putzeros(m.flagA_size, out) != 0)
        return 1;
    return putzeros(m.head.flagB_size, out);
}

int writepixel(std::FILE* out, std::FILE* tmp)
{
    const auto w = static_cast<std::size_t>(st.width);
    const auto w8 = static_cast<std::size_t>(st.width8);
    if (w8 > sizeof st.row)
        return 1;
    for (int r = 0; r < st.height; ++r) {
        if (std::fread(st.row, 1, w, tmp) != w)
            return 1;
        std::memset(st.row + w, 0, w8 - w);
        std::size_t n = st.colors == 16 ? packrow(st.row, w8) : w8;
        if (!put(out, st.row, n))
            return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

void magwrite_reset() { st = State{}; }

}  // namespace pix
