// devstream: a Qt device read through a C stream, so that the library's
// readers, which take a FILE*, read a QImageIOHandler's device as they
// read a file: from the device's position at open, buffered, seeking
// where the device can seek.  A sequential device (a socket, a pipe)
// reads forward only.
#pragma once

#include <QtGlobal>

#include <cstdio>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace pixqt {

// Where the stream is on its device; the stream's calls keep it.
struct DeviceCursor {
    QIODevice* dev = nullptr;
    qint64 base = 0;  // the device's position at open: the stream's 0
    qint64 at = 0;    // bytes from base that the stream has reached
};

class DeviceStream {
public:
    DeviceStream() = default;
    ~DeviceStream();
    DeviceStream(const DeviceStream&) = delete;
    DeviceStream& operator=(const DeviceStream&) = delete;

    // Binds the stream to dev from its current position; false when the
    // device is not open for reading or no stream could be made.
    [[nodiscard]] bool open(QIODevice* dev);
    std::FILE* get() const { return file_; }

private:
    DeviceCursor cursor_;
    std::FILE* file_ = nullptr;
};

}  // namespace pixqt
