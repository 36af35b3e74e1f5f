#include "lipscomp.hpp"

#include <charconv>
#include <cstring>

#include "bytescan.hpp"

namespace pix {

namespace {

constexpr std::uint8_t kCsi = 0x9B;

// Where a form's bytes go: into a buffer, or only counted, so that the
// length of a form and its bytes come from the same rule.  Each form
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

// Hands each maximal run of d to the form f, in order, found a word at a
// time: f.singles(i, j) for bytes [i, j) each unlike both neighbours
// (possibly none), then f.run(j, e) for the run [j, e) of two or more;
// f.end() at the end.
template <class F>
void eachrun(std::span<const std::uint8_t> d, F& f)
{
    for (std::size_t i = 0; i < d.size();) {
        const std::size_t j = pairat(d, i);
        f.singles(i, j);
        if (j == d.size())
            break;
        const std::size_t e = runend(d, j);
        f.run(j, e);
        i = e;
    }
    f.end();
}

// A form that codes each piece of a run (at most Cap copies) by itself:
// Piece(w, b, r) writes r copies of b.
template <class W, std::size_t Cap, void (*Piece)(W&, std::uint8_t, std::size_t)>
struct Pieces {
    const std::uint8_t* d;
    W w;

    void singles(std::size_t i, std::size_t j)
    {
        for (; i < j; ++i)
            Piece(w, d[i], 1);
    }
    void run(std::size_t i, std::size_t e)
    {
        for (; e - i > Cap; i += Cap)
            Piece(w, d[i], Cap);
        Piece(w, d[i], e - i);
    }
    void end() {}
};

template <class W>
void rep9piece(W& w, std::uint8_t b, std::size_t r)
{
    w.put(b);
    if (r >= 2) {
        w.put(b);
        w.put(static_cast<std::uint8_t>(r - 2));
    }
}

template <class W>
void pair10piece(W& w, std::uint8_t b, std::size_t r)
{
    w.put(static_cast<std::uint8_t>(r - 1));
    w.put(b);
}

template <class W>
using Rep9 = Pieces<W, 257, rep9piece<W>>;
template <class W>
using Pair10 = Pieces<W, 256, pair10piece<W>>;

// PackBits.  A run of three or more always goes as a run; a run of two
// only where no literal stretch is open, since inside one it costs the
// same two bytes and saves the stretch's next header.  Runs are cut into
// pieces of at most 128 copies.
template <class W>
struct Pack11 {
    const std::uint8_t* d;
    W w;
    std::size_t lit = 0;  // start of the open literal stretch
    std::size_t size = 0;

    void flush(std::size_t end)
    {
        while (lit < end) {
            const std::size_t n = end - lit < 128 ? end - lit : 128;
            w.put(static_cast<std::uint8_t>(n - 1));
            w.copy(d + lit, n);
            lit += n;
        }
    }
    // Single bytes join the open stretch.
    void singles(std::size_t, std::size_t) {}
    void piece(std::size_t i, std::size_t r)
    {
        if (r >= 3 || (r == 2 && lit == i)) {
            flush(i);
            w.put(static_cast<std::uint8_t>(257 - r));
            w.put(d[i]);
            lit = i + r;
        }
    }
    void run(std::size_t i, std::size_t e)
    {
        for (; e - i > 128; i += 128)
            piece(i, 128);
        piece(i, e - i);
    }
    void end() { flush(size); }
};

// Two forms weighed in the same pass over the runs.
template <class A, class B>
struct Both {
    A a;
    B b;

    void singles(std::size_t i, std::size_t j)
    {
        a.singles(i, j);
        b.singles(i, j);
    }
    void run(std::size_t i, std::size_t e)
    {
        a.run(i, e);
        b.run(i, e);
    }
    void end()
    {
        a.end();
        b.end();
    }
};

template <class W>
void encode(BlockCode code, std::span<const std::uint8_t> data, W& into)
{
    switch (code) {
    case BlockCode::plain:
        if (!data.empty())  // no data may have no buffer
            into.copy(data.data(), data.size());
        break;
    case BlockCode::rep9: {
        Rep9<W> f{data.data(), into};
        eachrun(data, f);
        into = f.w;
        break;
    }
    case BlockCode::pair10: {
        Pair10<W> f{data.data(), into};
        eachrun(data, f);
        into = f.w;
        break;
    }
    case BlockCode::pack11: {
        Pack11<W> f{data.data(), into, 0, data.size()};
        eachrun(data, f);
        into = f.w;
        break;
    }
    }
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
    struct Weighed {
        BlockCode code;
        std::size_t n;
        bool written;  // its bytes are in scratch
    };
    // The coded forms of the level, weighed in one pass, in the order that
    // wins a tie after plain.  The form that wins most blocks that plain
    // does not is written on the way as well (PackBits; code 9 below LIPS
    // IV); code 10 is only counted, as it writes two bytes for each
    // single byte.
    Weighed forms[2];
    std::size_t nforms = 0;
    if (level >= 40) {
        Both<Pair10<Counter>, Pack11<Writer>> f{{data.data(), {}},
                                               {data.data(), {scratch.data(), 0}, 0, data.size()}};
        eachrun(data, f);
        forms[nforms++] = {BlockCode::pair10, f.a.w.n, false};
        forms[nforms++] = {BlockCode::pack11, f.b.w.n, true};
    } else {
        Rep9<Writer> f{data.data(), {scratch.data(), 0}};
        eachrun(data, f);
        forms[nforms++] = {BlockCode::rep9, f.w.n, true};
    }
    Weighed best{BlockCode::plain, data.size(), true};
    std::size_t bestlen = data.size() + comp_cmdlength(best.code, data.size(), rowbytes, res, rows);
    for (const Weighed& c : std::span<const Weighed>(forms, nforms)) {
        if (c.n >= bestlen)  // longer whatever its command's text
            continue;
        const std::size_t total = c.n + comp_cmdlength(c.code, c.n, rowbytes, res, rows);
        if (total < bestlen) {
            best = c;
            bestlen = total;
        }
    }
    if (best.code == BlockCode::plain)
        coded = data;
    else
        coded = scratch.first(best.written ? best.n : comp_encode(best.code, data, scratch));
    return best.code;
}

}  // namespace pix
