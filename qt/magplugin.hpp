// magplugin: the Qt image format plugin of MAG ("mag") and MAKI01 ("mki")
// pictures; its handler is maghandler.hpp.  Qt finds it in the
// imageformats folder of its plugin path and reads its keys and MIME
// types from magplugin.json without loading it.
#pragma once

#include <QImageIOPlugin>

namespace pixqt {

class MagPlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "magplugin.json")

public:
    // CanRead for our formats; with a device, only when its magic is one
    // of ours, so that a picture of another kind under a .mag name goes
    // to its own reader.
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

}  // namespace pixqt
