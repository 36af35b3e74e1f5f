// rastertoskev as a black box, on CUPS raster streams that libcups writes
// for the test: what it prints of each page layout, what it refuses and
// how it says so (ERROR lines without a bell; status 0 for a document
// that cannot print, so that CUPS ends the job, 1 when the printer side
// failed).
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

#include "cupsenv.hpp"
#include "lipsread.hpp"
#include "run.hpp"

namespace {

struct Page {
    unsigned width = 0, height = 0;
    unsigned dpi = 200;
    cups_cspace_t space = CUPS_CSPACE_W;
    unsigned bits = 8;                  // per colour
    unsigned sheet_w = 595, sheet_h = 842;  // points
    float bbox[4] = {};                 // the imageable area drawn; 0: the sheet
    std::vector<std::uint8_t> data;     // every row, bytes per line each
};

unsigned samples(const Page& p)
{
    return p.space == CUPS_CSPACE_RGB || p.space == CUPS_CSPACE_SRGB ? 3 : 1;
}

// A page of one grey (or R = G = B) value, and one whose pixel x, y is
// (x * 7 + y * 13) & 255 in every sample: no symmetry, every level.
Page flat(unsigned w, unsigned h, std::uint8_t value, cups_cspace_t space = CUPS_CSPACE_W)
{
    Page p;
    p.width = w;
    p.height = h;
    p.space = space;
    p.data.assign(static_cast<std::size_t>(w) * h * samples(p), value);
    return p;
}

Page ramp(unsigned w, unsigned h, cups_cspace_t space = CUPS_CSPACE_W, bool inverse = false)
{
    Page p = flat(w, h, 0, space);
    const unsigned n = samples(p);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w * n; ++x) {
            auto v = static_cast<std::uint8_t>((x / n * 7 + y * 13) & 255);
            p.data[static_cast<std::size_t>(y) * w * n + x] =
                inverse ? static_cast<std::uint8_t>(255 - v) : v;
        }
    return p;
}

ssize_t append(void* ctx, unsigned char* buf, size_t len)
{
    static_cast<std::string*>(ctx)->append(reinterpret_cast<char*>(buf), len);
    return static_cast<ssize_t>(len);
}

std::string raster(const std::vector<Page>& pages)
{
    std::string out;
    cups_raster_t* ras = cupsRasterOpenIO(append, &out, CUPS_RASTER_WRITE);
    for (const Page& p : pages) {
        cups_page_header2_t h {};
        h.cupsWidth = p.width;
        h.cupsHeight = p.height;
        h.cupsBitsPerColor = p.bits;
        h.cupsBitsPerPixel = p.bits * samples(p);
        h.cupsBytesPerLine = (h.cupsBitsPerPixel * p.width + 7) / 8;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = p.space;
        h.cupsNumColors = samples(p);
        h.HWResolution[0] = h.HWResolution[1] = p.dpi;
        h.PageSize[0] = p.sheet_w;
        h.PageSize[1] = p.sheet_h;
        for (int i = 0; i < 4; ++i) {
            h.cupsImagingBBox[i] = p.bbox[i];
            h.ImagingBoundingBox[i] = static_cast<unsigned>(p.bbox[i]);
        }
        cupsRasterWriteHeader2(ras, &h);
        std::vector<std::uint8_t> row(h.cupsBytesPerLine);
        for (unsigned y = 0; y < p.height; ++y) {
            for (unsigned i = 0; i < h.cupsBytesPerLine; ++i)
                row[i] = i < p.data.size() / p.height ? p.data[y * (p.data.size() / p.height) + i] : 0;
            cupsRasterWritePixels(ras, row.data(), h.cupsBytesPerLine);
        }
    }
    cupsRasterClose(ras);
    return out;
}

pixtest::RunResult filter(const std::string& ppd, const std::string& input,
                          const std::string& title = "page.pdf", const std::string& options = "")
{
    pixtest::RunOptions opt;
    opt.input = input;
    opt.input_null = false;
    opt.env = {"PPD=" + cupstest::ppd(ppd)};
    return pixtest::run(pixtest::bin("rastertoskev"), {"7", "user", title, "1", options}, opt,
                        "lips");
}

TEST(Filter, PrintsEachPageAsAJob)
{
    struct Case {
        const char* what;
        const char* ppd;
        std::vector<Page> pages;
        std::vector<std::string> paper;  // per page
        int width, rows;                 // dots, as the stream gives them
        bool colour;
    } cases[] = {
        {"grey at 600 / 3 dpi", "lips4-600.ppd", {ramp(100, 50)}, {"^[14;0;0p"}, 304, 150, false},
        {"two sheets, each its own paper", "lips4-300.ppd",
         [] {
             Page a = ramp(61, 20, CUPS_CSPACE_W);
             a.dpi = 150;
             Page b = a;
             b.sheet_w = 323;  // C6, a sheet without a number
             b.sheet_h = 459;
             return std::vector<Page>{a, b};
         }(),
         {"^[14;0;0p", "^[80;3230;4590p"}, 128, 40, false},
        {"RGB in colour", "lips4c.ppd", {ramp(30, 10, CUPS_CSPACE_RGB)}, {"^[14;0;0p"}, 90, 30,
         true},
        {"scale 1 at 240 dpi", "lips2p.ppd",
         [] {
             Page p = ramp(9, 4);
             p.dpi = 240;
             return std::vector<Page>{p};
         }(),
         {"^[14;0;0p"}, 16, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::RunResult r = filter(c.ppd, raster(c.pages));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        EXPECT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), c.pages.size());
        for (std::size_t i = 0; i < s.jobs.size(); ++i) {
            const auto& job = s.jobs[i];
            EXPECT_EQ(job.name, "page");
            EXPECT_EQ(job.width, c.width);
            EXPECT_EQ(job.rows, c.rows);
            EXPECT_EQ(job.colour, c.colour);
            EXPECT_TRUE(job.ejected);
            EXPECT_TRUE(job.ended);
            EXPECT_NE(std::find(job.commands.begin(), job.commands.end(), c.paper[i]),
                      job.commands.end());
            // A page raster starts at the sheet's corner: no move.
            EXPECT_EQ(std::find(job.commands.begin(), job.commands.end(), "^[800e"),
                      job.commands.end());
        }
    }
}

// A halftoned page of one bit a pixel at a scale prints as the grey page
// of its black and white: each pixel scale x scale dots, in every grey
// space and at any width (no pad bit of a row shows).
TEST(Filter, OneBitPagesAtAScalePrintTheirDots)
{
    const auto black = [](unsigned x, unsigned y) { return (x * 5 + y * 3) % 7 < 3; };
    for (unsigned width : {1u, 8u, 13u, 37u}) {
        Page grey = flat(width, 9, 255);
        for (unsigned y = 0; y < 9; ++y)
            for (unsigned x = 0; x < width; ++x)
                if (black(x, y))
                    grey.data[y * width + x] = 0;
        grey.dpi = 300;
        pixtest::RunResult want = filter("lips4-600.ppd", raster({grey}), "t", "Scale=2");
        ASSERT_EQ(want.status, 0) << want.err;
        const skevtest::LipsStream ws = skevtest::lips_read(want.out);
        ASSERT_EQ(ws.jobs.size(), 1u);
        for (cups_cspace_t space : {CUPS_CSPACE_W, CUPS_CSPACE_SW, CUPS_CSPACE_K}) {
            SCOPED_TRACE(std::to_string(width) + " wide, space " + std::to_string(space));
            Page bits = grey;
            bits.space = space;
            bits.bits = 1;
            const unsigned line = (width + 7) / 8;
            bits.data.assign(line * 9, 0);
            for (unsigned y = 0; y < 9; ++y)
                for (unsigned x = 0; x < width; ++x)
                    if (black(x, y) == (space == CUPS_CSPACE_K))
                        bits.data[y * line + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            pixtest::RunResult r = filter("lips4-600.ppd", raster({bits}), "t", "Scale=2");
            ASSERT_EQ(r.status, 0) << r.err;
            const skevtest::LipsStream s = skevtest::lips_read(r.out);
            ASSERT_EQ(s.jobs.size(), 1u);
            EXPECT_EQ(s.jobs[0].width, ws.jobs[0].width);
            EXPECT_EQ(s.jobs[0].page, ws.jobs[0].page);
        }
    }
}

// The same picture in every one-sample space prints the same dots: W and
// sGray as they are, K turned over (0 is white there).
TEST(Filter, GreySpacesPrintTheSameDots)
{
    std::string page;
    for (auto [space, inverse] : {std::pair{CUPS_CSPACE_W, false}, std::pair{CUPS_CSPACE_SW, false},
                                  std::pair{CUPS_CSPACE_K, true}}) {
        SCOPED_TRACE(static_cast<int>(space));
        pixtest::RunResult r = filter("lips4-600.ppd", raster({ramp(37, 11, space, inverse)}), "t",
                                      "Dither=Ordered");
        ASSERT_EQ(r.status, 0) << r.err;
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        ASSERT_EQ(s.jobs.size(), 1u);
        std::string dots(s.jobs[0].page.begin(), s.jobs[0].page.end());
        if (page.empty())
            page = dots;
        EXPECT_EQ(dots, page);
    }
    // Black is all dots, white none.
    for (auto [value, byte] : {std::pair{0, 0xFF}, std::pair{255, 0x00}}) {
        pixtest::RunResult r = filter("lips4-600.ppd", raster({flat(8, 2, static_cast<std::uint8_t>(value))}));
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_EQ(s.jobs[0].page, std::vector<std::uint8_t>(3 * 6, static_cast<std::uint8_t>(byte)));
    }
}

TEST(Filter, RefusesWhatItCannotPrintWithAnError)
{
    Page wide = flat(2049, 2, 128);
    Page odd_dpi = flat(10, 2, 128);
    odd_dpi.dpi = 250;
    Page twobit = flat(16, 2, 0);
    twobit.bits = 2;
    Page cmyk = flat(4, 2, 0, CUPS_CSPACE_CMYK);
    std::string cut = raster({flat(40, 30, 0)});
    cut.resize(cut.size() - 200);
    struct Case {
        const char* what;
        std::string input;
        std::string message;
        bool job;  // a LIPS job was begun (and must be closed)
    } cases[] = {
        {"2049 pixels wide", raster({wide}),
         "ERROR: rastertoskev: page 1 is 2049 pixels wide, more than 2048: choose a larger "
         "scale!\n",
         false},
        {"a resolution the scale cannot give", raster({odd_dpi}),
         "ERROR: rastertoskev: page 1: 250x250 dpi is not 600 dpi divided by 1 to 4!\n", false},
        {"2-bit grey", raster({twobit}),
         "ERROR: rastertoskev: page 1: 2-bit colour space 0 is not a layout skev prints!\n", false},
        {"CMYK", raster({cmyk}),
         "ERROR: rastertoskev: page 1: 8-bit colour space 6 is not a layout skev prints!\n",
         false},
        {"not raster", "hello\n",
         "ERROR: rastertoskev: not a CUPS raster stream, a PDF or PostScript document, nor a PNM or MAG picture!\n", false},
        {"empty", "", "ERROR: rastertoskev: empty input!\n", false},
        {"page cut short", cut, "ERROR: rastertoskev: raster page ends early!\n", true},
        // libcups refuses a header of no rows as it refuses the end of the
        // stream; the pages after it are not a clean end.
        {"a damaged header after a page", raster({flat(8, 2, 0), flat(8, 0, 0), flat(8, 2, 0)}),
         "ERROR: rastertoskev: page 2: the raster header is damaged!\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::RunResult r = filter("lips4-600.ppd", c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\a'), std::string::npos);
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        EXPECT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), c.job ? 1u : 0u);
        if (c.job) {
            EXPECT_TRUE(s.jobs[0].ejected);
            EXPECT_TRUE(s.jobs[0].ended);
        }
    }
}

// A picture that cannot print ends its job with the reason and status 0,
// as a refused page does: the job is closed, nothing is ejected.  When
// the stream cannot be written the job may print once restarted: status
// 1.
TEST(Filter, EndsTheJobOfAPictureItRefuses)
{
    struct Case {
        const char* what;
        std::string input;
        std::string message;
    } cases[] = {
        {"wider than skev takes", "P5 3000 2 255\n" + std::string(6000, '\x80'),
         "ERROR: rastertoskev: 3000x2 is too large size (max 2048x32767)!\n"},
        {"a PNM header without its size", "P5 x\n", "ERROR: rastertoskev: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::RunResult r = filter("lips4-600.ppd", c.input, "pic.pgm");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        EXPECT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_FALSE(s.jobs[0].ejected);
        EXPECT_TRUE(s.jobs[0].ended);
    }
    pixtest::RunOptions opt;
    opt.input_null = false;
    opt.env = {"PPD=" + cupstest::ppd("lips4-600.ppd")};
    opt.stdout_path = "/dev/full";
    for (const std::string& input :
         {"P5 3 2 255\n" + std::string(6, '\x80'), raster({flat(8, 2, 0)})}) {
        opt.input = input;
        pixtest::RunResult r =
            pixtest::run(pixtest::bin("rastertoskev"), {"7", "user", "t", "1", ""}, opt, "lips");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ERROR: rastertoskev: write error!\n"), std::string::npos) << r.err;
    }
}

// The queue's printer options as the commands of each page's job, in
// the order they follow the paper command; toner settings as the PJL
// wrapper around the jobs.
TEST(Filter, SendsThePrinterOptions)
{
    const std::vector<std::string> pjl_open = {"UEL", "@PJL CJLMODE", "@PJL JOB", "UEL",
                                               "@PJL CJLMODE"};
    const std::vector<std::string> pjl_enter = {"@PJL SET LPARM : LIPS SW2 = ON",
                                                "@PJL ENTER LANGUAGE = LIPS"};
    const std::vector<std::string> pjl_close = {"UEL", "@PJL SET LPARM : LIPS SW2 = OFF",
                                                "@PJL EOJ", "UEL"};
    auto wrapped = [&](std::vector<std::string> lines) {
        std::vector<std::string> all = pjl_open;
        all.insert(all.end(), lines.begin(), lines.end());
        all.insert(all.end(), pjl_enter.begin(), pjl_enter.end());
        all.insert(all.end(), pjl_close.begin(), pjl_close.end());
        return all;
    };
    struct Case {
        const char* ppd;
        unsigned dpi;  // of the raster: the PPD's at scale 2
        const char* options;
        std::vector<std::string> after_paper;  // up to the job name
        std::string source;                     // the paper source command
        std::vector<std::string> pjl;
    } cases[] = {
        {"lips4-600.ppd", 300, "", {}, "^[0q", {}},
        {"lips4-600.ppd", 300, "Duplex=DuplexNoTumble InputSlot=Cassette2", {"^[2;#x", "^[0;#w"},
         "^[2q", {}},
        {"lips4-600.ppd", 300, "sides=two-sided-short-edge InputSlot=Manual",
         {"^[2;#x", "^[2;#w"}, "^[10q", {}},
        {"lips4-300.ppd", 150, "OutputBin=FaceUp Nup=4", {"^[11;12;12~", "^[41;;14o"}, "^[0q", {}},
        {"lips4c.ppd", 300, "Nup=2", {"^[21;;14o"}, "^[0q", {}},
        {"lips4-600.ppd", 300, "TonerDensity=4 TonerSaving=On", {}, "^[0q",
         wrapped({"@PJL SET RESOLUTION = FINE", "@PJL SET TONER-DENSITY=4",
                  "@PJL SET TONER-SAVING=ON"})},
        {"lips3.ppd", 150, "InputSlot=Manual TonerSaving=Off", {}, "^[1q",
         wrapped({"@PJL SET TONER-SAVING=OFF"})},
        {"lips2p.ppd", 120, "InputSlot=Cassette3", {}, "^[3q", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options);
        Page page = ramp(16, 4);
        page.dpi = c.dpi;
        pixtest::RunResult r = filter(c.ppd, raster({page, page}), "doc", c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        EXPECT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), 2u);
        std::vector<std::string> pjl = c.pjl;
        if (!pjl.empty()) {
            // Each page's job has its wrapper.
            std::vector<std::string> twice = pjl;
            twice.insert(twice.end(), pjl.begin(), pjl.end());
            pjl = twice;
        }
        EXPECT_EQ(s.pjl, pjl);
        for (const auto& job : s.jobs) {
            const auto& cmds = job.commands;
            const auto paper = std::find_if(cmds.begin(), cmds.end(), [](const std::string& x) {
                return x.size() > 2 && x.back() == 'p' && x.rfind("^[", 0) == 0 && x != "^[1\"p";
            });
            ASSERT_NE(paper, cmds.end());
            ASSERT_GT(paper - cmds.begin(), 0);
            EXPECT_EQ(*(paper - 1), c.source);
            const auto name = std::find_if(paper, cmds.end(), [](const std::string& x) {
                return x.rfind("^P1y", 0) == 0;
            });
            EXPECT_EQ(std::vector<std::string>(paper + 1, name), c.after_paper);
        }
    }
}

// A document at the printer's resolution is one job in the 8-bit form:
// the same options follow its paper command and copies, face-up output
// comes again after every page, and the PJL wrapper is the job's alone.
TEST(Filter, SendsThePrinterOptionsWithADocument)
{
    struct Case {
        const char* ppd;
        unsigned dpi;
        const char* options;
        std::string source;
        std::vector<std::string> after_paper;  // up to the panel text
        std::size_t pjl_lines;                 // 0: no wrapper
    } cases[] = {
        {"lips4-600.ppd", 600, "", "^[0q", {"^[1v"}, 0},
        {"lips4-600.ppd", 600, "Duplex=DuplexNoTumble InputSlot=Cassette2", "^[2q",
         {"^[1v", "^[2;#x", "^[0;#w"}, 0},
        {"lips4-300.ppd", 300, "OutputBin=FaceUp Nup=4 sides=two-sided-short-edge", "^[0q",
         {"^[1v", "^[11;12;12~", "^[41;;14o", "^[2;#x", "^[2;#w"}, 0},
        {"lips3.ppd", 300, "InputSlot=Manual TonerSaving=Off", "^[1q", {"^[1v"}, 12},
        {"lips4-600.ppd", 600, "TonerDensity=2", "^[0q", {"^[1v"}, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options);
        // A4's imageable area, as a renderer draws it.
        Page page = ramp(c.dpi * 56666 / 7200, 8);
        page.dpi = c.dpi;
        const float area[4] = {14.17f, 14.17f, 580.83f, 827.83f};
        std::copy(std::begin(area), std::end(area), std::begin(page.bbox));
        pixtest::RunResult r = filter(c.ppd, raster({page, page}), "doc", c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        EXPECT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), 1u);
        const skevtest::LipsJob& job = s.jobs[0];
        EXPECT_TRUE(job.document);
        EXPECT_EQ(job.docpages.size(), 2u);
        EXPECT_EQ(s.pjl.size(), c.pjl_lines);
        const auto& cmds = job.commands;
        const auto paper = std::find_if(cmds.begin(), cmds.end(), [](const std::string& x) {
            return x.size() > 2 && x.back() == 'p' && x.rfind("^[", 0) == 0 && x.find('"') == x.npos;
        });
        ASSERT_NE(paper, cmds.end());
        ASSERT_GT(paper - cmds.begin(), 0);
        EXPECT_EQ(*(paper - 1), c.source);
        const auto name = std::find_if(paper, cmds.end(), [](const std::string& x) {
            return x.rfind("^P2y", 0) == 0;
        });
        EXPECT_EQ(std::vector<std::string>(paper + 1, name), c.after_paper);
        const bool faceup = std::string(c.options).find("FaceUp") != std::string::npos;
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "^[11;12;12~"), faceup ? 3 : 0);
    }
}

// A choice the queue does not have is named once in a WARNING line,
// however many pages follow, and the page prints with the choice that
// stays.
TEST(Filter, WarnsOnceOfAChoiceTheQueueDoesNotHave)
{
    Page page = ramp(16, 4);
    pixtest::RunResult r =
        filter("lips4-600.ppd", raster({page, page, page}), "doc", "Dither=Floyd Scale=3");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning =
        "WARNING: Dither=Floyd is not a choice of this printer: Dither stays ErrorDiffusion\n";
    const std::size_t at = r.err.find(warning);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("WARNING", at + 1), std::string::npos) << r.err;
    EXPECT_EQ(skevtest::lips_read(r.out).jobs.size(), 3u);
}

// A PGM of width x height whose pixel x, y is black where `black` says.
template <class Black>
std::string pgm(int width, int height, Black black)
{
    std::string p = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p += black(x, y) ? '\0' : '\xff';
    return p;
}

// A picture too large for the sheet's area at its scale prints at the
// largest scale that fits, or at scale 1 thinned to the largest size of
// its shape that fits, each with an INFO line; never cut.  The area is
// the imageable area (the sheet less 5 mm a side) in whole dots less the
// picture's 800-dot move down: A4 at 600 dpi 4722 x 5980 dots, at 240 dpi
// 1888 x 1912, the postcard at 240 dpi 848 x 505.
TEST(Filter, FitsAPictureToTheSheet)
{
    struct Case {
        const char* what;
        const char* ppd;
        const char* options;
        int width, height;     // the picture
        int dots, rows;        // printed
        std::string info;      // the INFO line, or none
    } cases[] = {
        {"fits at its scale", "lips4-600.ppd", "", 1574, 100, 1574 * 3, 300, ""},
        {"one pixel more does not", "lips4-600.ppd", "", 1575, 100, 1575 * 2, 200,
         "INFO: 1575x100 pixels are too large for the sheet at scale 3: printed at scale 2\n"},
        {"too wide at 3, fits at 2", "lips4-600.ppd", "", 2000, 100, 4000, 200,
         "INFO: 2000x100 pixels are too large for the sheet at scale 3: printed at scale 2\n"},
        {"too tall at 3, fits at 2", "lips4-600.ppd", "", 100, 2990, 200, 5980,
         "INFO: 100x2990 pixels are too large for the sheet at scale 3: printed at scale 2\n"},
        {"too wide at 2, fits at 1", "lips2p.ppd", "PageSize=Postcard Scale=2", 640, 400, 640, 400,
         "INFO: 640x400 pixels are too large for the sheet at scale 2: printed at scale 1\n"},
        {"too wide even at 1", "lips2p.ppd", "", 2048, 10, 1888, 9,
         "INFO: 2048x10 pixels are too large for the sheet even at scale 1: printed as 1888x9, "
         "pixels dropped evenly\n"},
        {"too tall even at 1", "lips4-600.ppd", "Scale=4", 10, 8000, 7, 5980,
         "INFO: 10x8000 pixels are too large for the sheet even at scale 1: printed as 7x5980, "
         "pixels dropped evenly\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string all_black = pgm(c.width, c.height, [](int, int) { return true; });
        pixtest::RunResult r = filter(c.ppd, all_black, "pic.pgm", c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        const std::size_t info = r.err.find("INFO");
        EXPECT_EQ(info == std::string::npos ? "" : r.err.substr(info), c.info);
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        EXPECT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_EQ(s.jobs[0].width, (c.dots + 7) / 8 * 8);
        EXPECT_EQ(s.jobs[0].rows, c.rows);
        // Every pixel is black: the printed dots are all there, none cut.
        const auto& page = s.jobs[0].page;
        std::size_t black = 0;
        for (std::uint8_t b : page)
            black += static_cast<std::size_t>(__builtin_popcount(b));
        EXPECT_EQ(black, static_cast<std::size_t>(c.dots) * static_cast<std::size_t>(c.rows));
    }
}

// A thinned picture keeps whole pixels, spread evenly: of n pixels
// standing for m, pixel i is the one nearest the middle of its span,
// across and down alike.
TEST(Filter, ThinsAPictureByWholePixels)
{
    // Black where x * 3 + y * 5 is a multiple of 7: no two neighbours
    // alike, so a dropped or doubled pixel shows.
    auto black = [](int x, int y) { return (x * 3 + y * 5) % 7 == 0; };
    const int w = 2048, h = 100, tw = 1888, th = 92;  // A4 at 240 dpi
    pixtest::RunResult r = filter("lips2p.ppd", pgm(w, h, black), "pic.pgm", "Dither=Ordered");
    ASSERT_EQ(r.status, 0) << r.err;
    skevtest::LipsStream s = skevtest::lips_read(r.out);
    ASSERT_EQ(s.jobs.size(), 1u);
    ASSERT_EQ(s.jobs[0].rows, th);
    const int rowbytes = s.jobs[0].rowbytes();
    ASSERT_EQ(rowbytes, (tw + 7) / 8);
    int wrong = 0;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            const int sx = (2 * x + 1) * w / (2 * tw), sy = (2 * y + 1) * h / (2 * th);
            const auto at = static_cast<std::size_t>(y * rowbytes + x / 8);
            const std::uint8_t byte = s.jobs[0].page[at];
            const bool dot = (byte & (0x80 >> (x % 8))) != 0;
            wrong += dot != black(sx, sy) ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(Filter, TakesTheFilterArguments)
{
    // The job name is the title as skev makes names safe.
    struct Case {
        const char* title;
        const char* name;
    } cases[] = {
        {"Quarterly report.final.pdf", "Quarterly report"},
        {"tab\there.txt", "tab_here"},
        {"dir.d/doc", "dir.d/doc"},
    };
    for (const auto& c : cases) {
        pixtest::RunResult r = filter("lips4-600.ppd", raster({flat(8, 1, 255)}), c.title);
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_EQ(s.jobs[0].name, c.name);
    }
    // Too few or too many arguments: the usage, status 1.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"1", "u", "t", "1"}, {"1", "u", "t", "1", "", "f", "g"}}) {
        pixtest::RunResult r = pixtest::run(pixtest::bin("rastertoskev"), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Usage: rastertoskev job user title copies options [file]\n");
        EXPECT_EQ(r.out, "");
    }
    // A named file that is a picture prints once per copy: the printer
    // makes them, at most 255 a job, and each job sends the picture.
    std::string dir = pixtest::tmpdir();
    pixtest::write_file(dir + "/pic.pgm", "P5 3 2 255\n" + std::string(6, '\x80'));
    pixtest::RunOptions opt;
    opt.env = {"PPD=" + cupstest::ppd("lips4-600.ppd")};
    struct Copies {
        const char* copies;
        std::vector<std::string> commands;  // each job's copies command
    } copies[] = {{"2", {"^[2v"}}, {"300", {"^[255v", "^[45v"}}, {"510", {"^[255v", "^[255v"}}};
    pixtest::RunResult r;
    for (const auto& c : copies) {
        SCOPED_TRACE(c.copies);
        r = pixtest::run(pixtest::bin("rastertoskev"),
                         {"1", "u", "pic.pgm", c.copies, "", dir + "/pic.pgm"}, opt);
        ASSERT_EQ(r.status, 0) << r.err;
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        ASSERT_EQ(s.jobs.size(), c.commands.size());
        for (std::size_t i = 0; i < s.jobs.size(); ++i) {
            const auto& cmds = s.jobs[i].commands;
            EXPECT_NE(std::find(cmds.begin(), cmds.end(), c.commands[i]), cmds.end());
            EXPECT_EQ(s.jobs[i].page, s.jobs[0].page);
            EXPECT_EQ(s.jobs[i].rows, 6);
        }
    }
    // A file that does not open.
    r = pixtest::run(pixtest::bin("rastertoskev"), {"1", "u", "t", "1", "", dir + "/none"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: rastertoskev: ``" + dir + "/none'' open error!\n");
}

// A job cancelled in CUPS gets SIGTERM.  The page being printed ends at
// the row it had reached and the job is closed, so the printer is not
// left inside a picture that waits for data; the pages after it do not
// print.  The signal comes once the filter has taken the first part of
// the stream from the pipe and waits for the rest.
// The filter on stream, sent a SIGTERM once it has taken a quarter of
// it: its output.
skevtest::LipsStream cancelled(const std::string& stream)
{
    skevtest::LipsStream none;
    none.error = "not run";
    const std::string dir = pixtest::tmpdir();
    int in[2];
    if (pipe(in) != 0)
        return none;
    const pid_t pid = fork();
    if (pid < 0)
        return none;
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        setenv("PPD", cupstest::ppd("lips4-600.ppd").c_str(), 1);
        const std::string prog = pixtest::bin("rastertoskev");
        execl(prog.c_str(), "lips", "7", "user", "doc.pdf", "1", "", static_cast<char*>(nullptr));
        _exit(127);
    }
    signal(SIGPIPE, SIG_IGN);
    const std::size_t first = stream.size() / 4;
    if (write(in[1], stream.data(), first) != static_cast<ssize_t>(first))
        return none;
    // Every byte written has been read: the filter runs, past its start.
    for (int waiting = 1; waiting > 0; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (ioctl(in[0], FIONREAD, &waiting) != 0 || waitpid(pid, nullptr, WNOHANG) != 0)
            return none;
    }
    kill(pid, SIGTERM);
    // The rest, until the filter stops reading: its end of the pipe is the
    // only one left open then.
    close(in[0]);
    for (std::size_t at = first; at < stream.size();) {
        const ssize_t n = write(in[1], stream.data() + at, stream.size() - at);
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    close(in[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 1 ||
        pixtest::read_file(dir + "/err").find('\a') != std::string::npos) {
        none.error = "status " + std::to_string(status) + ": " + pixtest::read_file(dir + "/err");
        return none;
    }
    return skevtest::lips_read(pixtest::read_file(dir + "/out"));
}

TEST(Filter, ClosesTheJobWhenCancelled)
{
    skevtest::LipsStream s = cancelled(raster({ramp(64, 400), ramp(64, 400)}));
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_LT(s.jobs[0].rows, 400 * 3);
    EXPECT_TRUE(s.jobs[0].ejected);
    EXPECT_TRUE(s.jobs[0].ended);
}

// The same for a document's pages at the printer's resolution: the page
// being printed ends at the row reached, with its page end, and the job
// is closed.
TEST(Filter, ClosesTheDocumentWhenCancelled)
{
    Page a = ramp(4958, 1500);
    a.dpi = 600;
    skevtest::LipsStream s = cancelled(raster({a, a}));
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_TRUE(s.jobs[0].document);
    EXPECT_EQ(s.jobs[0].docpages.size(), 1u);
    EXPECT_TRUE(s.jobs[0].ended);
}

// A page of `rows` rows at 1200 dpi, as wide as A3 (14 032 dots): 8-bit
// grey with a few black runs that move every 64 rows, written compressed
// by libcups straight to a file, row by row, so the test holds one row.
void writesheet(const std::string& path, unsigned rows)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    cups_raster_t* ras = cupsRasterOpenIO(
        [](void* ctx, unsigned char* buf, size_t len) -> ssize_t {
            return static_cast<ssize_t>(std::fwrite(buf, 1, len, static_cast<std::FILE*>(ctx)));
        },
        f, CUPS_RASTER_WRITE_COMPRESSED);
    cups_page_header2_t h {};
    h.cupsWidth = 14032;
    h.cupsHeight = rows;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = h.cupsWidth;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_W;
    h.cupsNumColors = 1;
    h.HWResolution[0] = h.HWResolution[1] = 1200;
    h.PageSize[0] = 842;
    h.PageSize[1] = 1191;
    ASSERT_EQ(cupsRasterWriteHeader2(ras, &h), 1);
    std::vector<std::uint8_t> row(h.cupsBytesPerLine, 255);
    for (unsigned y = 0; y < rows; ++y) {
        if (y % 64 == 0) {
            std::fill(row.begin(), row.end(), 255);
            for (unsigned x = (y * 7) % 500; x + 40 < h.cupsWidth; x += 700)
                std::fill_n(row.begin() + x, 40, 0);
        }
        ASSERT_EQ(cupsRasterWritePixels(ras, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
    }
    cupsRasterClose(ras);
    std::fclose(f);
}

// The filter's peak resident size for one input file, through its own
// process's usage record; its status must be 0.
long peakkb(const std::string& input)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("PPD", cupstest::ppd("lips4-600.ppd").c_str(), 1);
        const std::string prog = pixtest::bin("rastertoskev");
        execl(prog.c_str(), "lips", "7", "user", "sheet", "1", "Resolution=1200dpi Dither=Ordered",
              input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return ru.ru_maxrss;
}

// A3 at 1200 dpi, 14 032 x 19 843 dots: the filter's memory is the same
// as for a page of 300 rows of that width, far below the 278 MB the
// page's grey would take, since it holds a window of rows, never the
// page.
TEST(Filter, MemoryDoesNotGrowWithThePageHeight)
{
    const std::string dir = pixtest::tmpdir();
    writesheet(dir + "/short.ras", 300);
    writesheet(dir + "/tall.ras", 19843);
    const long shortkb = peakkb(dir + "/short.ras");
    const long tallkb = peakkb(dir + "/tall.ras");
    ASSERT_GT(shortkb, 0);
    ASSERT_GT(tallkb, 0);
    EXPECT_LT(tallkb - shortkb, 4096) << shortkb << " KB for 300 rows, " << tallkb << " KB for 19843";
}

// Pages at the printer's resolution with odd headers, at the widths a
// document takes (up to A3 on its side at 1200 dpi): each prints, or is
// refused with its reason, and the stream always parses.  A printed page
// holds the raster's dots from the printable area's corner on: 5 mm in
// from the sheet's, or from the imageable area the raster says it
// covers, white where the raster has nothing.
TEST(Filter, DocumentPagesWithOddHeaders)
{
    // Pixel (x, y) of every page: black on a sparse lattice without
    // symmetry, so a dot out of place shows.
    const auto black = [](long x, long y) { return (x * 7 + y * 13) % 23 == 0; };
    struct Case {
        const char* what;
        unsigned width, height, bits, dpi;
        cups_cspace_t space;
        unsigned sheet_w, sheet_h;
        float bbox[4];
        int status;           // a refused page ends its job cleanly too
        const char* message;  // of a refused page
    } cases[] = {
        {"A4 at 600 dpi, the whole sheet", 4958, 40, 8, 600, CUPS_CSPACE_W, 595, 842, {}, 0, ""},
        {"A4's imageable area, 1 bit", 4722, 40, 1, 600, CUPS_CSPACE_W, 595, 842,
         {14.17f, 14.17f, 580.83f, 827.83f}, 0, ""},
        {"1-bit K, odd width", 4959, 33, 1, 600, CUPS_CSPACE_K, 595, 842, {}, 0, ""},
        {"RGB", 4958, 20, 8, 600, CUPS_CSPACE_RGB, 595, 842, {}, 0, ""},
        {"sGray at 240 dpi", 1984, 35, 8, 240, CUPS_CSPACE_SW, 595, 842, {}, 0, ""},
        {"margins wider than the printer's: white before", 4480, 50, 1, 600, CUPS_CSPACE_W, 595,
         842, {28.35f, 28.35f, 566.65f, 813.65f}, 0, ""},
        {"A3 at 1200 dpi", 14032, 12, 1, 1200, CUPS_CSPACE_W, 842, 1191, {}, 0, ""},
        {"A3 on its side at 1200 dpi", 19843, 9, 8, 1200, CUPS_CSPACE_K, 1191, 842, {}, 0, ""},
        {"wider than the sheet", 14033, 5, 1, 1200, CUPS_CSPACE_W, 595, 842, {}, 0, ""},
        {"a raster of 1 dot on a huge width", 2049, 3, 1, 600, CUPS_CSPACE_W, 284, 419, {}, 0, ""},
        {"a sheet of no size", 4958, 3, 1, 600, CUPS_CSPACE_W, 0, 0, {}, 0, ""},
        {"a sheet of 4 000 000 000 points", 2049, 3, 1, 600, CUPS_CSPACE_W, 4000000000u, 842, {},
         0, ""},
        {"wider than any sheet", 20001, 2, 1, 1200, CUPS_CSPACE_W, 1191, 842, {}, 0,
         "ERROR: rastertoskev: page 1 is 20001 dots wide, more than 20000!\n"},
        {"CMYK", 4958, 2, 8, 600, CUPS_CSPACE_CMYK, 595, 842, {}, 0,
         "ERROR: rastertoskev: page 1: 8-bit colour space 6 is not a layout skev prints!\n"},
        {"16-bit grey", 4958, 2, 16, 600, CUPS_CSPACE_W, 595, 842, {}, 0,
         "ERROR: rastertoskev: page 1: 16-bit colour space 0 is not a layout skev prints!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.width = c.width;
        p.height = c.height;
        p.bits = c.bits;
        p.dpi = c.dpi;
        p.space = c.space;
        p.sheet_w = c.sheet_w;
        p.sheet_h = c.sheet_h;
        std::copy(std::begin(c.bbox), std::end(c.bbox), std::begin(p.bbox));
        const unsigned n = c.space == CUPS_CSPACE_CMYK ? 4 : samples(p);
        const std::size_t line = (static_cast<std::size_t>(c.width) * n * c.bits + 7) / 8;
        p.data.assign(line * c.height, 0);
        const bool inverse = c.space == CUPS_CSPACE_K;  // 1, 255: black
        for (unsigned y = 0; y < c.height; ++y)
            for (unsigned x = 0; x < c.width; ++x) {
                const bool ink = black(x, y) != inverse;
                std::uint8_t* row = p.data.data() + y * line;
                if (c.bits == 1)
                    row[x / 8] |= static_cast<std::uint8_t>(ink ? 0 : 0x80 >> (x % 8));
                else if (c.bits == 8)
                    std::fill_n(row + x * n, n, ink ? 0 : 255);
            }
        const std::string ppd = c.dpi == 240 ? "lips2p.ppd" : "lips4-600.ppd";
        pixtest::RunResult r = filter(ppd, raster({p}), "t", c.dpi == 1200 ? "Resolution=1200dpi" : "");
        EXPECT_EQ(r.status, c.status) << r.err;
        const skevtest::LipsStream s = skevtest::lips_read(r.out);
        EXPECT_EQ(s.error, "");
        if (*c.message != '\0') {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(s.jobs.size(), 0u);
            continue;
        }
        ASSERT_EQ(s.jobs.size(), 1u);
        ASSERT_EQ(s.jobs[0].docpages.size(), 1u);
        const skevtest::LipsDocPage& pg = s.jobs[0].docpages[0];
        const double dpi = c.dpi;
        const double m = 5 / 25.4 * dpi, left = static_cast<double>(c.bbox[0]) * dpi / 72.0;
        const double top =
            c.bbox[2] > 0 ? (c.sheet_h - static_cast<double>(c.bbox[3])) * dpi / 72.0 : 0;
        const auto area = [&](unsigned points) {
            return static_cast<int>(std::clamp(points * dpi / 72.0 - 2 * m, 0.0, 20000.0));
        };
        EXPECT_EQ(pg.width, area(c.sheet_w));
        EXPECT_EQ(pg.height, area(c.sheet_h));
        const long dx = std::lround(m - (c.bbox[2] > 0 ? left : 0));
        const long dy = std::lround(m - top);
        long wrong = 0;
        for (int y = 0; y < pg.height && y < 80; ++y)
            for (int x = 0; x < pg.width; ++x) {
                const long rx = x + dx, ry = y + dy;
                const bool want = rx >= 0 && ry >= 0 && rx < c.width && ry < c.height && black(rx, ry);
                wrong += want != pg.dot(x, y) ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
