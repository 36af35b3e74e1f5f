#include "queueopts.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cupsapi.hpp"
#include "lipspaper.hpp"
#include "numparse.hpp"

namespace pix {

namespace {

// A queue's PPD, open, and the calls that read it.
struct Ppd {
    const CupsApi& api;
    ppd_file_t* file;
};

// The marked choice of an option, or null when the PPD has no such option.
const char* marked(const Ppd& ppd, const char* option)
{
    const ppd_choice_t* c = ppd.api.ppdFindMarkedChoice(ppd.file, option);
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

// Whether the marked choice of option is `choice`.
bool is(const Ppd& ppd, const char* option, const char* choice)
{
    const char* c = marked(ppd, option);
    return c != nullptr && std::strcmp(c, choice) == 0;
}

// The paper source number of an InputSlot choice.  Manual feed is 10 on
// LIPS IV and 1 below it.
std::int16_t tray(const char* choice, std::int16_t level)
{
    if (choice == nullptr)
        return 0;
    if (std::strcmp(choice, "Manual") == 0)
        return level >= 40 ? 10 : 1;
    std::int16_t n = 0;
    if (std::strncmp(choice, "Cassette", 8) == 0 && choicenum(choice + 8, 1, 3, n))
        return n;
    return 0;
}

void printeroptions(PrinterOptions& o, const Ppd& ppd, std::int16_t level)
{
    o.tray = tray(marked(ppd, "InputSlot"), level);
    if (const char* d = marked(ppd, "Duplex"))
        o.sides = std::strcmp(d, "DuplexNoTumble") == 0 ? Sides::longedge
                  : std::strcmp(d, "DuplexTumble") == 0 ? Sides::shortedge
                                                         : Sides::printer;
    o.faceup = is(ppd, "OutputBin", "FaceUp");
    std::int16_t n = 0;
    if (choicenum(marked(ppd, "Nup"), 1, 4, n))
        o.nup = n;
    if (choicenum(marked(ppd, "TonerDensity"), 1, 5, n))
        o.tonerdensity = n;
    if (is(ppd, "TonerSaving", "On"))
        o.tonersaving = 1;
    else if (is(ppd, "TonerSaving", "Off"))
        o.tonersaving = 0;
}

// A WARNING line for each job option that names an option of the PPD
// with a choice the PPD does not have; cupsMarkOptions passes over them.
void warnchoices(const Ppd& ppd, int count, const cups_option_t* opts, const Reporter& rep)
{
    for (int i = 0; i < count; ++i) {
        ppd_option_t* o = ppd.api.ppdFindOption(ppd.file, opts[i].name);
        if (o == nullptr || ppd.api.ppdFindChoice(o, opts[i].value) != nullptr)
            continue;
        const char* now = marked(ppd, opts[i].name);
        tellf(rep, "WARNING: %s=%s is not a choice of this printer: %s stays %s\n",
              opts[i].name, opts[i].value, opts[i].name, now != nullptr ? now : "unset");
    }
}

// scaled: whether the job's options name a Scale; pictures otherwise
// print at the PPD's skevPictureScale.
void apply(Settings& set, const Ppd& ppd, PrintArea& area, bool scaled)
{
    if (ppd.file->model_number > 0)
        set.lipslevel = static_cast<std::int16_t>(ppd.file->model_number);
    std::int16_t n = 0;
    if (choicenum(marked(ppd, "Resolution"), 1, 32767, n))
        set.resolution = n;
    const ppd_attr_t* picture = ppd.api.ppdFindAttr(ppd.file, "skevPictureScale", nullptr);
    if (choicenum(scaled || picture == nullptr ? marked(ppd, "Scale") : picture->value, kMinScale,
                  kMaxScale, n))
        set.gsize = n;
    if (const char* d = marked(ppd, "Dither"))
        set.errdiffuse = std::strcmp(d, "ErrorDiffusion") == 0;
    if (choicenum(marked(ppd, "Scale"), kMinScale, kMaxScale, n))
        area.docscale = n;
    if (const char* c = marked(ppd, "ColorModel")) {
        set.colormode = std::strcmp(c, "RGB") == 0 ? 1 : 0;
        area.ink = set.colormode != 0                   ? DocInk::colour
                   : std::strcmp(c, "Halftone") == 0 ? DocInk::halftone
                                                      : DocInk::grey;
    }
    if (const ppd_size_t* size = ppd.api.ppdPageSize(ppd.file, nullptr)) {
        setpaper(set, lipspaper(size->width, size->length));
        area.width = size->right - size->left;
        area.height = size->top - size->bottom;
        area.left = size->left;
        area.top = size->length - size->top;
        area.sheetwidth = size->width;
        area.sheetheight = size->length;
    }
    printeroptions(set.printer, ppd, set.lipslevel);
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

void fitsheet(Settings& set, const PrintArea& area)
{
    // Whole dots, each way, within 32 bits whatever the sheet.
    auto dots = [&](double points, std::int32_t offset) {
        const double d = std::floor(std::fmin(points, 1e6) * set.resolution / 72.0) - offset;
        return static_cast<std::int32_t>(std::fmax(d, 1.0));
    };
    if (area.width <= 0 || area.height <= 0) {
        set.fitwidth = set.fitheight = 0;
        return;
    }
    set.fitwidth = dots(area.width, set.xoffset > 0 ? set.xoffset : 0);
    set.fitheight = dots(area.height, set.yoffset > 0 ? set.yoffset : 0);
}

FilterError queueopts(const CupsApi& api, Settings& set, const char* options, const Reporter& rep,
                      PrintArea& area)
{
    const char* path = std::getenv("PPD");
    if (path == nullptr || *path == '\0')
        return {};
    const Ppd ppd{api, api.ppdOpenFile(path)};
    if (ppd.file == nullptr)
        return {FilterErr::not_ppd, path};
    cups_option_t* opts = nullptr;
    const int count = api.cupsParseOptions(options, 0, &opts);
    api.ppdMarkDefaults(ppd.file);
    api.cupsMarkOptions(ppd.file, count, opts);
    warnchoices(ppd, count, opts, rep);
    apply(set, ppd, area, api.cupsGetOption("Scale", count, opts) != nullptr);
    api.cupsFreeOptions(count, opts);
    api.ppdClose(ppd.file);
    return {};
}

}  // namespace pix
