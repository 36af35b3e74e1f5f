#include "convert.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "colorscan.hpp"
#include "diag.hpp"
#include "mag.hpp"
#include "numparse.hpp"
#include "magpack.hpp"
#include "magwrite.hpp"
#include "pnm.hpp"
#include "ppmmeta.hpp"
#include "tmpindex.hpp"

namespace pix {
namespace {

// What the metadata lines said beyond palette and comment, as the hook
// met them while the PNM header was read: the picture's place on the
// screen (0, 0 unless a "position:" line comes) and the header bytes.
struct State {
    bool have_position = false;
    std::int16_t x1 = 0, y1 = 0, y2 = 0;  // y1..y2: the source's rows
    bool have_head = false;
    MetaHead head;
};
State st;

void setposition(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2)
{
    (void)x2;  // the width decides it
    st.have_position = true;
    st.x1 = x1;
    st.y1 = y1;
    st.y2 = y2;
}

void sethead_bytes(const MetaHead& head)
{
    st.have_head = true;
    st.head = head;
}

// Whether the picture may be a 2:1 one whose rows came doubled: the
// header line has the bit and the height is twice that of the position
// line.
bool want_pairs(int height)
{
    return st.have_head && (st.head.scrmode & kModeAspect2) != 0 && st.have_position &&
           height == 2 * std::int32_t{wrap16(st.y2 - st.y1 + 1)};
}

// Why a 2:1 picture asked for is not written as one, for -v.
void tell_aspect2(int height, const ScanRows& rows)
{
    if (!st.have_head || (st.head.scrmode & kModeAspect2) == 0)
        return;
    if (rows.differs >= 0)
        std::fprintf(stderr, "aspect2 cleared: rows %d and %d differ\n", rows.differs - 1,
                     rows.differs);
    else if (!st.have_position)
        std::fputs("aspect2 cleared: no position line\n", stderr);
    else if (!want_pairs(height))
        std::fprintf(stderr,
                     "aspect2 cleared: %d rows are not twice the %d of the position line\n",
                     height, wrap16(st.y2 - st.y1 + 1));
}

// The header bytes of the "header:" line, put over what sethead chose
// except where the picture decides: the colour count sets bit 0x80, and
// aspect2 is set only when the scan kept one row of each pair.  A byte
// that is no valid form for the palette picture written is left 0.
void keephead(MagHeader& h, bool paired, bool verbose)
{
    if (!st.have_head)
        return;
    h.headbyte = st.head.headbyte;
    h.machine = st.head.machine;
    h.machflag = st.head.machflag;
    if (mag_isyjk(h)) {
        if (verbose)
            std::fprintf(stderr, "machine flag $%02x cleared: an MSX YJK picture\n", h.machflag);
        h.machflag = 0;
    }
    const auto picture = static_cast<std::uint8_t>(kMode256 | kModeAspect2);
    h.scrmode = static_cast<std::uint8_t>((h.scrmode & kMode256) | (st.head.scrmode & ~picture) |
                                          (paired ? kModeAspect2 : 0));
}

// Scan, header, palette, flags and pixels, with the temporary index file
// open; each failure is reported here.
int passes(std::FILE* out, std::FILE* in, std::FILE* tmp, const std::string& tmppath,
           const ConvertOptions& opt)
{
    const ImageInfo& info = *pnm_info();
    const bool pairs = want_pairs(info.height);
    if (colorscan(tmp, in, pairs) != 0)
        return errmsg("color scan error!");
    const ScanRows rows = colorscan_rows();
    if (opt.verbose)
        tell_aspect2(info.height, rows);
    // The line's 256-colour bit asks for what -c asks.
    const bool want256 = opt.color256 || (st.have_head && (st.head.scrmode & kMode256) != 0);
    MagLayout lay = sethead(info.width, rows.rows, want256, st.x1, st.y1);
    keephead(lay.head, pairs && rows.differs < 0, opt.verbose);
    if (opt.pack) {
        // The flags decide every section size, so they are chosen before
        // the header is written.
        if (std::fseek(tmp, 0, SEEK_SET) != 0)
            return errmsg("``%s'' open error!", tmppath.c_str());
        if (int r = magpack(tmp, lay); r != 0)
            return r < 0 ? r : errmsg("temp file read error!");
    }
    if (opt.verbose) {
        setinfo(lay);
        mag_setflag(kMagFlagSections, opt.sections);
        mag_showhead();
    }
    if (writehead(out, lay) != 0)
        return errmsg("header write error!");
    if (writepal(out, lay) != 0)
        return errmsg("palette write error!");
    if (writeflag(out, lay) != 0)
        return errmsg("flag section write error!");
    // Read back through the stream that made it: opening the name again
    // could open whatever another user has put there meanwhile.
    if (std::fseek(tmp, 0, SEEK_SET) != 0)
        return errmsg("``%s'' open error!", tmppath.c_str());
    if (writepixel(out, tmp, lay) != 0)
        return errmsg("pixel section write error!");
    return 0;
}

}  // namespace

void convert_bind(bool verbose)
{
    MetaSink sink;
    sink.color = palindex;
    sink.position = setposition;
    sink.header = sethead_bytes;
    sink.memo = magcomment_append;
    ppmmeta_bind(sink);
    pnm_sethook(1, ppmmeta_hook);
    colorscan_setverbose(verbose);
}

int convert(std::FILE* out, std::FILE* in, const ConvertOptions& opt)
{
    st = State{};

    std::int16_t kind = kFmtNone;
    imgtype(&kind, in);
    if (is_magfamily(kind))
        return errmsg("already MAG file!");
    if (kind == kFmtNone)
        return errmsg("unknown format.");
    ImageInfo& info = *pnm_info();
    info.format = kind;
    if (pnm_readhead(in) != 0)
        return 1;
    if (opt.verbose)
        pnm_showhead();
    if (info.width > kMaxWidth || info.height > kMaxHeight)
        return errmsg("%dx%d is too large size (max %dx%d)!", info.width,
                      info.height, kMaxWidth, kMaxHeight);

    std::string tmppath;
    std::FILE* tmp = tmpcreate(tmpstem(opt.tmpdir), tmppath);
    if (tmp == nullptr)
        return errmsg("``%s'' open error!", tmppath.c_str());
    // The passes read back through this stream and never need the name,
    // so it goes at once: nothing is left behind however the run ends,
    // by a signal (a closed pipe) too.
    unlink(tmppath.c_str());
    int r = passes(out, in, tmp, tmppath, opt);
    std::fclose(tmp);
    return r;
}


}  // namespace pix
