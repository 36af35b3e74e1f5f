#include "mag.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diag.hpp"
#include "magunits.hpp"
#include "numparse.hpp"
#include "sjis.hpp"

namespace pix {
namespace {

constexpr int kRingRows = 16;               // the farthest copy is 16 rows up
constexpr int kStageLen = 4096;             // flag sections load in pieces
// A flag section beyond this is no picture's: the largest picture (2048
// pixels, 32767 rows, 512 flag bytes a row) needs 16 MiB of flag B at the
// very most, and 2 MiB of flag A.
constexpr std::int32_t kMaxFlagSection = 32 << 20;

static_assert(kRingRows == mag_postab[15].dy);

// Buffers of one mag_decode; released however it ends.
struct Work {
    std::uint16_t* ring = nullptr;  // kRingRows x units, starts zeroed
    std::uint8_t* flagA = nullptr;
    std::uint8_t* flagB = nullptr;
    Work() = default;
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    ~Work()
    {
        std::free(ring);
        std::free(flagA);
        std::free(flagB);
    }
};

ReadError fail(const MagReader& r, ReadErr code) { return {code, r.info.name}; }

bool read_exact(MagReader& r, void* buf, std::size_t n)
{
    return std::fread(buf, 1, n, r.in) == n;
}

// Text block up to its 0x1A; the first kMagCommentMax bytes are kept as
// comment.
bool read_text(MagReader& r)
{
    MagInfo& m = r.info;
    int stored = 0;
    for (;;) {
        int c = getc_unlocked(r.in);
        if (c == EOF)
            return false;
        ++r.pos;
        if (c == kMagTextEnd)
            break;
        if (stored < kMagCommentMax)
            m.comment[stored++] = static_cast<char>(c);
    }
    m.comment[stored] = '\0';
    m.commentlen = static_cast<std::int16_t>(stored);
    return true;
}

// Reaches hdroff + off: forward by reading and dropping, so that a pipe
// works when the sections lie in file order; backward by a relative seek.
bool moveto(MagReader& r, std::int32_t off)
{
    std::int64_t dist = std::int64_t{r.info.hdroff} + off - r.pos;
    if (dist < 0) {
        if (std::fseek(r.in, static_cast<long>(dist), SEEK_CUR) != 0)
            return false;
        r.pos += dist;
        return true;
    }
    for (; dist > 0; --dist) {
        if (getc_unlocked(r.in) == EOF)
            return false;
        ++r.pos;
    }
    return true;
}

// A flag section, whole, in pieces through the staging buffer.
bool load(MagReader& r, std::uint8_t* block, std::int32_t size)
{
    std::uint8_t stage[kStageLen];
    std::int32_t have = 0;
    while (have < size) {
        auto want = static_cast<std::size_t>(std::min(kStageLen, size - have));
        std::size_t got = std::fread(stage, 1, want, r.in);
        if (got == 0)
            return false;
        std::memcpy(block + have, stage, got);
        have += static_cast<std::int32_t>(got);
    }
    r.pos += size;
    return true;
}

bool bad_size(std::int32_t size) { return size < 0 || size > kMaxFlagSection; }

bool allocate(const MagInfo& m, Work& w, int units)
{
    if (bad_size(m.flagA_size) || bad_size(m.head.flagB_size))
        return false;
    w.ring = static_cast<std::uint16_t*>(std::calloc(
        static_cast<std::size_t>(kRingRows * units), sizeof(std::uint16_t)));
    if (m.flagA_size > 0)
        w.flagA = static_cast<std::uint8_t*>(
            std::malloc(static_cast<std::size_t>(m.flagA_size)));
    if (m.head.flagB_size > 0)
        w.flagB = static_cast<std::uint8_t*>(
            std::malloc(static_cast<std::size_t>(m.head.flagB_size)));
    return w.ring != nullptr && (m.flagA_size == 0 || w.flagA != nullptr) &&
           (m.head.flagB_size == 0 || w.flagB != nullptr);
}

bool allocate_maki(const MagInfo& m, Work& w)
{
    const std::uint16_t bsize = m.maki.flagB_size;
    w.flagA = static_cast<std::uint8_t*>(std::malloc(kMakiFlagALen));
    if (bsize > 0)
        w.flagB = static_cast<std::uint8_t*>(std::malloc(bsize));
    return w.flagA != nullptr && (bsize == 0 || w.flagB != nullptr);
}

// The palette at the stream's place (stored G, R, B) into the RGB table.
bool read_palette(MagReader& r)
{
    std::uint8_t pal[kMagPaletteLen];
    const auto n = static_cast<std::size_t>(r.info.colors) * 3;
    if (!read_exact(r, pal, n))
        return false;
    r.pos += static_cast<std::int64_t>(n);
    for (std::size_t i = 0; i < n; i += 3) {
        r.rgbtab[i] = pal[i + 1];
        r.rgbtab[i + 1] = pal[i];
        r.rgbtab[i + 2] = pal[i + 2];
    }
    return true;
}

// Palette, then both flag sections and the pad byte after an odd flag B,
// then on to the pixels.
bool read_sections(MagReader& r, Work& w)
{
    const MagInfo& m = r.info;
    if (!read_palette(r))
        return false;
    if (!moveto(r, m.head.flagA_off) || !load(r, w.flagA, m.flagA_size) ||
        !load(r, w.flagB, m.head.flagB_size))
        return false;
    if (m.head.flagB_size % 2 != 0) {
        if (getc_unlocked(r.in) == EOF)
            return false;
        ++r.pos;
    }
    return moveto(r, m.head.pixel_off);
}

bool next_unit(MagReader& r, std::uint16_t& unit)
{
    int hi = getc_unlocked(r.in);
    if (hi == EOF)
        return false;
    ++r.pos;
    int lo = getc_unlocked(r.in);
    if (lo == EOF)
        return false;
    ++r.pos;
    unit = static_cast<std::uint16_t>(hi << 8 | lo);
    return true;
}

enum class RowsEnd { done, short_pixels, refused };

// The ring rows that one picture row writes and copies from.
struct RowUnits {
    std::uint16_t* cur;             // ring row of this row
    const std::uint16_t* from[16];  // ring row that each copy nibble reads
};

// One unit u with nibble n: from the pixel section or copied from the
// ring (a copy left of unit 0 gives 0; above row 0 the zeroed ring gives
// 0).  Its pixels go to idx.
inline bool decode_unit(MagReader& r, const RowUnits& ru, int u, int n, int colors,
                        std::uint8_t* idx)
{
    std::uint16_t v = 0;
    if (n == 0) {
        if (!next_unit(r, v))
            return false;
    } else if (u >= mag_postab[n].dx) {
        v = ru.from[n][u - mag_postab[n].dx];
    }
    ru.cur[u] = v;
    mag_unit_split(v, colors, idx);
    return true;
}

// Colour lookup and delivery of decoded index rows.
struct RowOut {
    MagReader& r;
    // Each pixel is stored as 4 bytes, the 4th overwritten by the next
    // pixel; one byte of room for the last.
    std::uint8_t rgb[kMaxWidth * 3 + 1];
    std::uint32_t rgb4[256] = {};

    explicit RowOut(MagReader& reader) : r(reader)
    {
        for (int i = 0; i < r.info.colors; ++i)
            std::memcpy(&rgb4[i], r.rgbtab + 3 * i, 3);
        if (r.verbose)
            tell(r.rep, "   0");
    }

    // One delivery of a row: its indexes, then its colours.
    bool row_taken(const std::uint8_t* idx, std::span<const std::uint8_t> row)
    {
        const MagHooks& h = r.hooks;
        const std::int16_t w = r.info.width;
        if (h.indexes != nullptr &&
            !h.indexes(h.user, std::span<const std::uint8_t>(idx, static_cast<std::size_t>(w)), w))
            return false;
        return h.row == nullptr || h.row(h.user, row, w);
    }

    // Picture row y from its width indexes: to the hooks, twice for
    // aspect2.  false when a hook refused.
    bool deliver(const std::uint8_t* idx, int y)
    {
        const MagInfo& m = r.info;
        if (r.hooks.row != nullptr)
            for (int x = 0; x < m.width; ++x)
                std::memcpy(rgb + 3 * x, &rgb4[idx[x]], 4);
        const std::span<const std::uint8_t> row(rgb, static_cast<std::size_t>(m.width) * 3);
        const bool twice = (m.head.scrmode & kModeAspect2) != 0;
        if (!row_taken(idx, row) || (twice && !row_taken(idx, row)))
            return false;
        if (r.verbose)
            tellf(r.rep, "\r%4d", y + 1);
        return true;
    }

    void finish()
    {
        if (r.verbose)
            tell(r.rep, " fin.\n");
    }
};

RowsEnd decode_rows(MagReader& r, Work& w)
{
    const MagInfo& m = r.info;
    const int colors = m.colors;
    const int p = mag_unit_pixels(colors);
    const int k = r.geom.flagbytes;
    const int units = r.geom.units;
    std::uint8_t flagrow[kMagMaxFlagRow] = {};
    const std::span<std::uint8_t> flags(flagrow, static_cast<std::size_t>(k));
    std::uint8_t idx[kMagMaxStored];
    const std::uint8_t* shown = idx + r.geom.skip;
    MagFlagCursor f{{w.flagA, static_cast<std::size_t>(m.flagA_size)},
                    {w.flagB, static_cast<std::size_t>(m.head.flagB_size)}};
    RowUnits ru{};
    RowOut out(r);

    for (int y = 0; y < m.height; ++y) {
        ru.cur = w.ring + (y & (kRingRows - 1)) * units;
        for (int n = 1; n < 16; ++n)
            ru.from[n] = w.ring + ((y - mag_postab[n].dy) & (kRingRows - 1)) * units;
        f.replay(flags);
        for (int j = 0, x = 0; j < k; ++j, x += 2 * p) {
            if (!decode_unit(r, ru, 2 * j, flagrow[j] >> 4, colors, idx + x) ||
                !decode_unit(r, ru, 2 * j + 1, flagrow[j] & 0x0F, colors, idx + x + p))
                return RowsEnd::short_pixels;
        }
        if (!out.deliver(shown, y))
            return RowsEnd::refused;
    }
    out.finish();
    return RowsEnd::done;
}

// MAKI01: palette, flag A and flag B lie in file order after the header,
// the pixel data right after flag B.  Rows past the picture's height (to
// a whole block of 4) are decoded for the pixel count but not delivered.
RowsEnd decode_maki_rows(MagReader& r)
{
    const MagInfo& m = r.info;
    const std::int32_t rows = maki_storedheight(m.maki);
    std::uint8_t idx[kMakiMaxWidth];
    RowOut out(r);
    for (std::int32_t y = 0; y < rows; ++y) {
        if (!maki_row(r.maki, r.in, idx))
            return RowsEnd::short_pixels;
        if (y < m.height && !out.deliver(idx, static_cast<int>(y)))
            return RowsEnd::refused;
    }
    out.finish();
    return RowsEnd::done;
}

// The palette hook's answer: true to go on to the rows.
bool palette_taken(MagReader& r)
{
    const auto n = static_cast<std::size_t>(r.info.colors) * 3;
    return r.hooks.palette == nullptr ||
           r.hooks.palette(r.hooks.user, std::span<const std::uint8_t>(r.rgbtab, n),
                           r.info.colors);
}

// How the rows ended.  The pixel count is compared unless a row was
// refused: when every row went out, a difference is reported here and the
// picture still counts as whole; when the pixels ran out, it goes with
// the error, whose message comes first.
ReadError rows_ended(const MagReader& r, RowsEnd end, std::int64_t used, std::int64_t stated)
{
    if (end == RowsEnd::refused)
        return fail(r, ReadErr::dump);
    ReadError e = fail(r, end == RowsEnd::done ? ReadErr::pixlen : ReadErr::decode);
    e.pixlen = used != stated;
    e.used = used;
    e.stated = stated;
    if (end == RowsEnd::done) {
        if (e.pixlen)
            read_report(r.rep, e);
        return {};
    }
    return e;
}

// The MAKI01 header after the magic, as far as the MAG record holds it.
ReadError maki_head(MagReader& r)
{
    MagInfo& m = r.info;
    MakiHeader& k = m.maki;
    k = MakiHeader{};
    k.kindB = m.format == kFmtMakiB;
    if (!maki_readhead(r.in, k))
        return fail(r, ReadErr::not_mag);
    r.pos += kMakiHeadLen;
    m.hdroff = kMakiMagicLen;
    const int textlen = maki_textlen(k);
    std::memcpy(m.comment, k.text, static_cast<std::size_t>(textlen));
    m.comment[textlen] = '\0';
    m.commentlen = static_cast<std::int16_t>(textlen);
    m.head = MagHeader{};
    m.head.x1 = static_cast<std::int16_t>(k.x1);
    m.head.y1 = static_cast<std::int16_t>(k.y1);
    m.head.x2 = static_cast<std::int16_t>(k.x2 - 1);
    m.head.y2 = static_cast<std::int16_t>(k.y2 - 1);
    if ((k.ext & kMakiAspect2) != 0)
        m.head.scrmode = kModeAspect2;
    m.flagA_size = kMakiFlagALen;
    m.colors = kMakiColors;
    if ((k.ext & kMakiFixed8) != 0)
        return fail(r, ReadErr::maki_fixed8);
    const std::int32_t width = maki_width(k);
    if (width < 1 || maki_storedwidth(k) > kMakiMaxWidth ||
        maki_storedheight(k) > kMakiMaxHeight)
        return fail(r, ReadErr::too_large);
    m.width = static_cast<std::int16_t>(width);
    m.height = static_cast<std::int16_t>(std::max(maki_height(k), std::int32_t{0}));
    return {};
}

// The MAG header after the text block.
ReadError mag_head(MagReader& r)
{
    MagInfo& m = r.info;
    if (!read_text(r))
        return fail(r, ReadErr::not_mag);
    m.hdroff = static_cast<std::int32_t>(r.pos);
    std::uint8_t b[kMagHeadLen];
    if (!read_exact(r, b, sizeof b))
        return fail(r, ReadErr::not_mag);
    r.pos += kMagHeadLen;
    mag_gethead(b, m.head);
    m.width = wrap16(m.head.x2 - m.head.x1 + 1);
    m.height = wrap16(m.head.y2 - m.head.y1 + 1);
    // Wraps like the file's own 32-bit arithmetic; a negative size is
    // refused when the section is allocated.
    m.flagA_size = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.head.flagB_off) -
                                             static_cast<std::uint32_t>(m.head.flagA_off));
    // The size fields of a YJK picture say nothing of it: named before
    // its width could be blamed.
    if (mag_isyjk(m.head))
        return fail(r, ReadErr::yjk);
    if (m.width > kMaxWidth || m.width < 1)
        return fail(r, ReadErr::too_large);
    m.colors = (m.head.scrmode & kMode256) != 0 ? 256 : 16;
    if (m.head.flagB_size != 0 || !mag_rowkind_stored(m.head.x1, m.head.x2, m.colors, m.height,
                                                      m.head.pixel_size, m.rowkind))
        m.rowkind = mag_rowkind_for(m.head.x1, m.head.x2, m.colors, m.height, m.flagA_size);
    r.geom = mag_rowgeom(m.head.x1, m.head.x2, m.colors, m.rowkind);
    return {};
}

ReadError decode_maki(MagReader& r, Work& w)
{
    const MakiHeader& k = r.info.maki;
    if (!read_palette(r) || !load(r, w.flagA, kMakiFlagALen) || !load(r, w.flagB, k.flagB_size))
        return fail(r, ReadErr::decode);
    if (!palette_taken(r))
        return fail(r, ReadErr::refused);
    maki_start(r.maki, k, std::span<const std::uint8_t>(w.flagA, kMakiFlagALen),
               std::span<const std::uint8_t>(w.flagB, k.flagB_size));
    const RowsEnd end = decode_maki_rows(r);
    return rows_ended(r, end, r.maki.pixused, std::int64_t{k.pixelA_size} + k.pixelB_size);
}

ReadError decode_mag(MagReader& r, Work& w)
{
    // A file that ends or cannot be positioned before the rows is an
    // error here, so that no caller takes it for a picture without rows.
    if (!read_sections(r, w))
        return fail(r, ReadErr::decode);
    if (!palette_taken(r))
        return fail(r, ReadErr::refused);
    const RowsEnd end = decode_rows(r, w);
    const MagInfo& m = r.info;
    return rows_ended(r, end, r.pos - m.hdroff - m.head.pixel_off, m.head.pixel_size);
}

}  // namespace

void mag_open(MagReader& r, std::string_view name, std::FILE* stream, std::int16_t consumed,
              std::int16_t format)
{
    const std::size_t n = std::min<std::size_t>(name.size(), kMagNameLen - 1);
    std::memcpy(r.info.name, name.data(), n);
    r.info.name[n] = '\0';
    r.in = stream;
    r.pos = consumed;
    r.info.format = format;
    r.ready = false;
}

ReadError mag_readhead(MagReader& r)
{
    MagInfo& m = r.info;
    r.ready = false;
    if (r.pos == 0) {
        char magic[kMagMagicLen];
        if (!read_exact(r, magic, sizeof magic))
            return fail(r, ReadErr::not_mag);
        m.format = magic_format(magic);
        if (m.format == kFmtNone)
            return fail(r, ReadErr::not_mag);
        r.pos = kMagMagicLen;
    }
    const bool maki = m.format == kFmtMakiA || m.format == kFmtMakiB;
    if (ReadError e = maki ? maki_head(r) : mag_head(r))
        return e;
    if (r.verbose)
        mag_showhead(m, r.sections, r.rep);
    r.ready = true;
    const bool twice = (m.head.scrmode & kModeAspect2) != 0;
    const std::int32_t rows = twice ? 2 * std::int32_t{m.height} : m.height;
    if (r.hooks.begin != nullptr &&
        !r.hooks.begin(r.hooks.user, m.width, rows, std::string_view(m.name),
                       std::string_view(m.comment, static_cast<std::size_t>(m.commentlen))))
        return fail(r, ReadErr::refused);
    return {};
}

ReadError mag_decode(MagReader& r)
{
    if (!r.ready)
        return fail(r, ReadErr::decode);
    r.ready = false;
    Work w;
    if (r.info.format != kFmtMag)
        return allocate_maki(r.info, w) ? decode_maki(r, w) : fail(r, ReadErr::more_core);
    if (!allocate(r.info, w, r.geom.units))
        return fail(r, ReadErr::more_core);
    return decode_mag(r, w);
}

void mag_showhead(const MagInfo& m, bool sections, const Reporter& rep)
{
    const MagHeader& h = m.head;
    char shown[(kMagCommentMax + 1) * 4];  // a Shift-JIS byte takes 3 in UTF-8 at most
    const std::string_view comment = sjis_show(m.comment, shown);
    tellf(rep, "%-12s %4d x%4d %3d %.*s\n", skipdir(m.name), m.width, m.height, m.colors,
          static_cast<int>(comment.size()), comment.data());
    if (m.format != kFmtMag) {
        maki_showhead(m.maki, sections, rep);
        return;
    }
    tellf(rep, " header offset %3d\n", m.hdroff);
    tellf(rep, " top %4d, %4d\n", h.x1, h.y1);
    tellf(rep, " end %4d, %4d\n", h.x2, h.y2);
    tellf(rep, " machine $%02x, $%02x\n", h.machine, h.machflag);
    tellf(rep, " screen mode $%02x %s %s %s %s\n", h.scrmode,
          (h.scrmode & kMode256) ? "256col" : "", (h.scrmode & kModeDigital) ? "digital" : "",
          (h.scrmode & kMode8) ? "8col" : "", (h.scrmode & kModeAspect2) ? "aspect2" : "");
    if (!sections)
        return;
    tellf(rep, " flag A %10ld, %10ld\n", static_cast<long>(h.flagA_off),
          static_cast<long>(m.flagA_size));
    tellf(rep, " flag B %10ld, %10ld\n", static_cast<long>(h.flagB_off),
          static_cast<long>(h.flagB_size));
    tellf(rep, " pixel  %10ld, %10ld\n", static_cast<long>(h.pixel_off),
          static_cast<long>(h.pixel_size));
    tellf(rep, " layout %s\n", mag_rowkind_name(m.rowkind));
}

}  // namespace pix
