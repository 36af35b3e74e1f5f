// pixload: gdk-pixbuf's time to load a picture, whole from its file and
// fed in 64 KiB pieces through a GdkPixbufLoader, for each file given.
//
//   pixload RUNS FILE...
//
// Prints per file "whole_seconds fed_seconds": the median of RUNS
// batches, each loading the file enough times to last a few
// milliseconds, divided back to one load.  The loaders are whatever
// GDK_PIXBUF_MODULE_FILE names (our MAG loader among them).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kBatch = 50;
constexpr gsize kPiece = 64 * 1024;

bool load_whole(const char* path)
{
    GdkPixbuf* p = gdk_pixbuf_new_from_file(path, nullptr);
    if (p == nullptr)
        return false;
    g_object_unref(p);
    return true;
}

bool load_fed(const std::string& bytes)
{
    GdkPixbufLoader* l = gdk_pixbuf_loader_new();
    bool ok = true;
    for (gsize at = 0; ok && at < bytes.size(); at += kPiece)
        ok = gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(bytes.data() + at),
                                     std::min(kPiece, bytes.size() - at), nullptr);
    ok = gdk_pixbuf_loader_close(l, nullptr) && ok;
    ok = ok && gdk_pixbuf_loader_get_pixbuf(l) != nullptr;
    g_object_unref(l);
    return ok;
}

template <class F>
double median_seconds(int runs, F once)
{
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            if (!once())
                return -1;
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                    kBatch);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const int runs = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i) {
        gchar* data = nullptr;
        gsize len = 0;
        if (!g_file_get_contents(argv[i], &data, &len, nullptr))
            return 1;
        const std::string bytes(data, len);
        g_free(data);
        const double whole = median_seconds(runs, [&] { return load_whole(argv[i]); });
        const double fed = median_seconds(runs, [&] { return load_fed(bytes); });
        if (whole < 0 || fed < 0) {
            std::fprintf(stderr, "pixload: %s does not load\n", argv[i]);
            return 1;
        }
        std::printf("%.6f %.6f\n", whole, fed);
    }
    return 0;
}
