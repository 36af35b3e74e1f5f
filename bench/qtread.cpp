// qtread: how long QImageReader takes to read each picture, with Qt's
// plugin path set to one folder (the build's, holding the MAG plugin)
// and Qt's built-in readers (PNG) beside it.
//
//   qtread PLUGIN_DIR RUNS FILE...
//
// Prints one line a file: "median_seconds width height format", the
// median over RUNS reads, each by a fresh reader from the file.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    QCoreApplication::setLibraryPaths({QString::fromLocal8Bit(argv[1])});
    const int runs = std::max(1, std::atoi(argv[2]));
    for (int f = 3; f < argc; ++f) {
        const QString name = QString::fromLocal8Bit(argv[f]);
        std::vector<double> times;
        QImage image;
        QByteArray format;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            QImageReader r(name);
            format = r.format();
            if (!r.read(&image)) {
                std::fprintf(stderr, "qtread: %s: %s\n", argv[f],
                             r.errorString().toLocal8Bit().constData());
                return 1;
            }
            times.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
        std::printf("%.6f %d %d %s\n", times[static_cast<std::size_t>(runs / 2)], image.width(),
                    image.height(), format.constData());
    }
    return 0;
}
