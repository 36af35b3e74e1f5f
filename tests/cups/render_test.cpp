// rastertoskev on PDF and PostScript documents, which it has Ghostscript
// draw over the printable area: the dots it sends against gs's own
// drawing of the whole sheet, the forms a document comes in, the queue's
// colour models and scales, and the ways gs can fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cupsenv.hpp"
#include "lipsread.hpp"
#include "run.hpp"

namespace {

#define GS_OR_SKIP()                \
    do {                            \
        CUPS_OR_SKIP("gs");         \
        CUPS_OR_SKIP("ps2pdf");     \
    } while (0)

// A page of PostScript on a sheet of w x h points: lines of text, a
// grey square (the halftone's screen shows where it is laid) and a frame
// 10 mm in from the edges, 0.5 mm wide.
std::string document(int w, int h, int pages = 1)
{
    std::string ps = "%!PS\n<< /PageSize [" + std::to_string(w) + " " + std::to_string(h) +
                     "] >> setpagedevice\n/mm { 72 mul 25.4 div } def\n";
    ps += "/W " + std::to_string(w) + " def /H " + std::to_string(h) + " def\n";
    ps += "1 1 " + std::to_string(pages) +
          " { pop /Times-Roman findfont 9 scalefont setfont\n"
          "  0 1 20 { /i exch def 40 mm H 30 mm sub i 11 mul sub moveto\n"
          "    (How vexingly quick daft zebras jump; 0123456789) show } for\n"
          "  0.6 setgray 30 mm 30 mm 40 mm 40 mm rectfill 0 setgray\n"
          "  10 mm 10 mm 0.5 mm H 20 mm sub rectfill\n"
          "  W 10.5 mm sub 10 mm 0.5 mm H 20 mm sub rectfill\n"
          "  10 mm 10 mm W 20 mm sub 0.5 mm rectfill\n"
          "  10 mm H 10.5 mm sub W 20 mm sub 0.5 mm rectfill\n"
          "  showpage } for\n";
    return ps;
}

// The document as PDF in dir: its path ("" when ps2pdf failed).
std::string pdf(const std::string& dir, const std::string& name, const std::string& ps)
{
    pixtest::write_file(dir + "/" + name + ".ps", ps);
    const std::string out = dir + "/" + name + ".pdf";
    return pixtest::sh("cd '" + dir + "' && ps2pdf '" + name + ".ps' '" +
                       name + ".pdf' 2>/dev/null") == 0
               ? out
               : "";
}

// How the filter gets its document: named, or on standard input as a
// file or through a pipe.
enum class Via { name, file, pipe };

pixtest::RunResult filter(const std::string& ppd, const std::string& options,
                          const std::string& doc, Via via = Via::name,
                          std::vector<std::string> env = {})
{
    pixtest::RunOptions opt;
    opt.timeout_seconds = 120;
    env.push_back("PPD=" + cupstest::ppd(ppd));
    opt.env = env;
    const std::string prog = pixtest::bin("rastertoskev");
    std::vector<std::string> args = {"7", "user", "doc.pdf", "1", options};
    switch (via) {
    case Via::name:
        args.push_back(doc);
        return pixtest::run(prog, args, opt, "lips");
    case Via::file:
        return pixtest::run("/bin/sh", {"-c", "exec \"$@\" < \"$0\"", doc, prog, "7", "user",
                                        "doc.pdf", "1", options},
                            opt);
    case Via::pipe:
        break;
    }
    return pixtest::run("/bin/sh", {"-c", "cat \"$0\" | exec \"$@\"", doc, prog, "7", "user",
                                    "doc.pdf", "1", options},
                        opt);
}

// The pages' dots are those gs draws on the whole sheet moved up and left
// by the margins (14.17 points, as the PPDs declare), cut to the
// printable area: on A4, Letter and A5, at the three resolutions, with
// the frame 10 mm from the edges and the grey square's halftone, every
// dot.
TEST(Render, PagesAreGhostscriptsDotsOfThePrintableArea)
{
    GS_OR_SKIP();
    struct Case {
        const char* ppd;
        const char* options;
        int w, h;           // the sheet, points
        int dpi;
        int areaw, areah;   // its printable area, dots
    } cases[] = {
        {"lips4-600.ppd", "", 595, 842, 600, 4722, 6780},
        {"lips3.ppd", "PageSize=Letter", 612, 792, 300, 2431, 3181},
        {"lips2p.ppd", "PageSize=A5", 420, 595, 240, 1305, 1888},
    };
    const std::string dir = pixtest::tmpdir();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options);
        const std::string doc = pdf(dir, "doc", document(c.w, c.h));
        ASSERT_NE(doc, "");
        ASSERT_EQ(pixtest::sh("cd '" + dir + "' && gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r" +
                              std::to_string(c.dpi) + " -dDEVICEWIDTHPOINTS=" + std::to_string(c.w) +
                              " -dDEVICEHEIGHTPOINTS=" + std::to_string(c.h) +
                              " -dFIXEDMEDIA -sOutputFile=ref.pbm -c '<</PageOffset [-14.17 "
                              "-14.17]>> setpagedevice' -f doc.pdf"),
                  0);
        const pixtest::RunResult r = filter(c.ppd, c.options, doc);
        ASSERT_EQ(r.status, 0) << r.err;
        const skevtest::LipsStream s = skevtest::lips_read(r.out);
        ASSERT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), 1u);
        ASSERT_TRUE(s.jobs[0].document);
        EXPECT_EQ(s.jobs[0].resolution, c.dpi);
        ASSERT_EQ(s.jobs[0].docpages.size(), 1u);
        const skevtest::LipsDocPage& pg = s.jobs[0].docpages[0];
        EXPECT_EQ(pg.width, c.areaw);
        EXPECT_EQ(pg.height, c.areah);
        std::string err;
        const auto ref = skevtest::pbm_read(pixtest::read_file(dir + "/ref.pbm"), &err);
        ASSERT_EQ(err, "");
        ASSERT_EQ(ref.size(), 1u);
        const std::size_t refrow = static_cast<std::size_t>(ref[0].width + 7) / 8;
        long differ = 0, black = 0;
        for (int y = 0; y < pg.height; ++y)
            for (int x = 0; x < pg.width; ++x) {
                const bool want = (ref[0].bits[static_cast<std::size_t>(y) * refrow +
                                               static_cast<std::size_t>(x / 8)] >>
                                   (7 - x % 8)) & 1;
                differ += want != pg.dot(x, y) ? 1 : 0;
                black += want ? 1 : 0;
            }
        EXPECT_GT(black, 1000);
        EXPECT_EQ(differ, 0) << "of " << black << " black dots";
    }
}

// A document prints the same from a file, from a pipe (copied first, as
// gs seeks in it) and the same pages as PostScript; two pages are one
// job.
TEST(Render, TakesADocumentFromAFileAPipeOrAsPostScript)
{
    GS_OR_SKIP();
    const std::string dir = pixtest::tmpdir();
    const std::string ps = document(595, 842, 2);
    const std::string doc = pdf(dir, "two", ps);
    ASSERT_NE(doc, "");
    const pixtest::RunResult file = filter("lips3.ppd", "", doc);
    const pixtest::RunResult input = filter("lips3.ppd", "", doc, Via::file);
    const pixtest::RunResult piped = filter("lips3.ppd", "", doc, Via::pipe);
    const pixtest::RunResult post = filter("lips3.ppd", "", dir + "/two.ps", Via::pipe);
    for (const pixtest::RunResult* r : {&file, &input, &piped, &post}) {
        ASSERT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->err.find("ERROR"), std::string::npos) << r->err;
        const skevtest::LipsStream s = skevtest::lips_read(r->out);
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_EQ(s.jobs[0].docpages.size(), 2u);
        EXPECT_TRUE(s.jobs[0].ended);
    }
    EXPECT_TRUE(file.out == input.out) << "the same PDF on standard input printed otherwise";
    EXPECT_TRUE(file.out == piped.out) << "the same PDF through a pipe printed otherwise";
    EXPECT_EQ(file.err, "INFO: page 1: 2361x3390 dots at 300 dpi\n"
                        "INFO: page 2: 2361x3390 dots at 300 dpi\n");
}

// The queue's colour model and scale choose what gs draws: the
// renderer's halftone (the black-and-white queues' default), grey for
// the filter's dither, and at a scale of 2 to 4 pictures of larger
// pixels, in colour on the colour queue.
TEST(Render, DrawsInTheQueuesColourModelAndScale)
{
    GS_OR_SKIP();
    const std::string dir = pixtest::tmpdir();
    const std::string doc = pdf(dir, "doc", document(595, 842));
    ASSERT_NE(doc, "");
    struct Case {
        const char* what;
        const char* ppd;
        const char* options;
        bool document;      // one document job; else a picture job a page
        int width, rows;    // dots of the page
        bool colour;
    } cases[] = {
        {"halftone", "lips3.ppd", "", true, 2361, 3390, false},
        {"grey", "lips3.ppd", "ColorModel=Gray", true, 2361, 3390, false},
        // A postcard (283 x 420 points) at 600 dpi.
        {"colour queue at its resolution", "lips4c.ppd", "Scale=1 PageSize=Postcard", true, 2122,
         3263, false},
        // 200 dpi pixels: the area is 1574 x 2260 of them.
        {"colour at scale 3", "lips4c.ppd", "Scale=3", false, 1574 * 3, 2260 * 3, true},
        // 300 dpi pixels would be 2361 across, more than a picture takes:
        // drawn at scale 3 instead.
        {"colour at scale 2", "lips4c.ppd", "Scale=2", false, 1574 * 3, 2260 * 3, true},
        // 100 dpi pixels: 787 x 1130.
        {"grey at scale 3", "lips3.ppd", "Scale=3 ColorModel=Gray", false, 787 * 3, 1130 * 3,
         false},
    };
    std::string halftone;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pixtest::RunResult r = filter(c.ppd, c.options, doc);
        ASSERT_EQ(r.status, 0) << r.err;
        const skevtest::LipsStream s = skevtest::lips_read(r.out);
        ASSERT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), 1u);
        const skevtest::LipsJob& job = s.jobs[0];
        EXPECT_EQ(job.document, c.document);
        EXPECT_EQ(job.colour, c.colour);
        const bool raised = std::string(c.what) == "colour at scale 2";
        EXPECT_EQ(r.err.find("INFO: the sheet is more than 2048 pixels wide at scale 2: drawn at "
                             "scale 3\n") != std::string::npos,
                  raised)
            << r.err;
        if (c.document) {
            ASSERT_EQ(job.docpages.size(), 1u);
            EXPECT_EQ(job.docpages[0].width, c.width);
            EXPECT_EQ(job.docpages[0].height, c.rows);
        } else {
            EXPECT_EQ(job.rows, c.rows);
            EXPECT_TRUE(job.ejected);
        }
        if (c.options[0] == '\0') {
            halftone = r.out;
        } else if (std::string(c.options) == "ColorModel=Gray") {
            EXPECT_FALSE(r.out == halftone) << "grey printed as the renderer's halftone";
        }
    }
}

// What gs cannot draw ends the job with the reason, status 0 so that
// CUPS goes on with the next job; gs or libcups missing, or no room for
// the copy of a piped document, is the queue's set-up: status 1.  A
// named document needs no such room.
TEST(Render, EndsTheJobWithTheReasonWhenGhostscriptCannotDraw)
{
    GS_OR_SKIP();
    const std::string dir = pixtest::tmpdir();
    const std::string doc = pdf(dir, "doc", document(595, 842));
    ASSERT_NE(doc, "");
    pixtest::write_file(dir + "/broken.pdf", "%PDF-1.4\nthis is no PDF at all\n%%EOF\n");
    pixtest::write_file(dir + "/fails.ps", "%!PS\n/Times-Roman findfont 9 scalefont setfont nosuchop\n");
    struct Case {
        const char* what;
        std::string doc;
        Via via;
        std::vector<std::string> env;
        int status;
        std::string error;
    } cases[] = {
        {"not a PDF", dir + "/broken.pdf", Via::name, {}, 0,
         "ERROR: rastertoskev: Ghostscript drew no page of the document!\n"},
        {"PostScript that fails", dir + "/fails.ps", Via::pipe, {}, 0,
         "ERROR: rastertoskev: Ghostscript failed on the document (exit status 1)!\n"},
        {"no gs", doc, Via::name, {"PATH=" + dir + "/nowhere"}, 1,
         "ERROR: rastertoskev: Ghostscript (gs) does not start: No such file or directory!\n"},
        {"no temporary folder, piped", doc, Via::pipe, {"TMPDIR=" + dir + "/nowhere"}, 1,
         "ERROR: rastertoskev: the document's temporary file failed: No such file or "
         "directory!\n"},
        {"no libcups", doc, Via::pipe, {"LD_LIBRARY_PATH=" PIX_NOTCUPS_DIR}, 1,
         "ERROR: rastertoskev: libcups does not load: " PIX_NOTCUPS_DIR
         "/libcups.so.2: undefined symbol: cupsParseOptions!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pixtest::RunResult r = filter("lips4-600.ppd", "", c.doc, c.via, c.env);
        EXPECT_EQ(r.status, c.status);
        // gs's own account of what failed comes before, for the log.
        ASSERT_GE(r.err.size(), c.error.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.error.size()), c.error) << r.err;
        EXPECT_EQ(r.err.find('\a'), std::string::npos);
        const skevtest::LipsStream s = skevtest::lips_read(r.out);
        EXPECT_EQ(s.error, "");
        for (const skevtest::LipsJob& job : s.jobs)
            EXPECT_TRUE(job.ended);
    }
    // A named document needs no temporary folder: its pages are kept in
    // memory.
    const pixtest::RunResult named =
        filter("lips4-600.ppd", "", doc, Via::name, {"TMPDIR=" + dir + "/nowhere"});
    EXPECT_EQ(named.status, 0) << named.err;
    const skevtest::LipsStream s = skevtest::lips_read(named.out);
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_EQ(s.jobs[0].docpages.size(), 1u);
}

// Starts the filter with env (its PPD), in and out as its standard input
// and output (-1: /dev/null), file as its file argument (empty: none),
// its messages to /dev/null.  The test's own descriptors are
// close-on-exec.
pid_t startfilter(pixtest::ChildEnv& env, int in, int out, const std::string& file)
{
    const std::string prog = pixtest::bin("rastertoskev");
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int null = open("/dev/null", O_RDWR);
    dup2(in >= 0 ? in : null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(null, 2);
    if (file.empty())
        execle(prog.c_str(), "lips", "7", "user", "doc", "1", "", static_cast<char*>(nullptr),
               env.envp());
    else
        execle(prog.c_str(), "lips", "7", "user", "doc", "1", "", file.c_str(),
               static_cast<char*>(nullptr), env.envp());
    _exit(127);
}

// The children of process pid, from /proc.
std::string children(pid_t pid)
{
    const std::string p = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    return pixtest::read_file(p);
}

// Waits for the filter pid and expects it to have exited with status,
// leaving no process of its own: this process being a child subreaper,
// no child of ours runs or waits to be reaped.
void expectended(pid_t pid, int status)
{
    int got = 0;
    ASSERT_EQ(waitpid(pid, &got, 0), pid);
    EXPECT_TRUE(WIFEXITED(got) && WEXITSTATUS(got) == status) << got;
    int orphan = 0;
    EXPECT_EQ(waitpid(-1, &orphan, WNOHANG), -1) << "a process of the filter outlived it";
}

// Through a pipe on which nothing has come yet, gs starts before the
// input does: a document then prints with it, and a picture or a raster
// stream stops it and prints as ever.  Nothing of gs is left either way.
TEST(Render, GhostscriptStartsBeforeAPipedInputAndStopsForAPicture)
{
    GS_OR_SKIP();
    const std::string dir = pixtest::tmpdir();
    const std::string doc = pdf(dir, "doc", document(595, 842));
    ASSERT_NE(doc, "");
    const std::string pgm = "P5\n4 3\n255\n" + std::string(12, '\x40');
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pixtest::ChildEnv env({"PPD=" + cupstest::ppd("lips3.ppd")});
    struct Case {
        const char* what;
        std::string input;
        bool document;
    } cases[] = {
        {"PDF", pixtest::read_file(doc), true},
        {"PGM picture", pgm, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int in[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        const std::string outpath = dir + "/out";
        const int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        const pid_t pid = startfilter(env, in[0], out, "");
        ASSERT_GE(pid, 0);
        close(in[0]);
        close(out);
        // The input comes once gs runs.
        for (int i = 0; i < 2000 && children(pid).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_NE(children(pid), "") << "no gs before the input";
        signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(write(in[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        close(in[1]);
        expectended(pid, 0);
        const skevtest::LipsStream s = skevtest::lips_read(pixtest::read_file(outpath));
        EXPECT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_EQ(s.jobs[0].document, c.document);
        EXPECT_TRUE(s.jobs[0].ended);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Appends what comes on fd to s, until its end or until s holds until.
void readto(int fd, std::string& s, std::string_view until = {})
{
    char buf[65536];
    ssize_t n = 0;
    while ((until.empty() || s.find(until) == std::string::npos) &&
           (n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
}

// A cancelled job (SIGTERM) ends the page being sent, closes the job and
// stops gs: nothing of it runs on once the filter has gone.  The
// signal comes once the first page is out: while gs draws the next pages
// of a long document, and while it draws a page that never ends.
TEST(Render, CancellingStopsGhostscript)
{
    GS_OR_SKIP();
    const std::string dir = pixtest::tmpdir();
    const std::string longdoc = pdf(dir, "long", document(595, 842, 60));
    ASSERT_NE(longdoc, "");
    pixtest::write_file(dir + "/endless.ps",
                        document(595, 842) + "/Times-Roman findfont 9 scalefont setfont\n"
                                             "{ 100 100 moveto (x) show } loop\n");
    // Orphans come to this process, where waitpid finds them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pixtest::ChildEnv env({"PPD=" + cupstest::ppd("lips4-600.ppd")});
    for (const std::string& doc : {longdoc, dir + "/endless.ps"}) {
        SCOPED_TRACE(doc);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = startfilter(env, -1, out[1], doc);
        ASSERT_GE(pid, 0);
        close(out[1]);
        // The first page's bytes have come: gs is drawing the next.
        std::string stream;
        readto(out[0], stream, "\r\f");
        kill(pid, SIGTERM);
        readto(out[0], stream);
        close(out[0]);
        expectended(pid, 1);
        const skevtest::LipsStream s = skevtest::lips_read(stream);
        EXPECT_EQ(s.error, "");
        ASSERT_EQ(s.jobs.size(), 1u);
        EXPECT_TRUE(s.jobs[0].ended);
        EXPECT_GE(s.jobs[0].docpages.size(), 1u);
        EXPECT_LT(s.jobs[0].docpages.size(), 60u);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

// The state letter of process pid ('T': stopped), from /proc; 0 when gone.
char procstate(pid_t pid)
{
    const std::string stat = pixtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// The bytes the filter's pages file holds (the memory file gs writes).
std::int64_t pagesheld(pid_t filter)
{
    const std::string fds = "/proc/" + std::to_string(filter) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds)) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        struct stat st {};
        if (!ec && target.starts_with("/memfd:pages") && stat(e.path().c_str(), &st) == 0)
            return static_cast<std::int64_t>(st.st_blocks) * 512;
    }
    return -1;
}

// While the printer does not take the stream, gs is held once it is a
// few pages ahead, so the pages kept for the filter stay bounded; once
// the stream is taken again, every page prints.
TEST(Render, HoldsGhostscriptWhileTheStreamWaits)
{
    GS_OR_SKIP();
    const std::string dir = pixtest::tmpdir();
    // 30 pages of about 4 MB each at 600 dpi.
    const std::string doc = pdf(dir, "long", document(595, 842, 30));
    ASSERT_NE(doc, "");
    pixtest::ChildEnv env({"PPD=" + cupstest::ppd("lips4-600.ppd")});
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = startfilter(env, -1, out[1], doc);
    ASSERT_GE(pid, 0);
    close(out[1]);
    pid_t gs = 0;
    for (int i = 0; i < 4000 && (gs == 0 || procstate(gs) != 'T'); ++i) {
        gs = static_cast<pid_t>(std::atoll(children(pid).c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(procstate(gs), 'T') << "gs is not held";
    const std::int64_t held = pagesheld(pid);
    EXPECT_GT(held, 16 << 20);
    EXPECT_LT(held, 48 << 20);
    std::string stream;
    readto(out[0], stream);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const skevtest::LipsStream s = skevtest::lips_read(stream);
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_TRUE(s.jobs[0].ended);
    EXPECT_EQ(s.jobs[0].docpages.size(), 30u);
}
