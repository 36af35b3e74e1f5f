#include "convert.hpp"

#include <unistd.h>

#include <cstdio>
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

// Scan, header, palette, flags and pixels, with the temporary index file
// open.
ConvError passes(Conversion& c, std::FILE* out, std::FILE* tmp, const std::string& tmppath,
                 const ScanSource& src)
{
    const MetaSeen& m = c.meta;
    const bool pairs = want_pairs(m, src.height);
    if (src.indexes) {
        const PngInfo& i = c.png->info;
        palset(c.scan, std::span<const std::uint8_t>(i.palette, 3 * static_cast<std::size_t>(i.colors)));
    }
    if (ConvError e = colorscan(c.scan, src, tmp, pairs))
        return broke(c.rep, e, ConvErr::color_scan);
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
