#include "pngwrite.hpp"

#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ppmmeta.hpp"
#include "sjis.hpp"

namespace pix {
namespace {

// IDAT chunks of up to this size: fewer chunk headers than libpng's
// 8 KiB gives, at the size of velunder's output buffer.
constexpr std::size_t kIdatLen = 1 << 16;

PngWriter& writer_of_io(png_structp png)
{
    return *static_cast<PngWriter*>(png_get_io_ptr(png));
}

// libpng's error function: keeps the reason and goes back to the setjmp
// of the step that called libpng.
[[noreturn]] void on_error(png_structp png, png_const_charp msg)
{
    PngWriter& w = *static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(w.detail, sizeof w.detail, "%s", msg != nullptr ? msg : "");
    w.failed = true;
    png_longjmp(png, 1);
}

// Warnings are about chunks this writer sets as libpng wants them; none
// is worth a message, and none may reach standard error.
void on_warning(png_structp, png_const_charp) {}

// strerror_r in either of its forms: the GNU one answers the text, the
// POSIX one fills the buffer.
[[maybe_unused]] const char* errno_text(int rc, const char* buf)
{
    return rc == 0 ? buf : "write failed";
}
[[maybe_unused]] const char* errno_text(const char* text, const char*) { return text; }

// A write the stream refused, with the system's reason.
[[noreturn]] void stream_failed(png_structp png, int err)
{
    char buf[kPngDetailLen];
    png_error(png, errno_text(strerror_r(err, buf, sizeof buf), buf));
}

void on_write(png_structp png, png_bytep data, std::size_t n)
{
    PngWriter& w = writer_of_io(png);
    errno = 0;
    if (std::fwrite(data, 1, n, w.out) != n)
        stream_failed(png, errno != 0 ? errno : EIO);
}

// libpng's flush; also called after IEND (libpng itself does not then),
// so that a full disk shows as the writer's failure.
void on_flush(png_structp png)
{
    PngWriter& w = writer_of_io(png);
    errno = 0;
    if (std::fflush(w.out) != 0 || std::ferror(w.out) != 0)
        stream_failed(png, errno != 0 ? errno : EIO);
}

void fail(PngWriter& w, const char* why)
{
    std::snprintf(w.detail, sizeof w.detail, "%s", why);
    w.failed = true;
}

// The metadata lines, written by the PPM header's own writer into memory.
[[nodiscard]] bool make_meta(PngWriter& w)
{
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* mem = open_memstream(&buf, &len);
    if (mem == nullptr)
        return false;
    const MagHeader head = w.info != nullptr ? w.info->head : MagHeader{};
    const bool written = ppmmeta_write(mem, mag_begin_block(w.pic, head));
    const bool closed = std::fclose(mem) == 0;
    if (written && closed)
        w.meta.assign(buf, len);
    std::free(buf);
    return written && closed;
}

// The iTXt text: the comment in UTF-8, empty when it does not convert
// whole or holds a NUL (a PNG text ends there).
void make_comment8(PngWriter& w)
{
    const std::string_view raw(w.pic.comment, w.pic.commentlen);
    if (!sjis_utf8(raw, w.comment8) || w.comment8.find('\0') != std::string::npos)
        w.comment8.clear();
}

// The steps that call libpng.  Each sets its own return point for
// libpng's longjmp, and between that and the calls there are only
// trivially destructible objects.

[[nodiscard]] bool start_png(PngWriter& w)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
    if (png == nullptr)
        return false;
    w.png = png;
    if (setjmp(png_jmpbuf(png)))
        return false;
    w.pnginfo = png_create_info_struct(png);
    if (w.pnginfo == nullptr)
        png_error(png, "out of memory");
    png_set_write_fn(png, &w, on_write, on_flush);
    return true;
}

// The texts for png_set_text, which takes them as non-const pointers.
struct Texts {
    char software_key[9] = "Software";
    char comment_key[8] = "Comment";
    char lang[1] = "";
    char software[64] = {};
    png_text text[2] = {};
    int count = 0;
};

void fill_texts(const PngWriter& w, Texts& t)
{
    std::snprintf(t.software, sizeof t.software, "velunder %s", kMetaRevision);
    t.text[0].compression = PNG_TEXT_COMPRESSION_NONE;
    t.text[0].key = t.software_key;
    t.text[0].text = t.software;
    t.count = 1;
    if (w.comment8.empty())
        return;
    png_text& c = t.text[1];
    c.compression = PNG_ITXT_COMPRESSION_NONE;
    c.key = t.comment_key;
    // libpng only reads the text.
    c.text = const_cast<char*>(w.comment8.c_str());
    c.lang = t.lang;
    c.lang_key = t.lang;
    t.count = 2;
}

[[nodiscard]] bool write_head(PngWriter& w, const png_color* plte, int colors, Texts& t)
{
    png_structp png = w.png;
    png_infop info = w.pnginfo;
    if (setjmp(png_jmpbuf(png)))
        return false;
    const int depth = colors <= 16 ? 4 : 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(w.pic.width),
                 static_cast<png_uint_32>(w.pic.height), depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, plte, colors);
    png_set_text(png, info, t.text, t.count);
    // Palette indexes gain nothing from the row filters; zlib alone does.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, w.level);
    png_set_compression_buffer_size(png, kIdatLen);
    png_write_info(png, info);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(kPngMetaChunk.data()),
                    reinterpret_cast<png_const_bytep>(w.meta.data()), w.meta.size());
    // A 16-colour row comes as one index a byte; libpng packs two a byte.
    if (depth < 8)
        png_set_packing(png);
    return true;
}

[[nodiscard]] bool write_row(PngWriter& w, const std::uint8_t* idx)
{
    png_structp png = w.png;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_row(png, idx);
    return true;
}

[[nodiscard]] bool write_end(PngWriter& w)
{
    png_structp png = w.png;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, nullptr);
    on_flush(png);
    return true;
}

}  // namespace

PngWriter::~PngWriter()
{
    if (png != nullptr)
        png_destroy_write_struct(&png, pnginfo != nullptr ? &pnginfo : nullptr);
}

std::string pngw_message(const PngWriteError& e)
{
    return textf("``%s'' png write error: %s!", e.name.c_str(), e.detail.c_str());
}

bool pngw_begin(PngWriter& w, std::int16_t width, std::int32_t height, std::string_view name,
                std::string_view comment)
{
    if (!mag_begin_keep(w.pic, w.rep, width, height, name, comment))
        return false;
    if (w.png == nullptr && !start_png(w)) {
        if (!w.failed)
            fail(w, "out of memory");
        return false;
    }
    return true;
}

bool pngw_header(PngWriter& w, std::span<const std::uint8_t> palette, std::int16_t colors)
{
    if (w.failed || w.png == nullptr)
        return false;
    if (!make_meta(w)) {
        fail(w, "out of memory");
        return false;
    }
    make_comment8(w);
    png_color plte[256];
    const int n = colors < 256 ? colors : 256;
    for (int i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i) * 3;
        plte[i] = {palette[at], palette[at + 1], palette[at + 2]};
    }
    Texts t;
    fill_texts(w, t);
    return write_head(w, plte, n, t);
}

bool pngw_row(PngWriter& w, std::span<const std::uint8_t> idx, std::int16_t count)
{
    if (w.failed || w.png == nullptr)
        return false;
    if (count != w.pic.width || w.rows >= w.pic.height) {
        fail(w, count != w.pic.width ? "a row of another width" : "more rows than the picture");
        return false;
    }
    if (!write_row(w, idx.data()))
        return false;
    ++w.rows;
    return true;
}

PngWriteError pngw_finish(PngWriter& w)
{
    if (!w.failed && w.png == nullptr)
        fail(w, "no picture was begun");
    if (!w.failed && w.rows < w.pic.height)
        fail(w, "the picture ends early");
    if (!w.failed && write_end(w))
        return {};
    return pngw_error(w);
}

PngWriteError pngw_error(const PngWriter& w)
{
    if (!w.failed)
        return {};
    return {PngWriteErr::write, w.name, w.detail};
}

MagHooks png_hooks(PngWriter& w)
{
    MagHooks h = mag_writer_hooks<PngWriter, pngw_begin, pngw_header>(w);
    h.indexes = [](void* u, std::span<const std::uint8_t> idx, std::int16_t count) {
        return pngw_row(*static_cast<PngWriter*>(u), idx, count);
    };
    return h;
}

}  // namespace pix
