#include "pnm.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "diag.hpp"
#include "mag.hpp"
#include "maki.hpp"
#include "numparse.hpp"

namespace pix {
namespace {

inline constexpr int kBlockLen = 128;     // P4 bytes per refill
inline constexpr int kWideChunk = 4096;   // 16-bit samples per block read
inline constexpr int kTextDigits = 7;     // digits that count in a sample
inline constexpr std::size_t kMagTailLen = kMagMagicLen - 1;  // after the "M"
static_assert(kMagMagicLen == kMakiMagicLen);

std::int16_t nohook(std::string_view) { return 0; }

struct BitSource {
    std::uint8_t block[kBlockLen] = {};
    int avail = 0;     // buffered bytes not yet started
    int next = 0;      // index of the next of them
    std::uint8_t cur = 0;
    std::uint8_t mask = 0;  // 0: the next bit comes from a new byte
};

struct State {
    PnmHook hook = nohook;
    ImageInfo info;
    BitSource bits;
    std::string comment;  // one header comment line, any length
    std::uint8_t wide[2 * kWideChunk] = {};  // raw 2-byte samples
};
State st;

// Header fields each format supplies, in order; {width, height, maxval}.
inline constexpr int kFieldCount[7] = {0, 2, 3, 3, 2, 3, 3};

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads one header number that starts with the digit c.  Answers the
// character after the number (already read).
int readnum(int c, std::FILE* in, std::int32_t& value)
{
    NumScan scan;
    while (numfeed(scan, c))
        c = std::getc(in);
    if (scan.x_ended) {
        // The number 0 is followed by the "x", which ends the line's scan
        // anyway; the character after it goes back (it may be the newline).
        std::ungetc(c, in);
        c = 'x';
    }
    // Above INT32_MAX a size stays there, refused as huge rather than wrapped.
    value = static_cast<std::int32_t>(std::min<std::uint64_t>(scan.num.mag, INT32_MAX));
    return c;
}

// Consumes the rest of a line up to and including its newline.
void skipline(int c, std::FILE* in)
{
    while (c != '\n' && c != EOF)
        c = std::getc(in);
}

std::int32_t* field(int index)
{
    std::int32_t* f[3] = {&st.info.width, &st.info.height, &st.info.maxval};
    return f[index];
}

// Scans one header line that does not start with "#" (c is its first
// character) and fills fields from *index on.  A blank or tab is passed
// over; any other character that is not a digit (a carriage return, a
// "#" after the numbers, a letter) ends the scan of this line.
void scanline(int c, std::FILE* in, int& index, int count)
{
    while (index < count) {
        while (is_blank(c))
            c = std::getc(in);
        if (!is_digit(c))
            break;
        std::int32_t v = 0;
        c = readnum(c, in, v);
        if (v != 0)
            *field(index++) = v;
    }
    skipline(c, in);
}

// Reads the rest of a comment line (its "#" already read) and hands the
// whole line, newline included, to the hook.
void commentline(std::FILE* in)
{
    st.comment.assign(1, '#');
    int c;
    while ((c = std::getc(in)) != EOF) {
        st.comment.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    st.hook(st.comment);
}

bool wide_samples() { return st.info.maxval > 255; }

// Rescales one sample to 8 bits.  Up to maxval 255 this is the 16-bit
// form (value x 256) / (maxval + 1) with its truncations; above it the
// same quotient in 64 bits.  A maxval below 1 (never read from a header,
// since zeros fill no field) leaves samples as they are.
std::uint8_t rescale(std::uint32_t value, std::int32_t maxval)
{
    if (maxval < 1)
        return static_cast<std::uint8_t>(value);
    if (maxval <= 255) {
        auto num = static_cast<std::uint16_t>(value * 256u);
        auto div = static_cast<std::uint16_t>(maxval + 1);
        return static_cast<std::uint8_t>(num / div);
    }
    std::uint64_t q = (std::uint64_t{value} * 256u) /
                      (static_cast<std::uint64_t>(maxval) + 1u);
    return static_cast<std::uint8_t>(q);
}

void rescale_row(std::span<std::uint8_t> row)
{
    if (st.info.maxval == 255)
        return;
    std::uint8_t table[256];
    for (std::uint32_t v = 0; v < 256; ++v)
        table[v] = rescale(v, st.info.maxval);
    for (auto& b : row)
        b = table[b];
}

// The text rows are read a character at a time; one thread owns the
// stream, so the unlocked getc serves.

// P1: "0" is white, "1" black, every other character is skipped.
int read_p1(std::span<std::uint8_t> row, std::FILE* in)
{
    for (auto& s : row) {
        int c;
        do {
            c = getc_unlocked(in);
            if (c == EOF)
                return 1;
        } while (c != '0' && c != '1');
        s = c == '0' ? 255 : 0;
    }
    return 0;
}

// P2/P3: runs of digits separated by anything else; only the first seven
// digits of a run count.  Taken modulo 256, or modulo 65536 for 16-bit
// pictures, then rescaled.
int read_text(std::span<std::uint8_t> row, std::FILE* in)
{
    const std::uint32_t mod = wide_samples() ? 65536u : 256u;
    for (auto& s : row) {
        int c = getc_unlocked(in);
        while (c != EOF && !is_digit(c))
            c = getc_unlocked(in);
        if (c == EOF)
            return 1;
        std::uint32_t v = 0;
        for (int n = 0; is_digit(c); c = getc_unlocked(in), ++n)
            if (n < kTextDigits)
                v = v * 10u + static_cast<std::uint32_t>(c - '0');
        s = rescale(v % mod, st.info.maxval);
    }
    return 0;
}

// P4: each row starts on a new byte; set bits are black.
int read_p4(std::span<std::uint8_t> row, std::FILE* in)
{
    BitSource& b = st.bits;
    b.mask = 0;
    for (auto& s : row) {
        if (b.mask == 0) {
            if (b.avail == 0) {
                b.avail = static_cast<int>(std::fread(b.block, 1, kBlockLen, in));
                b.next = 0;
                if (b.avail == 0)
                    return 1;
            }
            b.cur = b.block[b.next++];
            --b.avail;
            b.mask = 0x80;
        }
        s = (b.cur & b.mask) ? 0 : 255;
        b.mask = static_cast<std::uint8_t>(b.mask >> 1);
    }
    return 0;
}

// P5/P6: one block read per row; 16-bit samples (maxval above 255) are
// two bytes each, most significant first, read in chunks.
int read_binary(std::span<std::uint8_t> row, std::FILE* in)
{
    if (!wide_samples()) {
        if (std::fread(row.data(), 1, row.size(), in) != row.size())
            return 1;
        rescale_row(row);
        return 0;
    }
    for (std::size_t done = 0; done < row.size();) {
        std::size_t n = std::min<std::size_t>(row.size() - done, kWideChunk);
        if (std::fread(st.wide, 2, n, in) != n)
            return 1;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t v = std::uint32_t{st.wide[2 * i]} << 8 | st.wide[2 * i + 1];
            row[done + i] = rescale(v, st.info.maxval);
        }
        done += n;
    }
    return 0;
}

// The MAG family by the 7 bytes after the "M" of the magic.
std::int16_t magic_kind(const char* rest)
{
    char magic[kMagMagicLen] = {'M'};
    std::memcpy(magic + 1, rest, kMagTailLen);
    if (std::memcmp(magic, kMagMagic, kMagMagicLen) == 0)
        return kFmtMag;
    switch (maki_kind(magic)) {
    case 1: return kFmtMakiA;
    case 2: return kFmtMakiB;
    default: return kFmtNone;
    }
}

}  // namespace

std::int16_t imgtype(std::int16_t* format, std::FILE* in)
{
    std::int16_t kind = kFmtNone;
    std::int16_t count = 0;
    int c = std::getc(in);
    if (c != EOF) {
        ++count;
        if (c == 'M') {
            char rest[kMagTailLen] = {};
            std::size_t n = std::fread(rest, 1, kMagTailLen, in);
            count = static_cast<std::int16_t>(count + static_cast<std::int16_t>(n));
            if (n == kMagTailLen)
                kind = magic_kind(rest);
        } else if (c == 'P') {
            c = std::getc(in);
            if (c != EOF) {
                ++count;
                if (c >= '1' && c <= '6')
                    kind = static_cast<std::int16_t>(c - '0');
            }
        }
    }
    if (format != nullptr)
        *format = kind;
    return count;
}

ImageInfo* pnm_info() { return &st.info; }

int pnm_readhead(std::FILE* in)
{
    st.bits = BitSource{};
    const int f = st.info.format;
    const int count = (f >= 0 && f <= 6) ? kFieldCount[f] : 0;
    int index = 0;
    while (index < count) {
        int c = std::getc(in);
        if (c == EOF)
            return errmsg("eof error!");
        if (c == '#')
            commentline(in);
        else
            scanline(c, in, index, count);
    }
    return 0;
}

int pnm_readrow(std::span<std::uint8_t> row, std::FILE* in)
{
    const int f = st.info.format;
    if (f < kFmtP1 || f > kFmtP6 || st.info.width < 0)
        return 1;
    std::size_t samples = static_cast<std::size_t>(st.info.width);
    if (f == kFmtP3 || f == kFmtP6)
        samples *= 3;
    if (row.size() < samples)
        return 1;
    row = row.first(samples);
    switch (f) {
    case kFmtP1: return read_p1(row, in);
    case kFmtP2:
    case kFmtP3: return read_text(row, in);
    case kFmtP4: return read_p4(row, in);
    default: return read_binary(row, in);
    }
}

std::int64_t pnm_rowbytes()
{
    const std::int64_t w = st.info.width;
    if (w < 1)
        return 0;
    switch (st.info.format) {
    case kFmtP4: return (w + 7) / 8;
    case kFmtP5: return w * (wide_samples() ? 2 : 1);
    case kFmtP6: return 3 * w * (wide_samples() ? 2 : 1);
    default: return 0;
    }
}

int pnm_sethook(int kind, PnmHook hook)
{
    if (kind != 1)
        return 1;
    st.hook = hook != nullptr ? hook : nohook;
    return 0;
}

void pnm_showhead()
{
    const ImageInfo& i = st.info;
    std::fprintf(stderr, "P%d %dx%d", i.format, i.width, i.height);
    if (i.format != kFmtP1 && i.format != kFmtP4)
        std::fprintf(stderr, " %d", i.maxval);
    std::fputc('\n', stderr);
}

void pnm_reset()
{
    st.hook = nohook;
    st.info = ImageInfo{};
    st.bits = BitSource{};
    st.comment.clear();
}

}  // namespace pix
