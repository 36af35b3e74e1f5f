#include "queueopts.hpp"

#include <cstdlib>
#include <cstring>

#include <cups/cups.h>
#include <cups/ppd.h>

#include "lipspaper.hpp"
#include "numparse.hpp"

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
bool choicenum(const char* choice, std::int64_t low, std::int64_t high, std::int16_t& value)
{
    std::int64_t v = 0;
    if (choice == nullptr || !leadnum(choice, v) || v < low || v > high)
        return false;
    value = static_cast<std::int16_t>(v);
    return true;
}

// scaled: whether the job's options name a Scale; pictures otherwise
// print at the PPD's skevPictureScale.
void apply(Settings& set, ppd_file_t* ppd, bool scaled)
{
    if (ppd->model_number > 0)
        set.lipslevel = static_cast<std::int16_t>(ppd->model_number);
    std::int16_t n = 0;
    if (choicenum(marked(ppd, "Resolution"), 1, 32767, n))
        set.resolution = n;
    const ppd_attr_t* picture = ppdFindAttr(ppd, "skevPictureScale", nullptr);
    if (choicenum(scaled || picture == nullptr ? marked(ppd, "Scale") : picture->value, kMinScale,
                  kMaxScale, n))
        set.gsize = n;
    if (const char* d = marked(ppd, "Dither"))
        set.errdiffuse = std::strcmp(d, "ErrorDiffusion") == 0;
    if (const char* c = marked(ppd, "ColorModel"))
        set.colormode = std::strcmp(c, "RGB") == 0 ? 1 : 0;
    if (const ppd_size_t* size = ppdPageSize(ppd, nullptr))
        setpaper(set, lipspaper(size->width, size->length));
}

}  // namespace

bool leadnum(const char* text, std::int64_t& value)
{
    // strtol's white space in the C locale.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    const Number n = numparse(text, NumBase::decimal);
    if (n.len == 0)
        return false;
    const auto mag = static_cast<std::int64_t>(n.mag);
    value = n.neg ? -mag : mag;
    return true;
}

FilterError queueopts(Settings& set, const char* options)
{
    const char* path = std::getenv("PPD");
    if (path == nullptr || *path == '\0')
        return {};
    ppd_file_t* ppd = ppdOpenFile(path);
    if (ppd == nullptr)
        return {FilterErr::not_ppd, path};
    cups_option_t* opts = nullptr;
    const int count = cupsParseOptions(options, 0, &opts);
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, count, opts);
    apply(set, ppd, cupsGetOption("Scale", count, opts) != nullptr);
    cupsFreeOptions(count, opts);
    ppdClose(ppd);
    return {};
}

}  // namespace pix
