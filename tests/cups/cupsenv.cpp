#include "cupsenv.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "run.hpp"

namespace fs = std::filesystem;

namespace cupstest {

namespace {

const std::string kSystemBin = "/usr/lib/cups";
const std::string kOurFilter = "rastertoskev";

// Links every entry of the system's folder `sub` into dir/sub, but for
// our filter: a machine with it installed holds a copy there, and the
// tests run the build's.
void link_all(const std::string& dir, const std::string& sub)
{
    fs::create_directories(dir + "/" + sub);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kSystemBin + "/" + sub, ec)) {
        std::string name = e.path().filename().string();
        if (name != kOurFilter)
            fs::create_symlink(e.path(), dir + "/" + sub + "/" + name);
    }
}

}  // namespace

bool have(const std::string& tool)
{
    return pixtest::sh("PATH=$PATH:/usr/sbin command -v " + tool + " >/dev/null") == 0;
}

std::string ppd(const std::string& file)
{
    return std::string(PIX_SOURCE_DIR) + "/cups/ppd/" + file;
}

std::string capture_backend()
{
    return "#!/bin/sh\n"
           "# With no arguments CUPS asks for the devices.\n"
           "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" \"Capture to a file\"'; exit 0; }\n"
           "dest=${DEVICE_URI#capture:}\n"
           "if [ $# -ge 6 ]; then cat \"$6\"; else cat; fi > \"$dest-$1.part\" || exit 1\n"
           "mv \"$dest-$1.part\" \"$dest-$1\"\n";
}

std::string serverbin(const std::string& dir)
{
    std::string bin = dir + "/serverbin";
    for (const char* sub : {"filter", "daemon", "monitor", "notifier"})
        link_all(bin, sub);
    // A copy, not a link: the scheduler's user must reach the filter,
    // and the build may lie in a folder closed to it.
    fs::copy_file(std::string(PIX_BIN_DIR) + "/" + kOurFilter, bin + "/filter/" + kOurFilter);
    fs::create_directories(bin + "/backend");
    // Mode 0700: the scheduler runs such a backend as root, so it may
    // write where the test's files are.
    pixtest::write_file(bin + "/backend/capture", capture_backend());
    chmod((bin + "/backend/capture").c_str(), 0700);
    return bin;
}

bool make_documents(const std::string& dir, Documents& docs)
{
    docs.pdf = dir + "/doc.pdf";
    docs.mag = dir + "/pic.mag";
    docs.ppm = dir + "/pic.ppm";
    docs.png = dir + "/pic.png";
    pixtest::write_file(dir + "/doc.ps",
                        "%!PS\n/Helvetica findfont 40 scalefont setfont\n"
                        "72 700 moveto (Page one) show showpage\n"
                        "0.5 setgray 72 72 400 400 rectfill\n"
                        "72 700 moveto (Page two) show showpage\n");
    std::string src = PIX_SOURCE_DIR;
    std::string bin = PIX_BIN_DIR;
    return pixtest::sh("cd '" + dir + "' && ps2pdf doc.ps doc.pdf && cp '" + src +
                       "/samples/sample.mag' pic.mag && '" + bin +
                       "/velunder' pic.mag > pic.ppm && pnmtopng pic.ppm > pic.png") == 0;
}

void expect_pages(const std::string& stream, const Pages& want)
{
    skevtest::LipsStream s = skevtest::lips_read(stream);
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(static_cast<int>(s.jobs.size()), want.count);
    for (const auto& job : s.jobs) {
        EXPECT_EQ(job.name, want.name);
        EXPECT_EQ(job.name2, want.name);
        EXPECT_EQ(job.level, want.level);
        EXPECT_EQ(job.resolution, want.resolution);
        EXPECT_EQ(job.width, want.width);
        EXPECT_EQ(job.rows, want.rows);
        EXPECT_TRUE(job.ejected);
        EXPECT_TRUE(job.ended);
    }
}

}  // namespace cupstest

// libcups 2.4 loses a few bytes in cupsMarkOptions when it maps a "media"
// option through the PPD cache it builds; not ours to mend, so the leak
// checker of the sanitizer build passes over it.
// libcups is built without frame pointers: only the slow unwinder sees
// the frame the suppression names.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:_ppdCacheCreateWithPPD\n";
}
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
