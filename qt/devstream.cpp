#include "devstream.hpp"

#include <QIODevice>

#include <cerrno>
#include <stdio.h>  // fopencookie (glibc)

namespace pixqt {
namespace {

int refuse()
{
    errno = EINVAL;
    return -1;
}

// Reads from where the stream is, even when another reader of the device
// (a format probe) has moved it in between.
ssize_t cursor_read(void* c, char* buf, size_t size)
{
    auto* cur = static_cast<DeviceCursor*>(c);
    QIODevice* dev = cur->dev;
    if (!dev->isSequential() && dev->pos() != cur->base + cur->at &&
        !dev->seek(cur->base + cur->at))
        return refuse();
    const qint64 got = dev->read(buf, static_cast<qint64>(size));
    if (got < 0)
        return refuse();
    cur->at += got;
    return static_cast<ssize_t>(got);
}

// The C library asks for the position (offset 0 from SEEK_CUR) and moves
// back for a section that lies before the one read; a sequential device
// answers the first only.
int cursor_seek(void* c, off64_t* offset, int whence)
{
    auto* cur = static_cast<DeviceCursor*>(c);
    QIODevice* dev = cur->dev;
    qint64 to = *offset;
    if (whence == SEEK_CUR) {
        to += cur->at;
    } else if (whence == SEEK_END) {
        if (dev->isSequential())
            return refuse();
        to += dev->size() - cur->base;
    }
    if (to < 0 || (to != cur->at && (dev->isSequential() || !dev->seek(cur->base + to))))
        return refuse();
    cur->at = to;
    *offset = to;
    return 0;
}

}  // namespace

DeviceStream::~DeviceStream()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool DeviceStream::open(QIODevice* dev)
{
    if (file_ != nullptr || dev == nullptr || !dev->isReadable())
        return false;
    cursor_.dev = dev;
    cursor_.base = dev->isSequential() ? 0 : dev->pos();
    cursor_.at = 0;
    const cookie_io_functions_t calls = {cursor_read, nullptr, cursor_seek, nullptr};
    file_ = fopencookie(&cursor_, "rb", calls);
    return file_ != nullptr;
}

}  // namespace pixqt
