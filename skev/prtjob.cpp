/*
 * Frames one picture as a printer job or as PBM output. makejobname comes before prtbegin, because
 * settings.jobname must be set when initprt runs; prtinput then draws the picture and prtend
 * closes the job. settings.jobname points into the static buffer here, not at a copy.
 */
#include "prtjob.hpp"

#include <cstdint>
#include <cstdio>

#include "diag.hpp"
#include "lipsctl.hpp"
#include "mag.hpp"
#include "pnm.hpp"
#include "prtchan.hpp"
#include "prtimage.hpp"
#include "raster.hpp"
#include "settings.hpp"

namespace pix {

namespace {

constexpr int kJobBuf = 256;

struct State {
    char jobname[kJobBuf] = {};
};
State st;

}  // namespace

// A control byte in a name would end the job-start string early and send
// the rest as printer commands, so each is sent as "_".
void makejobname(const char* display)
{
    std::snprintf(st.jobname, sizeof st.jobname, "%s", display);
    stemname(st.jobname);
    // Cut only after the extension is gone: a 20-character stem with ".mag" keeps its first 16
    // characters.
    st.jobname[kJobNameLen] = '\0';
    for (char* c = st.jobname; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            *c = '_';
    settings.jobname = st.jobname;
}

void showparam()
{
    std::fprintf(stderr, "lips level=%d\n", settings.lipslevel);
    std::fprintf(stderr, "gpaper=%d gsize=%d\n", settings.gpaper, settings.gsize);
}

void prtbegin()
{
    if (settings.debug)
        showparam();
    if (!settings.pbmmode)
        initprt();
}

int prtinput(const char* display, std::FILE* in)
{
    std::int16_t format = kFmtNone;
    const std::int16_t consumed = imgtype(&format, in);
    // loadrow picks one or three samples per pixel from this.
    pnm_info()->format = format;
    if (is_magfamily(format))
        mag_open(display, in, consumed, format);
    return prtimage(format, display, in);
}

int prtend()
{
    bool failed = false;
    if (settings.pbmmode) {
        std::FILE* out = outstream();
        // ferror catches a write that failed before this flush; clearing it keeps the failure out
        // of the next job's answer.
        failed = std::fflush(out) != 0 || std::ferror(out) != 0;
        std::clearerr(out);
    } else {
        endprt();
        failed = prtflush() != 0;
    }
    if (!failed)
        return 0;
    if (abortflag() == 0)
        writeerr();
    return -1;
}

}  // namespace pix
