// The queue as a user has it: a real cupsd of the test's own, on a socket
// in a temporary folder, with its own spool, cache, state and logs, and a
// ServerBin of the system's filters, ours, and a backend that captures
// each job to a file.  lpadmin makes the queue from our PPD, lp sends a
// PDF, a MAG picture and a LIPS stream from skev, and the captured bytes
// must be LIPS jobs of the right pages, or the stream as it was.  The scheduler is stopped at the end of the test, also
// when it fails, and dies with the test process if that is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>

#include "cupsenv.hpp"
#include "run.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Cupsd {
public:
    std::string dir, sock;

    ~Cupsd() { stop(); }

    // Writes the configuration and starts the scheduler, with our MIME
    // rules in its ServerRoot unless told otherwise; answers what went
    // wrong, or "" once it takes requests.
    std::string start(bool with_types = true)
    {
        dir = pixtest::tmpdir();
        // The filters run as the scheduler's user, which must reach them.
        chmod(dir.c_str(), 0755);
        for (const char* sub : {"etc", "spool/tmp", "cache", "state", "log", "out"})
            fs::create_directories(dir + "/" + sub);
        if (with_types)
            install_types();
        sock = dir + "/cups.sock";
        std::string bin = cupstest::serverbin(dir);
        pixtest::write_file(dir + "/etc/cups-files.conf",
                            "ServerRoot " + dir + "/etc\n"
                            "ServerBin " + bin + "\n"
                            "DataDir /usr/share/cups\n"
                            "RequestRoot " + dir + "/spool\n"
                            "TempDir " + dir + "/spool/tmp\n"
                            "CacheDir " + dir + "/cache\n"
                            "StateDir " + dir + "/state\n"
                            "ErrorLog " + dir + "/log/error_log\n"
                            "AccessLog " + dir + "/log/access_log\n"
                            "PageLog " + dir + "/log/page_log\n"
                            "FileDevice No\n"
                            "Sandboxing Relaxed\n"
                            "SystemGroup root\n");
        // Everything allowed to everyone: the socket is the test's alone.
        pixtest::write_file(dir + "/etc/cupsd.conf",
                            "LogLevel debug\n"
                            "Listen " + sock + "\n"
                            "Browsing No\n"
                            "WebInterface No\n"
                            "DefaultAuthType None\n"
                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                            "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                            "  </Limit>\n</Policy>\n");
        pid_ = fork();
        if (pid_ < 0)
            return "fork failed";
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int log = open((dir + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir + "/etc/cupsd.conf").c_str(),
                  "-s", (dir + "/etc/cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (auto until = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return "cupsd ended at start: " + log();
            }
            if (listening())
                return "";
        }
        return "cupsd does not listen: " + log();
    }

    void install_types()
    {
        for (const char* f : {"pixtools.types", "pixtools.convs"})
            fs::copy_file(std::string(PIX_SOURCE_DIR) + "/cups/" + f, dir + "/etc/" + f);
    }

    // SIGHUP, as kill -HUP does: answers once the scheduler has read its
    // configuration again and listens, or false after the limit.
    bool reload()
    {
        const std::string mark = "Listening to " + sock + " on fd";
        auto count = [&] {
            const std::string text = pixtest::read_file(dir + "/log/error_log");
            std::size_t n = 0;
            for (std::size_t at = text.find(mark); at != std::string::npos;
                 at = text.find(mark, at + 1))
                ++n;
            return n;
        };
        const std::size_t before = count();
        kill(pid_, SIGHUP);
        for (auto until = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms))
            if (count() > before && listening())
                return true;
        return false;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        if (kill(pid_, 0) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // The queue "lips" of our PPD `file`, capturing its jobs, with the
    // scheduler's defaults.
    pixtest::RunResult add_queue(const std::string& file)
    {
        return client("/usr/sbin/lpadmin", {"-p", "lips", "-v", "capture:" + dir + "/out/job",
                                            "-P", cupstest::ppd(file), "-E"});
    }

    // A client command against this scheduler.
    pixtest::RunResult client(const std::string& prog, std::vector<std::string> args,
                              std::string_view input = {})
    {
        args.insert(args.begin(), {"-h", sock});
        pixtest::RunOptions opt;
        opt.input = input;
        opt.timeout_seconds = 60;
        return pixtest::run(prog, args, opt);
    }

    // The captured bytes of job `id`, once its backend has finished; "" when
    // the job left the queue without them or took longer than the limit.
    std::string captured(int id)
    {
        const std::string path = dir + "/out/job-" + std::to_string(id);
        for (auto until = std::chrono::steady_clock::now() + 120s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
            if (fs::exists(path))
                return pixtest::read_file(path);
            pixtest::RunResult q = client("/usr/bin/lpstat", {"-o", "lips"});
            if (q.status == 0 && q.out.find("lips-" + std::to_string(id) + " ") == std::string::npos)
                return fs::exists(path) ? pixtest::read_file(path) : "";
        }
        return "";
    }

    // lpstat -o for the queue once it lists no job, or as it stands when
    // the limit has passed.
    std::string queue_when_empty()
    {
        std::string out;
        for (auto until = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
            pixtest::RunResult q = client("/usr/bin/lpstat", {"-o", "lips"});
            out = q.out + q.err;
            if (q.status == 0 && q.out.empty())
                break;
        }
        return out;
    }

    std::string log() const
    {
        return pixtest::read_file(dir + "/log/cupsd.out") + pixtest::read_file(dir + "/log/error_log");
    }

private:
    pid_t pid_ = -1;

    bool listening() const
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        sock.copy(addr.sun_path, sizeof addr.sun_path - 1);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }
};

// Error lines of the scheduler's log, for a failure message.
std::string errors(const Cupsd& d)
{
    std::string out;
    std::string all = d.log();
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\n', at);
        std::string line = all.substr(at, end - at);
        if (line.rfind("E ", 0) == 0 || line.find("ERROR") != std::string::npos)
            out += line + "\n";
        at = end == std::string::npos ? all.size() : end + 1;
    }
    return out;
}

TEST(Cupsd, LpPrintsPdfAndMagThroughTheQueue)
{
    CUPS_OR_SKIP("cupsd");
    CUPS_OR_SKIP("lpadmin");
    CUPS_OR_SKIP("lp");
    CUPS_OR_SKIP("gs");
    CUPS_OR_SKIP("ps2pdf");
    CUPS_OR_SKIP("pnmtopng");
    if (geteuid() != 0)
        GTEST_SKIP() << "the scheduler runs its filters and backend only for root";
    Cupsd d;
    std::string why = d.start();
    ASSERT_EQ(why, "");
    cupstest::Documents docs;
    ASSERT_TRUE(cupstest::make_documents(d.dir, docs));

    pixtest::RunResult r = d.client("/usr/sbin/lpadmin",
                                    {"-p", "lips", "-v", "capture:" + d.dir + "/out/job", "-P",
                                     cupstest::ppd("lips4-600.ppd"), "-o",
                                     "printer-error-policy=abort-job", "-E"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d.client("/usr/bin/lp", {"-d", "lips", "-o", "Scale=3", docs.pdf});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("lips-1 "), std::string::npos) << r.out;
    r = d.client("/usr/bin/lp", {"-d", "lips", docs.mag});
    ASSERT_EQ(r.status, 0) << r.err;
    // A LIPS stream on lp's standard input is known by its job start and
    // goes to the printer as it is.
    pixtest::RunResult skev = pixtest::run(pixtest::bin("skev"), {"-b", docs.mag});
    ASSERT_EQ(skev.status, 0) << skev.err;
    r = d.client("/usr/bin/lp", {"-d", "lips"}, skev.out);
    ASSERT_EQ(r.status, 0) << r.err;

    // A4's imageable area at 600 / 3 dpi: 1574 x 2260 pixels, 3 x 3
    // dots each, rows of whole bytes; the 640 x 400 MAG picture at its
    // scale 3.
    std::string pdf = d.captured(1);
    ASSERT_NE(pdf, "") << errors(d);
    cupstest::expect_pages(pdf, {2, (1574 * 3 + 7) / 8 * 8, 2260 * 3, "doc", 40, 600});
    std::string mag = d.captured(2);
    ASSERT_NE(mag, "") << errors(d);
    cupstest::expect_pages(mag, {1, (640 * 3 + 7) / 8 * 8, 400 * 3, "pic", 40, 600});
    EXPECT_EQ(d.captured(3), skev.out) << errors(d);
    d.stop();
}

// What the tests of a queue need: the scheduler and its clients, and
// root, for whom alone it runs its filters and backend.
#define QUEUE_TOOLS_OR_SKIP()                                                          \
    do {                                                                               \
        CUPS_OR_SKIP("cupsd");                                                         \
        CUPS_OR_SKIP("lpadmin");                                                       \
        CUPS_OR_SKIP("lp");                                                            \
        CUPS_OR_SKIP("lpstat");                                                        \
        if (geteuid() != 0)                                                            \
            GTEST_SKIP() << "the scheduler runs its filters and backend only for root"; \
    } while (0)

// The install as the README has it: the MIME rules come while the
// scheduler runs, and a reload (kill -HUP) is enough for pictures to go
// through the filter.
TEST(Cupsd, PicturesReachTheFilterOnceCupsHasReloaded)
{
    QUEUE_TOOLS_OR_SKIP();
    Cupsd d;
    ASSERT_EQ(d.start(false), "");
    pixtest::RunResult r = d.add_queue("lips4-600.ppd");
    ASSERT_EQ(r.status, 0) << r.err;
    d.install_types();
    ASSERT_TRUE(d.reload()) << errors(d);
    const std::string pic = d.dir + "/pic.mag";
    fs::copy_file(std::string(PIX_SOURCE_DIR) + "/samples/sample.mag", pic);
    r = d.client("/usr/bin/lp", {"-d", "lips", pic});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string printed = d.captured(1);
    ASSERT_NE(printed, "") << errors(d);
    cupstest::expect_pages(printed, {1, 640 * 3, 400 * 3, "pic", 40, 600});
    d.stop();
}

// A job the filter cannot print ends with its reason, whatever the
// queue's error policy (here CUPS's default, stop-printer): it does not
// stay in the queue as stopped, the queue stays enabled, the next job
// prints, and lpstat shows the reason with the ended job.  The next job's
// paper source, copies and sides reach the printer as their LIPS
// commands, in one LIPS job.
TEST(Cupsd, ARefusedJobEndsWithItsReasonAndTheNextPrints)
{
    QUEUE_TOOLS_OR_SKIP();
    Cupsd d;
    ASSERT_EQ(d.start(), "");
    pixtest::RunResult r = d.add_queue("lips4-600.ppd");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bad = d.dir + "/wide.pgm", good = d.dir + "/small.pgm";
    pixtest::write_file(bad, "P5\n3000 10\n255\n" + std::string(30000, '\x80'));
    pixtest::write_file(good, "P5\n40 20\n255\n" + std::string(800, '\x40'));
    r = d.client("/usr/bin/lp", {"-d", "lips", bad});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d.client("/usr/bin/lp", {"-d", "lips", "-n", "3", "-o", "Duplex=DuplexNoTumble", "-o",
                                 "InputSlot=Cassette2", good});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string printed = d.captured(2);
    ASSERT_NE(printed, "") << errors(d);
    cupstest::expect_pages(printed, {1, 40 * 3, 20 * 3, "small", 40, 600});
    skevtest::LipsStream s = skevtest::lips_read(printed);
    ASSERT_EQ(s.jobs.size(), 1u);
    const auto& cmds = s.jobs[0].commands;
    for (const char* want : {"^[2q", "^[3v", "^[2;#x", "^[0;#w"})
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), want), cmds.end()) << want;

    // The refused job sent a LIPS job with no page.
    skevtest::LipsStream refused = skevtest::lips_read(d.captured(1));
    ASSERT_EQ(refused.jobs.size(), 1u);
    EXPECT_FALSE(refused.jobs[0].ejected);
    EXPECT_TRUE(refused.jobs[0].ended);

    EXPECT_EQ(d.queue_when_empty(), "") << "jobs left in the queue";
    r = d.client("/usr/bin/lpstat", {"-W", "completed", "-l", "-o", "lips"});
    const std::size_t job1 = r.out.find("lips-1 ");
    ASSERT_NE(job1, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Status: rastertoskev: 3000x10 is too large size (max 2048x32767)!", job1),
              std::string::npos)
        << r.out;
    r = d.client("/usr/bin/lpstat", {"-p", "lips"});
    EXPECT_NE(r.out.find("enabled"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("disabled"), std::string::npos) << r.out;
    d.stop();
}

// A text document as the queue prints it by default: at the printer's
// full 600 dpi, one job of two pages, each the sheet's printable area
// (A4 less 5 mm a side: 4722 x 6780 dots); its dots are Ghostscript's own
// rendering of the same PDF, and a frame drawn 10 mm inside the sheet's
// edges lands 10 mm from them.
TEST(Cupsd, PrintsADocumentAtFullResolutionInThePrintableArea)
{
    CUPS_OR_SKIP("cupsd");
    CUPS_OR_SKIP("lpadmin");
    CUPS_OR_SKIP("lp");
    CUPS_OR_SKIP("gs");
    CUPS_OR_SKIP("ps2pdf");
    if (geteuid() != 0)
        GTEST_SKIP() << "the scheduler runs its filters and backend only for root";
    Cupsd d;
    ASSERT_EQ(d.start(), "");
    // Page 1: lines of text and the frame, its outer edge 10 mm from the
    // sheet's edges, 0.5 mm wide; page 2: text only.
    pixtest::write_file(d.dir + "/text.ps",
                        "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                        "/mm { 72 mul 25.4 div } def\n"
                        "/lines { /Times-Roman findfont 10 scalefont setfont\n"
                        "  0 1 55 { /i exch def 60 780 i 12 mul sub moveto\n"
                        "  (Sphinx of black quartz, judge my vow; pack my box with five dozen) show\n"
                        "  i 4 string cvs show } for } def\n"
                        "lines\n"
                        "10 mm 10 mm 0.5 mm 842 20 mm sub rectfill\n"
                        "595 10.5 mm sub 10 mm 0.5 mm 842 20 mm sub rectfill\n"
                        "10 mm 10 mm 595 20 mm sub 0.5 mm rectfill\n"
                        "10 mm 842 10.5 mm sub 595 20 mm sub 0.5 mm rectfill\n"
                        "showpage lines showpage\n");
    ASSERT_EQ(pixtest::sh("cd '" + d.dir + "' && ps2pdf -sPAPERSIZE=a4 text.ps text.pdf && "
                          "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 "
                          "-dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA "
                          "-sOutputFile=page%d.pbm -c '<</PageOffset [-14.17 -14.17]>> "
                          "setpagedevice' -f text.pdf"),
              0);
    pixtest::RunResult r = d.client("/usr/sbin/lpadmin",
                                    {"-p", "lips", "-v", "capture:" + d.dir + "/out/job", "-P",
                                     cupstest::ppd("lips4-600.ppd"), "-E"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d.client("/usr/bin/lp", {"-d", "lips", d.dir + "/text.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stream = d.captured(1);
    ASSERT_NE(stream, "") << errors(d);
    const skevtest::LipsStream s = skevtest::lips_read(stream);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.jobs.size(), 1u);
    const skevtest::LipsJob& job = s.jobs[0];
    EXPECT_TRUE(job.document);
    EXPECT_EQ(job.level, 41);
    EXPECT_EQ(job.resolution, 600);
    EXPECT_TRUE(job.ended);
    ASSERT_EQ(job.docpages.size(), 2u);
    // Ghostscript draws the reference on the whole sheet moved up and left
    // by 5 mm, so that its dot (0, 0) is the printable area's corner,
    // 118.11 dots from the sheet's: the queue's dots are the same, every
    // one (a reference cut from the unmoved sheet at dot 118 differs at
    // the glyphs' edges in about 2 % of their dots).
    const int corner = 0;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE("page " + std::to_string(n + 1));
        const skevtest::LipsDocPage& pg = job.docpages[static_cast<std::size_t>(n)];
        EXPECT_EQ(pg.width, 4722);
        EXPECT_EQ(pg.height, 6780);
        std::string err;
        // gs's P4 has its comment line, as pbm_read wants one.
        const auto pbm = skevtest::pbm_read(
            pixtest::read_file(d.dir + "/page" + std::to_string(n + 1) + ".pbm"), &err);
        ASSERT_EQ(err, "");
        ASSERT_EQ(pbm.size(), 1u);
        const skevtest::PbmPicture& ref = pbm[0];
        const std::size_t refrow = static_cast<std::size_t>(ref.width + 7) / 8;
        long differ = 0, black = 0;
        for (int y = 0; y < pg.height; ++y)
            for (int x = 0; x < pg.width; ++x) {
                const int rx = x + corner, ry = y + corner;
                const bool want = rx < ref.width && ry < ref.height &&
                                  ((ref.bits[static_cast<std::size_t>(ry) * refrow +
                                             static_cast<std::size_t>(rx / 8)] >> (7 - rx % 8)) & 1);
                differ += want != pg.dot(x, y) ? 1 : 0;
                black += want ? 1 : 0;
            }
        EXPECT_GT(black, 100000);
        EXPECT_EQ(differ, 0) << "of " << black << " black dots";
    }
    // The frame's outer edges, along the middle row and column of page 1:
    // 10 mm from the sheet's edges is 236.22 dots from them.
    const skevtest::LipsDocPage& pg = job.docpages[0];
    auto first = [&](bool across, int at, int from, int step) {
        for (int i = from; i >= 0 && i < (across ? pg.width : pg.height); i += step)
            if (across ? pg.dot(i, at) : pg.dot(at, i))
                return i;
        return -1;
    };
    const double tenmm = 10 * 600 / 25.4;
    const double sheetw = 595 * 600 / 72.0, sheeth = 842 * 600 / 72.0;
    const int midrow = pg.height / 2 + 17, midcol = pg.width / 2 + 5;  // between the lines
    struct Edge {
        const char* what;
        int found;
        double want;  // area dots
    } edges[] = {
        {"left", first(true, midrow, 0, 1), tenmm - 118.11},
        {"right", first(true, midrow, pg.width - 1, -1), sheetw - tenmm - 118.11 - 1},
        {"top", first(false, midcol, 0, 1), tenmm - 118.11},
        {"bottom", first(false, midcol, pg.height - 1, -1), sheeth - tenmm - 118.11 - 1},
    };
    for (const Edge& e : edges)
        EXPECT_NEAR(e.found, e.want, 1.0) << e.what;
    d.stop();
}

}  // namespace
