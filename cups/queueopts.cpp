#include "queueopts.hpp"

#include <cstdlib>
#include <cstring>

#include <cups/cups.h>
#include <cups/ppd.h>

#include "diag.hpp"
#include "lipspaper.hpp"
#include "settings.hpp"

namespace pix {

namespace {

// The marked choice of an option, or null when the PPD has no such option.
const char* marked(ppd_file_t* ppd, const char* option)
{
    const ppd_choice_t* c = ppdFindMarkedChoice(ppd, option);
    return c != nullptr ? c->choice : nullptr;
}

// A number at the start of a choice ("600dpi", "3"), when it lies within
// [low, high].
bool choicenum(const char* choice, long low, long high, long& value)
{
    if (choice == nullptr)
        return false;
    char* end = nullptr;
    const long v = std::strtol(choice, &end, 10);
    if (end == choice || v < low || v > high)
        return false;
    value = v;
    return true;
}

void apply(ppd_file_t* ppd)
{
    if (ppd->model_number > 0)
        settings.lipslevel = static_cast<std::int16_t>(ppd->model_number);
    long n = 0;
    if (choicenum(marked(ppd, "Resolution"), 1, 32767, n))
        settings.resolution = static_cast<std::int16_t>(n);
    if (choicenum(marked(ppd, "Scale"), kMinScale, kMaxScale, n))
        settings.gsize = static_cast<std::int16_t>(n);
    if (const char* d = marked(ppd, "Dither"))
        settings.errdiffuse = std::strcmp(d, "ErrorDiffusion") == 0;
    if (const char* c = marked(ppd, "ColorModel"))
        settings.colormode = std::strcmp(c, "RGB") == 0 ? 1 : 0;
    if (const ppd_size_t* size = ppdPageSize(ppd, nullptr))
        setpaper(lipspaper(size->width, size->length));
}

}  // namespace

int queueopts(const char* options)
{
    const char* path = std::getenv("PPD");
    if (path == nullptr || *path == '\0')
        return 0;
    ppd_file_t* ppd = ppdOpenFile(path);
    if (ppd == nullptr)
        return errmsg("``%s'' is not a PPD file!", path);
    cups_option_t* opts = nullptr;
    const int count = cupsParseOptions(options, 0, &opts);
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, count, opts);
    apply(ppd);
    cupsFreeOptions(count, opts);
    ppdClose(ppd);
    return 0;
}

}  // namespace pix
