#include "convert.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "colorscan.hpp"
#include "diag.hpp"
#include "mag.hpp"
#include "magpack.hpp"
#include "magwrite.hpp"
#include "pnm.hpp"
#include "ppmmeta.hpp"
#include "tmpindex.hpp"

namespace pix {
namespace {

// The picture's place on the screen, from a "position:" line; 0, 0
// unless one comes.
struct State {
    std::int16_t x1 = 0, y1 = 0;
};
State st;

void setposition(std::int16_t x1, std::int16_t y1)
{
    st.x1 = x1;
    st.y1 = y1;
}

// Scan, header, palette, flags and pixels, with the temporary index file
// open; each failure is reported here.
int passes(std::FILE* out, std::FILE* in, std::FILE* tmp, const std::string& tmppath,
           const ConvertOptions& opt)
{
    const ImageInfo& info = *pnm_info();
    if (colorscan(tmp, in) != 0)
        return errmsg("color scan error!");
    MagLayout lay = sethead(info.width, info.height, opt.color256, st.x1, st.y1);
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
