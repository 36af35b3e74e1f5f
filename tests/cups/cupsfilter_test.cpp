// The queues' PPDs and the filter as CUPS runs them: cupsfilter -e takes
// the filters from the PPD, with a configuration whose ServerBin holds
// the system's filters and ours and whose ServerRoot holds our MIME
// rules.  Each document must come out as LIPS jobs, one per page, of the
// page's size in dots, named after the title.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cupsenv.hpp"
#include "lipsread.hpp"
#include "magenc.hpp"
#include "run.hpp"

namespace fs = std::filesystem;

namespace {

// A monochrome row goes as whole bytes, so the stream shows its width
// rounded up to 8 dots.
constexpr int bytewide(int dots) { return (dots + 7) / 8 * 8; }

struct Env {
    std::string dir, conf;
    cupstest::Documents docs;
    std::string maki;
    bool ok = false;
};

const Env& env()
{
    static Env e = [] {
        Env x;
        x.dir = pixtest::tmpdir();
        std::string bin = cupstest::serverbin(x.dir);
        x.conf = x.dir + "/cups-files.conf";
        pixtest::write_file(x.conf, "DataDir /usr/share/cups\nServerBin " + bin + "\n");
        for (const char* f : {"pixtools.types", "pixtools.convs"})
            fs::copy_file(std::string(PIX_SOURCE_DIR) + "/cups/" + f, x.dir + "/" + f);
        x.ok = cupstest::make_documents(x.dir, x.docs);
        // A MAKI01 picture of 64 x 40 pixels in 16 greys, as skev reads it.
        pixtest::MagPicture m;
        m.width = 64;
        m.height = 40;
        for (int i = 0; i < 16; ++i)
            m.palette.insert(m.palette.end(), 3, static_cast<std::uint8_t>(i * 17));
        for (int i = 0; i < m.width * m.height; ++i)
            m.pixels.push_back(static_cast<std::uint8_t>((i / 8 + i / 64) & 15));
        x.maki = x.dir + "/maki.mki";
        pixtest::write_file(x.maki, pixtest::maki_encode(pixtest::maki_picture(m, false)));
        return x;
    }();
    return e;
}

pixtest::RunResult cupsfilter(const std::string& ppd, const std::string& doc,
                              const std::vector<std::string>& more)
{
    std::vector<std::string> args = {"-c", env().conf, "-p", cupstest::ppd(ppd), "-e",
                                     "-m", "printer/lips"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(doc);
    pixtest::RunOptions opt;
    opt.timeout_seconds = 120;
    return pixtest::run("/usr/sbin/cupsfilter", args, opt);
}

#define TOOLS_OR_SKIP()                                                   \
    do {                                                                  \
        CUPS_OR_SKIP("cupsfilter");                                       \
        CUPS_OR_SKIP("gs");                                               \
        CUPS_OR_SKIP("ps2pdf");                                           \
        CUPS_OR_SKIP("pnmtopng");                                         \
        ASSERT_TRUE(env().ok);                                            \
    } while (0)

TEST(Cupsfilter, DocumentsBecomeOneLipsJobPerPage)
{
    TOOLS_OR_SKIP();
    const Env& e = env();
    struct Case {
        const char* what;
        std::string ppd, doc;
        std::vector<std::string> options;
        cupstest::Pages want;
        const char* paper;  // the paper command
        bool colour;
    } cases[] = {
        // A4's imageable area (595 x 842 points less 5 mm a side) at 600 /
        // 3 = 200 dpi is 1574 x 2260 pixels, each 3 x 3 dots.  The title
        // loses its extension and is cut to 16 characters.
        {"two-page PDF, LIPS IV 600 dpi", "lips4-600.ppd", e.docs.pdf,
         {"-t", "Quarterly report.final.pdf", "-o", "Scale=3"},
         {2, bytewide(1574 * 3), 2260 * 3, "Quarterly report", 40, 600}, "^[14;0;0p", false},
        // A sheet without a number is a custom form, in 1/720 inch: the
        // C6 envelope (114 x 162 mm); at 300 / 2 dpi its imageable area is
        // 614 x 897 pixels.
        {"PDF on C6 envelopes, LIPS III", "lips3.ppd", e.docs.pdf,
         {"-o", "PageSize=Custom.323x459", "-o", "Scale=2"},
         {2, bytewide(614 * 2), 897 * 2, "doc", 31, 300}, "^[80;3230;4590p", false},
        // CUPS puts the picture on a page of PDF (imagetopdf), which the
        // filter has drawn over the imageable area: A4 at 240 / 2 dpi is
        // 944 x 1356 pixels.
        {"PNG, LIPS II+", "lips2p.ppd", e.docs.png, {"-o", "Scale=2"},
         {1, bytewide(944 * 2), 1356 * 2, "pic", 21, 240}, "^[14;0;0p", false},
        // PNM and MAG pictures go to the filter as they are: 640 x 400
        // pixels at the PPD's scale, 2 at 300 dpi, 3 at 600.
        {"PPM, LIPS IV 300 dpi", "lips4-300.ppd", e.docs.ppm, {}, {1, 1280, 800, "pic", 40, 300},
         "^[14;0;0p", false},
        {"MAG, LIPS IV colour", "lips4c.ppd", e.docs.mag, {"-o", "PageSize=Letter"},
         {1, 1920, 1200, "pic", 41, 600}, "^[30;0;0p", true},
        // CUPS knows a MAKI01 file by its magic, as image/x-mki.
        {"MAKI01, LIPS IV 300 dpi", "lips4-300.ppd", e.maki, {}, {1, 128, 80, "maki", 40, 300},
         "^[14;0;0p", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::RunResult r = cupsfilter(c.ppd, c.doc, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        cupstest::expect_pages(r.out, c.want);
        skevtest::LipsStream s = skevtest::lips_read(r.out);
        for (const auto& job : s.jobs) {
            EXPECT_EQ(job.colour, c.colour);
            EXPECT_NE(std::find(job.commands.begin(), job.commands.end(), c.paper),
                      job.commands.end());
        }
        EXPECT_EQ(r.err.find('\a'), std::string::npos);
    }
}

// A picture prints pixel for pixel, as skev prints it with the same
// settings: the same dots on the page, with either dither.
TEST(Cupsfilter, PicturesPrintAsSkevPrintsThem)
{
    TOOLS_OR_SKIP();
    const Env& e = env();
    struct Case {
        std::string doc;
        const char* dither;
        std::vector<std::string> skev;  // its options besides the file
    } cases[] = {
        {e.docs.ppm, "Dither=Ordered", {"-b", "-l40", "-r600", "-s3", "-p14"}},
        {e.docs.mag, "Dither=Ordered", {"-b", "-l40", "-r600", "-s3", "-p14"}},
        {e.docs.ppm, "Dither=ErrorDiffusion", {"-b", "-e", "-l40", "-r600", "-s3", "-p14"}},
        {e.docs.mag, "Scale=4", {"-b", "-e", "-l40", "-r600", "-s4", "-p14"}},
    };
    for (const auto& c : cases) {
        const std::string& doc = c.doc;
        SCOPED_TRACE(doc + " " + c.dither);
        pixtest::RunResult r = cupsfilter("lips4-600.ppd", doc, {"-o", c.dither});
        ASSERT_EQ(r.status, 0) << r.err;
        // From the document's folder, so that skev's job name is "pic" too.
        pixtest::RunOptions in_dir;
        in_dir.cwd = e.dir;
        std::vector<std::string> args = c.skev;
        args.push_back(fs::path(doc).filename());
        pixtest::RunResult skev = pixtest::run(pixtest::bin("skev"), args, in_dir);
        ASSERT_EQ(skev.status, 0) << skev.err;
        skevtest::LipsStream ours = skevtest::lips_read(r.out);
        skevtest::LipsStream theirs = skevtest::lips_read(skev.out);
        ASSERT_EQ(ours.jobs.size(), 1u);
        ASSERT_EQ(theirs.jobs.size(), 1u);
        EXPECT_EQ(ours.jobs[0].page, theirs.jobs[0].page);
        EXPECT_EQ(ours.jobs[0].commands, theirs.jobs[0].commands);
    }
}

}  // namespace
