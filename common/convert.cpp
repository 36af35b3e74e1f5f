#include "convert.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "mag.hpp"
#include "numparse.hpp"
#include "pngread.hpp"
#include "pnm.hpp"

namespace pix {
namespace {

// The metadata lines' hooks: the user is the Conversion.
Conversion& of(void* user) { return *static_cast<Conversion*>(user); }

std::int16_t on_color(void* user, const std::uint8_t* rgb)
{
    Conversion& c = of(user);
    // An indexed PNG's palette is its PLTE alone.
    if (c.png && c.png->info.indexes)
        return 0;
    return palindex(c.scan, rgb);
}

void on_position(void* user, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2)
{
    (void)x2;  // the width decides it
    MetaSeen& m = of(user).meta;
    m.have_position = true;
    m.x1 = x1;
    m.y1 = y1;
    m.y2 = y2;
}

void on_header(void* user, const MetaHead& head)
{
    MetaSeen& m = of(user).meta;
    m.have_head = true;
    m.head = head;
}

void on_memo(void* user, std::string_view text) { magcomment_append(of(user).writer, text); }

// Whether the picture may be a 2:1 one whose rows came doubled: the
// header line has the bit and the height is twice that of the position
// line.
bool want_pairs(const MetaSeen& m, int height)
{
    return m.have_head && (m.head.scrmode & kModeAspect2) != 0 && m.have_position &&
           height == 2 * std::int32_t{wrap16(m.y2 - m.y1 + 1)};
}

// Why a 2:1 picture asked for is not written as one, for -v.
void tell_aspect2(const MetaSeen& m, const Reporter& rep, int height, const ScanRows& rows)
{
    if (!m.have_head || (m.head.scrmode & kModeAspect2) == 0)
        return;
    if (rows.differs >= 0)
        tellf(rep, "aspect2 cleared: rows %d and %d differ\n", rows.differs - 1, rows.differs);
    else if (!m.have_position)
        tell(rep, "aspect2 cleared: no position line\n");
    else if (!want_pairs(m, height))
        tellf(rep, "aspect2 cleared: %d rows are not twice the %d of the position line\n",
              height, wrap16(m.y2 - m.y1 + 1));
}

// The header bytes of the "header:" line, put over what sethead chose
// except where the picture decides: the colour count sets bit 0x80, and
// aspect2 is set only when the scan kept one row of each pair.  A byte
// that is no valid form for the palette picture written is left 0.
void keephead(const Conversion& c, MagHeader& h, bool paired)
{
    const MetaSeen& m = c.meta;
    if (!m.have_head)
        return;
    h.headbyte = m.head.headbyte;
    h.machine = m.head.machine;
    h.machflag = m.head.machflag;
    if (mag_isyjk(h)) {
        if (c.opt.verbose)
            tellf(c.rep, "machine flag $%02x cleared: an MSX YJK picture\n", h.machflag);
        h.machflag = 0;
    }
    const auto picture = static_cast<std::uint8_t>(kMode256 | kModeAspect2);
    h.scrmode = static_cast<std::uint8_t>((h.scrmode & kMode256) | (m.head.scrmode & ~picture) |
                                          (paired ? kModeAspect2 : 0));
}

// A step's own error, reported as the run goes on, and the pass it broke
// as the answer.
ConvError broke(const Reporter& rep, const ConvError& inner, ConvErr pass)
{
    report(rep, conv_message(inner));
    return {pass};
}

// The -v header dump of what is about to be written.
void showhead(const Conversion& c, const MagLayout& lay)
{
    MagInfo m;
    setinfo(lay, m);
    mag_showhead(m, c.opt.sections, c.rep);
}

// The copy flags of -z, chosen from the index file before the header is
// written, since they decide every section size.
ConvError pack(Conversion& c, std::FILE* tmp, const std::string& tmppath, MagLayout& lay)
{
    if (std::fseek(tmp, 0, SEEK_SET) != 0)
        return {ConvErr::open, tmppath};
    c.packer.reset(new (std::nothrow) MagPacker());
    if (!c.packer)
        return {ConvErr::more_core};
    return magpack(*c.packer, tmp, lay);
}

// --- colour reduction ------------------------------------------------------

// The most colours the picture may keep; 0 for no limit but the 256 of
// the colour scan.
int colour_limit(const ConvertOptions& o)
{
    return o.colours > 0 ? o.colours : o.bits != kLevelsAny ? kQuantMaxColours : 0;
}

// Whether the picture of src is held and reduced: always with machine
// levels; with a colour limit, unless it is an indexed PNG whose PLTE
// is within it.
bool reduces(const Conversion& c, const ScanSource& src)
{
    if (c.opt.bits != kLevelsAny)
        return true;
    return c.opt.colours > 0 && !(src.indexes && c.png->info.colors <= c.opt.colours);
}

HeldPicture& held(void* user) { return *static_cast<HeldPicture*>(user); }

std::size_t pixels(const HeldPicture& h)
{
    return static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
}

// The rows of the held picture, as R, G, B or as the reduction's indexes.
ScanSource held_source(HeldPicture& h, bool indexes)
{
    ScanSource src;
    src.user = &h;
    h.next = 0;
    if (indexes) {
        src.row = [](void* user, std::span<std::uint8_t> row) {
            HeldPicture& p = held(user);
            std::memcpy(row.data(), &p.index[static_cast<std::size_t>(p.next++) * row.size()], row.size());
            return ConvError{};
        };
    } else {
        src.row = [](void* user, std::span<std::uint8_t> row) {
            HeldPicture& p = held(user);
            std::memcpy(row.data(), &p.rgb[static_cast<std::size_t>(p.next++) * row.size()], row.size());
            return ConvError{};
        };
    }
    src.width = h.width;
    src.height = h.height;
    src.samples = 3;
    src.indexes = indexes;
    return src;
}

// Reads the whole picture of src into c.held as R, G, B: a grey sample
// g is (g, g, g), an index its PLTE entry (black past the entries).
ConvError hold(Conversion& c, const ScanSource& src)
{
    HeldPicture& h = c.held;
    h.width = src.width;
    h.height = src.height;
    const std::size_t n = pixels(h);
    h.rgb.reset(new (std::nothrow) std::uint8_t[3 * n]);
    h.index.reset(new (std::nothrow) std::uint8_t[n]);
    if (!h.rgb || !h.index)
        return {ConvErr::more_core};
    const auto w = static_cast<std::size_t>(src.width);
    const std::size_t samples = src.indexes ? 1 : static_cast<std::size_t>(src.samples);
    for (std::size_t y = 0; y < static_cast<std::size_t>(src.height); ++y) {
        std::uint8_t* rgb = &h.rgb[3 * w * y];
        std::uint8_t* got = src.indexes ? &h.index[w * y] : rgb;
        if (ConvError e = src.row(src.user, std::span<std::uint8_t>(got, w * samples)))
            return e;
        if (src.indexes) {
            const PngInfo& i = c.png->info;
            for (std::size_t x = 0; x < w; ++x)
                for (std::size_t k = 0; k < 3; ++k)
                    rgb[3 * x + k] = got[x] < i.colors ? i.palette[3 * got[x] + k] : 0;
        } else if (samples == 1) {
            // From the right, so no grey is overwritten before it is read.
            for (std::size_t x = w; x-- > 0;)
                rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = rgb[x];
        }
    }
    return {};
}

// Whether the palette the "color:" lines seeded, with the colours of the
// picture it lacks, stays within limit.
bool seeds_fit(const Palette& pal, std::span<const std::uint8_t[3]> colours, int limit)
{
    int count = pal.count;
    for (const std::uint8_t* c : colours) {
        int i = 0;
        while (i < pal.count && std::memcmp(pal.rgb[i], c, 3) != 0)
            ++i;
        count += i == pal.count;
    }
    return count <= limit;
}

// Holds the picture of src and gives the source the scan reads instead:
// the held colours when there are few enough (and no levels), else the
// indexes of their reduction, whose palette the scan takes.
ConvError reduce(Conversion& c, const ScanSource& src, ScanSource& scan)
{
    if (ConvError e = hold(c, src))
        return e.code == ConvErr::more_core ? e : broke(c.rep, e, ConvErr::color_scan);
    HeldPicture& h = c.held;
    const std::span<const std::uint8_t> rgb(h.rgb.get(), 3 * pixels(h));
    const int limit = colour_limit(c.opt);
    if (c.opt.bits == kLevelsAny) {
        std::uint8_t colours[kQuantMaxColours][3];
        const int n = distinct_colours(rgb, std::span<std::uint8_t[3]>(colours, static_cast<std::size_t>(limit)));
        if (n <= limit) {
            // Few enough: the scan as ever, from the "color:" lines'
            // palette when the picture's colours fit beside it.
            if (!seeds_fit(c.scan.pal, std::span<const std::uint8_t[3]>(colours, static_cast<std::size_t>(n)), limit))
                colorscan_clear(c.scan);
            scan = held_source(h, false);
            return {};
        }
    }
    QuantSettings qs;
    qs.colours = limit;
    qs.bits = c.opt.bits;
    qs.dither = c.opt.dither;
    QuantPalette pal;
    if (quantize(c.quant, qs, rgb, h.width, h.height, std::span<std::uint8_t>(h.index.get(), pixels(h)), pal) !=
        QuantErr::none)
        return {ConvErr::more_core};
    if (c.opt.verbose)
        tellf(c.rep, "reduced to %d colors\n", pal.count);
    palset(c.scan, std::span<const std::uint8_t>(&pal.rgb[0][0], 3 * static_cast<std::size_t>(pal.count)));
    scan = held_source(h, true);
    return {};
}

// Scan, header, palette, flags and pixels, with the temporary index file
// open.
ConvError passes(Conversion& c, std::FILE* out, std::FILE* tmp, const std::string& tmppath,
                 const ScanSource& in)
{
    const MetaSeen& m = c.meta;
    const bool pairs = want_pairs(m, in.height);
    ScanSource src = in;
    if (reduces(c, in)) {
        if (ConvError e = reduce(c, in, src))
            return e;
    } else if (in.indexes) {
        const PngInfo& i = c.png->info;
        palset(c.scan, std::span<const std::uint8_t>(i.palette, 3 * static_cast<std::size_t>(i.colors)));
    }
    if (ConvError e = colorscan(c.scan, src, tmp, pairs))
        return broke(c.rep, e, ConvErr::color_scan);
    c.held = HeldPicture{};  // the index file has the picture now
    const ScanRows rows = c.scan.rows;
    if (c.opt.verbose)
        tell_aspect2(m, c.rep, src.height, rows);
    // The line's 256-colour bit asks for what -c asks; so does an index
    // past the 16 entries of a small palette.
    const bool want256 = c.opt.color256 || (m.have_head && (m.head.scrmode & kMode256) != 0) ||
                         rows.highest >= 16;
    MagLayout lay = sethead(c.writer, c.scan.pal, src.width, rows.rows, want256, m.x1, m.y1);
    keephead(c, lay.head, pairs && rows.differs < 0);
    if (c.opt.pack)
        if (ConvError e = pack(c, tmp, tmppath, lay))
            return e;
    if (c.opt.verbose)
        showhead(c, lay);
    if (ConvError e = writehead(out, lay, c.writer))
        return broke(c.rep, e, ConvErr::header_write);
    if (ConvError e = writepal(out, lay, c.scan.pal))
        return e;
    if (ConvError e = writeflag(out, lay))
        return e;
    // Read back through the stream that made it: opening the name again
    // could open whatever another user has put there meanwhile.
    if (std::fseek(tmp, 0, SEEK_SET) != 0)
        return {ConvErr::open, tmppath};
    return writepixel(out, tmp, lay, c.writer);
}

// Back to no picture: an empty palette and comment, no metadata seen,
// and the PNM reader on in, its comment lines to the metadata hooks.
void begin(Conversion& c, std::FILE* in)
{
    c.pnm = PnmReader{};
    c.pnm.in = in;
    c.metalines = MetaReader{};
    c.metalines.hooks = {&c, on_color, on_position, on_header, on_memo};
    c.pnm.hooks = ppmmeta_pnmhooks(c.metalines);
    colorscan_clear(c.scan);
    c.scan.rep = c.rep;
    c.scan.verbose = c.opt.verbose;
    c.writer.commentlen = 0;
    c.meta = MetaSeen{};
    c.packer.reset();
    c.png.reset();
    c.held = HeldPicture{};
}

// A PNM header: the picture's rows for the scan.
ConvError pnmhead(Conversion& c, std::int16_t kind, ScanSource& src)
{
    c.pnm.info.format = kind;
    if (ReadError e = pnm_readhead(c.pnm))
        return ConvError(std::move(e));
    if (c.opt.verbose)
        pnm_showhead(c.pnm.info, c.rep);
    src = pnm_source(c.pnm);
    return {};
}

// A PNG's chunks before its image data: its rows for the scan, the
// indexes of an indexed one.
ConvError pnghead(Conversion& c, const Sniff& sniff, std::FILE* in, ScanSource& src)
{
    c.png.reset(new (std::nothrow) PngReader());
    if (!c.png)
        return {ConvErr::more_core};
    PngReader& r = *c.png;
    r.want_indexes = true;
    r.hooks = ppmmeta_pnmhooks(c.metalines);
    png_open(r, c.opt.name, in, sniff.consumed);
    if (ReadError e = png_readhead(r))
        return ConvError(std::move(e));
    if (c.opt.verbose)
        png_showhead(r.info, c.rep);
    src.user = &r;
    src.row = [](void* user, std::span<std::uint8_t> row) {
        return ConvError(png_readrow(*static_cast<PngReader*>(user), row));
    };
    src.width = r.info.width;
    src.height = r.info.height;
    src.samples = r.info.samples;
    src.indexes = r.info.indexes;
    return {};
}

}  // namespace

ConvError convert(Conversion& c, std::FILE* out, std::FILE* in)
{
    begin(c, in);
    const Sniff sniff = imgtype(in);
    c.format = sniff.format;
    if (is_magfamily(sniff.format))
        return {ConvErr::already_mag};
    if (sniff.format == kFmtNone)
        return {ConvErr::unknown_format};
    ScanSource src;
    if (ConvError e = is_png(sniff.format) ? pnghead(c, sniff, in, src)
                                           : pnmhead(c, sniff.format, src))
        return e;
    if (src.width > kMaxWidth || src.height > kMaxHeight)
        return {ConvErr::too_large, src.width, src.height};

    std::string tmppath;
    std::FILE* tmp = tmpcreate(tmpstem(c.opt.tmpdir), tmppath, c.tmpbuf);
    if (tmp == nullptr)
        return {ConvErr::open, tmppath};
    // The passes read back through this stream and never need the name,
    // so it goes at once: nothing is left behind however the run ends,
    // by a signal (a closed pipe) too.
    unlink(tmppath.c_str());
    ConvError e = passes(c, out, tmp, tmppath, src);
    std::fclose(tmp);
    return e;
}

}  // namespace pix
