// magpixbuf: MAG and MAKI01 pictures as GdkPixbufs, for the gdk-pixbuf
// loader and the thumbnailer.
//
// The MAG reader's hooks write its RGB rows into a pixbuf that its begin
// hook makes (8-bit RGB, no alpha, cleared so that rows not yet decoded
// show black): a 2:1 picture comes with every row twice, as the reader
// gives it.  A failure becomes a GError in GDK_PIXBUF_ERROR with the
// reader's message text.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "mag.hpp"
#include "readerr.hpp"

namespace pixbuf {

// The picture the hooks build.
struct MagPixbuf {
    GdkPixbuf* pixbuf = nullptr;  // made by the begin hook, the caller's to unref
    std::int32_t rows = 0;        // rows written so far
    bool no_memory = false;       // the pixbuf could not be had
};

pix::MagHooks magpixbuf_hooks(MagPixbuf& p);

// Header and every row of r (opened by the caller) into p.
[[nodiscard]] pix::ReadError magpixbuf_decode(pix::MagReader& r, MagPixbuf& p);

// The error of a decode that did not deliver the picture, into *error.
void magpixbuf_error(const pix::ReadError& e, const MagPixbuf& p, GError** error);

// The whole picture of a stream at its start, or nullptr with *error set.
// name is the display name that the messages give.
[[nodiscard]] GdkPixbuf* magpixbuf_read(std::FILE* in, std::string_view name, GError** error);

}  // namespace pixbuf
