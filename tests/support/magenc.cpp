/*
 * Builds complete MAG and MAKI01 files in memory from plain pixel indexes. For MAG, the pixels are
 * packed into 16-bit units, each unit gets a nibble that says "stored" or "copied from there", and
 * one pass turns these into flag A, flag B and pixel bytes, whose final sizes then fix the header
 * offsets. MAKI01 takes a separate path of xored rows and block flags, sharing only the palette
 * writer. Invalid pictures or options yield an empty string, and a layout, if asked for, is filled
 * only on success.
 */
#include "magenc.hpp"

#include <cstddef>

#include "mag.hpp"

namespace pixtest {
namespace {

// The picture as units: w and h count pixels, p is pixels per unit (4 in 16 colours, 2 in 256), k
// is flag bytes per row and u units per row. One flag byte covers two units, so the encoder relies
// on u being 2 * k.
struct Grid {
    int w = 0, h = 0, p = 0, k = 0, u = 0;
    int skip = 0;                      // padding columns before the picture
    std::vector<std::uint16_t> units;  // h * u, padding pixels 0

    std::uint16_t at(int r, int x) const
    {
        return units[static_cast<std::size_t>(r) * static_cast<std::size_t>(u) +
                     static_cast<std::size_t>(x)];
    }
};

// Checks the picture and packs it into g. On false, g may be partly filled and must not be used.
bool make_grid(const MagPicture& pic, pix::MagRowKind rows, Grid& g)
{
    if (pic.width < 1 || pic.width > 2048 || pic.height < 0 ||
        (pic.colors != 16 && pic.colors != 256) ||
        pic.pixels.size() != static_cast<std::size_t>(pic.width) *
                                 static_cast<std::size_t>(pic.height))
        return false;
    g.w = pic.width;
    g.h = pic.height;
    g.p = pic.colors == 256 ? 2 : 4;
    const pix::MagRowGeom geom = pix::mag_rowgeom(
        pic.x1, static_cast<std::int16_t>(pic.x1 + pic.width - 1), pic.colors, rows);
    g.k = geom.flagbytes;
    g.u = geom.units;
    g.skip = geom.skip;
    g.units.assign(static_cast<std::size_t>(g.h) * static_cast<std::size_t>(g.u), 0);
    const int bits = g.p == 2 ? 8 : 4;
    for (int r = 0; r < g.h; ++r)
        for (int x = 0; x < g.w; ++x) {
            unsigned v = pic.pixels[static_cast<std::size_t>(r) *
                                        static_cast<std::size_t>(g.w) +
                                    static_cast<std::size_t>(x)];
            // An index too large for its field would spill into the bits of the neighbouring
            // pixel.
            if (v >= static_cast<unsigned>(pic.colors))
                return false;
            const int sx = x + g.skip;
            // The leftmost pixel takes the highest bits. In 16 colours, sx = 5 lands in unit 1
            // with shift 8; in 256 colours it lands in unit 2 with shift 0.
            int shift = bits * (g.p - 1 - sx % g.p);
            auto& unit = g.units[static_cast<std::size_t>(r) *
                                     static_cast<std::size_t>(g.u) +
                                 static_cast<std::size_t>(sx / g.p)];
            unit = static_cast<std::uint16_t>(unit | (v << shift));
        }
    return true;
}

// Whether nibble n at row r, unit x copies an equal unit inside the picture.
bool copy_fits(const Grid& g, int r, int x, int n)
{
    // Copies reach only left and up, so the lower bounds suffice. Nibble 0 points at the unit
    // itself and would always fit, which is why callers handle it apart.
    int sr = r - kMagCopy[n].dy;
    int sx = x - kMagCopy[n].dx;
    return sr >= 0 && sx >= 0 && g.at(sr, sx) == g.at(r, x);
}

// Picks a nibble per unit in row-major order: a forced one first, then 0 in plain mode, then the
// one above, then the first that fits. Row order matters, because the choice for the row above
// must already be made.
bool choose_nibbles(const Grid& g, const MagEncodeOptions& opt,
                    std::vector<std::uint8_t>& nib)
{
    const std::size_t total = g.units.size();
    if (!opt.nibbles.empty() && opt.nibbles.size() != total)
        return false;
    nib.assign(total, 0);
    for (int r = 0; r < g.h; ++r)
        for (int x = 0; x < g.u; ++x) {
            std::size_t i = static_cast<std::size_t>(r) *
                                static_cast<std::size_t>(g.u) +
                            static_cast<std::size_t>(x);
            int forced = opt.nibbles.empty() ? -1 : opt.nibbles[i];
            if (forced > 15)
                return false;
            if (forced >= 0) {
                // Forced 0 needs no check, as it just stores the unit. With `unchecked`, a copy
                // may point outside the picture or at a different unit.
                if (forced > 0 && !opt.unchecked && !copy_fits(g, r, x, forced))
                    return false;
                nib[i] = static_cast<std::uint8_t>(forced);
                continue;
            }
            if (opt.flags == MagFlags::plain)
                continue;
            // Keeping the nibble of the row above costs no flag bits.
            int above = r > 0 ? nib[i - static_cast<std::size_t>(g.u)] : 0;
            // A 0 above is not kept here, since it would store the unit without looking for a
            // copy.
            if (above != 0 && copy_fits(g, r, x, above)) {
                nib[i] = static_cast<std::uint8_t>(above);
                continue;
            }
            // The lowest fitting nibble wins; if none fits, the 0 from assign() stays and the unit
            // is stored.
            for (int n = 1; n < 16; ++n)
                if (copy_fits(g, r, x, n)) {
                    nib[i] = static_cast<std::uint8_t>(n);
                    break;
                }
        }
    return true;
}

// Appends the low `bytes` bytes of v, lowest first: 0x1234 in two bytes gives 34 12.
void put_le(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

// Overwrites bytes in place, so the file keeps its length; at + bytes must lie within s.
void patch_le(std::string& s, std::size_t at, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + static_cast<std::size_t>(i)] =
            static_cast<char>((v >> (8 * i)) & 0xFFu);
}

// Palette entries are stored green, red, blue; missing ones are 0.
void put_palette(std::string& f, const std::vector<std::uint8_t>& rgb, int colors)
{
    // Writes 3 * colors bytes however short rgb is, because the section offsets count on that
    // length.
    for (int c = 0; c < colors; ++c) {
        auto comp = [&](int k) -> char {
            std::size_t i = static_cast<std::size_t>(3 * c + k);
            return static_cast<char>(i < rgb.size() ? rgb[i] : 0);
        };
        f.push_back(comp(1));
        f.push_back(comp(0));
        f.push_back(comp(2));
    }
}

}  // namespace

std::string mag_encode(const MagPicture& pic, const MagEncodeOptions& opt,
                       MagLayout* layout)
{
    Grid g;
    std::vector<std::uint8_t> nib;
    if (!make_grid(pic, opt.rows, g) || !choose_nibbles(g, opt, nib))
        return {};
    if (opt.gap_palette < 0 || opt.gap_sections < 0 || opt.flagA_extra < 0 ||
        opt.flagB_extra < 0)
        return {};

    // Flags: one bit per flag byte (set when it changes against the row
    // above), one flag B byte per set bit holding the change.
    std::string flag_a, flag_b, pixels;
    // Holds the flag bytes of the previous row and starts at zero, so row 0 is coded against an
    // all-zero row.
    std::vector<std::uint8_t> flagrow(static_cast<std::size_t>(g.k), 0);
    std::uint8_t acc = 0;
    int nbits = 0;
    int copies = 0;
    for (int r = 0; r < g.h; ++r)
        for (int j = 0; j < g.k; ++j) {
            std::size_t i = static_cast<std::size_t>(r) *
                                static_cast<std::size_t>(g.u) +
                            static_cast<std::size_t>(2 * j);
            // The left unit's nibble goes in the high half. Nibbles 1 and 4 give 0x14; under a
            // 0x10 in the row above the change is 0x04, so flag A gets a 1 bit and flag B the byte
            // 0x04.
            auto fb = static_cast<std::uint8_t>(nib[i] << 4 | nib[i + 1]);
            auto change = static_cast<std::uint8_t>(
                fb ^ flagrow[static_cast<std::size_t>(j)]);
            flagrow[static_cast<std::size_t>(j)] = fb;
            // Bits enter from the right, so the first flag byte ends up in the top bit. The count
            // runs on across rows, with no realignment at a row's end.
            acc = static_cast<std::uint8_t>(acc << 1 | (change != 0));
            if (++nbits == 8) {
                flag_a.push_back(static_cast<char>(acc));
                acc = 0;
                nbits = 0;
            }
            if (change != 0)
                flag_b.push_back(static_cast<char>(change));
            // Only units with nibble 0 bring pixel bytes, high byte first; a copied unit adds
            // nothing to the section.
            for (std::size_t h = 0; h < 2; ++h) {
                if (nib[i + h] != 0) {
                    ++copies;
                    continue;
                }
                std::uint16_t unit = g.units[i + h];
                pixels.push_back(static_cast<char>(unit >> 8));
                pixels.push_back(static_cast<char>(unit & 0xFFu));
            }
        }
    // Moves a partial last byte to the top: three bits 101 become 0xA0.
    if (nbits > 0)
        flag_a.push_back(static_cast<char>(acc << (8 - nbits)));
    flag_a.append(static_cast<std::size_t>(opt.flagA_extra),
                  static_cast<char>(opt.filler));
    flag_b.append(static_cast<std::size_t>(opt.flagB_extra),
                  static_cast<char>(opt.filler));
    // Parity is taken after flagB_extra is appended, so the extra bytes can decide whether a pad
    // byte is needed.
    const bool odd = flag_b.size() % 2 != 0;
    // Leaving out the pad byte means something only when flag B is odd and the pixels follow it
    // directly; other combinations are refused.
    if (opt.pad_overlap && (!odd || opt.order != MagOrder::flags_first ||
                            opt.gap_sections != 0))
        return {};

    std::string f = pix::kMagMagic;
    f += pic.comment;
    f.push_back(static_cast<char>(pix::kMagTextEnd));
    const auto hdroff = static_cast<std::int32_t>(f.size());
    const std::string gap_pal(static_cast<std::size_t>(opt.gap_palette),
                              static_cast<char>(opt.filler));
    const std::string gap_sec(static_cast<std::size_t>(opt.gap_sections),
                              static_cast<char>(opt.filler));
    std::string flags = flag_a + flag_b;
    // The pad byte goes into flags but not flag_b, so the header still gives the odd size while
    // the pixel offset steps over the pad.
    if (odd && !opt.pad_overlap)
        flags.push_back(static_cast<char>(opt.pad_byte));

    std::string body;  // everything after the palette
    // Section offsets count from the header, not from the file's start, so the comment's length
    // does not affect them. With the 32 header bytes written below, 16 colours and no gap, the
    // first section is at 32 + 48 = 80.
    std::int32_t base = pix::kMagHeadLen + 3 * pic.colors + opt.gap_palette;
    std::int32_t flagA_off, pixel_off;
    if (opt.order == MagOrder::flags_first) {
        flagA_off = base;
        pixel_off = base + static_cast<std::int32_t>(flags.size()) +
                    opt.gap_sections;
        body = gap_pal + flags + gap_sec + pixels;
    } else {
        pixel_off = base;
        flagA_off = base + static_cast<std::int32_t>(pixels.size()) +
                    opt.gap_sections;
        body = gap_pal + pixels + gap_sec + flags;
    }
    const auto flagB_off = flagA_off + static_cast<std::int32_t>(flag_a.size());

    // The far edges are inclusive: x1 = 8 and width 11 give x2 = 18.
    const auto x2 = static_cast<std::int16_t>(pic.x1 + pic.width - 1);
    const auto y2 = static_cast<std::int16_t>(pic.y1 + pic.height - 1);
    // The 256-colour bit follows pic.colors, whatever pic.scrmode says.
    auto scrmode = static_cast<std::uint8_t>(
        (pic.scrmode & ~pix::kMode256) | (pic.colors == 256 ? pix::kMode256 : 0));
    f.push_back(static_cast<char>(pic.headbyte));
    f.push_back(static_cast<char>(pic.machine));
    f.push_back(static_cast<char>(pic.machflag));
    f.push_back(static_cast<char>(scrmode));
    put_le(f, static_cast<std::uint16_t>(pic.x1), 2);
    put_le(f, static_cast<std::uint16_t>(pic.y1), 2);
    put_le(f, static_cast<std::uint16_t>(x2), 2);
    put_le(f, static_cast<std::uint16_t>(y2), 2);
    put_le(f, static_cast<std::uint32_t>(flagA_off), 4);
    put_le(f, static_cast<std::uint32_t>(flagB_off), 4);
    put_le(f, static_cast<std::uint32_t>(flag_b.size()), 4);
    put_le(f, static_cast<std::uint32_t>(pixel_off), 4);
    // The delta falsifies only this field; the layout keeps the true size.
    put_le(f, static_cast<std::uint32_t>(static_cast<std::int32_t>(pixels.size()) +
                                         opt.pixel_size_delta),
           4);
    put_palette(f, pic.palette, pic.colors);
    f += body;

    if (layout != nullptr) {
        layout->hdroff = hdroff;
        layout->flagA_off = flagA_off;
        layout->flagA_size = static_cast<std::int32_t>(flag_a.size());
        layout->flagB_off = flagB_off;
        layout->flagB_size = static_cast<std::int32_t>(flag_b.size());
        layout->pixel_off = pixel_off;
        layout->pixel_size = static_cast<std::int32_t>(pixels.size());
        layout->units = g.u;
        layout->skip = g.skip;
        layout->copies = copies;
    }
    return f;
}

void mag_put16(std::string& file, const MagLayout& l, int at, std::int16_t v)
{
    // `at` counts from the header, so l must come from the encoding of this same file.
    patch_le(file, static_cast<std::size_t>(l.hdroff + at),
             static_cast<std::uint16_t>(v), 2);
}

void mag_put32(std::string& file, const MagLayout& l, int at, std::int32_t v)
{
    patch_le(file, static_cast<std::size_t>(l.hdroff + at),
             static_cast<std::uint32_t>(v), 4);
}

// MAKI01, written from the format's rules alone (none of the reader's
// code): the stored rows xored with the rows d above, then one bit per
// byte that is not zero, gathered in blocks of 4 bytes by 4 rows.
std::string maki_encode(const MakiPicture& pic, const MakiEncodeOptions& opt,
                        MakiLayout* layout)
{
    // Width 11 is stored as 64 and height 6 as 8. The limits on sw and sh are tested before width
    // * height is formed, which keeps that product small.
    const int sw = (pic.width + 63) / 64 * 64, sh = (pic.height + 3) / 4 * 4;
    if (pic.width < 1 || pic.height < 0 || sw > 640 || sh > 400 || pic.text.size() > 24 ||
        pic.pixels.size() != static_cast<std::size_t>(pic.width * pic.height) ||
        opt.flagB_cut < 0)
        return {};
    const int rowbytes = sw / 2;
    auto at = [&](int r, int i) {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(rowbytes) +
               static_cast<std::size_t>(i);
    };
    std::vector<std::uint8_t> stored(at(sh, 0), 0);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            unsigned v = pic.pixels[static_cast<std::size_t>(y * pic.width + x)];
            if (v > 15)
                return {};
            // Two pixels share a byte, the left one in the high half.
            stored[at(y, x / 2)] = static_cast<std::uint8_t>(
                stored[at(y, x / 2)] | v << (x % 2 == 0 ? 4 : 0));
        }
    const int d = pic.kindB ? 4 : 2;
    std::vector<std::uint8_t> diff = stored;
    // Xors against stored rather than diff, so each row is compared with real picture data; the
    // first d rows stay as they are.
    for (int r = d; r < sh; ++r)
        for (int i = 0; i < rowbytes; ++i)
            diff[at(r, i)] = static_cast<std::uint8_t>(stored[at(r, i)] ^ stored[at(r - d, i)]);
    auto bit = [&](int r, int i) { return opt.store_zero || diff[at(r, i)] != 0; };

    // Flag A has a fixed size: 640 x 400 gives 80 blocks in each of 100 bands, 8000 bits or 1000
    // bytes. Smaller pictures leave the tail zero.
    std::string flag_a(1000, '\0'), flag_b, pixels;
    int block = 0, set = 0;
    for (int band = 0; band < sh; band += 4)
        for (int b = 0; b < rowbytes / 4; ++b, ++block) {
            int nib[4] = {};
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 4; ++j)
                    nib[k] |= bit(band + k, 4 * b + j) ? 8 >> j : 0;
            // A blank block keeps its 0 bit and adds no flag B bytes, but `block` still advances,
            // so later bits stay in place.
            if (!opt.all_blocks && (nib[0] | nib[1] | nib[2] | nib[3]) == 0)
                continue;
            ++set;
            // The first block takes the top bit: block 10 sets 0x20 in byte 1.
            flag_a[static_cast<std::size_t>(block / 8)] = static_cast<char>(
                flag_a[static_cast<std::size_t>(block / 8)] | 0x80 >> (block % 8));
            flag_b.push_back(static_cast<char>(nib[0] << 4 | nib[1]));
            flag_b.push_back(static_cast<char>(nib[2] << 4 | nib[3]));
        }
    // Pixel bytes go out row by row over the full width, not block by block as the flags do.
    for (int r = 0; r < sh; ++r)
        for (int i = 0; i < rowbytes; ++i)
            if (bit(r, i))
                pixels.push_back(static_cast<char>(diff[at(r, i)]));
    if (static_cast<std::size_t>(opt.flagB_cut) > flag_b.size())
        return {};
    flag_b.resize(flag_b.size() - static_cast<std::size_t>(opt.flagB_cut));
    const int total = static_cast<int>(pixels.size());
    // By default an odd total gives B the extra byte, 7 splitting into 3 and 4. Both sizes must
    // fit 16-bit fields; a full 640 x 400 picture with every byte stored has 128000, and its
    // halves of 64000 do.
    const int size_a = opt.pixelA_size >= 0 ? opt.pixelA_size : total / 2;
    if (size_a > 0xFFFF || total - size_a > 0xFFFF || size_a > total)
        return {};

    std::string f = pic.kindB ? "MAKI01B " : "MAKI01A ";
    f += pic.text;
    // Signature and text fill exactly 32 bytes, so a text of 24 bytes leaves no room for the end
    // mark.
    if (pic.text.size() < 24)
        f.push_back('\x1A');
    f.resize(32, '\0');
    auto be16 = [&](int v) {
        f.push_back(static_cast<char>((v >> 8) & 0xFF));
        f.push_back(static_cast<char>(v & 0xFF));
    };
    be16(static_cast<int>(flag_b.size()));
    be16(size_a);
    be16(total - size_a);
    be16(pic.ext);
    be16(pic.x1);
    be16(pic.y1);
    // Unlike in MAG, the far edges are exclusive: x1 + width, without the - 1.
    be16(pic.x1 + pic.width);
    be16(pic.y1 + pic.height);
    put_palette(f, pic.palette, 16);
    f += flag_a + flag_b + pixels;
    if (layout != nullptr) {
        layout->flagB_size = static_cast<int>(flag_b.size());
        // 32 bytes of signature and text, 16 of header fields, 48 of palette and 1000 of flag A
        // make 1096.
        layout->pixel_off = 1096 + layout->flagB_size;
        layout->pixel_size = total;
        layout->blocks_set = set;
    }
    return f;
}

// Converts without checking: more than 24 bytes of comment or an index above 15 shows only when
// maki_encode returns the empty string.
MakiPicture maki_picture(const MagPicture& pic, bool kindB, std::uint16_t ext)
{
    MakiPicture m;
    m.width = pic.width;
    m.height = pic.height;
    m.palette = pic.palette;
    m.pixels = pic.pixels;
    m.text = pic.comment;
    m.x1 = static_cast<std::uint16_t>(pic.x1);
    m.y1 = static_cast<std::uint16_t>(pic.y1);
    m.kindB = kindB;
    m.ext = ext;
    return m;
}

// Writes the high byte first at an offset from the file's start; both bytes must already exist.
void maki_put16(std::string& file, int at, std::uint16_t v)
{
    file[static_cast<std::size_t>(at)] = static_cast<char>(v >> 8);
    file[static_cast<std::size_t>(at) + 1] = static_cast<char>(v & 0xFF);
}

}  // namespace pixtest
