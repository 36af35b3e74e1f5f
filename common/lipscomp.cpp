#include "lipscomp.hpp"

#include <charconv>
#include <cstring>

namespace pix {

namespace {

constexpr std::uint8_t kCsi = 0x9B;

// Where an encoder's bytes go: into a buffer, or only counted, so that the
// length of a form and its bytes come from the same rule.  Each encoder
// works on a copy of its own and hands it back at the end, so that the
// position stays in a register through its loop.
struct Writer {
    std::uint8_t* out = nullptr;
    std::size_t n = 0;

    void put(std::uint8_t b) { out[n++] = b; }
    void copy(const std::uint8_t* p, std::size_t len)
    {
        std::memcpy(out + n, p, len);
        n += len;
    }
};

struct Counter {
    std::size_t n = 0;

    void put(std::uint8_t) { ++n; }
    void copy(const std::uint8_t*, std::size_t len) { n += len; }
};

// The length of the run of equal bytes at data[i], at most cap.
std::size_t runat(std::span<const std::uint8_t> data, std::size_t i, std::size_t cap)
{
    std::size_t r = 1;
    while (i + r < data.size() && r < cap && data[i + r] == data[i])
        ++r;
    return r;
}

template <class W>
void rep9(std::span<const std::uint8_t> data, W& into)
{
    W w = into;
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t r = runat(data, i, 257);
        w.put(data[i]);
        if (r >= 2) {
            w.put(data[i]);
            w.put(static_cast<std::uint8_t>(r - 2));
        }
        i += r;
    }
    into = w;
}

template <class W>
void pair10(std::span<const std::uint8_t> data, W& into)
{
    W w = into;
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t r = runat(data, i, 256);
        w.put(static_cast<std::uint8_t>(r - 1));
        w.put(data[i]);
        i += r;
    }
    into = w;
}

// PackBits.  A run of three or more always goes as a run; a run of two
// only where no literal stretch is open, since inside one it costs the
// same two bytes and saves the stretch's next header.
template <class W>
void pack11(std::span<const std::uint8_t> data, W& into)
{
    W w = into;
    std::size_t lit = 0;  // start of the open literal stretch
    std::size_t i = 0;
    auto flush = [&](std::size_t end) {
        while (lit < end) {
            const std::size_t n = end - lit < 128 ? end - lit : 128;
            w.put(static_cast<std::uint8_t>(n - 1));
            w.copy(data.data() + lit, n);
            lit += n;
        }
    };
    while (i < data.size()) {
        const std::size_t r = runat(data, i, 128);
        if (r >= 3 || (r == 2 && lit == i)) {
            flush(i);
            w.put(static_cast<std::uint8_t>(257 - r));
            w.put(data[i]);
            i += r;
            lit = i;
        } else {
            i += r;
        }
    }
    flush(data.size());
    into = w;
}

template <class W>
void encode(BlockCode code, std::span<const std::uint8_t> data, W& into)
{
    W w = into;
    switch (code) {
    case BlockCode::plain:
        w.copy(data.data(), data.size());
        break;
    case BlockCode::rep9:
        rep9(data, w);
        break;
    case BlockCode::pair10:
        pair10(data, w);
        break;
    case BlockCode::pack11:
        pack11(data, w);
        break;
    }
    into = w;
}

}  // namespace

std::size_t comp_encode(BlockCode code, std::span<const std::uint8_t> data,
                        std::span<std::uint8_t> out)
{
    Writer w{out.data(), 0};
    encode(code, data, w);
    return w.n;
}

std::size_t comp_length(BlockCode code, std::span<const std::uint8_t> data)
{
    Counter c;
    encode(code, data, c);
    return c.n;
}

std::size_t comp_command(BlockCode code, std::size_t n, int rowbytes, int res, int rows,
                         std::span<char, 64> out)
{
    char* p = out.data();
    char* const end = p + out.size();
    *p++ = static_cast<char>(kCsi);
    auto number = [&](auto v, char after) {
        p = std::to_chars(p, end, v).ptr;
        *p++ = after;
    };
    number(n, ';');
    number(rowbytes, ';');
    if (code == BlockCode::plain) {
        number(res, '.');
    } else {
        number(res, ';');
        number(static_cast<int>(code), ';');
        number(rows, '.');
    }
    *p++ = 'r';
    return static_cast<std::size_t>(p - out.data());
}

std::size_t comp_cmdlength(BlockCode code, std::size_t n, int rowbytes, int res, int rows)
{
    char text[64];
    return comp_command(code, n, rowbytes, res, rows, text);
}

BlockCode comp_choose(int level, std::span<const std::uint8_t> data, int rowbytes, int res,
                      int rows, std::span<std::uint8_t> scratch,
                      std::span<const std::uint8_t>& coded)
{
    // In the order that wins a tie.
    constexpr BlockCode kLips4[] = {BlockCode::plain, BlockCode::pair10, BlockCode::pack11};
    constexpr BlockCode kLips3[] = {BlockCode::plain, BlockCode::rep9};
    const std::span<const BlockCode> codes =
        level >= 40 ? std::span<const BlockCode>(kLips4) : std::span<const BlockCode>(kLips3);
    const std::size_t room = comp_bound(data.size());
    BlockCode best = BlockCode::plain;
    std::size_t bestlen = data.size() + comp_cmdlength(best, data.size(), rowbytes, res, rows);
    coded = data;
    std::size_t slot = 0;  // the half of scratch the next form is coded into
    for (BlockCode c : codes.subspan(1)) {
        const std::span<std::uint8_t> out = scratch.subspan(slot * room, room);
        const std::size_t n = comp_encode(c, data, out);
        const std::size_t total = n + comp_cmdlength(c, n, rowbytes, res, rows);
        if (total < bestlen) {
            best = c;
            bestlen = total;
            coded = out.first(n);
            slot ^= 1;  // keep it: the next form goes to the other half
        }
    }
    return best;
}

}  // namespace pix
