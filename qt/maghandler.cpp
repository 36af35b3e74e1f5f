/*
 * Decodes a MAG or MAKI01 picture from a Qt device into an indexed QImage by driving the library's
 * reader through callbacks. One MagLoad carries the state of a reading: canRead peeks at the
 * magic, readHeader runs the header part once and fills begin, and read allocates the image, whose
 * palette and rows the hooks then fill in. option needs the header only, so it can be asked before
 * read. The stage decides what a call may still do, and a failure is final for the handler.
 */
#include "maghandler.hpp"

#include <QFileDevice>
#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QString>
#include <QVariant>

#include <cstring>
#include <string>
#include <string_view>

#include "devstream.hpp"
#include "imgtype.hpp"
#include "mag.hpp"
#include "ppmwrite.hpp"
#include "readerr.hpp"
#include "report.hpp"
#include "sjis.hpp"

namespace pixqt {

// One picture's reading, from the header to the last row.
struct MagLoad {
    enum class Stage { fresh, head, done, failed };
    // Goes from fresh to head to done; failed is set ahead of the risky steps and replaced only on
    // success, so an early return leaves it standing.
    Stage stage = Stage::fresh;
    DeviceStream stream;
    pix::MagReader reader;
    pix::MagBegin begin;  // what the begin hook was told
    QImage image;         // allocated once the header is in
    int row = 0;          // next row of image to fill
};

namespace {

// The reader's messages, as Qt warnings.
void warn(void*, std::string_view text)
{
    // A string_view need not end in a null character, so the length goes along as the precision.
    qWarning("%.*s", static_cast<int>(text.size()), text.data());
}

bool on_begin(void* user, std::int16_t width, std::int32_t height, std::string_view name,
              std::string_view comment)
{
    auto* l = static_cast<MagLoad*>(user);
    return pix::mag_begin_keep(l->begin, l->reader.rep, width, height, name, comment);
}

// Writes into the image itself, so read has to allocate it before the palette arrives. Colour i
// takes bytes 3i to 3i + 2: colour 5 comes from rgb[15], rgb[16] and rgb[17].
bool on_palette(void* user, std::span<const std::uint8_t> rgb, std::int16_t colors)
{
    QImage& image = static_cast<MagLoad*>(user)->image;
    image.setColorCount(colors);
    for (int i = 0; i < colors; ++i) {
        const auto at = static_cast<std::size_t>(3 * i);
        image.setColor(i, qRgb(rgb[at], rgb[at + 1], rgb[at + 2]));
    }
    return true;
}

bool on_indexes(void* user, std::span<const std::uint8_t> idx, std::int16_t count)
{
    auto* l = static_cast<MagLoad*>(user);
    // In a 400-row image row is 400 after the last one, so a further row is refused before
    // scanLine is asked for a line that does not exist.
    if (l->row >= l->image.height() || count != l->image.width())
        return false;
    std::memcpy(l->image.scanLine(l->row++), idx.data(), idx.size());
    return true;
}

// The name the messages give: the file's, as the caller named it.
std::string display_name(QIODevice* dev)
{
    if (const auto* f = qobject_cast<QFileDevice*>(dev); f != nullptr && !f->fileName().isEmpty())
        return f->fileName().toStdString();
    return "<device>";
}

// The comment in UTF-8; empty when it is no clean Shift-JIS text.
QString comment_of(const pix::MagBegin& b)
{
    std::string utf8;
    if (!pix::sjis_utf8(std::string_view(b.comment, b.commentlen), utf8))
        return {};
    return QString::fromStdString(utf8);
}

}  // namespace

MagHandler::MagHandler() : load_(std::make_unique<MagLoad>()) {}

MagHandler::~MagHandler() = default;

QByteArray MagHandler::formatOf(QIODevice* dev)
{
    if (dev == nullptr || !dev->isReadable())
        return {};
    // peek may give fewer bytes than asked for, so the size that came is passed on, not kMagicLen.
    const QByteArray magic = dev->peek(pix::kMagicLen);
    switch (pix::magic_format({magic.constData(), static_cast<std::size_t>(magic.size())})) {
    case pix::kFmtMag: return "mag";
    case pix::kFmtMakiA:
    case pix::kFmtMakiB: return "mki";
    default: return {};
    }
}

bool MagHandler::canRead() const
{
    if (load_->stage != MagLoad::Stage::fresh)
        return load_->stage != MagLoad::Stage::failed;
    // The magic is looked for only while the stage is fresh; once the header is read, the device
    // may stand past it.
    const QByteArray format = formatOf(device());
    if (format.isEmpty())
        return false;
    setFormat(format);
    return true;
}

bool MagHandler::readHeader() const
{
    MagLoad& l = *load_;
    if (l.stage != MagLoad::Stage::fresh)
        return l.stage != MagLoad::Stage::failed;
    // After a failure a second call returns at the test above, rather than opening a stream on a
    // device already partly read.
    l.stage = MagLoad::Stage::failed;
    pix::MagReader& r = l.reader;
    r.rep = {&l, warn, nullptr};
    const std::string name = display_name(device());
    if (!l.stream.open(device())) {
        pix::report(r.rep, pix::open_message(name));
        return false;
    }
    pix::mag_open(r, name, l.stream.get(), 0);
    r.hooks = {&l, on_begin, on_palette, nullptr, on_indexes};
    if (const pix::ReadError e = pix::mag_readhead(r)) {
        pix::read_report(r.rep, e);
        return false;
    }
    l.stage = MagLoad::Stage::head;
    return true;
}

bool MagHandler::read(QImage* image)
{
    if (!readHeader() || load_->stage != MagLoad::Stage::head)
        return false;  // no picture, or read already
    MagLoad& l = *load_;
    l.stage = MagLoad::Stage::failed;
    const QSize size(l.begin.width, static_cast<int>(l.begin.height));
    if (!QImageIOHandler::allocateImage(size, QImage::Format_Indexed8, &l.image)) {
        pix::read_report(l.reader.rep, {pix::ReadErr::more_core, l.reader.info.name});
        return false;
    }
    const pix::ReadError e = pix::mag_decode(l.reader);
    // A decode that reports no error still fails when rows are missing: 399 of 400 would leave the
    // last one unfilled.
    if (e || l.row != l.image.height()) {
        pix::read_report(l.reader.rep, e);
        l.image = QImage();
        return false;
    }
    if (const QString comment = comment_of(l.begin); !comment.isEmpty())
        l.image.setText(QStringLiteral("Comment"), comment);
    *image = std::move(l.image);
    l.stage = MagLoad::Stage::done;
    return true;
}

QVariant MagHandler::option(ImageOption option) const
{
    if (!supportsOption(option) || !readHeader())
        return {};
    const pix::MagBegin& b = load_->begin;
    switch (option) {
    case Size: return QSize(b.width, static_cast<int>(b.height));
    case ImageFormat: return QImage::Format_Indexed8;
    case Description: {
        const QString comment = comment_of(b);
        return comment.isEmpty() ? QString() : QStringLiteral("Comment: ") + comment;
    }
    default: return {};
    }
}

bool MagHandler::supportsOption(ImageOption option) const
{
    return option == Size || option == ImageFormat || option == Description;
}

}  // namespace pixqt
