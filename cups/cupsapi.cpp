/*
 * Opens libcups at run time and fills a CupsApi with the addresses of its functions. cupsapi_load
 * opens the library, bindall looks the names up through bind, and the table reaches the caller
 * only when every lookup succeeded. Once it is filled, later calls return at once.
 */
#include "cupsapi.hpp"

#include <dlfcn.h>

namespace pix {

namespace {

// CUPS 2's library, by the name its programs are linked to.
constexpr const char* kLibCups = "libcups.so.2";

template <class F>
bool bind(void* lib, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

bool bindall(void* lib, CupsApi& a)
{
    // The chain stops at the first missing name, so the dlerror text read afterwards is about that
    // name.
    return bind(lib, "cupsParseOptions", a.cupsParseOptions) &&
           bind(lib, "cupsGetOption", a.cupsGetOption) &&
           bind(lib, "cupsFreeOptions", a.cupsFreeOptions) &&
           bind(lib, "cupsMarkOptions", a.cupsMarkOptions) &&
           bind(lib, "ppdOpenFile", a.ppdOpenFile) && bind(lib, "ppdClose", a.ppdClose) &&
           bind(lib, "ppdMarkDefaults", a.ppdMarkDefaults) &&
           bind(lib, "ppdFindMarkedChoice", a.ppdFindMarkedChoice) &&
           bind(lib, "ppdFindOption", a.ppdFindOption) &&
           bind(lib, "ppdFindChoice", a.ppdFindChoice) &&
           bind(lib, "ppdFindAttr", a.ppdFindAttr) && bind(lib, "ppdPageSize", a.ppdPageSize) &&
           bind(lib, "cupsRasterOpenIO", a.cupsRasterOpenIO) &&
           bind(lib, "cupsRasterReadHeader2", a.cupsRasterReadHeader2) &&
           bind(lib, "cupsRasterReadPixels", a.cupsRasterReadPixels) &&
           bind(lib, "cupsRasterClose", a.cupsRasterClose);
}

}  // namespace

FilterError cupsapi_load(CupsApi& api)
{
    if (api.lib != nullptr)
        return {};
    void* lib = dlopen(kLibCups, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return {FilterErr::no_cups, dlerror()};
    // Filled aside, so that a failed lookup leaves the caller's api untouched, its lib still null.
    CupsApi a;
    if (!bindall(lib, a)) {
        const char* why = dlerror();
        return {FilterErr::no_cups, why != nullptr ? why : kLibCups};
    }
    a.lib = lib;
    api = a;
    return {};
}

}  // namespace pix
