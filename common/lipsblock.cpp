#include "lipsblock.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "bytescan.hpp"
#include "lipscomp.hpp"
#include "prtchan.hpp"

namespace pix {

namespace {

constexpr std::uint8_t kCsi = 0x9B;

// The bytes [x0, x1) of a row.
std::span<const std::uint8_t> rowpart(const std::uint8_t* row, std::int32_t x0, std::int32_t x1)
{
    return {row + x0, static_cast<std::size_t>(x1 - x0)};
}

bool rowblack(const std::uint8_t* row, std::int32_t x0, std::int32_t x1)
{
    const std::span<const std::uint8_t> part = rowpart(row, x0, x1);
    return firstink(part, 0) < part.size();
}

// The band's rows or-ed together into bytes (rowbytes of them); then,
// when a column is wider than a byte, into one byte per column: whether
// column c of the band holds a black dot.
void bandink(std::span<const std::uint8_t> d, int rowbytes, int colbytes, int y0, int y1,
             std::vector<std::uint8_t>& ink)
{
    const auto rb = static_cast<std::size_t>(rowbytes);
    std::uint8_t* out = ink.data();
    std::fill(out, out + rb, 0);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = d.data() + static_cast<std::size_t>(y) * rb;
        for (std::size_t x = 0; x < rb; ++x)
            out[x] |= row[x];
    }
    if (colbytes > 1)
        for (std::size_t c = 0; c * static_cast<std::size_t>(colbytes) < rb; ++c) {
            const std::size_t b0 = c * static_cast<std::size_t>(colbytes);
            const std::size_t b1 = std::min(b0 + static_cast<std::size_t>(colbytes), rb);
            std::uint8_t acc = 0;
            for (std::size_t b = b0; b < b1; ++b)
                acc |= out[b];
            out[c] = acc;
        }
}

// The rows and bytes of b that hold black.  b's first and last columns
// hold black in each of its bands, so its left and right edges each lie
// within a column of where they are, and only those bytes are searched.
void trim(std::span<const std::uint8_t> d, int rowbytes, int colbytes, Block& b)
{
    auto row = [&](std::int32_t y) {
        return d.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowbytes);
    };
    while (!rowblack(row(b.y0), b.x0, b.x1))
        ++b.y0;
    while (!rowblack(row(b.y1 - 1), b.x0, b.x1))
        --b.y1;
    std::int32_t lo = std::min(b.x0 + colbytes, b.x1), hi = std::max(b.x1 - colbytes, b.x0);
    for (std::int32_t y = b.y0; y < b.y1 && (lo > b.x0 || hi < b.x1); ++y) {
        const std::uint8_t* r = row(y);
        lo = b.x0 + static_cast<std::int32_t>(firstink(rowpart(r, b.x0, lo), 0));
        hi += static_cast<std::int32_t>(inkend(rowpart(r, hi, b.x1)));
    }
    b.x0 = lo;
    b.x1 = hi;
}

bool send(BlockPage& p, const void* bytes, std::size_t n)
{
    if (p.failed)
        return false;
    p.sent += n;
    if (prtwrite(*p.chan, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), n)) != 0)
        p.failed = true;
    return !p.failed;
}

// "CSI n f" into text (16 bytes): its length.
int move(char* text, std::int32_t n, char final)
{
    text[0] = static_cast<char>(kCsi);
    char* p = std::to_chars(text + 1, text + 15, n).ptr;
    *p++ = final;
    return static_cast<int>(p - text);
}

// The moves from the cursor to (x, y), in dots.
bool moveto(BlockPage& p, std::int32_t x, std::int32_t y)
{
    char text[40];
    int len = 0;
    if (x > p.curx) {
        len = move(text, x - p.curx, 'a');
    } else if (x < p.curx) {
        char back[16], fresh[17];
        const int blen = move(back, p.curx - x, 'j');
        fresh[0] = '\r';
        const int flen = 1 + (x > 0 ? move(fresh + 1, x, 'a') : 0);
        const bool cr = flen < blen;
        std::memcpy(text, cr ? fresh : back, static_cast<std::size_t>(cr ? flen : blen));
        len = cr ? flen : blen;
    }
    if (y != p.cury)
        len += y > p.cury ? move(text + len, y - p.cury, 'e') : move(text + len, p.cury - y, 'k');
    p.curx = x;
    p.cury = y;
    return len == 0 || send(p, text, static_cast<std::size_t>(len));
}

bool sendblock(BlockPage& p, const Block& b)
{
    const auto w = static_cast<std::size_t>(b.x1 - b.x0);
    const auto h = static_cast<std::size_t>(b.y1 - b.y0);
    const std::size_t n = w * h;
    const auto rb = static_cast<std::size_t>(p.rowbytes);
    const std::uint8_t* first =
        p.window.data() + static_cast<std::size_t>(b.y0) * rb + static_cast<std::size_t>(b.x0);
    // The rows go out as one byte string: a block of whole rows (or of one
    // row) is one in the window already; another is gathered.
    const bool whole = h == 1 || w == rb;
    const std::size_t gathered = whole ? 0 : n;
    // It only grows, so that no block pays for clearing what it overwrites.
    if (p.data.size() < gathered + comp_scratch(n))
        p.data.resize(gathered + comp_scratch(n));
    if (!whole)
        for (std::size_t y = 0; y < h; ++y)
            std::memcpy(p.data.data() + y * w, first + y * rb, w);
    const std::span<const std::uint8_t> raw(whole ? first : p.data.data(), n);
    const int rows = static_cast<int>(h);
    std::span<const std::uint8_t> coded;
    const BlockCode code =
        comp_choose(p.level, raw, static_cast<int>(w), p.res, rows,
                    std::span<std::uint8_t>(p.data.data() + gathered, comp_scratch(n)), coded);
    char cmd[64];
    const std::size_t clen = comp_command(code, coded.size(), static_cast<int>(w), p.res, rows, cmd);
    if (!moveto(p, b.x0 * 8, p.top + b.y0) || !send(p, cmd, clen))
        return false;
    return send(p, coded.data(), coded.size());
}

bool flushwindow(BlockPage& p)
{
    findblocks(p.window, p.rowbytes, p.colbytes, p.rows, p.blocks);
    for (const Block& b : p.blocks)
        if (!sendblock(p, b))
            return false;
    p.top += p.rows;
    p.rows = 0;
    return !p.failed;
}

}  // namespace

int blockcolumn(int res) { return res >= 300 ? 1 : 4; }

void findblocks(std::span<const std::uint8_t> d, int rowbytes, int colbytes, int rows,
                std::vector<Block>& out)
{
    out.clear();
    const auto ncols = static_cast<std::size_t>((rowbytes + colbytes - 1) / colbytes);
    std::vector<std::uint8_t> ink(static_cast<std::size_t>(rowbytes));
    const std::span<const std::uint8_t> cols(ink.data(), ncols);
    // The blocks that reach the previous band's last row, left to right.
    std::vector<std::size_t> open, next;
    for (int y0 = 0; y0 < rows; y0 += kBlockBand) {
        const int y1 = std::min(y0 + kBlockBand, rows);
        bandink(d, rowbytes, colbytes, y0, y1, ink);
        next.clear();
        std::size_t k = 0;  // the first open block that may still match
        for (std::size_t c = firstink(cols, 0); c < ncols; c = firstink(cols, c)) {
            const std::size_t e = firstblank(cols, c);
            const auto x0 = static_cast<std::int32_t>(c) * colbytes;
            const std::int32_t x1 = std::min(static_cast<std::int32_t>(e) * colbytes, rowbytes);
            while (k < open.size() && out[open[k]].x0 < x0)
                ++k;
            if (k < open.size() && out[open[k]].x0 == x0 && out[open[k]].x1 == x1) {
                out[open[k]].y1 = y1;
                next.push_back(open[k]);
            } else {
                out.push_back({x0, x1, y0, y1});
                next.push_back(out.size() - 1);
            }
            c = e;
        }
        open.swap(next);
    }
    for (Block& b : out)
        trim(d, rowbytes, colbytes, b);
    std::stable_sort(out.begin(), out.end(), [](const Block& a, const Block& b) {
        return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0;
    });
}

void blockpage_begin(BlockPage& p, Channel& chan, int level, int res, int width)
{
    p.chan = &chan;
    p.level = level;
    p.res = res;
    p.rowbytes = (std::clamp(width, 1, kMaxPageDots) + 7) / 8;
    p.colbytes = blockcolumn(res);
    p.top = 0;
    p.rows = 0;
    p.curx = 0;
    p.cury = 0;
    p.failed = false;
    p.sent = 0;
    p.window.resize(static_cast<std::size_t>(p.rowbytes) * kBlockLine);
}

bool blockpage_row(BlockPage& p, std::span<const std::uint8_t> row)
{
    const auto n = static_cast<std::size_t>(p.rowbytes);
    std::uint8_t* dst = p.window.data() + static_cast<std::size_t>(p.rows) * n;
    const std::size_t have = std::min(n, row.size());
    std::memcpy(dst, row.data(), have);
    std::memset(dst + have, 0, n - have);
    if (++p.rows == kBlockLine)
        return flushwindow(p);
    return !p.failed;
}

bool blockpage_end(BlockPage& p)
{
    return p.rows == 0 ? !p.failed : flushwindow(p);
}

}  // namespace pix
