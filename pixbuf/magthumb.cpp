// magthumb: the thumbnailer of MAG and MAKI01 pictures.
//
//   magthumb [-s SIZE] INPUT OUTPUT
//
// INPUT is a path or a file:// URI (a file manager's %i or %u); OUTPUT
// gets a PNG whose longer side is SIZE pixels (128 unless given), the
// aspect kept: a 2:1 picture is first shown with its rows twice, as the
// loader shows it.  One process, and nothing but the system's libraries
// (our decoder is linked in), so it runs in the sandbox a thumbnailer
// gets.  Exit status 0 for a thumbnail written, 1 for any failure, after
// a line on standard error.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "magpixbuf.hpp"

namespace {

constexpr int kDefaultSize = 128;
constexpr int kMaxSize = 4096;

struct Args {
    int size = kDefaultSize;
    const char* input = nullptr;
    const char* output = nullptr;
};

bool parse_args(int argc, char** argv, Args& a)
{
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "-s") == 0) {
        char* end = nullptr;
        const long v = std::strtol(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0' || v < 1 || v > kMaxSize)
            return false;
        a.size = static_cast<int>(v);
        i += 2;
    }
    if (argc - i != 2)
        return false;
    a.input = argv[i];
    a.output = argv[i + 1];
    return true;
}

// The local path of a path or file:// URI; empty for another URI.
std::string local_path(const char* input)
{
    if (std::strstr(input, "://") == nullptr)
        return input;
    gchar* p = g_filename_from_uri(input, nullptr, nullptr);
    std::string path = p != nullptr ? p : "";
    g_free(p);
    return path;
}

// The picture scaled so that its longer side is size, the other side in
// proportion (at least 1).  gdk-pixbuf's bilinear filter averages over
// the area each new pixel covers when it shrinks.
GdkPixbuf* scaled(GdkPixbuf* pic, int size)
{
    const int w = gdk_pixbuf_get_width(pic);
    const int h = gdk_pixbuf_get_height(pic);
    const double k = static_cast<double>(size) / std::max(w, h);
    const int tw = std::max(1, static_cast<int>(w * k + 0.5));
    const int th = std::max(1, static_cast<int>(h * k + 0.5));
    return gdk_pixbuf_scale_simple(pic, tw, th, GDK_INTERP_BILINEAR);
}

int fail(const char* what)
{
    std::fprintf(stderr, "magthumb: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Args a;
    if (!parse_args(argc, argv, a))
        return fail("usage: magthumb [-s SIZE] INPUT OUTPUT");
    const std::string path = local_path(a.input);
    if (path.empty())
        return fail("only local files are read");
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return fail(pix::open_message(path).c_str());
    GError* err = nullptr;
    GdkPixbuf* pic = pixbuf::magpixbuf_read(in, path, &err);
    std::fclose(in);
    if (pic == nullptr) {
        const int status = fail(err->message);
        g_error_free(err);
        return status;
    }
    GdkPixbuf* thumb = scaled(pic, a.size);
    g_object_unref(pic);
    if (thumb == nullptr)
        return fail(pix::read_message({pix::ReadErr::more_core, path}).c_str());
    const gboolean saved = gdk_pixbuf_save(thumb, a.output, "png", &err, nullptr);
    g_object_unref(thumb);
    if (!saved) {
        const int status = fail(err->message);
        g_error_free(err);
        return status;
    }
    return 0;
}
