// The installed desktop files: `cmake --install` puts each in its place,
// and GIO, reading the MIME database that update-mime-database builds
// from our XML, names MAG and MAKI01 pictures by their content, under
// their own names and renamed, and takes nothing else for them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "deskenv.hpp"
#include "run.hpp"

namespace {

using desktest::desktop;

TEST(DesktopInstall, PutsEveryFileUnderThePrefix)
{
    DESKTOP_READY();
    const auto& d = desktop();
    for (const std::string& f :
         {d.prefix + "/bin/magthumb", d.module, d.datadir + "/mime/packages/pixtools-mag.xml",
          d.datadir + "/thumbnailers/mag.thumbnailer"})
        EXPECT_EQ(access(f.c_str(), R_OK), 0) << f;
}

std::string content_type(const std::string& path)
{
    pixtest::RunOptions o;
    o.env = desktest::desktop_env(false);
    const auto r = pixtest::run("/usr/bin/gio", {"info", "-a", "standard::content-type", path}, o);
    const std::string key = "standard::content-type: ";
    const auto at = r.out.find(key);
    if (r.status != 0 || at == std::string::npos)
        return "(gio: " + r.err + ")";
    const auto end = r.out.find('\n', at);
    return r.out.substr(at + key.size(), end - at - key.size());
}

struct Named {
    const char* picture;  // of desktest::pictures(), or "png"
    const char* name;
    const char* type;
};

TEST(DesktopMime, NamesThePicturesByTheirContent)
{
    DESKTOP_READY();
    DESKTOP_OR_SKIP(desktest::have_program("/usr/bin/gio"), "gio");
    const Named cases[] = {
        {"sample", "pic.mag", "image/x-mag"},
        {"sample", "PIC.MAG", "image/x-mag"},
        {"sample", "pic.bin", "image/x-mag"},
        {"sample", "noname", "image/x-mag"},
        {"mag256", "pic.mag", "image/x-mag"},
        {"makiA", "pic.MKI", "image/x-mki"},
        {"makiA", "pic.bin", "image/x-mki"},
        {"makiB", "pic.mki", "image/x-mki"},
        {"makiB", "pic.bin", "image/x-mki"},
        // Other content under our names is what it is.
        {"png", "x.mag", "image/png"},
        {"png", "x.mki", "image/png"},
    };
    const std::string dir = pixtest::tmpdir();
    const auto pics = desktest::pictures();
    const std::string png = pixtest::read_file(std::string(PIX_SOURCE_DIR) + "/docs/sample.png");
    for (const Named& c : cases) {
        std::string bytes = png;
        for (const auto& p : pics)
            if (std::string(p.label) == c.picture)
                bytes = p.file;
        const std::string path = dir + "/" + c.name;
        pixtest::write_file(path, bytes);
        EXPECT_EQ(content_type(path), c.type) << c.picture << " as " << c.name;
        unlink(path.c_str());
    }
}

// A MAG magic cut short is no picture.
TEST(DesktopMime, ACutMagicIsNoPicture)
{
    DESKTOP_READY();
    DESKTOP_OR_SKIP(desktest::have_program("/usr/bin/gio"), "gio");
    const std::string path = pixtest::tmpdir() + "/pic.mag";
    pixtest::write_file(path, std::string("MAKI02 \x01\x02", 9));
    EXPECT_NE(content_type(path), "image/x-mag");
}

}  // namespace
