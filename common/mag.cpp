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
constexpr int kPaletteLen = 256 * 3;
// A flag section beyond this is no picture's: the largest picture (2048
// pixels, 32767 rows, 512 flag bytes a row) needs 16 MiB of flag B at the
// very most, and 2 MiB of flag A.
constexpr std::int32_t kMaxFlagSection = 32 << 20;

static_assert(kRingRows == mag_postab[15].dy);

int begin_nop(std::int16_t, std::int32_t, std::string_view, std::string_view)
{
    return 0;
}
int row_nop(std::span<const std::uint8_t>, std::int16_t) { return 0; }

struct State {
    MagInfo info;
    std::FILE* in = nullptr;
    // Bytes of the file consumed, the caller's too.  Offsets are 32-bit;
    // 64 bits here keep hdroff + offset - pos free of overflow.
    std::int64_t pos = 0;
    bool sections = false;
    bool verbose = false;
    MagBeginHook begin = begin_nop;
    MagRowHook row = row_nop;
    MagRowHook palette = row_nop;
    std::uint8_t rgbtab[kPaletteLen] = {};
    MagRowGeom geom;        // rows of the current picture
    bool ready = false;     // mag_readhead accepted the current header
    bool complete = false;  // the last mag_decode delivered every row
};
State st;

// Buffers of one mag_decode; released however it ends.
struct Work {
    std::uint16_t* ring = nullptr;  // kRingRows x units, starts zeroed
    std::uint8_t* flagA = nullptr;
    std::uint8_t* flagB = nullptr;
    ~Work()
    {
        std::free(ring);
        std::free(flagA);
        std::free(flagB);
    }
};

bool read_exact(void* buf, std::size_t n)
{
    return std::fread(buf, 1, n, st.in) == n;
}

int not_mag() { return errmsg("``%s'' is not MAG file!", st.info.name); }

// mag_decode's answer for a picture it could not deliver whole: reported,
// yet 0, since the reader ran.
int decode_error()
{
    errmsg("``%s'' decode error!", st.info.name);
    return 0;
}

// Text block up to its 0x1A; the first 1023 bytes are kept as comment.
bool read_text()
{
    MagInfo& m = st.info;
    int stored = 0;
    for (;;) {
        int c = getc_unlocked(st.in);
        if (c == EOF)
            return false;
        ++st.pos;
        if (c == kMagTextEnd)
            break;
        if (stored < kMagCommentLen - 1)
            m.comment[stored++] = static_cast<char>(c);
    }
    m.comment[stored] = '\0';
    m.commentlen = static_cast<std::int16_t>(stored);
    return true;
}

void take_header(const std::uint8_t* b)
{
    MagHeader& h = st.info.head;
    h.headbyte = b[0];
    h.machine = b[1];
    h.machflag = b[2];
    h.scrmode = b[3];
    h.x1 = mag_get16le(b + 4);
    h.y1 = mag_get16le(b + 6);
    h.x2 = mag_get16le(b + 8);
    h.y2 = mag_get16le(b + 10);
    h.flagA_off = mag_get32le(b + 12);
    h.flagB_off = mag_get32le(b + 16);
    h.flagB_size = mag_get32le(b + 20);
    h.pixel_off = mag_get32le(b + 24);
    h.pixel_size = mag_get32le(b + 28);
}

// Reaches hdroff + off: forward by reading and dropping, so that a pipe
// works when the sections lie in file order; backward by a relative seek.
bool moveto(std::int32_t off)
{
    std::int64_t dist = std::int64_t{st.info.hdroff} + off - st.pos;
    if (dist < 0) {
        if (std::fseek(st.in, static_cast<long>(dist), SEEK_CUR) != 0)
            return false;
        st.pos += dist;
        return true;
    }
    for (; dist > 0; --dist) {
        if (getc_unlocked(st.in) == EOF)
            return false;
        ++st.pos;
    }
    return true;
}

// A flag section, whole, in pieces through the staging buffer.
bool load(std::uint8_t* block, std::int32_t size)
{
    std::uint8_t stage[kStageLen];
    std::int32_t have = 0;
    while (have < size) {
        auto want = static_cast<std::size_t>(std::min(kStageLen, size - have));
        std::size_t got = std::fread(stage, 1, want, st.in);
        if (got == 0)
            return false;
        std::memcpy(block + have, stage, got);
        have += static_cast<std::int32_t>(got);
    }
    st.pos += size;
    return true;
}

bool bad_size(std::int32_t size) { return size < 0 || size > kMaxFlagSection; }

bool allocate(Work& w, int units)
{
    const MagInfo& m = st.info;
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

// The palette at the stream's place (stored G, R, B) into the RGB table.
bool read_palette()
{
    std::uint8_t pal[kPaletteLen];
    const auto n = static_cast<std::size_t>(st.info.colors) * 3;
    if (!read_exact(pal, n))
        return false;
    st.pos += static_cast<std::int64_t>(n);
    for (std::size_t i = 0; i < n; i += 3) {
        st.rgbtab[i] = pal[i + 1];
        st.rgbtab[i + 1] = pal[i];
        st.rgbtab[i + 2] = pal[i + 2];
    }
    return true;
}

// Palette, then both flag sections and the pad byte after an odd flag B,
// then on to the pixels.
bool read_sections(Work& w)
{
    const MagInfo& m = st.info;
    if (!read_palette())
        return false;
    if (!moveto(m.head.flagA_off) || !load(w.flagA, m.flagA_size) ||
        !load(w.flagB, m.head.flagB_size))
        return false;
    if (m.head.flagB_size % 2 != 0) {
        if (getc_unlocked(st.in) == EOF)
            return false;
        ++st.pos;
    }
    return moveto(m.head.pixel_off);
}

bool next_unit(std::uint16_t& unit)
{
    int hi = getc_unlocked(st.in);
    if (hi == EOF)
        return false;
    ++st.pos;
    int lo = getc_unlocked(st.in);
    if (lo == EOF)
        return false;
    ++st.pos;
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
inline bool decode_unit(const RowUnits& ru, int u, int n, int colors, std::uint8_t* idx)
{
    std::uint16_t v = 0;
    if (n == 0) {
        if (!next_unit(v))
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
    // Each pixel is stored as 4 bytes, the 4th overwritten by the next
    // pixel; one byte of room for the last.
    std::uint8_t rgb[kMaxWidth * 3 + 1];
    std::uint32_t rgb4[256] = {};

    RowOut()
    {
        for (int i = 0; i < st.info.colors; ++i)
            std::memcpy(&rgb4[i], st.rgbtab + 3 * i, 3);
        if (st.verbose)
            std::fputs("   0", stderr);
    }

    // Picture row r from its width indexes: to the row hook, twice for
    // aspect2.  false when the hook refused (reported).
    bool deliver(const std::uint8_t* idx, int r)
    {
        const MagInfo& m = st.info;
        for (int x = 0; x < m.width; ++x)
            std::memcpy(rgb + 3 * x, &rgb4[idx[x]], 4);
        const std::span<const std::uint8_t> row(rgb, static_cast<std::size_t>(m.width) * 3);
        const bool twice = (m.head.scrmode & kModeAspect2) != 0;
        if (st.row(row, m.width) != 0 || (twice && st.row(row, m.width) != 0)) {
            errmsg("dump error!");
            return false;
        }
        if (st.verbose)
            std::fprintf(stderr, "\r%4d", r + 1);
        return true;
    }

    static void finish()
    {
        if (st.verbose)
            std::fputs(" fin.\n", stderr);
    }
};

RowsEnd decode_rows(Work& w)
{
    const MagInfo& m = st.info;
    const int colors = m.colors;
    const int p = mag_unit_pixels(colors);
    const int k = st.geom.flagbytes;
    const int units = st.geom.units;
    std::uint8_t flagrow[kMagMaxFlagRow] = {};
    const std::span<std::uint8_t> flags(flagrow, static_cast<std::size_t>(k));
    std::uint8_t idx[kMagMaxStored];
    const std::uint8_t* shown = idx + st.geom.skip;
    MagFlagCursor f{{w.flagA, static_cast<std::size_t>(m.flagA_size)},
                    {w.flagB, static_cast<std::size_t>(m.head.flagB_size)}};
    RowUnits ru{};
    RowOut out;

    for (int r = 0; r < m.height; ++r) {
        ru.cur = w.ring + (r & (kRingRows - 1)) * units;
        for (int n = 1; n < 16; ++n)
            ru.from[n] = w.ring + ((r - mag_postab[n].dy) & (kRingRows - 1)) * units;
        f.replay(flags);
        for (int j = 0, x = 0; j < k; ++j, x += 2 * p) {
            if (!decode_unit(ru, 2 * j, flagrow[j] >> 4, colors, idx + x) ||
                !decode_unit(ru, 2 * j + 1, flagrow[j] & 0x0F, colors, idx + x + p))
                return RowsEnd::short_pixels;
        }
        if (!out.deliver(shown, r))
            return RowsEnd::refused;
    }
    RowOut::finish();
    return RowsEnd::done;
}

// MAKI01: palette, flag A and flag B lie in file order after the header,
// the pixel data right after flag B.  Rows past the picture's height (to
// a whole block of 4) are decoded for the pixel count but not delivered.
RowsEnd decode_maki_rows()
{
    const MagInfo& m = st.info;
    const std::int32_t rows = maki_storedheight(m.maki);
    std::uint8_t idx[kMakiMaxWidth];
    RowOut out;
    for (std::int32_t r = 0; r < rows; ++r) {
        if (!maki_row(st.in, idx))
            return RowsEnd::short_pixels;
        if (r < m.height && !out.deliver(idx, static_cast<int>(r)))
            return RowsEnd::refused;
    }
    RowOut::finish();
    return RowsEnd::done;
}

// The palette hook's answer: true to go on to the rows.
bool palette_taken()
{
    const auto n = static_cast<std::size_t>(st.info.colors) * 3;
    return st.palette(std::span<const std::uint8_t>(st.rgbtab, n), st.info.colors) == 0;
}

// How the rows ended, reported; true when the pixel count is to be
// compared (not after a refused row, whose message is out).
bool rows_ended(RowsEnd end)
{
    if (end == RowsEnd::short_pixels)
        decode_error();
    st.complete = end == RowsEnd::done;
    return end != RowsEnd::refused;
}

void check_pixlen(std::int64_t used, std::int64_t stated)
{
    if (used != stated)
        errmsg("``%s'' pixlen may be %ld not %ld!", st.info.name, static_cast<long>(used),
               static_cast<long>(stated));
}

// The MAKI01 header after the magic, as far as the MAG record holds it.
// 0, or -1 after a message.
int maki_head()
{
    MagInfo& m = st.info;
    MakiHeader& k = m.maki;
    k = MakiHeader{};
    k.kindB = m.format == kFmtMakiB;
    if (!maki_readhead(st.in, k))
        return not_mag();
    st.pos += kMakiHeadLen;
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
        return errmsg("``%s'' is MAKI01 with 8 fixed colors, not supported!", m.name);
    const std::int32_t width = maki_width(k);
    if (width < 1 || maki_storedwidth(k) > kMakiMaxWidth ||
        maki_storedheight(k) > kMakiMaxHeight)
        return errmsg("``%s'' is too large!", m.name);
    m.width = static_cast<std::int16_t>(width);
    m.height = static_cast<std::int16_t>(std::max(maki_height(k), std::int32_t{0}));
    return 0;
}

// The MAG header after the text block.  0, or -1 after a message.
int mag_head()
{
    MagInfo& m = st.info;
    if (!read_text())
        return not_mag();
    m.hdroff = static_cast<std::int32_t>(st.pos);
    std::uint8_t b[kMagHeadLen];
    if (!read_exact(b, sizeof b))
        return not_mag();
    st.pos += kMagHeadLen;
    take_header(b);
    m.width = wrap16(m.head.x2 - m.head.x1 + 1);
    m.height = wrap16(m.head.y2 - m.head.y1 + 1);
    // Wraps like the file's own 32-bit arithmetic; a negative size is
    // refused when the section is allocated.
    m.flagA_size = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.head.flagB_off) -
                                             static_cast<std::uint32_t>(m.head.flagA_off));
    // The size fields of a YJK picture say nothing of it: named before
    // its width could be blamed.
    if (mag_isyjk(m.head))
        return errmsg("``%s'' is MSX YJK picture, not supported!", m.name);
    if (m.width > kMaxWidth || m.width < 1)
        return errmsg("``%s'' is too large!", m.name);
    m.colors = (m.head.scrmode & kMode256) != 0 ? 256 : 16;
    if (m.head.flagB_size != 0 || !mag_rowkind_stored(m.head.x1, m.head.x2, m.colors, m.height,
                                                      m.head.pixel_size, m.layout))
        m.layout = mag_rowkind_for(m.head.x1, m.head.x2, m.colors, m.height, m.flagA_size);
    st.geom = mag_rowgeom(m.head.x1, m.head.x2, m.colors, m.layout);
    return 0;
}

// mag_decode for a MAKI01 picture, once its buffers are had.
int decode_maki(Work& w)
{
    const MakiHeader& k = st.info.maki;
    if (!read_palette() || !load(w.flagA, kMakiFlagALen) || !load(w.flagB, k.flagB_size))
        return decode_error();
    if (!palette_taken())
        return 1;
    maki_start(k, std::span<const std::uint8_t>(w.flagA, kMakiFlagALen),
               std::span<const std::uint8_t>(w.flagB, k.flagB_size));
    if (rows_ended(decode_maki_rows()))
        check_pixlen(maki_pixused(), std::int64_t{k.pixelA_size} + k.pixelB_size);
    return 0;
}

bool allocate_maki(Work& w)
{
    const std::uint16_t bsize = st.info.maki.flagB_size;
    w.flagA = static_cast<std::uint8_t*>(std::malloc(kMakiFlagALen));
    if (bsize > 0)
        w.flagB = static_cast<std::uint8_t*>(std::malloc(bsize));
    return w.flagA != nullptr && (bsize == 0 || w.flagB != nullptr);
}

}  // namespace

bool mag_isyjk(const MagHeader& h)
{
    const int kind = h.machflag & 0xF8;
    return h.machine == kMachineMsx && (kind == 0x20 || kind == 0x40 || kind == 0x60);
}

std::FILE* mag_open(const char* name, std::FILE* stream, std::int16_t consumed,
                    std::int16_t format)
{
    std::size_t n = std::strlen(name);
    if (n > kMagNameLen - 1)
        n = kMagNameLen - 1;
    std::memcpy(st.info.name, name, n);
    st.info.name[n] = '\0';
    st.in = stream;
    st.pos = consumed;
    st.info.format = format;
    st.ready = false;
    return stream;
}

int mag_setflag(int which, int value)
{
    if (which == kMagFlagSections)
        st.sections = value != 0;
    else if (which == kMagFlagVerbose)
        st.verbose = value != 0;
    else
        return 1;
    return 0;
}

int mag_sethook(int which, MagBeginHook hook)
{
    if (which != kMagHookBegin)
        return 1;
    st.begin = hook != nullptr ? hook : begin_nop;
    return 0;
}

int mag_sethook(int which, MagRowHook hook)
{
    if (hook == nullptr)
        hook = row_nop;
    if (which == kMagHookRow)
        st.row = hook;
    else if (which == kMagHookPalette)
        st.palette = hook;
    else
        return 1;
    return 0;
}

int mag_readhead()
{
    MagInfo& m = st.info;
    st.ready = false;
    if (st.pos == 0) {
        char magic[kMagMagicLen];
        if (!read_exact(magic, sizeof magic))
            return not_mag();
        const int maki = maki_kind(magic);
        if (maki != 0)
            m.format = maki == 1 ? kFmtMakiA : kFmtMakiB;
        else if (std::memcmp(magic, kMagMagic, kMagMagicLen) == 0)
            m.format = kFmtMag;
        else
            return not_mag();
        st.pos = kMagMagicLen;
    }
    const bool maki = m.format == kFmtMakiA || m.format == kFmtMakiB;
    if ((maki ? maki_head() : mag_head()) != 0)
        return -1;
    if (st.verbose)
        mag_showhead();
    st.ready = true;
    const bool twice = (m.head.scrmode & kModeAspect2) != 0;
    const std::int32_t rows = twice ? 2 * std::int32_t{m.height} : m.height;
    return st.begin(m.width, rows, std::string_view(m.name),
                    std::string_view(m.comment, static_cast<std::size_t>(m.commentlen)));
}

int mag_decode()
{
    st.complete = false;
    if (!st.ready)
        return decode_error();
    st.ready = false;
    Work w;
    if (st.info.format != kFmtMag)
        return allocate_maki(w) ? decode_maki(w) : errmsg("more core!");
    if (!allocate(w, st.geom.units))
        return errmsg("more core!");
    // A file that ends or cannot be positioned before the rows is reported
    // here, so that no caller takes it for a picture without rows.
    if (!read_sections(w))
        return decode_error();
    if (!palette_taken())
        return 1;
    if (rows_ended(decode_rows(w))) {
        const MagInfo& m = st.info;
        check_pixlen(st.pos - m.hdroff - m.head.pixel_off, m.head.pixel_size);
    }
    return 0;
}

MagInfo* mag_info() { return &st.info; }

void mag_showhead()
{
    const MagInfo& m = st.info;
    const MagHeader& h = m.head;
    char shown[kMagCommentLen * 4];  // a Shift-JIS byte takes 3 in UTF-8 at most
    const std::string_view comment = sjis_show(m.comment, shown);
    std::fprintf(stderr, "%-12s %4d x%4d %3d %.*s\n", skipdir(m.name), m.width,
                 m.height, m.colors, static_cast<int>(comment.size()), comment.data());
    if (m.format != kFmtMag) {
        maki_showhead(m.maki, st.sections);
        return;
    }
    std::fprintf(stderr, " header offset %3d\n", m.hdroff);
    std::fprintf(stderr, " top %4d, %4d\n", h.x1, h.y1);
    std::fprintf(stderr, " end %4d, %4d\n", h.x2, h.y2);
    std::fprintf(stderr, " machine $%02x, $%02x\n", h.machine, h.machflag);
    std::fprintf(stderr, " screen mode $%02x %s %s %s %s\n", h.scrmode,
                 (h.scrmode & kMode256) ? "256col" : "",
                 (h.scrmode & kModeDigital) ? "digital" : "",
                 (h.scrmode & kMode8) ? "8col" : "",
                 (h.scrmode & kModeAspect2) ? "aspect2" : "");
    if (!st.sections)
        return;
    std::fprintf(stderr, " flag A %10ld, %10ld\n", static_cast<long>(h.flagA_off),
                 static_cast<long>(m.flagA_size));
    std::fprintf(stderr, " flag B %10ld, %10ld\n", static_cast<long>(h.flagB_off),
                 static_cast<long>(h.flagB_size));
    std::fprintf(stderr, " pixel  %10ld, %10ld\n", static_cast<long>(h.pixel_off),
                 static_cast<long>(h.pixel_size));
    std::fprintf(stderr, " layout %s\n", mag_rowkind_name(m.layout));
}

bool mag_complete() { return st.complete; }

void mag_reset()
{
    st = State{};
    maki_reset();
}

}  // namespace pix
