// cupsapi: the calls the filter makes into libcups, loaded at run time.
//
// libcups and the thirty libraries it needs (TLS, Kerberos, DNS-SD) take
// the filter longer to load than all the rest of its start: linked, they
// load before main, and gs, whose own start-up is the longest part of a
// page, would start that much later.  Loaded here, they load while gs
// starts.  The library stays loaded until the process ends (its
// allocations outlive any one call, and leak checkers name its frames).
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include "filtererr.hpp"

namespace pix {

// libcups 2 marks its PPD calls deprecated in favour of an IPP interface
// that does not read a queue's PPD; every CUPS driver filter makes them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct CupsApi {
    void* lib = nullptr;  // null until cupsapi_load succeeds
    decltype(&::cupsParseOptions) cupsParseOptions = nullptr;
    decltype(&::cupsGetOption) cupsGetOption = nullptr;
    decltype(&::cupsFreeOptions) cupsFreeOptions = nullptr;
    decltype(&::cupsMarkOptions) cupsMarkOptions = nullptr;
    decltype(&::ppdOpenFile) ppdOpenFile = nullptr;
    decltype(&::ppdClose) ppdClose = nullptr;
    decltype(&::ppdMarkDefaults) ppdMarkDefaults = nullptr;
    decltype(&::ppdFindMarkedChoice) ppdFindMarkedChoice = nullptr;
    decltype(&::ppdFindOption) ppdFindOption = nullptr;
    decltype(&::ppdFindChoice) ppdFindChoice = nullptr;
    decltype(&::ppdFindAttr) ppdFindAttr = nullptr;
    decltype(&::ppdPageSize) ppdPageSize = nullptr;
    decltype(&::cupsRasterOpenIO) cupsRasterOpenIO = nullptr;
    decltype(&::cupsRasterReadHeader2) cupsRasterReadHeader2 = nullptr;
    decltype(&::cupsRasterReadPixels) cupsRasterReadPixels = nullptr;
    decltype(&::cupsRasterClose) cupsRasterClose = nullptr;
};
#pragma GCC diagnostic pop

// Loads libcups into api, once: FilterErr::no_cups with the loader's
// reason when it, or one of its calls, is missing.
[[nodiscard]] FilterError cupsapi_load(CupsApi& api);

}  // namespace pix
