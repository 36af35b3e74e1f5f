// maghandler: Qt's image reader for MAG and MAKI01 pictures, on the
// library's MAG reader (mag.hpp).
//
// The picture comes as QImage::Format_Indexed8 with the file's palette
// (16 or 256 colours) in its order; a 2:1 picture (the 200-line modes)
// has each row twice, as velunder writes it.  The size, the format and
// the comment come from the header alone, so a viewer learns them without
// the picture being decoded.  A picture that does not decode whole is no
// picture: read() fails and leaves the image as it was.  The reason goes
// to Qt's message handler as a warning, in the programs' words
// ("``pic.mag'' decode error!"), since a QImageReader gives only its own
// text as errorString().
#pragma once

#include <QByteArray>
#include <QImageIOHandler>

#include <memory>

namespace pixqt {

struct MagLoad;

class MagHandler final : public QImageIOHandler {
public:
    MagHandler();
    ~MagHandler() override;
    MagHandler(const MagHandler&) = delete;
    MagHandler& operator=(const MagHandler&) = delete;

    // Whether the device holds a picture, by its magic; sets the format
    // ("mag" or "mki").  Nothing is consumed.  Once reading has begun,
    // whether it has gone well.
    bool canRead() const override;
    bool read(QImage* image) override;
    // Size, ImageFormat and Description (the comment as "Comment: ...").
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

    // The format name of the magic at dev's position, peeked: "mag" for
    // MAG, "mki" for MAKI01, empty for anything else.
    static QByteArray formatOf(QIODevice* dev);

private:
    // The header, read once; false when it cannot be had or the
    // picture failed.
    [[nodiscard]] bool readHeader() const;

    std::unique_ptr<MagLoad> load_;
};

}  // namespace pixqt
