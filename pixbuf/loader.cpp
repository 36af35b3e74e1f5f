// The gdk-pixbuf loader of MAG and MAKI01 pictures (libpixbufloader-mag.so).
//
// A whole file (load) decodes on the caller's thread.  An incremental
// load runs the same reader on a worker that reads a Feed (from the
// second piece on; a file given in one piece decodes in stop_load): each
// load_increment pushes its bytes and returns once the reader has used
// them, then announces the pixbuf (prepared) when the header has made it
// and every row decoded since the last call (updated), so a picture
// shows row by row while it arrives.  Only the worker writes the pixbuf,
// and only while the caller waits in the push; the callbacks run on the
// caller's thread.  stop_load answers the reader's verdict: a picture cut
// short is an error, never a partial success.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <memory>
#include <new>

#include "feed.hpp"
#include "magpixbuf.hpp"

namespace {

// The display name of a picture that comes without a file name.
constexpr char kStreamName[] = "picture";

struct Load {
    GdkPixbufModuleSizeFunc size_func = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user = nullptr;

    pix::MagReader reader;
    pixbuf::MagPixbuf pic;
    pix::ReadError result;       // the worker's, once it is done
    pixbuf::Feed feed;
    bool announced = false;      // prepared has been called
    std::int32_t shown = 0;      // rows given to updated
};

void decode_fed(void* user, std::FILE* in)
{
    auto& l = *static_cast<Load*>(user);
    pix::mag_open(l.reader, kStreamName, in, 0);
    l.result = pixbuf::magpixbuf_decode(l.reader, l.pic);
}

// The caller's callbacks for what the worker did since the last call.
// false with *error set when the caller wants no picture (a zero size).
bool tell_progress(Load& l, GError** error)
{
    if (l.pic.pixbuf == nullptr)
        return true;
    if (!l.announced) {
        int w = gdk_pixbuf_get_width(l.pic.pixbuf);
        int h = gdk_pixbuf_get_height(l.pic.pixbuf);
        if (l.size_func != nullptr) {
            l.size_func(&w, &h, l.user);
            if (w == 0 || h == 0) {
                g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                    "the picture's size was all the caller asked for");
                return false;
            }
        }
        l.announced = true;
        if (l.prepared != nullptr)
            l.prepared(l.pic.pixbuf, nullptr, l.user);
    }
    if (l.pic.rows > l.shown) {
        if (l.updated != nullptr)
            l.updated(l.pic.pixbuf, 0, l.shown, gdk_pixbuf_get_width(l.pic.pixbuf),
                      l.pic.rows - l.shown, l.user);
        l.shown = l.pic.rows;
    }
    return true;
}

void free_load(Load* l)
{
    if (l->pic.pixbuf != nullptr)
        g_object_unref(l->pic.pixbuf);
    delete l;
}

GdkPixbuf* load_file(FILE* f, GError** error)
{
    return pixbuf::magpixbuf_read(f, kStreamName, error);
}

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared,
                    GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error)
{
    auto* l = new (std::nothrow) Load;
    if (l == nullptr) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            pix::read_message({pix::ReadErr::more_core, kStreamName}).c_str());
        return nullptr;
    }
    l->size_func = size_func;
    l->prepared = prepared;
    l->updated = updated;
    l->user = user;
    l->feed.work = decode_fed;
    l->feed.user = l;
    if (!pixbuf::feed_open(l->feed)) {
        free_load(l);
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            pix::read_message({pix::ReadErr::more_core, kStreamName}).c_str());
        return nullptr;
    }
    return l;
}

gboolean load_increment(gpointer context, const guchar* buf, guint size, GError** error)
{
    auto& l = *static_cast<Load*>(context);
    if (!pixbuf::feed_push(l.feed, {buf, size})) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            pix::read_message({pix::ReadErr::more_core, kStreamName}).c_str());
        return FALSE;
    }
    if (!tell_progress(l, error))
        return FALSE;
    // The reader may stop early on a bad file: say so now.
    if (pixbuf::feed_done(l.feed) && l.result) {
        pixbuf::magpixbuf_error(l.result, l.pic, error);
        return FALSE;
    }
    return TRUE;
}

gboolean stop_load(gpointer context, GError** error)
{
    std::unique_ptr<Load, void (*)(Load*)> l(static_cast<Load*>(context), free_load);
    pixbuf::feed_close(l->feed);
    if (!tell_progress(*l, error))
        return FALSE;
    if (l->result) {
        pixbuf::magpixbuf_error(l->result, l->pic, error);
        return FALSE;
    }
    return TRUE;
}

// The magics the loader answers to; gdk-pixbuf's sniffing picks it by them.
const GdkPixbufModulePattern signatures[] = {
    {const_cast<char*>("MAKI02  "), nullptr, 100},
    {const_cast<char*>("MAKI01A "), nullptr, 100},
    {const_cast<char*>("MAKI01B "), nullptr, 100},
    {nullptr, nullptr, 0},
};
const gchar* const mime_types[] = {"image/x-mag", "image/x-mki", nullptr};
const gchar* const extensions[] = {"mag", "mki", nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module)
{
    module->load = load_file;
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info)
{
    info->name = const_cast<gchar*>("mag");
    info->signature = const_cast<GdkPixbufModulePattern*>(signatures);
    info->description = const_cast<gchar*>("MAG and MAKI01 pictures");
    info->mime_types = const_cast<gchar**>(mime_types);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("other");
}

}  // extern "C"
