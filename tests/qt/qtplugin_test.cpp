// The Qt image plugin as Qt programs use it: QImageReader with Qt's
// plugin path holding the built plugin alone, against velunder as the
// peer for pixels and messages.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QPluginLoader>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imgtype.hpp"
#include "run.hpp"
#include "velfix.hpp"

namespace {

using pixtest::RunResult;
using veltest::encode;
using veltest::frame;
using veltest::MagEncodeOptions;
using veltest::MagPicture;

// The warnings Qt's message handler was given; the handler is a plain
// function, so what it catches has to live here.
std::vector<std::string> caught;

// Qt's own notes (QImageIOHandler's on its allocation limit) are left
// out: the plugin's messages are the ones compared.
void catch_warning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg && !text.startsWith(QStringLiteral("QImageIOHandler: ")))
        caught.push_back(text.toStdString());
}

class QtPlugin : public testing::Test {
protected:
    // Qt looks in the build's plugin folder and nowhere else, so an
    // installed copy of the plugin (or another reader of the formats)
    // cannot stand in for the one under test.  No GUI application is
    // needed to read pictures; the offscreen platform is named for any
    // part of Qt that asks.
    static void SetUpTestSuite()
    {
        ::setenv("QT_PLUGIN_PATH", PIX_QT_PLUGIN_DIR, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QCoreApplication::setLibraryPaths({QStringLiteral(PIX_QT_PLUGIN_DIR)});
        qInstallMessageHandler(catch_warning);
    }
    void SetUp() override { caught.clear(); }
};

// What QImageReader made of one input.
struct Loaded {
    bool ok = false;
    QImage image;
    QImageReader::ImageReaderError error = QImageReader::UnknownError;
    QByteArray format;
    std::vector<std::string> warnings;
};

Loaded finish(QImageReader& r)
{
    Loaded l;
    l.format = r.format();  // by content, before the reading
    l.ok = r.read(&l.image);
    l.error = r.error();
    l.warnings = caught;
    caught.clear();
    return l;
}

Loaded load_file(const std::string& path)
{
    caught.clear();
    QImageReader r(QString::fromStdString(path));
    return finish(r);
}

Loaded load_device(QIODevice* dev)
{
    caught.clear();
    QImageReader r(dev);
    return finish(r);
}

// velunder's PPM of a file: its size and RGB rows, and its messages
// without the program's name and the bell.
struct Peer {
    int status = -1;
    int width = 0, height = 0;
    std::string rgb;
    std::vector<std::string> messages;
};

Peer velunder(const std::string& path)
{
    const RunResult r = veltest::velunder({path});
    Peer p;
    p.status = r.status;
    std::size_t at = 0;
    while (at < r.err.size()) {
        std::size_t end = r.err.find('\n', at);
        if (end == std::string::npos)
            end = r.err.size();
        std::string line = r.err.substr(at, end - at);
        at = end + 1;
        const std::string name = " velunder:";
        if (line.compare(0, name.size(), name) == 0)
            line.erase(0, name.size());
        if (!line.empty() && line.back() == '\a')
            line.pop_back();
        p.messages.push_back(line);
    }
    // The metadata lines all start with "#": the first line "255" is the
    // maxval, after the size line.
    const std::size_t maxval = r.out.find("\n255\n");
    if (p.status == 0 && maxval != std::string::npos) {
        const std::size_t sizeline = r.out.rfind('\n', maxval - 1) + 1;
        std::sscanf(r.out.c_str() + sizeline, "%d %d", &p.width, &p.height);
        p.rgb = r.out.substr(maxval + 5);
    }
    return p;
}

std::string rgb_of(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::string s;
    for (int y = 0; y < rgb.height(); ++y)
        s.append(reinterpret_cast<const char*>(rgb.constScanLine(y)),
                 static_cast<std::size_t>(rgb.width()) * 3);
    return s;
}

// The plugin's reading of a file against velunder's: a picture exactly
// when velunder writes one, the same pixels, the same messages.
void same_as_velunder(const std::string& path)
{
    SCOPED_TRACE(path);
    const Peer p = velunder(path);
    const Loaded l = load_file(path);
    EXPECT_EQ(l.ok, p.status == 0);
    EXPECT_EQ(l.warnings, p.messages);
    if (l.ok) {
        EXPECT_EQ(l.image.format(), QImage::Format_Indexed8);
        EXPECT_EQ(l.image.width(), p.width);
        EXPECT_EQ(l.image.height(), p.height);
        EXPECT_TRUE(rgb_of(l.image) == p.rgb) << "pixels differ";
    } else {
        EXPECT_TRUE(l.image.isNull());
        EXPECT_NE(l.error, QImageReader::UnknownError);
    }
}

std::string sample(const char* name)
{
    return std::string(PIX_SOURCE_DIR) + "/samples/" + name;
}

std::string in_dir(const std::string& dir, const std::string& name, const std::string& data)
{
    const std::string path = dir + "/" + name;
    pixtest::write_file(path, data);
    return path;
}

// Where the header of a MAG file ends: after the text block's 0x1A and
// the 32 header bytes.
std::size_t mag_header_end(const std::string& file)
{
    return file.find('\x1A') + 1 + 32;
}

// The copies of the plugin in this process, by the files mapped.
std::vector<std::string> mapped_plugins()
{
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t at = line.find('/');
        if (at != std::string::npos && line.find("pixtools_mag") != std::string::npos)
            found.push_back(line.substr(at));
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

TEST_F(QtPlugin, QtTakesTheBuiltPluginAndNoOther)
{
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    EXPECT_TRUE(formats.contains("mag"));
    EXPECT_TRUE(formats.contains("mki"));
    const QList<QByteArray> types = QImageReader::supportedMimeTypes();
    EXPECT_TRUE(types.contains("image/x-mag"));
    EXPECT_TRUE(types.contains("image/x-mki"));
    ASSERT_TRUE(load_file(sample("sample.mag")).ok);
    const std::string built = std::filesystem::canonical(PIX_QT_PLUGIN_FILE).string();
    EXPECT_EQ(mapped_plugins(), std::vector<std::string>{built});
}

// The samples and pictures of the family as the era's programs wrote
// them: the aligned and the plain row rule, 16 and 256 colours, 2:1
// pictures, sections out of order, both MAKI01 kinds.
TEST_F(QtPlugin, PicturesReadAsVelunderConvertsThem)
{
    const std::string dir = pixtest::tmpdir();
    struct Case {
        const char* name;
        std::string data;
        QByteArray format;
        int colors;
    };
    std::vector<Case> cases = {
        {"sample.mag", pixtest::read_file(sample("sample.mag")), "mag", 16},
        {"sample200.mag", pixtest::read_file(sample("sample200.mag")), "mag", 16},
    };
    {
        MagEncodeOptions o;
        cases.push_back({"aligned16.mag", encode(frame(37, 9, 16, 3), o), "mag", 16});
        cases.push_back({"aligned256.mag", encode(frame(26, 7, 256, 5), o), "mag", 256});
        o.rows = pix::MagRowKind::plain;
        cases.push_back({"plain256.mag", encode(frame(48, 5, 256, 3), o), "mag", 256});
        MagPicture tall = frame(30, 6, 16, 0);
        tall.scrmode = 0x01;  // aspect2
        cases.push_back({"aspect2.mag", encode(tall), "mag", 16});
        MagEncodeOptions back;
        back.order = pixtest::MagOrder::pixels_first;
        cases.push_back({"pixelsfirst.mag", encode(frame(20, 6, 16, 0), back), "mag", 16});
    }
    struct Maki {
        const char* name;
        bool kindB, aspect;
        int w, h;
    } makis[] = {
        {"a640.mki", false, false, 640, 400},
        {"b100.MKI", true, false, 100, 37},
        {"a-aspect.mki", false, true, 130, 21},
        {"b-aspect.mki", true, true, 1, 1},
    };
    for (const Maki& m : makis) {
        pixtest::MakiPicture k = pixtest::maki_picture(frame(m.w, m.h, 16, 0), m.kindB);
        k.ext = m.aspect ? 1 : 0;
        cases.push_back({m.name, pixtest::maki_encode(k), "mki", 16});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = in_dir(dir, c.name, c.data);
        same_as_velunder(path);
        caught.clear();
        // The size first, then the picture, from one reader.
        QImageReader r(QString::fromStdString(path));
        const Peer p = velunder(path);
        EXPECT_EQ(r.size(), QSize(p.width, p.height));
        EXPECT_EQ(r.imageFormat(), QImage::Format_Indexed8);
        QImage image;
        ASSERT_TRUE(r.read(&image));
        EXPECT_EQ(r.format(), c.format);
        EXPECT_EQ(image.colorCount(), c.colors);
        EXPECT_TRUE(rgb_of(image) == p.rgb);
        EXPECT_TRUE(caught.empty());
    }
}

// The size and format come from the header: a file cut right after it
// still answers them, and then fails to read.
TEST_F(QtPlugin, SizeFromTheHeaderAlone)
{
    const std::string dir = pixtest::tmpdir();
    const std::string mag = pixtest::read_file(sample("sample.mag"));
    const std::string mag200 = pixtest::read_file(sample("sample200.mag"));
    pixtest::MakiPicture k = pixtest::maki_picture(frame(100, 37, 16, 0), true);
    k.ext = 1;
    const std::string maki = pixtest::maki_encode(k);
    struct Case {
        const char* name;
        std::string data;
        QSize size;
    } cases[] = {
        {"cut.mag", mag.substr(0, mag_header_end(mag)), {640, 400}},
        {"cut200.mag", mag200.substr(0, mag_header_end(mag200)), {640, 400}},  // rows twice
        {"cut.mki", maki.substr(0, 48), {100, 74}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = in_dir(dir, c.name, c.data);
        caught.clear();
        QImageReader r(QString::fromStdString(path));
        EXPECT_EQ(r.size(), c.size);
        EXPECT_EQ(r.imageFormat(), QImage::Format_Indexed8);
        QImage image;
        EXPECT_FALSE(r.read(&image));
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(r.error(), QImageReader::InvalidDataError);
        EXPECT_EQ(caught, std::vector<std::string>{"``" + path + "'' decode error!"});
    }
    // One byte short of the header: no size.
    const std::string path = in_dir(dir, "short.mag", mag.substr(0, mag_header_end(mag) - 1));
    QImageReader r(QString::fromStdString(path));
    EXPECT_FALSE(r.size().isValid());
    EXPECT_EQ(r.imageFormat(), QImage::Format_Invalid);
}

// Every MAG-family input the fuzz targets keep, and the samples cut
// short everywhere that matters: a picture or an error, as velunder
// has it, never a crash (this suite runs under ASan too).
TEST_F(QtPlugin, BrokenInputsFailAsVelunderDoes)
{
    int seen = 0;
    for (const char* top : {"/fuzz/corpus", "/fuzz/regress"}) {
        const std::filesystem::path root = std::string(PIX_SOURCE_DIR) + top;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (!e.is_regular_file())
                continue;
            const std::string data = pixtest::read_file(e.path().string());
            if (pix::magic_format({data.data(), std::min<std::size_t>(data.size(), 8)}) ==
                pix::kFmtNone)
                continue;
            same_as_velunder(e.path().string());
            ++seen;
        }
    }
    EXPECT_GT(seen, 0);

    const std::string dir = pixtest::tmpdir();
    const std::string mag = pixtest::read_file(sample("sample200.mag"));
    const std::size_t head = mag_header_end(mag);
    for (std::size_t len : {std::size_t{8}, std::size_t{9}, head - 1, head, head + 47,
                            head + 48, mag.size() / 2, mag.size() - 1})
        same_as_velunder(in_dir(dir, "cut" + std::to_string(len) + ".mag", mag.substr(0, len)));
    const std::string maki = pixtest::maki_encode(pixtest::maki_picture(frame(64, 8, 16, 0), false));
    for (std::size_t len : {std::size_t{8}, std::size_t{47}, std::size_t{48}, std::size_t{96},
                            std::size_t{1095}, std::size_t{1096}, maki.size() - 1})
        same_as_velunder(in_dir(dir, "cut" + std::to_string(len) + ".mki", maki.substr(0, len)));
}

// What is no picture of ours goes elsewhere or fails: text and an empty
// file under our names, a PNG named .mag (Qt's PNG reader takes it), and
// a MAG under another name is still read by its magic.
TEST_F(QtPlugin, KindByContentNotByName)
{
    const std::string dir = pixtest::tmpdir();
    struct Other {
        const char* name;
        std::string data;
    } others[] = {
        {"text.mag", "hello, world\n"},
        {"empty.mki", ""},
        {"short.mag", "MAKI02"},  // a magic cut short
    };
    for (const Other& o : others) {
        SCOPED_TRACE(o.name);
        const Loaded l = load_file(in_dir(dir, o.name, o.data));
        EXPECT_FALSE(l.ok);
        EXPECT_TRUE(l.image.isNull());
        EXPECT_NE(l.error, QImageReader::UnknownError);
    }
    const Peer p = velunder(sample("sample.mag"));
    ASSERT_EQ(veltest::velunder({"-P", "-o", dir + "/png.mag", sample("sample.mag")}).status, 0);
    const Loaded png = load_file(dir + "/png.mag");
    EXPECT_TRUE(png.ok);
    EXPECT_EQ(png.format, "png");
    EXPECT_TRUE(rgb_of(png.image) == p.rgb);
    for (const char* name : {"renamed.bin", "noname"}) {
        SCOPED_TRACE(name);
        const Loaded l = load_file(in_dir(dir, name, pixtest::read_file(sample("sample.mag"))));
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.format, "mag");
        EXPECT_TRUE(rgb_of(l.image) == p.rgb);
    }
}

// A device that reads forward only, as a pipe or a socket does.
class Forward : public QIODevice {
public:
    explicit Forward(std::string data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* to, qint64 max) override
    {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(max), data_.size() - at_);
        std::copy_n(data_.data() + at_, n, to);
        at_ += n;
        return static_cast<qint64>(n);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::string data_;
    std::size_t at_ = 0;
};

// Devices other than files: a buffer read from where it stands (after
// bytes of something else, sections out of order too), and a forward-
// only device, which takes the sections in file order and fails on the
// others.  Messages name no file then.
TEST_F(QtPlugin, BuffersAndForwardOnlyDevices)
{
    const std::string mag = pixtest::read_file(sample("sample.mag"));
    const std::string want = velunder(sample("sample.mag")).rgb;
    MagEncodeOptions back;
    back.order = pixtest::MagOrder::pixels_first;
    const MagPicture pic = frame(20, 6, 16, 0);
    const std::string reordered = encode(pic, back);
    const std::string want_reordered = veltest::raw_ppm(pic).substr(std::string("P6\n20 6\n255\n").size());

    QByteArray bytes = QByteArray("junk!") + QByteArray(mag.data(), static_cast<qsizetype>(mag.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(5);
    Loaded l = load_device(&buffer);
    EXPECT_TRUE(l.ok);
    EXPECT_TRUE(rgb_of(l.image) == want);

    QByteArray back_bytes = QByteArray("xyz") + QByteArray(reordered.data(), static_cast<qsizetype>(reordered.size()));
    QBuffer back_buffer(&back_bytes);
    back_buffer.open(QIODevice::ReadOnly);
    back_buffer.seek(3);
    l = load_device(&back_buffer);
    EXPECT_TRUE(l.ok);
    EXPECT_TRUE(rgb_of(l.image) == want_reordered);

    Forward forward(mag);
    l = load_device(&forward);
    EXPECT_TRUE(l.ok);
    EXPECT_TRUE(rgb_of(l.image) == want);

    Forward forward_back(reordered);
    l = load_device(&forward_back);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, QImageReader::InvalidDataError);
    EXPECT_EQ(l.warnings, std::vector<std::string>{"``<device>'' decode error!"});
}

// The comment is the picture's text "Comment", from the header already,
// in UTF-8 when it is clean Shift-JIS, and left out when it is not.
TEST_F(QtPlugin, CommentAsText)
{
    const std::string dir = pixtest::tmpdir();
    struct Case {
        std::string comment, text;
    } cases[] = {
        {"PC98\x93\xfa\x96\x7b\x8c\xea \xb1", "PC98\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xef\xbd\xb1"},
        {"PC98\x93", ""},  // a lead byte without its trail
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        MagPicture p = frame(8, 2, 16, 0);
        p.comment = c.comment;
        const std::string path = in_dir(dir, "c.mag", encode(p));
        QImageReader r(QString::fromStdString(path));
        EXPECT_EQ(r.text(QStringLiteral("Comment")).toStdString(), c.text);
        QImage image;
        ASSERT_TRUE(r.read(&image));
        EXPECT_EQ(image.text(QStringLiteral("Comment")).toStdString(), c.text);
    }
}

// cmake --install puts the plugin into Qt's plugin folder under the
// prefix, where Qt finds and uses it.  The plugin's folder of the build
// is installed alone (the whole build's install is tried with the docs).
TEST_F(QtPlugin, InstallPutsThePluginWhereQtLooks)
{
    const std::string prefix = pixtest::tmpdir() + "/usr";
    const RunResult r = pixtest::run("/bin/sh", {"-c", "cmake --install '" PIX_BUILD_DIR
                                                       "/qt' --prefix '" + prefix + "'"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string plugins = prefix + "/" PIX_QT_INSTALL_PLUGINS;
    const std::string file = plugins + "/imageformats/libpixtools_mag.so";
    ASSERT_TRUE(std::filesystem::exists(file));
    QCoreApplication::setLibraryPaths({QString::fromStdString(plugins)});
    const Loaded l = load_file(sample("sample.mag"));
    EXPECT_TRUE(l.ok);
    EXPECT_TRUE(rgb_of(l.image) == velunder(sample("sample.mag")).rgb);
    EXPECT_EQ(mapped_plugins(), std::vector<std::string>{std::filesystem::canonical(file).string()});
}

// The plugin's own interface, as Qt's loader calls it: capabilities by
// name alone and by content, a handler whose format check peeks.
TEST_F(QtPlugin, HandlerPeeksAndAnswersFromTheHeader)
{
    QPluginLoader loader(QStringLiteral(PIX_QT_PLUGIN_FILE));
    auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    EXPECT_EQ(plugin->capabilities(nullptr, "mag"), QImageIOPlugin::CanRead);
    EXPECT_EQ(plugin->capabilities(nullptr, "mki"), QImageIOPlugin::CanRead);
    EXPECT_EQ(plugin->capabilities(nullptr, "png"), QImageIOPlugin::Capabilities());
    EXPECT_EQ(plugin->capabilities(nullptr, QByteArray()), QImageIOPlugin::Capabilities());

    const std::string mag = pixtest::read_file(sample("sample200.mag"));
    QByteArray bytes(mag.data(), static_cast<qsizetype>(mag.size()));
    QByteArray text("not a picture, but long enough");
    QBuffer buffer(&bytes), other(&text);
    buffer.open(QIODevice::ReadOnly);
    other.open(QIODevice::ReadOnly);
    EXPECT_EQ(plugin->capabilities(&buffer, QByteArray()), QImageIOPlugin::CanRead);
    EXPECT_EQ(plugin->capabilities(&buffer, "mki"), QImageIOPlugin::CanRead);
    EXPECT_EQ(plugin->capabilities(&other, "mag"), QImageIOPlugin::Capabilities());

    std::unique_ptr<QImageIOHandler> h(plugin->create(&buffer, QByteArray()));
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->canRead());
    EXPECT_EQ(h->format(), "mag");
    EXPECT_EQ(buffer.pos(), 0);
    EXPECT_TRUE(h->supportsOption(QImageIOHandler::Size));
    EXPECT_EQ(h->option(QImageIOHandler::Size).toSize(), QSize(640, 400));
    EXPECT_LT(buffer.pos(), buffer.size());  // the header, not the whole file
    QImage image;
    EXPECT_TRUE(h->read(&image));
    EXPECT_EQ(image.size(), QSize(640, 400));
    EXPECT_FALSE(h->read(&image));  // one picture a file
    EXPECT_EQ(h->option(QImageIOHandler::Size).toSize(), QSize(640, 400));
    EXPECT_TRUE(caught.empty());

    std::unique_ptr<QImageIOHandler> none(plugin->create(&other, QByteArray()));
    EXPECT_FALSE(none->canRead());
}

}  // namespace
