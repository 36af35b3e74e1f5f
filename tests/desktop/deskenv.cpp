/*
 * Builds one private desktop installation per test process and turns it into environment variables
 * for child programs or for the test itself. The set-up runs in strict order, since each step
 * reads what the one before put on disk, and the first step that fails ends it with a reason in
 * the result instead of an exception. Callers therefore look at that reason before they use the
 * paths. The test pictures are made separately and need no installation.
 */
#include "deskenv.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "../velunder/velfix.hpp"
#include "magenc.hpp"
#include "magfmt.hpp"
#include "maki.hpp"

namespace desktest {
namespace {

// Takes the Desktop as an argument because set_up() calls this while desktop()'s static is still
// being initialised; going through desktop() there would re-enter that initialisation, which is
// undefined.
std::vector<std::string> env_of(const Desktop& d, bool loader)
{
    std::vector<std::string> env = {"XDG_DATA_DIRS=" + d.datadir + ":/usr/share",
                                    "XDG_DATA_HOME=" + d.home,
                                    "GDK_PIXBUF_MODULE_FILE=" + d.cache};
    const std::string preload = PIX_SANITIZER_PRELOAD;
    if (loader && !preload.empty()) {
        env.push_back("LD_PRELOAD=" + preload);
        // The peers are not ours to check for leaks.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    return env;
}

// `cmake --install` into prefix, the MIME database, the loaders cache.
Desktop set_up()
{
    Desktop d;
    d.prefix = pixtest::tmpdir();
    d.datadir = d.prefix + "/share";
    d.home = pixtest::tmpdir();
    const std::string dest = PIX_LOADER_DEST;
    d.module = (dest.starts_with("/") ? dest : d.prefix + "/" + dest) + "/libpixbufloader-mag.so";
    // Checked before the install runs: --prefix does not relocate an absolute destination, so
    // installing would write outside the temporary directory.
    if (dest.starts_with("/")) {
        d.failure = "the loader installs outside the prefix (" + dest + ")";
        return d;
    }
    if (pixtest::sh("'" CMAKE_COMMAND "' --install '" PIX_BUILD_DIR "' --prefix '" + d.prefix +
                    "' >/dev/null") != 0) {
        d.failure = "cmake --install";
        return d;
    }
    if (!have_program("update-mime-database") || !have_program(PIX_PIXBUF_QUERY)) {
        d.failure = "update-mime-database or gdk-pixbuf-query-loaders";
        return d;
    }
    if (pixtest::sh("update-mime-database '" + d.datadir + "/mime'") != 0) {
        d.failure = "update-mime-database";
        return d;
    }
    std::string ours;
    // Only these two variables go in front of the query command, as shell assignments that last
    // for that command; d.cache is still empty here.
    std::string preload;
    for (const std::string& e : env_of(d, true))
        if (e.starts_with("LD_PRELOAD=") || e.starts_with("ASAN_OPTIONS="))
            preload += e + " ";
    if (pixtest::sh(preload + "'" PIX_PIXBUF_QUERY "' '" + d.module + "'", &ours) != 0 ||
        ours.find("\"mag\"") == std::string::npos) {
        d.failure = "gdk-pixbuf-query-loaders on the loader";
        return d;
    }
    // The system's loaders stay, so that PNG and the rest still load; ours
    // comes first, so that gdk-pixbuf takes it over a copy installed on
    // the system.
    std::string system;
    // Without a readable system cache the private one lists our loader alone.
    if (access(PIX_PIXBUF_CACHE, R_OK) == 0)
        system = pixtest::read_file(PIX_PIXBUF_CACHE);
    d.cache = d.prefix + "/loaders.cache";
    pixtest::write_file(d.cache, ours + "\n" + system);
    return d;
}

}  // namespace

const Desktop& desktop()
{
    // Initialised on the first call only, so a failed set-up is kept too and not retried.
    static const Desktop d = set_up();
    return d;
}

std::vector<std::string> desktop_env(bool loader) { return env_of(desktop(), loader); }

void use_desktop()
{
    // Without the preload: LD_PRELOAD acts when a program starts, too late for this process.
    for (const std::string& e : desktop_env(false)) {
        // Splits at the first '=', so a value may hold more of them.
        const auto eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

bool have_program(const std::string& p)
{
    if (p.empty())
        return false;
    if (p.starts_with("/"))
        return access(p.c_str(), X_OK) == 0;
    return pixtest::have_tool(p);
}

std::string sample(const char* name)
{
    return pixtest::read_file(std::string(PIX_SOURCE_DIR) + "/samples/" + name);
}

// Tests look pictures up and name files by label, so labels must stay unique.
std::vector<Picture> pictures()
{
    auto p16 = veltest::picture(75, 41, 16);
    auto p256 = veltest::picture(53, 30, 256);
    auto wide = veltest::picture(64, 20, 16);
    wide.scrmode = pix::kModeAspect2;
    // One source for all three MAKI01 files, which differ only in the arguments to maki_picture().
    const auto maki = veltest::picture(100, 40, 16);
    std::vector<Picture> v = {
        {"sample", sample("sample.mag")},
        {"sample200", sample("sample200.mag")},
        {"mag16", veltest::encode(p16)},
        {"mag256", veltest::encode(p256)},
        {"mag_aspect2", veltest::encode(wide)},
        {"makiA", pixtest::maki_encode(pixtest::maki_picture(maki, false))},
        {"makiB", pixtest::maki_encode(pixtest::maki_picture(maki, true))},
        {"makiB_aspect2", pixtest::maki_encode(pixtest::maki_picture(maki, true, pix::kMakiAspect2))},
    };
    return v;
}

}  // namespace desktest
