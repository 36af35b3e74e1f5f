// The queues' PPDs: they pass cupstestppd, they are what make-ppds.sh
// writes, and every sheet and scale they allow gives a page the filter
// prints: at most 2048 pixels wide, at the printer's resolution divided
// by the scale.  The filter reads them into skev's settings.
#include <gtest/gtest.h>

#include <cups/ppd.h>
#include <cups/raster.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "cupsenv.hpp"
#include "cupsapi.hpp"
#include "lipspaper.hpp"
#include "queueopts.hpp"
#include "run.hpp"
#include "settings.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kPpds[] = {"lips2p.ppd", "lips3.ppd", "lips4-300.ppd", "lips4-600.ppd",
                             "lips4c.ppd"};

// cmake --install with a prefix of ROOT/usr lays out the files as CUPS
// finds them in a system install; cupstestppd -R ROOT checks the PPDs
// there, with the filter they name.
TEST(Ppd, InstallLaysOutTheQueueFilesAndThePpdsPassCupstestppd)
{
    std::string root = pixtest::tmpdir();
    std::string prefix = root + "/usr";
    pixtest::RunResult r = pixtest::run(
        "/bin/sh", {"-c", "cmake --install '" + std::string(PIX_BUILD_DIR) + "' --prefix '" +
                              prefix + "'"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat sb {};
    ASSERT_EQ(stat((prefix + "/lib/cups/filter/rastertoskev").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
    for (const char* f : {"pixtools.types", "pixtools.convs"})
        EXPECT_EQ(pixtest::read_file(prefix + "/share/cups/mime/" + f),
                  pixtest::read_file(std::string(PIX_SOURCE_DIR) + "/cups/" + f));
    for (const char* file : kPpds)
        EXPECT_EQ(pixtest::read_file(prefix + "/share/ppd/pixtools/" + file),
                  pixtest::read_file(cupstest::ppd(file)));

    CUPS_OR_SKIP("cupstestppd");
    for (const char* file : kPpds) {
        SCOPED_TRACE(file);
        r = pixtest::run("/usr/bin/cupstestppd", {"-R", root, prefix + "/share/ppd/pixtools/" + file});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(": PASS"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    }
}

TEST(Ppd, AreWhatTheScriptWrites)
{
    std::string dir = pixtest::tmpdir();
    fs::copy_file(std::string(PIX_SOURCE_DIR) + "/cups/ppd/make-ppds.sh", dir + "/make-ppds.sh");
    ASSERT_EQ(pixtest::sh("sh '" + dir + "/make-ppds.sh'"), 0);
    for (const char* file : kPpds) {
        SCOPED_TRACE(file);
        EXPECT_EQ(pixtest::read_file(dir + "/" + file), pixtest::read_file(cupstest::ppd(file)));
    }
}

// Every sheet with every scale, as the RIP filters compute the raster's
// header from the marked PPD: allowed pairs fit, and only pairs that
// would not fit are excluded.  At scale 1 a page is a document's, which
// the filter takes at any sheet's width; at a larger scale it is printed
// as a picture of at most 2048 pixels.
TEST(Ppd, EveryAllowedSheetAndScaleFitsTheFilter)
{
    for (const char* file : kPpds) {
        SCOPED_TRACE(file);
        ppd_file_t* ppd = ppdOpenFile(cupstest::ppd(file).c_str());
        ASSERT_NE(ppd, nullptr);
        ppdMarkDefaults(ppd);
        EXPECT_EQ(ppdConflicts(ppd), 0) << "the defaults exclude each other";
        const int dpi = std::atoi(ppdFindMarkedChoice(ppd, "Resolution")->choice);
        ppd_option_t* sizes = ppdFindOption(ppd, "PageSize");
        ASSERT_NE(sizes, nullptr);
        int allowed = 0;
        for (int i = 0; i < sizes->num_choices; ++i) {
            for (const char* scale : {"1", "2", "3", "4"}) {
                const char* size = sizes->choices[i].choice;
                if (std::string(size) == "Custom")
                    continue;  // its size comes with the job
                SCOPED_TRACE(std::string(size) + " at scale " + scale);
                ppdMarkDefaults(ppd);
                ppdMarkOption(ppd, "PageSize", size);
                ppdMarkOption(ppd, "Scale", scale);
                cups_page_header2_t h {};
                ASSERT_EQ(cupsRasterInterpretPPD(&h, ppd, 0, nullptr, nullptr), 0);
                EXPECT_EQ(static_cast<int>(h.HWResolution[0]) * std::atoi(scale), dpi);
                EXPECT_EQ(h.HWResolution[0], h.HWResolution[1]);
                // Black-and-white queues halftone by default (1 bit), the
                // colour queue renders 8 bits a colour.
                EXPECT_EQ(h.cupsBitsPerColor, ppd->color_device ? 8u : 1u);
                const bool fits = std::string(scale) == "1" || h.cupsWidth <= 2048;
                EXPECT_EQ(ppdConflicts(ppd) == 0, fits) << h.cupsWidth << " pixels";
                allowed += fits ? 1 : 0;
            }
        }
        EXPECT_GE(allowed, sizes->num_choices);  // each sheet at one scale at least
        ppdClose(ppd);
    }
}

// Every sheet with a LIPS paper number is offered by every queue, under
// the name of the sheets' table, as that number; its imageable area is
// the sheet less 5 mm (14.17 points) a side, as HWMargins says; LIPS IV
// queues also print at 1200 dpi.
TEST(Ppd, OffersEveryNumberedSheetWithItsPrintableArea)
{
    for (const char* file : kPpds) {
        SCOPED_TRACE(file);
        ppd_file_t* ppd = ppdOpenFile(cupstest::ppd(file).c_str());
        ASSERT_NE(ppd, nullptr);
        const ppd_attr_t* margins = ppdFindAttr(ppd, "HWMargins", nullptr);
        ASSERT_NE(margins, nullptr);
        EXPECT_STREQ(margins->value, "14.17 14.17 14.17 14.17");
        for (const pix::Sheet& sheet : pix::lipssheets()) {
            SCOPED_TRACE(sheet.name);
            const ppd_size_t* size = ppdPageSize(ppd, sheet.name);
            ASSERT_NE(size, nullptr);
            EXPECT_EQ(pix::lipspaper(size->width, size->length).code, sheet.code);
            EXPECT_EQ(pix::lipspaper(size->length, size->width).code, sheet.code + 1);
            EXPECT_NEAR(size->left, 14.17, 0.01);
            EXPECT_NEAR(size->bottom, 14.17, 0.01);
            EXPECT_NEAR(size->width - size->right, 14.17, 0.01);
            EXPECT_NEAR(size->length - size->top, 14.17, 0.01);
        }
        const bool lips4 = ppd->model_number >= 40;
        EXPECT_EQ(ppdFindChoice(ppdFindOption(ppd, "Resolution"), "1200dpi") != nullptr, lips4);
        EXPECT_NE(ppdFindAttr(ppd, "CustomPageSize", "True"), nullptr);
        ppdClose(ppd);
    }
}

// The settings the filter reads from our PPD `file` and the options.
pix::Settings queue(const char* file, const char* options, const pix::Reporter& rep = {},
                    pix::PrintArea* sheet = nullptr)
{
    pix::Settings set;
    pix::PrintArea area;
    pix::CupsApi cups;
    EXPECT_FALSE(pix::cupsapi_load(cups));
    setenv("PPD", cupstest::ppd(file).c_str(), 1);
    EXPECT_FALSE(pix::queueopts(cups, set, options, rep, area));
    unsetenv("PPD");
    if (sheet != nullptr)
        *sheet = area;
    return set;
}

// The filter's reading of a queue: the PPD's level, its marked choices
// after the job's options.
TEST(Ppd, QueueoptsSetsSkevsSettings)
{
    struct Case {
        const char* ppd;
        const char* options;
        int level, resolution, scale;
        bool errdiffuse;
        int colour, paper, paperwidth, paperheight;
    } cases[] = {
        {"lips2p.ppd", "", 21, 240, 1, true, 0, 14, 0, 0},
        {"lips3.ppd", "PageSize=Postcard Scale=4 Dither=Ordered", 31, 300, 4, false, 0, 18, 0, 0},
        {"lips3.ppd", "PageSize=Custom.323x459", 31, 300, 2, true, 0, 80, 3230, 4590},
        {"lips4-600.ppd", "PageSize=EnvYou4 Resolution=1200dpi", 40, 1200, 3, true, 0, 50, 0, 0},
        {"lips4-300.ppd", "media=B5 Scale=3", 40, 300, 3, true, 0, 26, 0, 0},
        {"lips4-600.ppd", "PageSize=A3 Scale=4", 40, 600, 4, true, 0, 12, 0, 0},
        {"lips4c.ppd", "PageSize=Legal", 41, 600, 3, true, 1, 32, 0, 0},
        {"lips4c.ppd", "ColorModel=Gray PageSize=Letter", 41, 600, 3, true, 0, 30, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options);
        const pix::Settings set = queue(c.ppd, c.options);
        EXPECT_EQ(set.lipslevel, c.level);
        EXPECT_EQ(set.resolution, c.resolution);
        EXPECT_EQ(set.gsize, c.scale);
        EXPECT_EQ(set.errdiffuse, c.errdiffuse);
        EXPECT_EQ(set.colormode, c.colour);
        EXPECT_EQ(set.gpaper, c.paper);
        EXPECT_EQ(set.paperwidth, c.paperwidth);
        EXPECT_EQ(set.paperheight, c.paperheight);
    }
}

// Text a reporter collects.
void collect(void* user, std::string_view text) { static_cast<std::string*>(user)->append(text); }

// The printer options of a queue: what each PPD offers, as the job's
// options choose, in skev's printer settings.
TEST(Ppd, QueueoptsSetsThePrinterOptions)
{
    using pix::Sides;
    struct Case {
        const char* ppd;
        const char* options;
        int tray;
        Sides sides;
        bool faceup;
        int nup, density, saving;
    } cases[] = {
        {"lips4-600.ppd", "", 0, Sides::printer, false, 1, 0, -1},
        {"lips4-600.ppd", "InputSlot=Cassette1 Duplex=DuplexNoTumble", 1, Sides::longedge, false,
         1, 0, -1},
        {"lips4-600.ppd", "InputSlot=Manual Duplex=DuplexTumble OutputBin=FaceUp", 10,
         Sides::shortedge, true, 1, 0, -1},
        {"lips4-300.ppd", "sides=two-sided-long-edge InputSlot=Cassette3 Nup=4", 3, Sides::longedge,
         false, 4, 0, -1},
        {"lips4c.ppd", "Nup=2 TonerDensity=5 TonerSaving=On", 0, Sides::printer, false, 2, 5, 1},
        {"lips4c.ppd", "TonerSaving=Off", 0, Sides::printer, false, 1, 0, 0},
        // LIPS III and II+: no sides, no face-up output, no pages per
        // sheet; manual feed is paper source 1.
        {"lips3.ppd", "InputSlot=Manual Duplex=DuplexNoTumble TonerDensity=2", 1,
         Sides::printer, false, 1, 2, -1},
        {"lips2p.ppd", "InputSlot=Cassette2", 2, Sides::printer, false, 1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options);
        const pix::Settings set = queue(c.ppd, c.options);
        EXPECT_EQ(set.printer.tray, c.tray);
        EXPECT_EQ(set.printer.sides, c.sides);
        EXPECT_EQ(set.printer.faceup, c.faceup);
        EXPECT_EQ(set.printer.nup, c.nup);
        EXPECT_EQ(set.printer.tonerdensity, c.density);
        EXPECT_EQ(set.printer.tonersaving, c.saving);
        EXPECT_EQ(set.printer.copies, 1);
    }
}

// A choice the queue does not have: one WARNING line naming the option,
// the choice asked for and the one that stays, in the order of the
// options' names as libcups keeps them; an option given twice counts as
// its last choice.  Options the PPD does not
// have are CUPS's or another filter's, and pass without a word.
TEST(Ppd, QueueoptsWarnsOfChoicesTheQueueDoesNotHave)
{
    struct Case {
        const char* ppd;
        const char* options;
        std::string warnings;
    } cases[] = {
        {"lips4-600.ppd", "Dither=Ordered Scale=4 job-uuid=x number-up=2", ""},
        {"lips4-600.ppd", "Dither=Floyd",
         "WARNING: Dither=Floyd is not a choice of this printer: Dither stays ErrorDiffusion\n"},
        {"lips4-600.ppd", "Scale=5 PageSize=A6 Dither=Floyd Dither=Ordered",
         "WARNING: PageSize=A6 is not a choice of this printer: PageSize stays A4\n"
         "WARNING: Scale=5 is not a choice of this printer: Scale stays 1\n"},
        {"lips3.ppd", "InputSlot=Cassette1 Resolution=600dpi",
         "WARNING: InputSlot=Cassette1 is not a choice of this printer: InputSlot stays Default\n"
         "WARNING: Resolution=600dpi is not a choice of this printer: Resolution stays 300dpi\n"},
        {"lips4c.ppd", "Duplex=Yes TonerDensity=9",
         "WARNING: Duplex=Yes is not a choice of this printer: Duplex stays None\n"
         "WARNING: TonerDensity=9 is not a choice of this printer: TonerDensity stays Default\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options);
        std::string told;
        pix::Reporter rep;
        rep.user = &told;
        rep.trace = collect;
        static_cast<void>(queue(c.ppd, c.options, rep));
        EXPECT_EQ(told, c.warnings);
    }
}

// The sheet's printable area, and the dots a picture must fit in at the
// queue's resolution after the offsets the job moves by.
TEST(Ppd, FitsheetGivesTheDotsOfThePrintableArea)
{
    pix::PrintArea sheet;
    pix::Settings set = queue("lips4-600.ppd", "PageSize=Letter", {}, &sheet);
    EXPECT_GT(sheet.width, 0);
    EXPECT_GT(sheet.height, sheet.width);
    set.xoffset = 100;
    set.yoffset = 800;
    pix::fitsheet(set, sheet);
    EXPECT_EQ(set.fitwidth, static_cast<std::int32_t>(sheet.width * 600 / 72) - 100);
    EXPECT_EQ(set.fitheight, static_cast<std::int32_t>(sheet.height * 600 / 72) - 800);
    // Moves back to the corner take nothing from the area; no sheet, no
    // fitting.
    set.xoffset = -50;
    set.yoffset = 0;
    pix::fitsheet(set, {612, 792});
    EXPECT_EQ(set.fitwidth, 5100);
    EXPECT_EQ(set.fitheight, 6600);
    pix::fitsheet(set, {});
    EXPECT_EQ(set.fitwidth, 0);
    EXPECT_EQ(set.fitheight, 0);
}

// The numbers of the PPD choices and of the copies argument read as
// strtol reads them in base 10: white space first, and a leading 0 is a
// digit, not an octal prefix.
TEST(Leadnum, ReadsAsStrtolInBaseTen)
{
    const char* cases[] = {"600dpi", "010",  "0600dpi", " 3", "\t2", "\n\v\f\r 7", "+2",
                           "-1",     "-0",   "0x2",     "3x", "x",    "",               "-",
                           "+",      "00",   "32767",   "1 2", "- 1", "4294967295"};
    for (const char* text : cases) {
        char* end = nullptr;
        const long want = std::strtol(text, &end, 10);
        std::int64_t got = 12345;
        const bool found = pix::leadnum(text, got);
        EXPECT_EQ(found, end != text) << "[" << text << "]";
        if (found) {
            EXPECT_EQ(got, want) << "[" << text << "]";
        }
    }
}

}  // namespace
