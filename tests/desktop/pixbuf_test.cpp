// The gdk-pixbuf loader, loaded by gdk-pixbuf itself from the installed
// module through a private loaders cache: whole files and files fed in
// pieces give velunder's pixels, rows show while a file arrives, and a
// bad or cut file is a GError with the reader's message, never a picture.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../velunder/velfix.hpp"
#include "deskenv.hpp"
#include "magenc.hpp"
#include "maki.hpp"
#include "run.hpp"

namespace {

struct Rgb {
    int width = 0, height = 0;
    std::string pixels;  // width * height RGB triples
    bool operator==(const Rgb&) const = default;
};

// A binary PPM's size and pixels, past its comment lines.
Rgb from_ppm(const std::string& f)
{
    Rgb r;
    std::size_t at = 2;
    int fields[3] = {};
    for (int& v : fields) {
        while (at < f.size() && (f[at] == '#' || std::isspace(static_cast<unsigned char>(f[at])))) {
            if (f[at] == '#')
                at = f.find('\n', at);
            else
                ++at;
        }
        while (at < f.size() && std::isdigit(static_cast<unsigned char>(f[at])))
            v = v * 10 + (f[at++] - '0');
    }
    r.width = fields[0];
    r.height = fields[1];
    r.pixels = f.substr(at + 1);
    return r;
}

Rgb from_pixbuf(GdkPixbuf* p)
{
    Rgb r;
    r.width = gdk_pixbuf_get_width(p);
    r.height = gdk_pixbuf_get_height(p);
    const int n = gdk_pixbuf_get_n_channels(p);
    const guchar* px = gdk_pixbuf_read_pixels(p);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            r.pixels.append(reinterpret_cast<const char*>(px + y * gdk_pixbuf_get_rowstride(p) + x * n), 3);
    return r;
}

// velunder's PPM of a file.
Rgb velunder(const std::string& path)
{
    const std::string out = path + ".ppm";
    const auto r = pixtest::run(pixtest::bin("velunder"), {"-o", out, path});
    EXPECT_EQ(r.status, 0) << r.err;
    return from_ppm(pixtest::read_file(out));
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        DESKTOP_READY();
        desktest::use_desktop();
        GdkPixbufFormat* mag = nullptr;
        GSList* formats = gdk_pixbuf_get_formats();
        for (GSList* f = formats; f != nullptr; f = f->next) {
            auto* fmt = static_cast<GdkPixbufFormat*>(f->data);
            gchar* name = gdk_pixbuf_format_get_name(fmt);
            if (std::string(name) == "mag")
                mag = fmt;
            g_free(name);
        }
        g_slist_free(formats);
        ASSERT_NE(mag, nullptr) << "gdk-pixbuf did not load the module from the cache";
        dir = pixtest::tmpdir();
    }
    std::string dir;
};

TEST_F(Loader, FilesGiveVelundersPixels)
{
    for (const auto& p : desktest::pictures()) {
        const std::string path = dir + "/" + p.label + ".mag";
        pixtest::write_file(path, p.file);
        GError* err = nullptr;
        GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
        ASSERT_NE(pb, nullptr) << p.label << ": " << (err != nullptr ? err->message : "");
        EXPECT_EQ(from_pixbuf(pb), velunder(path)) << p.label;
        g_object_unref(pb);
    }
}

TEST_F(Loader, TheSamplesShowTheirRowsTwiceWhenTwoToOne)
{
    const struct {
        const char* name;
        int width, height;
    } cases[] = {{"sample.mag", 640, 400}, {"sample200.mag", 640, 400}};
    for (const auto& c : cases) {
        GError* err = nullptr;
        GdkPixbuf* pb = gdk_pixbuf_new_from_file(
            (std::string(PIX_SOURCE_DIR) + "/samples/" + c.name).c_str(), &err);
        ASSERT_NE(pb, nullptr) << c.name;
        EXPECT_EQ(gdk_pixbuf_get_width(pb), c.width) << c.name;
        EXPECT_EQ(gdk_pixbuf_get_height(pb), c.height) << c.name;
        g_object_unref(pb);
    }
    // Rows 2k and 2k + 1 of the 200-line sample are one stored row.
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(
        (std::string(PIX_SOURCE_DIR) + "/samples/sample200.mag").c_str(), nullptr);
    ASSERT_NE(pb, nullptr);
    const Rgb r = from_pixbuf(pb);
    const std::size_t row = static_cast<std::size_t>(r.width) * 3;
    for (std::size_t y = 0; y < static_cast<std::size_t>(r.height); y += 2)
        ASSERT_EQ(r.pixels.substr(y * row, row), r.pixels.substr((y + 1) * row, row)) << y;
    g_object_unref(pb);
}

// What a GdkPixbufLoader saw of a file fed in pieces.
struct Fed {
    GdkPixbuf* pixbuf = nullptr;  // the loader's, ref'd
    bool closed = false;          // close answered TRUE
    std::string error;            // the GError's message
    int updated_rows = 0;         // rows that area-updated covered
    int rows_before_end = 0;      // of them, before the last piece
};

void on_updated(GdkPixbufLoader*, gint, gint, gint, gint height, gpointer user)
{
    static_cast<Fed*>(user)->updated_rows += height;
}

// Feeds f in pieces of the sizes that piece() gives, to the loader that
// sniffs (or to ours by name).
template <class Piece>
Fed feed(const std::string& f, Piece piece, bool by_name = false)
{
    Fed r;
    GError* err = nullptr;
    GdkPixbufLoader* l = by_name ? gdk_pixbuf_loader_new_with_type("mag", &err)
                                 : gdk_pixbuf_loader_new();
    EXPECT_NE(l, nullptr);
    g_signal_connect(l, "area-updated", G_CALLBACK(on_updated), &r);
    bool ok = true;
    for (std::size_t at = 0; ok && at < f.size();) {
        const std::size_t n = std::min(piece(), f.size() - at);
        if (at + n == f.size())
            r.rows_before_end = r.updated_rows;
        ok = gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(f.data() + at), n, &err);
        at += n;
    }
    if (ok)
        ok = gdk_pixbuf_loader_close(l, &err);
    else
        gdk_pixbuf_loader_close(l, nullptr);
    r.closed = ok;
    if (err != nullptr) {
        r.error = err->message;
        g_error_free(err);
    }
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(l))
        r.pixbuf = GDK_PIXBUF(g_object_ref(pb));
    g_object_unref(l);
    return r;
}

TEST_F(Loader, PiecesOfAnySizeGiveTheWholePicture)
{
    std::mt19937 random(20240611);
    for (const auto& p : desktest::pictures()) {
        const std::string path = dir + "/" + p.label + ".mag";
        pixtest::write_file(path, p.file);
        const Rgb want = velunder(path);
        const struct {
            const char* how;
            std::size_t (*fixed)();
        } ways[] = {{"1 byte", [] { return std::size_t{1}; }}, {"random", nullptr}};
        for (const auto& w : ways) {
            Fed r = w.fixed != nullptr
                        ? feed(p.file, w.fixed)
                        : feed(p.file, [&] { return std::size_t{1} + random() % 3000; });
            ASSERT_TRUE(r.closed) << p.label << ", " << w.how << ": " << r.error;
            ASSERT_NE(r.pixbuf, nullptr);
            EXPECT_EQ(from_pixbuf(r.pixbuf), want) << p.label << ", " << w.how;
            EXPECT_EQ(r.updated_rows, want.height) << p.label << ", " << w.how;
            g_object_unref(r.pixbuf);
        }
    }
}

// The 640 x 400 sample in pieces of 512 bytes: rows come out before the
// file has all come.
TEST_F(Loader, RowsShowWhileTheFileArrives)
{
    const Fed r = feed(desktest::sample("sample.mag"), [] { return std::size_t{512}; });
    ASSERT_TRUE(r.closed) << r.error;
    EXPECT_GT(r.rows_before_end, 0);
    EXPECT_LT(r.rows_before_end, 400);
    EXPECT_EQ(r.updated_rows, 400);
    g_object_unref(r.pixbuf);
}

struct Bad {
    const char* label;
    std::string file;
    const char* message;
};

std::vector<Bad> bad_files()
{
    const std::string s = desktest::sample("sample.mag");
    std::string fixed8 = pixtest::maki_encode(pixtest::maki_picture(veltest::picture(64, 8, 16), false,
                                                                    pix::kMakiFixed8));
    return {
        {"not a picture", std::string(2000, 'x'), "``picture'' is not MAG file!"},
        {"cut in the header", s.substr(0, 40), "``picture'' is not MAG file!"},
        {"cut in the flags", s.substr(0, 600), "``picture'' decode error!"},
        {"cut in the pixels", s.substr(0, s.size() - 100), "``picture'' decode error!"},
        {"MAKI01, 8 fixed colours", fixed8,
         "``picture'' is MAKI01 with 8 fixed colors, not supported!"},
    };
}

TEST_F(Loader, ABadFileIsAnErrorWithTheReadersMessage)
{
    for (const Bad& b : bad_files()) {
        const std::string path = dir + "/bad.mag";
        pixtest::write_file(path, b.file);
        GError* err = nullptr;
        GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
        EXPECT_EQ(pb, nullptr) << b.label;
        ASSERT_NE(err, nullptr) << b.label;
        // Only our loader knows the magic, and gdk-pixbuf puts the file
        // name before its message; other bytes are nobody's.
        if (b.file.starts_with("MAKI")) {
            EXPECT_TRUE(std::string(err->message).ends_with(std::string("”: ") + b.message))
                << b.label << ": " << err->message;
        }
        g_error_free(err);
        for (std::size_t piece : {std::size_t{1}, std::size_t{100}, b.file.size()}) {
            const Fed r = feed(b.file, [piece] { return piece; }, true);
            EXPECT_FALSE(r.closed) << b.label << ", " << piece;
            EXPECT_EQ(r.error, b.message) << b.label << ", " << piece;
            if (r.pixbuf != nullptr)
                g_object_unref(r.pixbuf);
        }
    }
}

// Every MAG input of the fuzz corpora (the MAG reader's, and any other
// target's input with a MAG-family magic) loads to a picture exactly when
// velunder converts it, and to a GError otherwise; under ASan a fault in
// the loader ends the test.
TEST_F(Loader, TheFuzzCorpusGivesPicturesOrErrors)
{
    const std::filesystem::path fuzz = std::string(PIX_SOURCE_DIR) + "/fuzz";
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(fuzz)) {
        const auto folder = e.path().parent_path();
        const auto set = folder.parent_path().filename();
        if (!e.is_regular_file() || (set != "corpus" && set != "regress"))
            continue;
        const std::string bytes = pixtest::read_file(e.path());
        if (folder.filename() != "mag" && !bytes.starts_with("MAKI0"))
            continue;
        const auto v = pixtest::run(pixtest::bin("velunder"), {"-o", dir + "/out.ppm", e.path()});
        const Fed r = feed(bytes, [] { return std::size_t{700}; }, true);
        EXPECT_EQ(r.closed, v.status == 0) << e.path() << ": " << r.error;
        EXPECT_EQ(r.error.empty(), r.closed) << e.path();
        if (r.pixbuf != nullptr)
            g_object_unref(r.pixbuf);
        GError* err = nullptr;
        const std::string path = dir + "/in.mag";
        pixtest::write_file(path, bytes);
        GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
        EXPECT_EQ(pb != nullptr, err == nullptr) << e.path();
        if (pb != nullptr)
            g_object_unref(pb);
        if (err != nullptr)
            g_error_free(err);
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
