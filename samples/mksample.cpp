// mksample: draws the bundled sample pictures and writes each as a PPM
// picture with velunder's metadata lines, which orvantel turns into the
// MAG file with this palette order, comment and header bytes:
//
//   mksample 400 [OUT.ppm]   640 x 400: a harbour town at dusk
//   mksample 200 [OUT.ppm]   640 x 200, a 2:1 picture for the 200-line
//                            mode: a lake by moonlight, each row written
//                            twice, as velunder writes such a picture
//
// Drawn as the era's palette art was: 16 colours of the analogue palette
// (4 bits a channel, so every value is a multiple of 17), large flat
// areas and ordered-dither bands.  Integer arithmetic only, so that every
// compiler and machine draws the same pixels.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "magfmt.hpp"
#include "ppmmeta.hpp"

namespace {

constexpr int kWidth = 640;

// ---------------------------------------------------------------------
// Drawing ground.

struct Canvas {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;  // palette indexes, row by row

    Canvas(int width, int height)
        : w(width), h(height), px(static_cast<std::size_t>(width * height), 0)
    {
    }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    std::uint8_t at(int x, int y) const { return px[static_cast<std::size_t>(y * w + x)]; }
    void put(int x, int y, int c)
    {
        if (inside(x, y))
            px[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(c);
    }
    void hline(int x0, int x1, int y, int c)
    {
        for (int x = x0; x <= x1; ++x)
            put(x, y, c);
    }
    void rect(int x0, int y0, int x1, int y1, int c)
    {
        for (int y = y0; y <= y1; ++y)
            hline(x0, x1, y, c);
    }
};

// A linear congruential generator: the same numbers everywhere.
struct Rng {
    std::uint32_t s;
    int below(int n)
    {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<std::uint32_t>(n));
    }
};

int isqrt(int v)
{
    int r = 0;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

// The 4 x 4 ordered dither.  Levels that are multiples of 4 give the
// 2 x 2 patterns (a quarter, the checkerboard, three quarters) that the
// era's artists used most.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

bool dot(int x, int y, int level) { return kBayer[y & 3][x & 3] < level; }

// Of colour a and colour b, the one the pattern of level (0: all a, 16:
// all b) puts at x, y.
int mix(int x, int y, int a, int b, int level) { return dot(x, y, level) ? b : a; }

// A value 0..(stops - 1) * 16 as colours of a gradient: a flat band of
// each stop and between two stops the quarter, half and three-quarter
// patterns.
int gradient(int x, int y, int v, std::span<const int> stops)
{
    const int last = static_cast<int>(stops.size()) - 1;
    v = std::clamp(v, 0, last * 16);
    const int i = std::min(v / 16, last - 1);
    const int level = std::clamp(((v - i * 16) - 3) * 16 / 10, 0, 16);
    return mix(x, y, stops[static_cast<std::size_t>(i)], stops[static_cast<std::size_t>(i + 1)],
               (level + 2) / 4 * 4);
}

struct Point {
    int x, y;
};

// Heights along the line through points (x, height); 0 past the last.
std::vector<int> envelope(std::span<const Point> points)
{
    std::vector<int> h(kWidth, 0);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Point a = points[i], b = points[i + 1];
        for (int x = a.x; x < b.x && x < kWidth; ++x)
            h[static_cast<std::size_t>(x)] = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    }
    return h;
}

// Whether the line through points falls (-1), rises (1) or runs level
// (0) at x.
int slope(std::span<const Point> points, int x)
{
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        if (x >= points[i].x && x < points[i + 1].x)
            return (points[i + 1].y > points[i].y) - (points[i + 1].y < points[i].y);
    return 0;
}

// Heights along a ridge: the line through points (x, height), with a
// midpoint-displaced roughness of amplitude rough on top.
std::vector<int> ridge(std::span<const Point> points, int rough, std::uint32_t seed)
{
    std::vector<int> noise(kWidth + 1, 0);
    Rng rng{seed};
    for (int step = 512; step >= 1; step /= 2) {
        const int amp = rough * step / 256 + 1;
        for (int x = step; x <= kWidth; x += 2 * step) {
            const int l = noise[static_cast<std::size_t>(x - step)];
            const int r = x + step <= kWidth ? noise[static_cast<std::size_t>(x + step)] : l;
            noise[static_cast<std::size_t>(x)] = (l + r) / 2 + rng.below(2 * amp + 1) - amp;
        }
    }
    std::vector<int> h = envelope(points);
    for (int x = 0; x < kWidth; ++x) {
        int& v = h[static_cast<std::size_t>(x)];
        v = v > 0 ? std::max(0, v + noise[static_cast<std::size_t>(x)]) : 0;
    }
    return h;
}

// ---------------------------------------------------------------------
// The harbour at dusk, 640 x 400.

namespace dusk {

// The palette, in the order the MAG file keeps it.
enum : int {
    kBlack, kNavy, kIndigo, kPurple, kMauve, kRose, kOrange, kAmber, kPale,
    kFar, kNear, kDeep, kSea, kGlint, kWall, kWhite,
};
constexpr std::uint8_t kPalette[16][3] = {
    {0, 0, 0},  {1, 1, 4},  {2, 2, 6},  {5, 3, 8},   {9, 4, 9},   {13, 6, 8},
    {15, 9, 5}, {15, 12, 6}, {15, 15, 11}, {4, 3, 7}, {2, 1, 4},  {0, 1, 3},
    {1, 3, 6},  {3, 5, 9},  {7, 3, 4},  {15, 15, 15},
};

constexpr int kHorizon = 262;
constexpr int kSunX = 404, kSunY = 268, kSunR = 34;
constexpr int kSky[] = {kNavy, kIndigo, kPurple, kMauve, kRose, kOrange, kAmber, kPale};

int sky_value(int x, int y)
{
    const int t = y * 1024 / kHorizon;
    const int base = (96 * t / 1024 + 96 * t / 1024 * t / 1024) / 2;
    const int dx = x - kSunX, dy = (y - kSunY) * 2;
    const int d = isqrt(dx * dx + dy * dy);
    return base + std::max(0, 230 - d) * 44 / 230;
}

void sky(Canvas& c)
{
    for (int y = 0; y < kHorizon; ++y)
        for (int x = 0; x < c.w; ++x)
            c.put(x, y, gradient(x, y, sky_value(x, y), kSky));
}

void sun(Canvas& c)
{
    for (int y = kSunY - kSunR; y < kHorizon; ++y)
        for (int x = kSunX - kSunR; x <= kSunX + kSunR; ++x) {
            const int dx = x - kSunX, dy = y - kSunY;
            const int d2 = dx * dx + dy * dy;
            if (d2 < (kSunR - 2) * (kSunR - 2))
                c.put(x, y, kPale);
            else if (d2 < kSunR * kSunR)
                c.put(x, y, mix(x, y, kAmber, kPale, 8));
        }
}

// Long flat clouds, dark above and lit from below by the low sun.
void clouds(Canvas& c)
{
    struct Cloud {
        int x, y, len, rows;
    };
    constexpr Cloud kClouds[] = {
        {250, 150, 150, 5}, {470, 176, 120, 4}, {330, 204, 190, 4},
        {560, 120, 90, 3},  {120, 196, 110, 3}, {420, 238, 140, 2},
    };
    Rng rng{77};
    for (const Cloud& k : kClouds) {
        for (int r = 0; r < k.rows; ++r) {
            // Each row shorter toward the top, its ends ragged.
            const int half = k.len * (r + 2) / (k.rows + 1) / 2;
            const int x0 = k.x - half + rng.below(12), x1 = k.x + half - rng.below(12);
            const int y = k.y + r;
            const bool under = r == k.rows - 1;
            for (int x = x0; x <= x1; ++x) {
                const int lit = sky_value(x, y) > 60 ? kAmber : kOrange;
                const int body = sky_value(x, y) > 60 ? kRose : kPurple;
                const bool end = x < x0 + 6 || x > x1 - 6;
                if (under)
                    c.put(x, y, end ? mix(x, y, c.at(x, y), lit, 8) : lit);
                else
                    c.put(x, y, end ? mix(x, y, c.at(x, y), body, 8) : body);
            }
        }
    }
}

void stars(Canvas& c)
{
    Rng rng{1998};
    for (int i = 0; i < 170; ++i) {
        const int x = rng.below(c.w), y = rng.below(150);
        const int bright = rng.below(9);
        const std::uint8_t under = c.at(x, y);
        if (under != kNavy && under != kIndigo)
            continue;
        if (bright == 0 && y < 110) {
            // A bright star: a white point with faint arms.
            c.put(x, y, kWhite);
            for (auto [ax, ay] : {Point{-1, 0}, Point{1, 0}, Point{0, -1}, Point{0, 1}})
                c.put(x + ax, y + ay, kGlint);
        } else {
            c.put(x, y, bright < 4 ? kWhite : kGlint);
        }
    }
}

// A young moon, its lit side toward the setting sun.
void moon(Canvas& c)
{
    constexpr int mx = 96, my = 56, r = 13;
    for (int y = my - r; y <= my + r; ++y)
        for (int x = mx - r; x <= mx + r; ++x) {
            const int a = (x - mx) * (x - mx) + (y - my) * (y - my);
            const int b = (x - mx + 6) * (x - mx + 6) + (y - my + 3) * (y - my + 3);
            if (a <= r * r && b > (r - 1) * (r - 1))
                c.put(x, y, kPale);
        }
}

void birds(Canvas& c)
{
    constexpr Point kBirds[] = {{300, 118}, {318, 110}, {327, 124}, {342, 114}, {510, 96}};
    for (Point b : kBirds) {
        c.put(b.x - 3, b.y - 1, kBlack);
        c.put(b.x - 2, b.y - 1, kBlack);
        c.put(b.x - 1, b.y, kBlack);
        c.put(b.x, b.y + 1, kBlack);
        c.put(b.x + 1, b.y, kBlack);
        c.put(b.x + 2, b.y - 1, kBlack);
        c.put(b.x + 3, b.y - 1, kBlack);
    }
}

struct Land {
    std::vector<int> far, near, cape;
};

Land mountains(Canvas& c)
{
    constexpr Point kFarEnv[] = {{0, 70},   {90, 100}, {170, 66}, {250, 84}, {320, 38},
                              {372, 10}, {380, 0},  {452, 0},  {470, 24}, {560, 58},
                              {640, 48}};
    constexpr Point kNearEnv[] = {{0, 150}, {44, 164}, {120, 108}, {200, 58},
                                  {262, 18}, {290, 0}, {640, 0}};
    constexpr Point kCape[] = {{0, 0}, {466, 0}, {472, 10}, {500, 22}, {548, 40},
                               {600, 46}, {640, 52}};
    Land land{ridge(kFarEnv, 10, 3), ridge(kNearEnv, 14, 11), ridge(kCape, 2, 5)};
    for (int x = 0; x < c.w; ++x) {
        const int far = land.far[static_cast<std::size_t>(x)];
        for (int y = kHorizon - far; y < kHorizon; ++y) {
            // The far range's foot is lost in the evening haze.
            const int haze = std::max(0, y - (kHorizon - 10)) * 16 / 10;
            c.put(x, y, mix(x, y, kFar, kMauve, std::min(haze, 8) / 4 * 4));
        }
        // Its ridge catches the last light.
        if (far > 0)
            c.put(x, kHorizon - far, kMauve);
        const int near = land.near[static_cast<std::size_t>(x)];
        // The near range: its slopes toward the sun lit along the ridge.
        const int ahead = land.near[static_cast<std::size_t>(std::min(x + 4, c.w - 1))];
        const int lit = near - ahead > 2 ? 10 : 2;
        for (int y = kHorizon - near; y < kHorizon; ++y) {
            const int down = y - (kHorizon - near);
            c.put(x, y, down < lit ? mix(x, y, kNear, kFar, down < lit / 2 ? 8 : 4) : kNear);
        }
        const int cape = land.cape[static_cast<std::size_t>(x)];
        for (int y = kHorizon - cape; y < kHorizon; ++y)
            c.put(x, y, kBlack);
    }
    return land;
}

// Firs along the foot of the near range.
void shore_trees(Canvas& c, const Land& land)
{
    Rng rng{12};
    for (int x = 0; x < c.w; x += 2 + rng.below(4)) {
        if (land.near[static_cast<std::size_t>(x)] < 24)
            continue;
        const int h = 8 + rng.below(14);
        for (int r = 0; r < h; ++r) {
            const int half = (r * 3 / h) + (r % 3 == 2 ? 1 : 0);
            c.hline(x - half, x + half, kHorizon - h + r, kBlack);
        }
    }
}

// The town on the cape: dark houses with lit windows, a lighthouse at
// its tip.  The windows are returned for the sea to reflect.
std::vector<Point> town(Canvas& c, const Land& land)
{
    struct House {
        int x, w, h, roof;
    };
    constexpr House kHouses[] = {
        {508, 16, 12, 6}, {526, 20, 16, 8}, {548, 14, 10, 5}, {564, 22, 18, 9},
        {588, 16, 13, 6}, {606, 20, 20, 8}, {628, 14, 12, 6}, {540, 10, 26, 4},
    };
    std::vector<Point> windows;
    Rng rng{4};
    for (const House& hs : kHouses) {
        const int base = kHorizon - land.cape[static_cast<std::size_t>(hs.x + hs.w / 2)] + 2;
        const int top = base - hs.h;
        c.rect(hs.x, top, hs.x + hs.w - 1, base, kWall);
        // A gabled roof.
        for (int r = 0; r < hs.roof; ++r) {
            const int inset = (hs.roof - 1 - r) * (hs.w / 2) / hs.roof;
            c.hline(hs.x - 1 + inset, hs.x + hs.w - inset, top - hs.roof + r, kBlack);
        }
        c.rect(hs.x, top, hs.x + hs.w - 1, top, kBlack);
        for (int wy = top + 3; wy + 3 < base; wy += 7)
            for (int wx = hs.x + 3; wx + 3 < hs.x + hs.w; wx += 6) {
                const int lit = rng.below(5);
                if (lit == 0)
                    continue;
                c.rect(wx, wy, wx + 2, wy + 3, lit == 1 ? kAmber : kPale);
                c.put(wx + 1, wy + 1, lit == 1 ? kOrange : kAmber);
                windows.push_back({wx + 1, wy + 2});
            }
    }
    // The lighthouse.
    constexpr int lx = 484;
    const int base = kHorizon - land.cape[lx] + 1;
    for (int y = base - 34; y <= base; ++y) {
        const int half = 3 + (y - (base - 34)) / 12;
        const int band = ((y - (base - 34)) / 6) % 2;
        c.hline(lx - half, lx + half, y, band ? kRose : kWhite);
        c.put(lx + half, y, band ? kWall : kGlint);  // the shaded side
    }
    c.rect(lx - 4, base - 40, lx + 4, base - 35, kBlack);
    c.rect(lx - 2, base - 39, lx + 2, base - 36, kPale);
    c.hline(lx - 5, lx + 5, base - 41, kBlack);
    c.hline(lx - 3, lx + 3, base - 42, kBlack);
    c.put(lx, base - 43, kBlack);
    // Its light, a soft glow around the lantern.
    for (int y = base - 50; y <= base - 26; ++y)
        for (int x = lx - 14; x <= lx + 14; ++x) {
            const int dx = x - lx, dy = y - (base - 38);
            const int d2 = dx * dx + dy * dy * 2;
            const std::uint8_t under = c.at(x, y);
            if (d2 < 150 && d2 > 40 && under != kBlack && under != kPale)
                c.put(x, y, mix(x, y, under, kPale, d2 < 90 ? 8 : 4));
        }
    windows.push_back({lx, base - 36});
    return windows;
}

// The water's gradient, deep to the horizon, and for each colour the
// one a wave line turns it into.
constexpr int kWater[] = {kDeep, kSea, kPurple, kMauve};
constexpr int kLighter[16] = {kDeep, kIndigo, kPurple, kMauve, kRose, kOrange, kAmber, kPale,
                              kPale, kMauve, kFar, kSea, kGlint, kGlint, kRose, kWhite};

// The sea: the sky's colours near the horizon, deepening toward the
// shore, with the mountains' reflections, wave lines and the sun's path.
void sea(Canvas& c, const Land& land, std::span<const Point> lights)
{
    const int depth = c.h - kHorizon;
    for (int y = kHorizon; y < c.h; ++y) {
        const int d = y - kHorizon;
        const int v = 48 - d * 48 / 90;
        for (int x = 0; x < c.w; ++x) {
            // Water shades by rows, in lines rather than dots.
            const int level = std::clamp(((v % 16) - 3) * 16 / 10, 0, 16) / 4 * 4;
            const int i = std::min(std::max(v, 0) / 16, 2);
            const int lo = kWater[i], hi = kWater[i + 1];
            int col = v <= 0 ? kDeep : ((y * 5) % 16 < level ? hi : lo);
            const int near = land.near[static_cast<std::size_t>(x)];
            const int far = land.far[static_cast<std::size_t>(x)];
            const int cape = land.cape[static_cast<std::size_t>(x)];
            if (d < cape * 8 / 10)
                col = y % 2 ? kBlack : kDeep;
            else if (d < near * 7 / 10)
                col = y % 2 ? kNear : kDeep;
            else if (d < far * 5 / 10)
                col = y % 3 == 0 ? kFar : col;
            c.put(x, y, col);
        }
    }
    // Wave lines, longer toward the shore, each a step lighter than the
    // water it crosses (where two meet, still one step).
    Rng rng{60};
    for (int y = kHorizon + 2; y < c.h; y += 2 + rng.below(2)) {
        const int d = y - kHorizon;
        const int count = 4 + d / 6;
        std::vector<bool> wave(static_cast<std::size_t>(c.w), false);
        for (int i = 0; i < count; ++i) {
            const int len = 4 + d / 3 + rng.below(6 + d / 3);
            const int x0 = rng.below(c.w);
            for (int x = x0; x < x0 + len && x < c.w; ++x)
                wave[static_cast<std::size_t>(x)] = true;
        }
        for (int x = 0; x < c.w; ++x)
            if (wave[static_cast<std::size_t>(x)])
                c.put(x, y, kLighter[c.at(x, y)]);
    }
    // The sun's path, bars of light widening toward the shore.
    for (int y = kHorizon; y < c.h; ++y) {
        const int d = y - kHorizon;
        const int half = 12 + d * 84 / depth;
        if (rng.below(100) > 88 - d * 40 / depth)
            continue;
        const int x0 = kSunX - half * (6 + rng.below(5)) / 10;
        const int x1 = kSunX + half * (6 + rng.below(5)) / 10;
        for (int x = x0; x <= x1; ++x) {
            const int off = std::abs(x - kSunX) * 3 / half;
            const int col = off == 0 ? kPale : off == 1 ? kAmber : kOrange;
            c.put(x, y, col);
        }
    }
    // Each light of the town drawn out below its place in the cape's
    // reflection, in short broken dashes.
    for (Point p : lights) {
        const int from = kHorizon + (kHorizon - p.y) * 8 / 10 - 3;
        for (int y = from | 1; y < from + 12 && y < c.h; y += 2) {
            const int half = rng.below(3);
            const int shift = rng.below(3) - 1;
            c.hline(p.x + shift - half, p.x + shift + half, y, y - from < 6 ? kAmber : kOrange);
        }
    }
}

// A sailing boat in the sun's path.
void boat(Canvas& c)
{
    constexpr int bx = 318, by = 312;
    for (int r = 0; r < 4; ++r)
        c.hline(bx - 16 + r, bx + 18 - r * 2, by + r, kBlack);
    for (int r = 0; r < 26; ++r) {
        c.hline(bx - r * 12 / 26, bx - 1, by - 2 - (25 - r), kBlack);  // main sail
        c.hline(bx + 1, bx + 1 + r * 9 / 26, by - 4 - (25 - r) * 8 / 10, kBlack);  // jib
    }
    c.rect(bx, by - 30, bx, by, kBlack);
    // Its reflection, broken by the waves.
    for (int y = by + 5; y < by + 16; y += 2)
        c.hline(bx - 12 + (y - by), bx + 10 - (y - by), y, kDeep);
}

Canvas draw()
{
    Canvas c(kWidth, 400);
    sky(c);
    stars(c);
    moon(c);
    sun(c);
    clouds(c);
    birds(c);
    const Land land = mountains(c);
    shore_trees(c, land);
    const std::vector<Point> lights = town(c, land);
    sea(c, land, lights);
    boat(c);
    return c;
}

}  // namespace dusk

// ---------------------------------------------------------------------
// The lake by moonlight, 640 x 200 pixels that the screen shows twice as
// tall: a circle there is drawn half as high as it is wide.

namespace moonlit {

enum : int {
    kBlack, kNight, kDusk, kBlue, kHaze, kPale, kSnow, kWhite,
    kMoon, kWindow, kPine, kPineLit, kRock, kRockLit, kWood, kFire,
};
constexpr std::uint8_t kPalette[16][3] = {
    {0, 0, 0},  {0, 1, 3},   {1, 2, 5},   {2, 4, 8},   {4, 6, 10},  {7, 9, 12},
    {11, 13, 15}, {15, 15, 15}, {15, 15, 10}, {15, 12, 5}, {0, 3, 3},  {2, 6, 5},
    {3, 3, 6},  {6, 7, 10},  {7, 4, 2},  {15, 8, 3},
};

constexpr int kShore = 122;
constexpr int kMoonX = 470, kMoonY = 38, kMoonR = 22;  // R across; half of it down
constexpr int kSky[] = {kNight, kDusk, kBlue, kHaze};

void sky(Canvas& c)
{
    for (int y = 0; y < kShore; ++y)
        for (int x = 0; x < c.w; ++x) {
            const int dx = x - kMoonX, dy = (y - kMoonY) * 2;
            const int d = isqrt(dx * dx + dy * dy);
            const int v = y * 36 / kShore + std::max(0, 120 - d) * 20 / 120;
            c.put(x, y, gradient(x, y, v, kSky));
        }
    Rng rng{2};
    for (int i = 0; i < 140; ++i) {
        const int x = rng.below(c.w), y = rng.below(70);
        const int kind = rng.below(6);
        if (c.at(x, y) != kNight && c.at(x, y) != kDusk)
            continue;
        c.put(x, y, kind == 0 ? kWhite : kind < 3 ? kPale : kHaze);
        if (kind == 0)
            c.put(x + 1, y, kHaze);
    }
    // The full moon, and thin clouds drifting across it.
    for (int y = kMoonY - kMoonR / 2 - 1; y <= kMoonY + kMoonR / 2 + 1; ++y)
        for (int x = kMoonX - kMoonR; x <= kMoonX + kMoonR; ++x) {
            const int dx = x - kMoonX, dy = (y - kMoonY) * 2;
            const int d2 = dx * dx + dy * dy;
            if (d2 <= kMoonR * kMoonR) {
                // The seas on its face.
                const int sx = dx + 6, sy = dy + 5, tx = dx - 8, ty = dy - 6;
                const bool mare = sx * sx + sy * sy < 60 || tx * tx + ty * ty < 30;
                c.put(x, y, mare ? mix(x, y, kMoon, kSnow, 4) : kMoon);
            }
        }
    struct Wisp {
        int x, y, len;
    };
    constexpr Wisp kWisps[] = {{430, 44, 110}, {520, 30, 70}, {200, 56, 160}, {90, 24, 90}};
    for (const Wisp& w : kWisps)
        for (int x = w.x - w.len / 2; x <= w.x + w.len / 2; ++x) {
            const bool end = std::abs(x - w.x) > w.len / 2 - 14;
            const int lit = std::abs(x - kMoonX) < 80 ? kPale : kBlue;
            c.put(x, w.y, end ? mix(x, w.y, c.at(x, w.y), lit, 8) : lit);
            if (std::abs(x - w.x) < w.len / 3)
                c.put(x, w.y + 1, mix(x, w.y + 1, c.at(x, w.y + 1), kHaze, 8));
        }
}

std::vector<int> hills(Canvas& c)
{
    constexpr Point kPeaks[] = {{0, 28},   {60, 46},  {130, 76}, {170, 60}, {230, 84},
                                {300, 52}, {360, 40}, {430, 58}, {520, 30}, {640, 38}};
    const std::vector<int> h = ridge(kPeaks, 7, 9);
    const std::vector<int> line = ridge(kPeaks, 12, 21);  // for the snow line's wander
    auto at = [&](const std::vector<int>& v, int x) {
        return v[static_cast<std::size_t>(std::clamp(x, 0, c.w - 1))];
    };
    for (int x = 0; x < c.w; ++x) {
        const int snow = 50 + (at(line, x) - at(h, x)) / 3;
        for (int y = kShore - at(h, x); y < kShore; ++y) {
            // The faces toward the moon are lit; the edge between the
            // faces runs down and to the right from each peak.
            const int sx = x - (y - (kShore - at(h, x))) / 2;
            const bool lit = slope(kPeaks, sx) == (sx < kMoonX ? -1 : 1);
            const int above = (kShore - y) - snow;  // above the snow line
            const int ice = lit ? kSnow : kPale, stone = lit ? kRockLit : kRock;
            int col;
            if (above >= 0)
                col = above < 4 ? mix(x, y, stone, ice, 4 + above * 4) : ice;
            else if (y == kShore - at(h, x))
                col = kPale;  // the ridge against the sky
            else  // lower than 30 rows up, the light fades into the shade
                col = mix(x, y, stone, kRock, std::clamp((30 - (kShore - y)) * 2, 0, 16) / 4 * 4);
            c.put(x, y, col);
        }
    }
    return h;
}

// A dark forest of firs along the far shore.
std::vector<int> forest(Canvas& c)
{
    std::vector<int> top(kWidth, kShore);
    Rng rng{31};
    for (int x = -6; x < c.w + 6;) {
        const int h = 8 + rng.below(14);
        const int half = 3 + h / 5;
        for (int r = 0; r < h; ++r) {
            const int y = kShore - h + r;
            const int w = half * r / h + (r % 3 == 2 ? 1 : 0);
            for (int xx = x - w; xx <= x + w; ++xx) {
                c.put(xx, y, xx >= x + w - 1 && r > 1 ? kPineLit : kPine);
                if (xx >= 0 && xx < kWidth) {
                    int& t = top[static_cast<std::size_t>(xx)];
                    t = std::min(t, y);
                }
            }
        }
        x += 4 + rng.below(7);
    }
    return top;
}

// A cabin with a lit window on the shore, smoke from its chimney and a
// fire beside it.  Answers the lights for the lake to reflect.
std::vector<Point> cabin(Canvas& c)
{
    constexpr int x0 = 96, base = kShore - 1;
    c.rect(x0, base - 12, x0 + 30, base, kWood);
    c.rect(x0 + 24, base - 25, x0 + 27, base - 17, kWood);  // the chimney
    c.hline(x0 + 23, x0 + 28, base - 25, kBlack);
    for (int r = 0; r < 8; ++r)
        c.hline(x0 + 11 - r * 2, x0 + 19 + r * 2, base - 20 + r, r == 7 ? kPale : kWhite);
    c.rect(x0 + 5, base - 9, x0 + 12, base - 4, kWindow);
    c.rect(x0 + 8, base - 9, x0 + 8, base - 4, kWood);
    c.rect(x0 + 19, base - 10, x0 + 24, base, kBlack);  // the door
    // Smoke, puffs that grow as they drift away.
    for (int i = 0; i < 5; ++i) {
        const int px = x0 + 27 + i * (i + 3) * 2, py = base - 28 - i * 3, r = 3 + i * 2;
        for (int y = py - r / 2; y <= py + r / 2; ++y)
            for (int x = px - r; x <= px + r; ++x) {
                const int dx = x - px, dy = (y - py) * 2;
                if (dx * dx + dy * dy <= r * r)
                    c.put(x, y, mix(x, y, c.at(x, y), kHaze, i < 2 ? 8 : 4));
            }
    }
    // The fire, a little way along the shore.
    constexpr int fx = x0 + 48;
    constexpr int kFlame[] = {0, 1, 1, 2, 3, 3};  // half widths, top down
    for (int r = 0; r < 6; ++r)
        c.hline(fx - kFlame[r], fx + kFlame[r], base - 5 + r, r < 2 ? kWindow : kFire);
    c.hline(fx - 4, fx + 4, base, kWood);
    return {{x0 + 6, base - 6}, {x0 + 11, base - 6}, {fx, base - 3}};
}

void lake(Canvas& c, std::span<const int> hill, std::span<const int> trees,
          std::span<const Point> lights)
{
    for (int y = kShore; y < c.h; ++y) {
        const int d = y - kShore;
        for (int x = 0; x < c.w; ++x) {
            int col = d < 6 ? mix(x, y, kBlue, kDusk, d * 3) : y % 2 ? kNight : kDusk;
            if (d > 40)
                col = y % 4 == 0 ? kDusk : kNight;
            const int tree = kShore - trees[static_cast<std::size_t>(x)];
            if (d < tree)
                col = y % 2 ? kPine : kBlack;
            else if (d < hill[static_cast<std::size_t>(x)] * 5 / 10)
                col = y % 2 ? kRock : col;
            c.put(x, y, col);
        }
    }
    // A strip of snowy shore in the front.
    for (int x = 0; x < c.w; ++x) {
        const int top = c.h - 8 + (x / 40 % 3) - (x > 180 && x < 300 ? 2 : 0);
        for (int y = top; y < c.h; ++y)
            c.put(x, y, y == top ? kSnow : mix(x, y, kPale, kHaze, 8));
    }
    Rng rng{9};
    // The moon's path on the water.
    for (int y = kShore + 1; y < c.h - 10; ++y) {
        const int d = y - kShore;
        if (rng.below(10) < 3)
            continue;
        const int half = 4 + d * 3 / 2 + rng.below(6);
        const int x0 = kMoonX - half + rng.below(half / 2 + 1);
        const int x1 = kMoonX + half - rng.below(half / 2 + 1);
        for (int x = x0; x <= x1; ++x) {
            const int off = std::abs(x - kMoonX) * 3 / half;
            c.put(x, y, off == 0 ? kMoon : off == 1 ? kPale : kHaze);
        }
    }
    // Ripples, and the cabin's window on the water.
    for (int y = kShore + 3; y < c.h - 10; y += 2) {
        const int d = y - kShore;
        for (int i = 0; i < 3 + d / 8; ++i) {
            const int x0 = rng.below(c.w), len = 6 + d / 2 + rng.below(10);
            for (int x = x0; x < x0 + len && x < c.w; ++x)
                if (c.at(x, y) == kNight || c.at(x, y) == kDusk)
                    c.put(x, y, kBlue);
        }
    }
    for (Point p : lights)
        for (int y = kShore + (kShore - p.y) - 3; y < kShore + (kShore - p.y) + 9; y += 2) {
            const int half = rng.below(2), shift = rng.below(3) - 1;
            c.hline(p.x + shift - half, p.x + shift + half, y, y < kShore + 10 ? kWindow : kFire);
        }
}

Canvas draw()
{
    Canvas c(kWidth, 200);
    sky(c);
    const std::vector<int> hill = hills(c);
    const std::vector<int> trees = forest(c);
    const std::vector<Point> lights = cabin(c);
    lake(c, hill, trees, lights);
    return c;
}

}  // namespace moonlit

// ---------------------------------------------------------------------
// Output.

// What the MAG text block says: the machine code and an 18-character
// user name, as the era's savers put them first, then a title in
// Shift-JIS and a line in English.
constexpr std::string_view kUser = "pixtools          ";
static_assert(kUser.size() == 18);

struct Sample {
    const char* filename;
    std::string comment;
    std::uint8_t scrmode;  // aspect2: the 200-line mode, each row shown twice
    const std::uint8_t (*palette)[3];
    Canvas canvas;
};

Sample sample400()
{
    // 夕暮れの港町, "a harbour town at dusk"
    const std::string title = "\x97\x5b\x95\xe9\x82\xea\x82\xcc\x8d\x60\x92\xac";
    return {"sample.mag", "PC98" + std::string(kUser) + title + "\nA harbour town at dusk",
            0x00, dusk::kPalette, dusk::draw()};
}

Sample sample200()
{
    // 月夜の湖, "a lake by moonlight"
    const std::string title = "\x8c\x8e\x96\xe9\x82\xcc\x8c\xce";
    return {"sample200.mag",
            "PC98" + std::string(kUser) + title + "\nA lake by moonlight, 200 lines",
            pix::kModeAspect2, moonlit::kPalette, moonlit::draw()};
}

bool write_ppm(std::FILE* out, const Sample& s)
{
    std::array<std::uint8_t, 48> pal{};
    for (std::size_t i = 0; i < 48; ++i)
        pal[i] = static_cast<std::uint8_t>(s.palette[i / 3][i % 3] * 17);
    const int rows = s.scrmode & pix::kModeAspect2 ? 2 : 1;
    pix::MetaBlock b;
    b.filename = s.filename;
    b.x2 = static_cast<std::int16_t>(s.canvas.w - 1);
    b.y2 = static_cast<std::int16_t>(s.canvas.h - 1);
    b.head.scrmode = s.scrmode;
    b.comment = s.comment;
    b.palette = pal;
    if (std::fputs("P6\n", out) < 0 || !pix::ppmmeta_write(out, b) ||
        std::fprintf(out, "%d %d\n255\n", s.canvas.w, s.canvas.h * rows) < 0)
        return false;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(s.canvas.w) * 3);
    for (int y = 0; y < s.canvas.h; ++y) {
        for (int x = 0; x < s.canvas.w; ++x)
            for (int k = 0; k < 3; ++k)
                line[static_cast<std::size_t>(x * 3 + k)] =
                    pal[static_cast<std::size_t>(s.canvas.at(x, y) * 3 + k)];
        for (int r = 0; r < rows; ++r)
            if (std::fwrite(line.data(), 1, line.size(), out) != line.size())
                return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view which = argc > 1 ? argv[1] : "";
    if ((which != "400" && which != "200") || argc > 3) {
        std::fprintf(stderr, "usage: mksample 400|200 [OUT.ppm]\n");
        return 2;
    }
    std::FILE* out = argc > 2 ? std::fopen(argv[2], "wb") : stdout;
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const Sample s = which == "400" ? sample400() : sample200();
    bool ok = write_ppm(out, s);
    ok = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "mksample: write error\n");
        return 1;
    }
    return 0;
}
