// Thumbnails as a file manager has them made: the installed thumbnailer
// entry's Exec line with its fields filled in, run in a bubblewrap
// sandbox that shows only the system's directories, the install and the
// files at hand; and gdk-pixbuf-thumbnailer through our loader.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

#include "deskenv.hpp"
#include "run.hpp"

namespace {

using desktest::desktop;

// The size of a PNG file, or 0 x 0 when it is none.
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Size& s)
{
    return o << s.width << " x " << s.height;
}

Size png_size(const std::string& path)
{
    Size s;
    GdkPixbufFormat* f = gdk_pixbuf_get_file_info(path.c_str(), &s.width, &s.height);
    if (f == nullptr)
        return {};
    gchar* name = gdk_pixbuf_format_get_name(f);
    const bool png = std::string(name) == "png";
    g_free(name);
    return png ? s : Size{};
}

// The Exec line of the installed entry.
std::string exec_line()
{
    const std::string entry =
        pixtest::read_file(desktop().datadir + "/thumbnailers/mag.thumbnailer");
    const auto at = entry.find("\nExec=");
    if (at == std::string::npos)
        return {};
    return entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
}

// Its words with the file manager's fields filled in.
std::vector<std::string> fill(const std::string& line, const std::string& in, int size,
                              const std::string& out)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto end = std::min(line.find(' ', at), line.size());
        std::string w = line.substr(at, end - at);
        if (w == "%i")
            w = in;
        else if (w == "%u") {
            gchar* uri = g_filename_to_uri(in.c_str(), nullptr, nullptr);
            w = uri;
            g_free(uri);
        } else if (w == "%o")
            w = out;
        else if (w == "%s")
            w = std::to_string(size);
        if (!w.empty())
            words.push_back(w);
        at = end + 1;
    }
    return words;
}

// Whether bwrap starts a sandbox here (it cannot in some containers).
bool bwrap_works()
{
    return desktest::have_program("bwrap") &&
           pixtest::sh("bwrap --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 "
                       "/lib64 --symlink usr/bin /bin --proc /proc --dev /dev /bin/true "
                       ">/dev/null 2>&1") == 0;
}

// The command under bwrap: /usr and /etc read-only, the install read-only
// at its place, the work directory writable; nothing else.
pixtest::RunResult sandboxed(const std::vector<std::string>& cmd, const std::string& work)
{
    const auto& d = desktop();
    std::vector<std::string> args = {
        "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc",
        "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
        "--symlink", "usr/bin", "/bin", "--proc", "/proc", "--dev", "/dev",
        "--ro-bind", d.prefix, d.prefix, "--bind", work, work,
        "--unshare-all", "--die-with-parent", "--clearenv",
        "--setenv", "PATH", d.prefix + "/bin:/usr/bin",
        "--setenv", "HOME", work, "--chdir", work};
    // A sanitized build's magthumb reports through these.
    for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* val = std::getenv(v))
            args.insert(args.end(), {"--setenv", v, val});
    args.push_back("--");
    args.insert(args.end(), cmd.begin(), cmd.end());
    return pixtest::run("/usr/bin/bwrap", args);
}

struct Case {
    const char* picture;
    int size;
    Size want;
};

const Case kCases[] = {
    {"sample", 128, {128, 80}},        // 640 x 400
    {"sample200", 128, {128, 80}},     // 640 x 200 shown as 640 x 400
    {"sample", 256, {256, 160}},
    {"mag16", 37, {37, 20}},           // 75 x 41
    {"makiB_aspect2", 64, {64, 51}},   // 100 x 40 shown as 100 x 80
    {"makiA", 1000, {1000, 400}},      // larger than the picture
};

std::string picture(const char* label)
{
    for (const auto& p : desktest::pictures())
        if (std::string(p.label) == label)
            return p.file;
    return {};
}

TEST(Thumbnailer, TheExecLineWritesAPngOfTheSizeAskedInTheSandbox)
{
    DESKTOP_READY();
    DESKTOP_OR_SKIP(bwrap_works(), "a working bwrap");
    const std::string line = exec_line();
    ASSERT_FALSE(line.empty());
    const std::string work = pixtest::tmpdir();
    for (const Case& c : kCases) {
        const std::string in = work + "/" + c.picture + ".mag";
        const std::string out = work + "/" + c.picture + "-" + std::to_string(c.size) + ".png";
        pixtest::write_file(in, picture(c.picture));
        const auto r = sandboxed(fill(line, in, c.size, out), work);
        EXPECT_EQ(r.status, 0) << c.picture << ": " << r.err;
        EXPECT_EQ(png_size(out), c.want) << c.picture << " at " << c.size;
    }
}

// The file manager's %u form of the input is a file:// URI.
TEST(Thumbnailer, TakesTheInputAsAUri)
{
    DESKTOP_READY();
    const std::string work = pixtest::tmpdir();
    const std::string in = work + "/a b.mag";
    pixtest::write_file(in, desktest::sample("sample.mag"));
    const auto r = pixtest::run(desktop().prefix + "/bin/magthumb",
                                fill("-s %s %u %o", in, 100, work + "/t.png"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(png_size(work + "/t.png"), (Size{100, 63}));
}

TEST(Thumbnailer, ABadFileGivesNoThumbnail)
{
    DESKTOP_READY();
    const std::string work = pixtest::tmpdir();
    const std::string in = work + "/x.mag";
    const std::string s = desktest::sample("sample.mag");
    pixtest::write_file(in, s.substr(0, s.size() / 2));
    const auto r = pixtest::run(desktop().prefix + "/bin/magthumb", {"-s", "128", in, work + "/t.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "magthumb: ``" + in + "'' decode error!\n");
    EXPECT_EQ(png_size(work + "/t.png"), Size{});
}

TEST(Thumbnailer, GdkPixbufThumbnailerUsesTheLoader)
{
    DESKTOP_READY();
    DESKTOP_OR_SKIP(desktest::have_program("gdk-pixbuf-thumbnailer"), "gdk-pixbuf-thumbnailer");
    const std::string work = pixtest::tmpdir();
    for (const Case& c : kCases) {
        if (c.size != 128)
            continue;
        const std::string in = work + "/" + c.picture + ".mag";
        const std::string out = work + "/" + c.picture + ".png";
        pixtest::write_file(in, picture(c.picture));
        pixtest::RunOptions o;
        o.env = desktest::desktop_env(true);
        const auto r = pixtest::run("/usr/bin/gdk-pixbuf-thumbnailer", {"-s", "128", in, out}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(png_size(out), c.want) << c.picture;
    }
}

}  // namespace
