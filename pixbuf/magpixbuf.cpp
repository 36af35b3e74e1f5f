/*
 * Collects the MAG reader's rows into a pixbuf through two hooks and turns its failures into
 * GErrors. magpixbuf_decode installs the hooks, reads the header, then decodes the rows. Both
 * hooks reach the same MagPixbuf through the user pointer, so it must outlive the decode, and
 * begin must have made the pixbuf before a row arrives.
 */
#include "magpixbuf.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace pixbuf {
namespace {

bool on_begin(void* user, std::int16_t width, std::int32_t height, std::string_view,
              std::string_view)
{
    auto& p = *static_cast<MagPixbuf*>(user);
    p.pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (p.pixbuf == nullptr) {
        p.no_memory = true;
        return false;
    }
    // gdk_pixbuf_new leaves the pixels uninitialised; the fill value is RGBA, so this is opaque
    // black.
    gdk_pixbuf_fill(p.pixbuf, 0x000000ff);
    p.rows = 0;
    return true;
}

bool on_row(void* user, std::span<const std::uint8_t> rgb, std::int16_t count)
{
    auto& p = *static_cast<MagPixbuf*>(user);
    // Refusing a surplus row or another width keeps the copy inside the pixbuf: at height 2, rows
    // 0 and 1 pass and a third returns false.
    if (p.rows >= gdk_pixbuf_get_height(p.pixbuf) || count != gdk_pixbuf_get_width(p.pixbuf))
        return false;
    // Rows may be padded: 5 pixels take 15 bytes but lie 16 apart, so row 2 starts at byte 32.
    guchar* dst = gdk_pixbuf_get_pixels(p.pixbuf) +
                  static_cast<std::ptrdiff_t>(p.rows) * gdk_pixbuf_get_rowstride(p.pixbuf);
    std::memcpy(dst, rgb.data(), static_cast<std::size_t>(count) * 3);
    ++p.rows;
    return true;
}

}  // namespace

pix::MagHooks magpixbuf_hooks(MagPixbuf& p)
{
    pix::MagHooks h;
    h.user = &p;
    h.begin = on_begin;
    h.row = on_row;
    return h;
}

pix::ReadError magpixbuf_decode(pix::MagReader& r, MagPixbuf& p)
{
    r.hooks = magpixbuf_hooks(p);
    pix::ReadError e = pix::mag_readhead(r);
    if (!e)
        e = pix::mag_decode(r);
    return e;
}

void magpixbuf_error(const pix::ReadError& e, const MagPixbuf& p, GError** error)
{
    // A refusal is the begin hook's, which found no memory for the pixbuf.
    if (p.no_memory || e.code == pix::ReadErr::more_core || e.code == pix::ReadErr::refused) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            pix::read_message({pix::ReadErr::more_core, e.name}).c_str());
        return;
    }
    // Codes not named here count as a corrupt image.
    const auto code = e.code == pix::ReadErr::not_mag ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                      : e.code == pix::ReadErr::maki_fixed8 || e.code == pix::ReadErr::yjk
                          ? GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION
                          : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, pix::read_message(e).c_str());
}

GdkPixbuf* magpixbuf_read(std::FILE* in, std::string_view name, GError** error)
{
    // The reader holds a path-sized name and its tables: too big for a
    // thread's stack in a host program.
    std::unique_ptr<pix::MagReader> r(new (std::nothrow) pix::MagReader);
    if (!r) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            pix::read_message({pix::ReadErr::more_core, std::string(name)}).c_str());
        return nullptr;
    }
    pix::mag_open(*r, name, in, 0);
    MagPixbuf p;
    const pix::ReadError e = magpixbuf_decode(*r, p);
    if (e) {
        magpixbuf_error(e, p, error);
        // A failure after begin leaves a partly filled pixbuf, released here.
        if (p.pixbuf != nullptr)
            g_object_unref(p.pixbuf);
        return nullptr;
    }
    // MagPixbuf has no destructor, so the reference passes to the caller.
    return p.pixbuf;
}

}  // namespace pixbuf
