#include "quantize.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace pix {

namespace {

constexpr int kCellBits = 6;  // per channel: cells 4 values wide
constexpr int kCellShift = 8 - kCellBits;
constexpr int kCells = 1 << (3 * kCellBits);
constexpr std::int32_t kFix = 16;  // means and centres in 1/16 of a value
constexpr int kRounds = 32;        // k-means rounds at most
constexpr int kCacheBits = 18;     // colour -> entry cache of the mapping
constexpr int kCacheSlots = 1 << kCacheBits;
constexpr int kReseedTries = 64;   // points tried to refill one lost entry

// One histogram cell: its pixels and their exact sums.
struct Cell {
    std::uint32_t n;
    std::uint64_t s[3];  // sums of R, G, B
    std::uint64_t sq;    // sum of R^2 + G^2 + B^2
};

// An occupied cell in the clustering: its mean and its entry.
struct Point {
    std::int32_t m[3];  // mean, in 1/kFix
    std::uint32_t n;
    std::uint32_t key;  // its cell
    int entry;
};

// A box of the first palette: points [begin, end) and their sums.
struct Box {
    int begin = 0, end = 0;
    std::uint64_t n = 0;
    std::uint64_t s[3] = {};
    std::uint64_t sq = 0;
    double sse = 0;  // squared error about the box's mean
};

// Entries sorted by green for the nearest-entry search: the search
// starts at the pixel's green and stops where green alone is too far.
struct Search {
    int count = 0;
    std::int32_t c[kQuantMaxColours][3];  // by entry
    int order[kQuantMaxColours];          // entries by green, then index
};

}  // namespace

struct QuantWork {
    Cell cell[kCells];  // by cell; all empty between reductions
    Point point[kCells];
    int points = 0;
    Box box[kQuantMaxColours];
    std::int32_t centre[kQuantMaxColours][3];  // in 1/kFix
    std::uint64_t cn[kQuantMaxColours];
    std::uint64_t cs[kQuantMaxColours][3];
    std::uint64_t err[kCells];  // a point's weighted error, for reseeding
    int rank[kCells];           // points by that error
    Search search;
    std::uint32_t tag[kCacheSlots];  // colour + 1, 0 empty
    std::uint8_t hit[kCacheSlots];
};

Quantizer::Quantizer() = default;
Quantizer::~Quantizer() = default;

namespace {

std::uint32_t rgbkey(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

std::uint32_t slot_of(std::uint32_t key, int bits) { return (key * 2654435761u) >> (32 - bits); }

// Open addressing from a colour to a small index, for the few colours of
// an exact palette: at most a quarter full.
struct ColourTable {
    static constexpr int kBits = 10;
    static_assert((1 << kBits) >= 4 * kQuantMaxColours);
    std::uint32_t tag[1 << kBits] = {};  // colour + 1, 0 empty
    std::int16_t index[1 << kBits] = {};

    // The colour's index; added as `next` when new (answers next).
    int find_or_add(std::uint32_t key, int next)
    {
        std::uint32_t s = slot_of(key, kBits);
        for (; tag[s] != 0; s = (s + 1) & ((1u << kBits) - 1))
            if (tag[s] == key + 1)
                return index[s];
        tag[s] = key + 1;
        index[s] = static_cast<std::int16_t>(next);
        return next;
    }
};

// --- the search for the nearest entry ----------------------------------

void search_set(Search& s, const std::int32_t (*c)[3], int count)
{
    s.count = count;
    for (int i = 0; i < count; ++i) {
        std::memcpy(s.c[i], c[i], sizeof s.c[i]);
        s.order[i] = i;
    }
    std::sort(s.order, s.order + count, [&s](int a, int b) {
        return s.c[a][1] != s.c[b][1] ? s.c[a][1] < s.c[b][1] : a < b;
    });
}

std::int64_t dist(const std::int32_t* a, const std::int32_t* b)
{
    const std::int64_t d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The entry nearest p, the lower index among equals; hint (an entry or
// -1) is a good first guess that only makes the search shorter.
int nearest(const Search& s, const std::int32_t* p, int hint)
{
    int best = hint >= 0 ? hint : s.order[0];
    std::int64_t bd = dist(p, s.c[best]);
    auto consider = [&](int e) {
        const std::int64_t d = dist(p, s.c[e]);
        if (d < bd || (d == bd && e < best)) {
            bd = d;
            best = e;
        }
    };
    // First entry by green at or above p's.
    int lo = 0, hi = s.count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (s.c[s.order[mid]][1] < p[1])
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int up = lo, down = lo - 1; up < s.count || down >= 0;) {
        if (up < s.count) {
            const std::int64_t g = s.c[s.order[up]][1] - p[1];
            if (g * g > bd)
                up = s.count;
            else
                consider(s.order[up++]);
        }
        if (down >= 0) {
            const std::int64_t g = p[1] - s.c[s.order[down]][1];
            if (g * g > bd)
                down = -1;
            else
                consider(s.order[down--]);
        }
    }
    return best;
}

// --- machine levels -------------------------------------------------------

// The level nearest the mean sum / n, as its 8-bit value: the least
// |sum - n L| over the levels L, the lower at a tie.
std::int32_t snap_mean(int bits, std::uint64_t sum, std::uint64_t n)
{
    const int levels = 1 << bits;
    std::int32_t best = 0;
    std::uint64_t bd = UINT64_MAX;
    for (int v = 0; v < levels; ++v) {
        const std::uint64_t l = level_value(bits, v);
        const std::uint64_t d = sum > n * l ? sum - n * l : n * l - sum;
        if (d < bd) {
            bd = d;
            best = static_cast<std::int32_t>(l);
        }
    }
    return best;
}

// A cluster's centre from its sums: the rounded mean, or the level
// nearest it; in 1/kFix.
std::int32_t centre_of(int bits, std::uint64_t sum, std::uint64_t n)
{
    if (bits != kLevelsAny)
        return kFix * snap_mean(bits, sum, n);
    return static_cast<std::int32_t>((kFix * sum + n / 2) / n);
}

// --- histogram and first palette ---------------------------------------

// The cells of the picture's pixels, and a point for each cell met, in
// the order of the cells.  The cells are all empty before (the work
// memory starts so, and clear_cells empties those used).
void histogram(QuantWork& w, std::span<const std::uint8_t> rgb)
{
    w.points = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const std::uint32_t r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        const std::uint32_t k = (r >> kCellShift) << (2 * kCellBits) |
                                (g >> kCellShift) << kCellBits | b >> kCellShift;
        Cell& c = w.cell[k];
        if (c.n == 0)
            w.point[w.points++].key = k;
        ++c.n;
        c.s[0] += r;
        c.s[1] += g;
        c.s[2] += b;
        c.sq += r * r + g * g + b * b;
    }
    std::sort(w.point, w.point + w.points, [](const Point& x, const Point& y) { return x.key < y.key; });
    for (int i = 0; i < w.points; ++i) {
        Point& p = w.point[i];
        const Cell& c = w.cell[p.key];
        for (int ch = 0; ch < 3; ++ch)
            p.m[ch] = static_cast<std::int32_t>((kFix * c.s[ch] + c.n / 2) / c.n);
        p.n = c.n;
        p.entry = 0;
    }
}

void clear_cells(QuantWork& w)
{
    for (int i = 0; i < w.points; ++i)
        w.cell[w.point[i].key] = Cell{};
}

void box_sums(const QuantWork& w, Box& b)
{
    b.n = b.sq = 0;
    b.s[0] = b.s[1] = b.s[2] = 0;
    for (int i = b.begin; i < b.end; ++i) {
        const Cell& c = w.cell[w.point[i].key];
        b.n += c.n;
        for (int ch = 0; ch < 3; ++ch)
            b.s[ch] += c.s[ch];
        b.sq += c.sq;
    }
    const double n = static_cast<double>(b.n);
    double mean2 = 0;
    for (int ch = 0; ch < 3; ++ch)
        mean2 += static_cast<double>(b.s[ch]) * static_cast<double>(b.s[ch]);
    b.sse = static_cast<double>(b.sq) - mean2 / n;
}

void sort_box(QuantWork& w, const Box& b, int axis)
{
    std::sort(w.point + b.begin, w.point + b.end, [axis](const Point& x, const Point& y) {
        return x.m[axis] != y.m[axis] ? x.m[axis] < y.m[axis] : x.key < y.key;
    });
}

// |S_L|^2 / n_L + |S_R|^2 / n_R: the larger, the less squared error the
// two halves leave.
double split_gain(const std::uint64_t* s, std::uint64_t n, const std::uint64_t* total,
                  std::uint64_t tn)
{
    double left = 0, right = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const double l = static_cast<double>(s[ch]);
        const double r = static_cast<double>(total[ch] - s[ch]);
        left += l * l;
        right += r * r;
    }
    return left / static_cast<double>(n) + right / static_cast<double>(tn - n);
}

// The best cut of b along axis (points sorted by it): the first point of
// the upper half, and its gain.
std::pair<int, double> best_cut(const QuantWork& w, const Box& b)
{
    std::uint64_t s[3] = {}, n = 0;
    int at = -1;
    double gain = -1;
    for (int i = b.begin; i + 1 < b.end; ++i) {
        const Cell& c = w.cell[w.point[i].key];
        n += c.n;
        for (int ch = 0; ch < 3; ++ch)
            s[ch] += c.s[ch];
        const double g = split_gain(s, n, b.s, b.n);
        if (g > gain) {
            gain = g;
            at = i + 1;
        }
    }
    return {at, gain};
}

// Splits box k into itself and a new box `fresh`.
void split(QuantWork& w, int k, int fresh)
{
    Box& b = w.box[k];
    int axis = 0, at = -1;
    double gain = -1;
    for (int a = 0; a < 3; ++a) {
        sort_box(w, b, a);
        const auto [cut, g] = best_cut(w, b);
        if (g > gain) {
            gain = g;
            axis = a;
            at = cut;
        }
    }
    if (axis != 2)
        sort_box(w, b, axis);
    Box& f = w.box[fresh];
    f.begin = at;
    f.end = b.end;
    b.end = at;
    box_sums(w, b);
    box_sums(w, f);
}

// The first palette: boxes split by largest error until there are
// `colours` or no box has two cells.  Answers the boxes made.
int first_palette(QuantWork& w, int colours)
{
    Box& all = w.box[0];
    all.begin = 0;
    all.end = w.points;
    box_sums(w, all);
    int boxes = 1;
    while (boxes < colours) {
        int pick = -1;
        for (int k = 0; k < boxes; ++k)
            if (w.box[k].end - w.box[k].begin >= 2 && (pick < 0 || w.box[k].sse > w.box[pick].sse))
                pick = k;
        if (pick < 0)
            break;
        split(w, pick, boxes++);
    }
    return boxes;
}

// --- k-means ---------------------------------------------------------------

// Every point to its nearest centre; answers how many changed.
int assign(QuantWork& w, int k, bool first)
{
    search_set(w.search, w.centre, k);
    int changed = 0;
    for (int i = 0; i < w.points; ++i) {
        Point& p = w.point[i];
        const int e = nearest(w.search, p.m, first ? -1 : p.entry);
        changed += e != p.entry;
        p.entry = e;
    }
    return changed;
}

bool is_centre(const QuantWork& w, int k, const std::int32_t* c)
{
    for (int e = 0; e < k; ++e)
        if (std::memcmp(w.centre[e], c, sizeof w.centre[e]) == 0)
            return true;
    return false;
}

// The colour a point gives an entry moved onto it: its mean, or the
// levels nearest it; in 1/kFix.
void seed_of(const Point& p, int bits, std::int32_t* c)
{
    for (int ch = 0; ch < 3; ++ch)
        c[ch] = bits == kLevelsAny
                    ? p.m[ch]
                    : kFix * level_snap(bits, static_cast<std::uint8_t>((p.m[ch] + kFix / 2) / kFix));
}

// The entries that lost their cells (or landed on an earlier entry's
// colour, as levels make them do) move to the points whose error weighs
// most, each to one whose colour is no entry's yet.  Of the points, the
// kReseedTries for each such entry with the most error are tried, most
// first, the lower index at a tie.
void reseed(QuantWork& w, int k, int bits, const int* lost, int nlost)
{
    for (int i = 0; i < w.points; ++i) {
        const Point& p = w.point[i];
        w.err[i] = p.n * static_cast<std::uint64_t>(dist(p.m, w.centre[p.entry]));
        w.rank[i] = i;
    }
    const int tries = std::min(w.points, kReseedTries * nlost);
    std::partial_sort(w.rank, w.rank + tries, w.rank + w.points, [&w](int a, int b) {
        return w.err[a] != w.err[b] ? w.err[a] > w.err[b] : a < b;
    });
    int next = 0;
    for (int l = 0; l < nlost; ++l) {
        while (next < tries && w.err[w.rank[next]] > 0) {
            std::int32_t c[3];
            seed_of(w.point[w.rank[next++]], bits, c);
            if (!is_centre(w, k, c)) {
                std::memcpy(w.centre[lost[l]], c, sizeof c);
                break;
            }
        }
    }
}

// Each centre to its cluster's mean (or the levels nearest it).
void update(QuantWork& w, int k, int bits)
{
    std::memset(w.cn, 0, sizeof w.cn);
    std::memset(w.cs, 0, sizeof w.cs);
    for (int i = 0; i < w.points; ++i) {
        const Point& p = w.point[i];
        const Cell& c = w.cell[p.key];
        w.cn[p.entry] += c.n;
        for (int ch = 0; ch < 3; ++ch)
            w.cs[p.entry][ch] += c.s[ch];
    }
    int lost[kQuantMaxColours];
    int nlost = 0;
    for (int e = 0; e < k; ++e) {
        if (w.cn[e] != 0)
            for (int ch = 0; ch < 3; ++ch)
                w.centre[e][ch] = centre_of(bits, w.cs[e][ch], w.cn[e]);
        if (w.cn[e] == 0 || is_centre(w, e, w.centre[e]))
            lost[nlost++] = e;
    }
    if (nlost > 0)
        reseed(w, k, bits, lost, nlost);
}

// --- mapping ---------------------------------------------------------------

// The entry nearest the colour rgb: from the cache, else searched.
int map_colour(QuantWork& w, const std::uint8_t* rgb, int hint)
{
    const std::uint32_t key = rgbkey(rgb);
    const std::uint32_t s = slot_of(key, kCacheBits);
    if (w.tag[s] == key + 1)
        return w.hit[s];
    const std::int32_t p[3] = {rgb[0], rgb[1], rgb[2]};
    const int e = nearest(w.search, p, hint);
    w.tag[s] = key + 1;
    w.hit[s] = static_cast<std::uint8_t>(e);
    return e;
}

void map_plain(QuantWork& w, std::span<const std::uint8_t> rgb, std::span<std::uint8_t> index)
{
    int last = -1;
    for (std::size_t i = 0; i < index.size(); ++i) {
        last = map_colour(w, &rgb[3 * i], last);
        index[i] = static_cast<std::uint8_t>(last);
    }
}

// Floyd-Steinberg, rows left to right and right to left by turns: each
// pixel takes the entry nearest it plus the error carried to it (7/16
// ahead, 3/16, 5/16 and 1/16 on the row below), and passes on what is
// left.  The error rows hold sixteenths.  false when they cannot be had.
bool map_diffused(QuantWork& w, std::span<const std::uint8_t> rgb, int width, int height,
                  std::span<std::uint8_t> index)
{
    const auto row = static_cast<std::size_t>(width + 2) * 3;
    std::unique_ptr<std::int32_t[]> rows(new (std::nothrow) std::int32_t[2 * row]());
    if (!rows)
        return false;
    std::int32_t* cur = rows.get();
    std::int32_t* next = cur + row;
    int last = -1;
    for (int y = 0; y < height; ++y) {
        const bool ahead = y % 2 == 0;
        const int d = ahead ? 1 : -1;
        for (int i = 0; i < width; ++i) {
            const int x = ahead ? i : width - 1 - i;
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x);
            std::uint8_t v[3];
            for (int ch = 0; ch < 3; ++ch) {
                const std::int32_t carried = (cur[3 * (x + 1) + ch] + 8) >> 4;
                v[ch] = static_cast<std::uint8_t>(std::clamp(rgb[3 * at + static_cast<std::size_t>(ch)] + carried, 0, 255));
            }
            last = map_colour(w, v, last);
            index[at] = static_cast<std::uint8_t>(last);
            for (int ch = 0; ch < 3; ++ch) {
                const std::int32_t e = v[ch] - w.search.c[last][ch];
                cur[3 * (x + 1 + d) + ch] += 7 * e;
                next[3 * (x + 1 - d) + ch] += 3 * e;
                next[3 * (x + 1) + ch] += 5 * e;
                next[3 * (x + 1 + d) + ch] += e;
            }
        }
        std::swap(cur, next);
        std::fill(next, next + row, 0);
    }
    return true;
}

// A picture of few colours: each its own entry, with levels snapped and
// the colours that become one merged, in the order of first appearance.
void keep_colours(const QuantSettings& s, std::span<const std::uint8_t> rgb,
                  const std::uint8_t (*colours)[3], int n, std::span<std::uint8_t> index,
                  QuantPalette& pal)
{
    ColourTable t;
    int merged[kQuantMaxColours];
    pal.count = 0;
    for (int i = 0; i < n; ++i) {
        (void)t.find_or_add(rgbkey(colours[i]), i);
        std::uint8_t c[3];
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = level_snap(s.bits, colours[i][ch]);
        int j = 0;
        while (j < pal.count && std::memcmp(pal.rgb[j], c, 3) != 0)
            ++j;
        if (j == pal.count)
            std::memcpy(pal.rgb[pal.count++], c, 3);
        merged[i] = j;
    }
    for (std::size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<std::uint8_t>(merged[t.find_or_add(rgbkey(&rgb[3 * i]), n)]);
}

// The clustered palette in 8 bits into p8, entries of one colour merged;
// answers the entries.
int palette_of(const QuantWork& w, int k, std::int32_t (*p8)[3])
{
    int count = 0;
    for (int e = 0; e < k; ++e) {
        std::int32_t c[3];
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = (w.centre[e][ch] + kFix / 2) / kFix;
        int j = 0;
        while (j < count && std::memcmp(p8[j], c, sizeof c) != 0)
            ++j;
        if (j == count)
            std::memcpy(p8[count++], c, sizeof c);
    }
    return count;
}

// The entries in the order of first use, unused ones dropped.
void first_use(const std::int32_t (*p8)[3], std::span<std::uint8_t> index, QuantPalette& pal)
{
    int to[kQuantMaxColours];
    std::fill(std::begin(to), std::end(to), -1);
    pal.count = 0;
    for (std::uint8_t& i : index) {
        if (to[i] < 0) {
            to[i] = pal.count;
            for (int ch = 0; ch < 3; ++ch)
                pal.rgb[pal.count][ch] = static_cast<std::uint8_t>(p8[i][ch]);
            ++pal.count;
        }
        i = static_cast<std::uint8_t>(to[i]);
    }
}

}  // namespace

// --- public ------------------------------------------------------------------

std::uint8_t level_value(int bits, int v)
{
    switch (bits) {
    case 3: return static_cast<std::uint8_t>(v << 5 | v << 2 | v >> 1);
    case 4: return static_cast<std::uint8_t>(v << 4 | v);
    case 5: return static_cast<std::uint8_t>(v << 3 | v >> 2);
    default: return static_cast<std::uint8_t>(v);
    }
}

std::uint8_t level_snap(int bits, std::uint8_t value)
{
    if (bits == kLevelsAny)
        return value;
    return static_cast<std::uint8_t>(snap_mean(bits, value, 1));
}

int distinct_colours(std::span<const std::uint8_t> rgb, std::span<std::uint8_t[3]> out)
{
    ColourTable t;
    const int cap = static_cast<int>(std::min<std::size_t>(out.size(), kQuantMaxColours));
    int count = 0;
    std::uint32_t last = UINT32_MAX;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const std::uint32_t key = rgbkey(&rgb[i]);
        if (key == last)
            continue;
        last = key;
        if (t.find_or_add(key, count) == count) {
            if (count == cap)
                return cap + 1;
            std::memcpy(out[static_cast<std::size_t>(count)], &rgb[i], 3);
            ++count;
        }
    }
    return count;
}

QuantErr quantize(Quantizer& q, const QuantSettings& s, std::span<const std::uint8_t> rgb,
                  int width, int height, std::span<std::uint8_t> index, QuantPalette& pal)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    rgb = rgb.first(3 * pixels);
    index = index.first(pixels);
    const int want = std::clamp(s.colours, kQuantMinColours, kQuantMaxColours);
    std::uint8_t colours[kQuantMaxColours][3];
    const int n = distinct_colours(rgb, std::span<std::uint8_t[3]>(colours, static_cast<std::size_t>(want)));
    if (n <= want) {
        keep_colours(s, rgb, colours, n, index, pal);
        return QuantErr::none;
    }
    if (!q.work) {
        q.work.reset(new (std::nothrow) QuantWork);
        if (!q.work)
            return QuantErr::more_core;
        std::memset(q.work->cell, 0, sizeof q.work->cell);
    }
    QuantWork& w = *q.work;
    histogram(w, rgb);
    const int k = first_palette(w, want);
    for (int e = 0; e < k; ++e)
        for (int ch = 0; ch < 3; ++ch)
            w.centre[e][ch] = centre_of(s.bits, w.box[e].s[ch], w.box[e].n);
    (void)assign(w, k, true);
    for (int round = 0; round < kRounds; ++round) {
        update(w, k, s.bits);
        if (assign(w, k, false) == 0)
            break;
    }
    clear_cells(w);
    std::int32_t p8[kQuantMaxColours][3];
    const int entries = palette_of(w, k, p8);
    search_set(w.search, p8, entries);
    std::memset(w.tag, 0, sizeof w.tag);
    if (!s.dither)
        map_plain(w, rgb, index);
    else if (!map_diffused(w, rgb, width, height, index))
        return QuantErr::more_core;
    first_use(p8, index, pal);
    return QuantErr::none;
}

}  // namespace pix
