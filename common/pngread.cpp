#include "pngread.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "ppmmeta.hpp"

namespace pix {
namespace {

// mgMt chunks hold a few lines; larger chunk data is not kept, nor more
// chunks than these (libpng drops them with a warning).
inline constexpr png_alloc_size_t kChunkMax = 1 << 20;
inline constexpr png_uint_32 kChunkCache = 64;
// Image data is read in pieces of this size: a file cut short still
// gives the rows decoded from all before its last piece.
inline constexpr std::size_t kIdatPiece = 1024;

// The callbacks libpng makes; the reader is their user.  The error
// callback keeps the message and jumps back to the setjmp of the call
// that is running; it never returns.
[[noreturn]] void on_error(png_structp png, png_const_charp msg)
{
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, std::size_t len)
{
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (std::fread(data, 1, len, r->in) != len)
        png_error(png, "the file ends early");
}

// ---- the libpng calls, each with its setjmp ------------------------------
// A function that calls setjmp changes no local after it, so nothing
// the long jump could leave stale is read again.

bool create(PngReader& r)
{
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
    if (r.png == nullptr)
        return false;
    r.pinfo = png_create_info_struct(r.png);
    if (r.pinfo == nullptr)
        return false;
    png_set_read_fn(r.png, &r, on_read);
    return true;
}

void destroy(PngReader& r)
{
    if (r.png != nullptr)
        png_destroy_read_struct(&r.png, r.pinfo != nullptr ? &r.pinfo : nullptr, nullptr);
    r.png = nullptr;
    r.pinfo = nullptr;
}

// Before the first chunk: no size limit of libpng's (the callers refuse
// sizes with their own message); of the ancillary chunks only tRNS (which
// the -1 list leaves to libpng) and mgMt, kept as it is; image data in
// small pieces.
void settings(png_structp png)
{
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS,
                                reinterpret_cast<png_const_bytep>(kPngMetaChunk.data()), 1);
    png_set_chunk_cache_max(png, kChunkCache);
    png_set_chunk_malloc_max(png, kChunkMax);
    png_set_compression_buffer_size(png, kIdatPiece);
}

void take_info(PngReader& r)
{
    png_structp png = r.png;
    png_infop info = r.pinfo;
    PngInfo& i = r.info;
    i.width = static_cast<std::int32_t>(png_get_image_width(png, info));
    i.height = static_cast<std::int32_t>(png_get_image_height(png, info));
    i.depth = png_get_bit_depth(png, info);
    i.colortype = png_get_color_type(png, info);
    i.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    i.trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &plte, &n) != 0 && plte != nullptr) {
        n = std::clamp(n, 0, 256);  // libpng takes no more; the copy never does
        i.colors = static_cast<std::int16_t>(n);
        for (int k = 0; k < n; ++k) {
            i.palette[3 * k] = plte[k].red;
            i.palette[3 * k + 1] = plte[k].green;
            i.palette[3 * k + 2] = plte[k].blue;
        }
    }
    png_bytep alpha = nullptr;
    int na = 0;
    if (i.trns && i.colortype == PNG_COLOR_TYPE_PALETTE &&
        png_get_tRNS(png, info, &alpha, &na, nullptr) != 0 && alpha != nullptr) {
        i.alphas = static_cast<std::int16_t>(std::min(na, 256));
        std::memcpy(i.alpha, alpha, static_cast<std::size_t>(i.alphas));
    }
    i.indexes = r.want_indexes && i.colortype == PNG_COLOR_TYPE_PALETTE;
}

bool read_info(PngReader& r)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_set_sig_bytes(r.png, r.consumed);
    settings(r.png);
    png_read_info(r.png, r.pinfo);
    take_info(r);
    return true;
}

// The chunks libpng kept (mgMt alone), in a list it owns.
bool kept_chunks(PngReader& r, png_unknown_chunkp& list, int& count)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    count = png_get_unknown_chunks(r.png, r.pinfo, &list);
    return true;
}

// The transforms that give the rows of pngread.hpp: indexes one a byte;
// else palette to RGB, grey to 8 bits, tRNS to an alpha channel, and the
// high byte of 16-bit samples.  The alpha is applied here, not by libpng.
void transforms(PngReader& r)
{
    png_structp png = r.png;
    if (r.info.indexes) {
        png_set_packing(png);
    } else {
        png_set_expand(png);
        png_set_strip_16(png);
    }
    if (r.info.interlaced)
        png_set_interlace_handling(png);
    png_read_update_info(png, r.pinfo);
    r.channels = png_get_channels(png, r.pinfo);
    r.rowbytes = png_get_rowbytes(png, r.pinfo);
}

bool start(PngReader& r)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    transforms(r);
    return true;
}

bool read_row(PngReader& r, std::uint8_t* row)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_read_row(r.png, row, nullptr);
    return true;
}

// Every pass over every row: each pass puts its pixels into the rows
// the earlier ones began.
void read_passes(PngReader& r, std::uint8_t* image)
{
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass)
        for (std::int32_t y = 0; y < r.info.height; ++y)
            png_read_row(r.png, image + static_cast<std::size_t>(y) * r.rowbytes, nullptr);
}

bool read_image(PngReader& r, std::uint8_t* image)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    read_passes(r, image);
    return true;
}

// ---- the reader ------------------------------------------------------------

ReadError fault(PngReader& r, ReadErr code)
{
    r.failed = code;
    ReadError e{code, r.name};
    if (code == ReadErr::png)
        e.detail = r.message;
    return e;
}

ReadError refuse(PngReader& r, const char* why)
{
    std::snprintf(r.message, sizeof r.message, "%s", why);
    return fault(r, ReadErr::png);
}

void metalines(const PngReader& r, png_const_unknown_chunkp list, int count)
{
    for (int i = 0; i < count && r.hooks.comment != nullptr; ++i) {
        if (std::memcmp(list[i].name, kPngMetaChunk.data(), 4) != 0)
            continue;
        std::string_view data(reinterpret_cast<const char*>(list[i].data), list[i].size);
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            const std::size_t len = nl == std::string_view::npos ? data.size() : nl + 1;
            r.hooks.comment(r.hooks.user, data.substr(0, len));
            data.remove_prefix(len);
        }
    }
}

bool has_alpha(const PngReader& r) { return r.channels == 2 || r.channels == 4; }

// A colour sample times its alpha / 255, rounded.
std::uint8_t on_black(unsigned sample, unsigned alpha)
{
    return static_cast<std::uint8_t>((sample * alpha + 127u) / 255u);
}

void flatten(const std::uint8_t* src, int channels, std::int32_t width, std::uint8_t* dst)
{
    const int colours = channels - 1;
    for (std::int32_t x = 0; x < width; ++x, src += channels)
        for (int k = 0; k < colours; ++k)
            *dst++ = on_black(src[k], src[colours]);
}

// An interlaced picture into memory, whole.
ReadError read_whole(PngReader& r)
{
    const std::size_t bytes = r.rowbytes * static_cast<std::size_t>(r.info.height);
    r.image.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!r.image)
        return fault(r, ReadErr::more_core);
    if (!read_image(r, r.image.get()))
        return fault(r, ReadErr::png);
    return {};
}

}  // namespace

PngReader::~PngReader() { destroy(*this); }

void png_open(PngReader& r, std::string_view name, std::FILE* in, std::int16_t consumed)
{
    destroy(r);
    r.info = PngInfo{};
    r.in = in;
    r.name.assign(name);
    r.consumed = consumed;
    r.started = false;
    r.failed = ReadErr::none;
    r.next = 0;
    r.channels = 0;
    r.rowbytes = 0;
    r.message[0] = '\0';
    r.image.reset();
}

ReadError png_readhead(PngReader& r)
{
    if (!create(r))
        return fault(r, ReadErr::more_core);
    png_unknown_chunkp list = nullptr;
    int count = 0;
    if (!read_info(r) || !kept_chunks(r, list, count))
        return fault(r, ReadErr::png);
    metalines(r, list, count);
    const PngInfo& i = r.info;
    if (i.width > kMaxWidth || i.height > kMaxHeight)
        return {};
    if (!start(r))
        return fault(r, ReadErr::png);
    // The transforms give one byte a sample: a row of the widest kind
    // fits `raw`.
    if (r.rowbytes > sizeof r.raw || r.channels < 1 || r.channels > 4)
        return refuse(r, "no row form for this picture");
    r.info.samples = static_cast<std::uint8_t>(r.channels >= 3 ? 3 : 1);
    r.started = true;
    return {};
}

ReadError png_readrow(PngReader& r, std::span<std::uint8_t> row)
{
    if (r.failed != ReadErr::none)
        return fault(r, r.failed);
    if (!r.started)
        return fault(r, ReadErr::too_large);
    const PngInfo& i = r.info;
    const auto width = static_cast<std::size_t>(i.width);
    if (row.size() < width * i.samples)
        return refuse(r, "a row buffer too small");
    if (r.next >= i.height)
        return refuse(r, "no rows left");
    const std::uint8_t* src = nullptr;
    if (i.interlaced) {
        if (!r.image)
            if (ReadError e = read_whole(r))
                return e;
        src = r.image.get() + static_cast<std::size_t>(r.next) * r.rowbytes;
    } else {
        std::uint8_t* to = has_alpha(r) ? r.raw : row.data();
        if (!read_row(r, to))
            return fault(r, ReadErr::png);
        src = to;
    }
    ++r.next;
    if (has_alpha(r))
        flatten(src, r.channels, i.width, row.data());
    else if (src != row.data())
        std::memcpy(row.data(), src, r.rowbytes);
    return {};
}

void png_colours(const PngInfo& info, std::uint8_t (&rgb)[256][3])
{
    for (int e = 0; e < 256; ++e) {
        const unsigned alpha = e < info.alphas ? info.alpha[e] : 255u;
        for (int k = 0; k < 3; ++k)
            rgb[e][k] = e < info.colors ? on_black(info.palette[3 * e + k], alpha) : 0;
    }
}

void png_showhead(const PngInfo& i, const Reporter& rep)
{
    const char* kind = "rgb+alpha";
    switch (i.colortype) {
    case PNG_COLOR_TYPE_GRAY: kind = "grey"; break;
    case PNG_COLOR_TYPE_RGB: kind = "rgb"; break;
    case PNG_COLOR_TYPE_PALETTE: kind = "indexed"; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: kind = "grey+alpha"; break;
    default: break;
    }
    tellf(rep, "PNG %dx%d %s %d%s%s\n", i.width, i.height, kind, i.depth,
          i.trns ? " tRNS" : "", i.interlaced ? " interlaced" : "");
}

}  // namespace pix
