/*
 * Tells Qt whether a device or format name can be read here and makes the handler, leaving the
 * magic check to MagHandler::formatOf.
 */
#include "magplugin.hpp"

#include <QIODevice>

#include "maghandler.hpp"

namespace pixqt {

QImageIOPlugin::Capabilities MagPlugin::capabilities(QIODevice* device,
                                                     const QByteArray& format) const
{
    if (!format.isEmpty() && format != "mag" && format != "mki")
        return {};
    // Without an open device the name alone decides: "mag" gives CanRead, an empty format nothing.
    if (device == nullptr || !device->isOpen())
        return format.isEmpty() ? Capabilities() : Capabilities(CanRead);
    return MagHandler::formatOf(device).isEmpty() ? Capabilities() : Capabilities(CanRead);
}

QImageIOHandler* MagPlugin::create(QIODevice* device, const QByteArray& format) const
{
    auto* handler = new MagHandler;
    handler->setDevice(device);
    // The magic names the format, whatever name the file goes by.
    const QByteArray magic = MagHandler::formatOf(device);
    // The caller's format stands when the magic is not recognised.
    handler->setFormat(magic.isEmpty() ? format : magic);
    return handler;
}

}  // namespace pixqt
