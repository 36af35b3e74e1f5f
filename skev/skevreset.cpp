/*
 * Calls the modules' own resets in turn; prtjob's name buffer keeps its text, but settings.jobname
 * no longer points there.
 */
#include "skevreset.hpp"

#include "lipsctl.hpp"
#include "lipsimg.hpp"
#include "mag.hpp"
#include "pnm.hpp"
#include "prtchan.hpp"
#include "raster.hpp"
#include "settings.hpp"

namespace pix {

void skev_reset()
{
    settings_reset();
    raster_reset();
    lipsctl_reset();
    lipsimg_reset();
    prt_reset();
    pnm_reset();
    mag_reset();
}

}  // namespace pix
