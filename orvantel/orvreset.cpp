/*
 * Calls the six modules' reset functions one after another, passing nothing and returning no
 * status to the caller.
 */
#include "orvreset.hpp"

#include "colorscan.hpp"
#include "mag.hpp"
#include "magpack.hpp"
#include "magwrite.hpp"
#include "pnm.hpp"
#include "ppmmeta.hpp"

namespace pix {

void orvantel_reset()
{
    pnm_reset();
    ppmmeta_reset();
    colorscan_reset();
    mag_reset();
    magwrite_reset();
    magpack_reset();
}

}  // namespace pix
