#include "magwrite.hpp"

#include <algorithm>
#include <cstring>

#include "numparse.hpp"

namespace pix {
namespace {

inline constexpr int kZeroBlock = 4096;  // zero padding goes out in these
inline constexpr std::string_view kOutName = "*outfile*";

const std::uint8_t kZeros[kZeroBlock] = {};

bool put(std::FILE* out, const void* data, std::size_t n)
{
    return n == 0 || std::fwrite(data, 1, n, out) == n;
}

bool putzeros(std::int32_t n, std::FILE* out)
{
    for (std::int32_t left = n; left > 0; left -= kZeroBlock)
        if (!put(out, kZeros, static_cast<std::size_t>(std::min(left, kZeroBlock))))
            return false;
    return true;
}

// A section: the bytes chosen for it, then zeros up to its size.
bool putsection(std::FILE* out, std::span<const std::uint8_t> data, std::int32_t size)
{
    return put(out, data.data(), data.size()) &&
           putzeros(size - static_cast<std::int32_t>(data.size()), out);
}

// The memo buffer holds each comment line with its newline; the last one
// is not part of the comment.  Empty: no metadata, the default comment.
void settle_comment(MagWriter& w)
{
    if (w.commentlen == 0) {
        std::memcpy(w.comment, kDefaultComment.data(), kDefaultComment.size());
        w.commentlen = kDefaultComment.size();
    } else if (w.comment[w.commentlen - 1] == '\n') {
        --w.commentlen;
    }
}

// The section bytes of the units of one row that its flags store (nibble
// 0), moved over the start of row, which holds the bytes of every unit.
std::size_t keep_stored(MagFlagCursor& flags, std::span<std::uint8_t> flagrow,
                        std::uint8_t* row)
{
    flags.replay(flagrow);
    std::size_t n = 0;
    for (std::size_t j = 0; j < flagrow.size(); ++j) {
        const std::uint8_t* unit = row + 4 * j;  // the even unit, then the odd
        if ((flagrow[j] & 0xF0) == 0) {
            row[n] = unit[0];
            row[n + 1] = unit[1];
            n += 2;
        }
        if ((flagrow[j] & 0x0F) == 0) {
            row[n] = unit[2];
            row[n + 1] = unit[3];
            n += 2;
        }
    }
    return n;
}

}  // namespace

// A 0x1A ends the text block of a MAG file, so one inside the comment
// would cut it there and the rest would be taken for the header: it is
// kept as a blank, which holds the place of every character after it.
void magcomment_append(MagWriter& w, std::string_view text)
{
    std::size_t n = std::min(text.size(), kMagCommentMax - w.commentlen);
    std::memcpy(w.comment + w.commentlen, text.data(), n);
    std::replace(w.comment + w.commentlen, w.comment + w.commentlen + n,
                 static_cast<char>(kMagTextEnd), ' ');
    w.commentlen += n;
}

std::string_view magcomment(const MagWriter& w) { return {w.comment, w.commentlen}; }

MagLayout sethead(MagWriter& w, const Palette& pal, int width, int height, bool color256,
                  std::int16_t x1, std::int16_t y1)
{
    if (pal.count > 16)
        color256 = true;
    settle_comment(w);
    MagLayout lay;
    lay.colors = static_cast<std::int16_t>(color256 ? 256 : 16);
    lay.width = static_cast<std::int16_t>(width);
    lay.height = static_cast<std::int16_t>(height);
    MagHeader& h = lay.head;
    h.scrmode = color256 ? kMode256 : 0;
    h.x1 = x1;
    h.y1 = y1;
    h.x2 = wrap16(x1 + width - 1);
    h.y2 = wrap16(y1 + height - 1);
    // The era's loaders read rows from x1 rounded down to the alignment;
    // for an aligned x1 that is the plain layout.
    lay.kind = color256 ? MagRowKind::aligned4 : MagRowKind::aligned8;
    lay.rows = mag_rowgeom(h.x1, h.x2, lay.colors, lay.kind);

    std::int32_t s = mag_flagA_written(lay.rows, height);
    // A reader tells the rule of the rows from flag A's size.  Where the
    // size above is what another rule's rows take (in 256 colours, rows
    // aligned to 8 may hold more flag bytes), flag A gets the size of
    // these rows, rounded up to an even count, which names their rule.
    if (mag_rowkind_for(h.x1, h.x2, lay.colors, height, s) != lay.kind) {
        s = mag_flagA_bytes(lay.rows, height);
        s += s % 2;
    }
    h.flagA_off = kMagHeadLen + 3 * lay.colors;
    setsections(lay, s, 0, 2 * lay.rows.units * height);
    return lay;
}

void setsections(MagLayout& lay, std::int32_t flagA_size, std::int32_t flagB_size,
                 std::int32_t pixel_size)
{
    MagHeader& h = lay.head;
    lay.flagA_size = flagA_size;
    h.flagB_off = h.flagA_off + flagA_size;
    h.flagB_size = flagB_size;
    h.pixel_off = h.flagB_off + flagB_size + flagB_size % 2;
    h.pixel_size = pixel_size;
}

void setinfo(const MagLayout& lay, MagInfo& m)
{
    std::memcpy(m.name, kOutName.data(), kOutName.size());
    m.name[kOutName.size()] = '\0';
    m.head = lay.head;
    m.format = kFmtMag;
    m.flagA_size = lay.flagA_size;
    m.rowkind = lay.kind;
    m.width = wrap16(lay.head.x2 - lay.head.x1 + 1);
    m.height = lay.height;
    m.colors = lay.colors;
    m.hdroff = 0;
    m.commentlen = 0;
    m.comment[0] = '\0';
}

ConvError writehead(std::FILE* out, const MagLayout& lay, const MagWriter& w)
{
    std::uint8_t head[kMagHeadLen];
    mag_puthead(lay.head, head);
    const std::uint8_t end = kMagTextEnd;
    const bool ok = put(out, kMagMagic, kMagMagicLen) && put(out, w.comment, w.commentlen) &&
                    put(out, &end, 1) && put(out, head, sizeof head);
    return ok ? ConvError{} : ConvError{ConvErr::write};
}

ConvError writepal(std::FILE* out, const MagLayout& lay, const Palette& pal)
{
    std::uint8_t grb[3 * kPalMax];
    for (int i = 0; i < lay.colors; ++i) {
        grb[3 * i] = pal.rgb[i][1];
        grb[3 * i + 1] = pal.rgb[i][0];
        grb[3 * i + 2] = pal.rgb[i][2];
    }
    return put(out, grb, static_cast<std::size_t>(3 * lay.colors)) ? ConvError{}
                                                                    : ConvError{ConvErr::palette_write};
}

ConvError writeflag(std::FILE* out, const MagLayout& lay)
{
    const std::uint8_t pad = 0;
    const bool ok = putsection(out, lay.flagA, lay.flagA_size) &&
                    putsection(out, lay.flagB, lay.head.flagB_size) &&
                    (lay.head.flagB_size % 2 == 0 || put(out, &pad, 1));
    return ok ? ConvError{} : ConvError{ConvErr::flag_write};
}

bool readindexrow(std::FILE* tmp, const MagLayout& lay, std::span<std::uint8_t> row)
{
    const auto w = static_cast<std::size_t>(lay.width);
    const auto skip = static_cast<std::size_t>(lay.rows.skip);
    const auto stored = static_cast<std::size_t>(lay.rows.stored);
    if (skip + w > stored || stored > row.size())
        return false;
    std::memset(row.data(), 0, skip);
    if (std::fread(row.data() + skip, 1, w, tmp) != w)
        return false;
    std::memset(row.data() + skip + w, 0, stored - skip - w);
    return true;
}

// Without flag B every flag nibble stays 0, so a row goes out whole.
ConvError writepixel(std::FILE* out, std::FILE* tmp, const MagLayout& lay, MagWriter& w)
{
    const ConvError failed{ConvErr::pixel_write};
    const auto stored = static_cast<std::size_t>(lay.rows.stored);
    MagFlagCursor flags{lay.flagA, lay.flagB};
    std::uint8_t flagrow[kMagMaxFlagRow] = {};
    const std::span<std::uint8_t> frow(flagrow, static_cast<std::size_t>(lay.rows.flagbytes));
    for (int r = 0; r < lay.height; ++r) {
        if (!readindexrow(tmp, lay, w.row))
            return failed;
        std::size_t n = lay.colors == 16 ? packrow(w.row, stored) : stored;
        if (!lay.flagB.empty())
            n = keep_stored(flags, frow, w.row);
        if (!put(out, w.row, n))
            return failed;
    }
    return std::fflush(out) == 0 ? ConvError{} : failed;
}

}  // namespace pix
