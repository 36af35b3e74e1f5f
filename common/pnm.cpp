#include "pnm.hpp"

#include <algorithm>
#include <cstring>

#include "numparse.hpp"

namespace pix {
namespace {

inline constexpr int kTextDigits = 7;     // digits that count in a sample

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

std::int32_t* field(ImageInfo& info, int index)
{
    std::int32_t* f[3] = {&info.width, &info.height, &info.maxval};
    return f[index];
}

// Scans one header line that does not start with "#" (c is its first
// character) and fills fields from *index on.  A blank or tab is passed
// over; any other character that is not a digit (a carriage return, a
// "#" after the numbers, a letter) ends the scan of this line.
void scanline(PnmReader& r, int c, int& index, int count)
{
    while (index < count) {
        while (is_blank(c))
            c = std::getc(r.in);
        if (!is_digit(c))
            break;
        std::int32_t v = 0;
        c = readnum(c, r.in, v);
        if (v != 0)
            *field(r.info, index++) = v;
    }
    skipline(c, r.in);
}

// Reads the rest of a comment line (its "#" already read) and hands the
// whole line, newline included, to the hook.
void commentline(PnmReader& r)
{
    r.line.assign(1, '#');
    int c;
    while ((c = std::getc(r.in)) != EOF) {
        r.line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    if (r.hooks.comment != nullptr)
        r.hooks.comment(r.hooks.user, r.line);
}

bool wide_samples(const ImageInfo& info) { return info.maxval > 255; }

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

void rescale_row(std::span<std::uint8_t> row, std::int32_t maxval)
{
    if (maxval == 255)
        return;
    std::uint8_t table[256];
    for (std::uint32_t v = 0; v < 256; ++v)
        table[v] = rescale(v, maxval);
    for (auto& b : row)
        b = table[b];
}

// The text rows are read a character at a time; one thread owns the
// stream, so the unlocked getc serves.

// P1: "0" is white, "1" black, every other character is skipped.
bool read_p1(std::span<std::uint8_t> row, std::FILE* in)
{
    for (auto& s : row) {
        int c;
        do {
            c = getc_unlocked(in);
            if (c == EOF)
                return false;
        } while (c != '0' && c != '1');
        s = c == '0' ? 255 : 0;
    }
    return true;
}

// P2/P3: runs of digits separated by anything else; only the first seven
// digits of a run count.  Taken modulo 256, or modulo 65536 for 16-bit
// pictures, then rescaled.
bool read_text(std::span<std::uint8_t> row, std::FILE* in, std::int32_t maxval)
{
    const std::uint32_t mod = maxval > 255 ? 65536u : 256u;
    for (auto& s : row) {
        int c = getc_unlocked(in);
        while (c != EOF && !is_digit(c))
            c = getc_unlocked(in);
        if (c == EOF)
            return false;
        std::uint32_t v = 0;
        for (int n = 0; is_digit(c); c = getc_unlocked(in), ++n)
            if (n < kTextDigits)
                v = v * 10u + static_cast<std::uint32_t>(c - '0');
        s = rescale(v % mod, maxval);
    }
    return true;
}

// P4: each row starts on a new byte; set bits are black.
bool read_p4(std::span<std::uint8_t> row, PnmReader& r)
{
    PnmReader::Bits& b = r.bits;
    b.mask = 0;
    for (auto& s : row) {
        if (b.mask == 0) {
            if (b.avail == 0) {
                b.avail = static_cast<int>(std::fread(b.block, 1, kPnmBlockLen, r.in));
                b.next = 0;
                if (b.avail == 0)
                    return false;
            }
            b.cur = b.block[b.next++];
            --b.avail;
            b.mask = 0x80;
        }
        s = (b.cur & b.mask) ? 0 : 255;
        b.mask = static_cast<std::uint8_t>(b.mask >> 1);
    }
    return true;
}

// P5/P6: one block read per row; 16-bit samples (maxval above 255) are
// two bytes each, most significant first, read in chunks.
bool read_binary(std::span<std::uint8_t> row, PnmReader& r)
{
    const std::int32_t maxval = r.info.maxval;
    if (!wide_samples(r.info)) {
        if (std::fread(row.data(), 1, row.size(), r.in) != row.size())
            return false;
        rescale_row(row, maxval);
        return true;
    }
    for (std::size_t done = 0; done < row.size();) {
        std::size_t n = std::min<std::size_t>(row.size() - done, kPnmWideChunk);
        if (std::fread(r.wide, 2, n, r.in) != n)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t v = std::uint32_t{r.wide[2 * i]} << 8 | r.wide[2 * i + 1];
            row[done + i] = rescale(v, maxval);
        }
        done += n;
    }
    return true;
}

}  // namespace

ReadError pnm_readhead(PnmReader& r)
{
    r.bits = PnmReader::Bits{};
    const int f = r.info.format;
    const int count = (f >= 0 && f <= 6) ? kFieldCount[f] : 0;
    int index = 0;
    while (index < count) {
        int c = std::getc(r.in);
        if (c == EOF)
            return {ReadErr::eof, {}};
        if (c == '#')
            commentline(r);
        else
            scanline(r, c, index, count);
    }
    return {};
}

bool pnm_readrow(PnmReader& r, std::span<std::uint8_t> row)
{
    const int f = r.info.format;
    if (!is_pnm(r.info.format) || r.info.width < 0)
        return false;
    std::size_t samples = static_cast<std::size_t>(r.info.width);
    if (f == kFmtP3 || f == kFmtP6)
        samples *= 3;
    if (row.size() < samples)
        return false;
    row = row.first(samples);
    switch (f) {
    case kFmtP1: return read_p1(row, r.in);
    case kFmtP2:
    case kFmtP3: return read_text(row, r.in, r.info.maxval);
    case kFmtP4: return read_p4(row, r);
    default: return read_binary(row, r);
    }
}

std::int64_t pnm_rowbytes(const ImageInfo& info)
{
    const std::int64_t w = info.width;
    if (w < 1)
        return 0;
    switch (info.format) {
    case kFmtP4: return (w + 7) / 8;
    case kFmtP5: return w * (wide_samples(info) ? 2 : 1);
    case kFmtP6: return 3 * w * (wide_samples(info) ? 2 : 1);
    default: return 0;
    }
}

void pnm_showhead(const ImageInfo& i, const Reporter& rep)
{
    if (i.format != kFmtP1 && i.format != kFmtP4)
        tellf(rep, "P%d %dx%d %d\n", i.format, i.width, i.height, i.maxval);
    else
        tellf(rep, "P%d %dx%d\n", i.format, i.width, i.height);
}

}  // namespace pix
