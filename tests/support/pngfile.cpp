/*
 * Takes a PNG held in memory apart in two independent passes. The first steps through the chunks
 * by their length fields, checking each CRC and copying type and data; the second runs only if the
 * first succeeded, and has libpng decode the same bytes through a callback reading from memory. A
 * failure in either leaves a reason in the result's error field, with whatever was gathered before
 * it. The remaining functions search or summarise the copied chunks and never go back to the file.
 */
#include "pngfile.hpp"

#include <png.h>
#include <zlib.h>

#include <cstring>

namespace pixtest {
namespace {

// Big-endian, as PNG stores its integers: bytes 0, 0, 1, 2 give 258. The cast keeps bytes above
// 127 from being sign-extended. The caller makes sure that four bytes exist at `at`.
std::uint32_t be32(std::string_view s, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

// The chunk list; false with png.error set where it breaks off.
bool walk(std::string_view file, PngFile& png)
{
    // The explicit length 8 leaves out the literal's closing NUL. A file shorter than 8 bytes
    // gives a shorter substr and so compares unequal.
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (file.substr(0, 8) != std::string_view(kSignature, 8)) {
        png.error = "no PNG signature";
        return false;
    }
    for (std::size_t at = 8; at < file.size();) {
        // 12 bytes is the smallest chunk: length, type and CRC around no data. This check also
        // keeps the subtraction below from wrapping.
        if (file.size() - at < 12) {
            png.error = "a chunk cut short";
            return false;
        }
        const std::uint32_t len = be32(file, at);
        // Compared by subtraction, so a huge length cannot overflow a sum. With 20 bytes left, a
        // length of 8 fits and 9 is cut short.
        if (len > file.size() - at - 12) {
            png.error = "a chunk cut short";
            return false;
        }
        // The CRC covers type and data but not the length field.
        const std::string_view typed = file.substr(at + 4, 4 + len);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                               static_cast<uInt>(typed.size()));
        if (crc != be32(file, at + 8 + len)) {
            png.error = "bad CRC in " + std::string(typed.substr(0, 4));
            return false;
        }
        png.chunks.push_back({std::string(typed.substr(0, 4)), std::string(typed.substr(4))});
        at += 12 + len;
    }
    // IEND has to be the last chunk, so a whole chunk after it is an error too, as is a file of
    // the signature alone.
    if (png.chunks.empty() || png.chunks.back().type != "IEND") {
        png.error = "no IEND at the end";
        return false;
    }
    return true;
}

struct Source {
    std::string_view file;
    std::size_t at = 0;
    std::string error;
};

// libpng requires that its error handler does not return; the jump lands at the setjmp in decode.
// The message is copied first, for png_parse to report.
void on_error(png_structp png, png_const_charp msg)
{
    static_cast<Source*>(png_get_error_ptr(png))->error = msg;
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings on standard error.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, std::size_t n)
{
    Source& s = *static_cast<Source*>(png_get_io_ptr(png));
    if (s.file.size() - s.at < n)
        png_error(png, "the file ends early");
    std::memcpy(out, s.file.data() + s.at, n);
    s.at += n;
}

// libpng's decode of the whole picture, one sample a byte.
bool decode(png_structp png, png_infop info, PngFile& out)
{
    // Reached a second time, with a non-zero value, when on_error jumps.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int depth = 0, color = 0, interlace = 0;
    png_uint_32 w = 0, h = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
    out.width = w;
    out.height = h;
    out.depth = depth;
    out.color_type = color;
    out.interlace = interlace;
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &plte, &n) != 0)
        for (int i = 0; i < n; ++i)
            out.palette.insert(out.palette.end(), {plte[i].red, plte[i].green, plte[i].blue});
    // Spreads 1, 2 and 4-bit samples to a byte each without scaling them, so palette indexes keep
    // their values.
    if (depth < 8)
        png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Asked for after the update, so it counts unpacked rows: 10 pixels of 1 bit take 2 bytes
    // before and 10 after.
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    out.samples.assign(rowbytes * h, 0);
    // An interlaced picture takes 7 passes over the same buffer, each filling in only its own
    // pixels, so rows must survive from one pass to the next.
    for (int p = 0; p < passes; ++p)
        for (png_uint_32 y = 0; y < h; ++y)
            png_read_row(png, out.samples.data() + rowbytes * y, nullptr);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

PngFile png_parse(std::string_view file)
{
    PngFile out;
    if (!walk(file, out))
        return out;
    // libpng keeps a pointer to src for both callbacks, so src has to outlive the read struct.
    Source src{file, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        out.error = "libpng did not start";
    } else {
        png_set_read_fn(png, &src, on_read);
        if (!decode(png, info, out))
            out.error = "libpng: " + src.error;
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return out;
}

std::string png_layout(const PngFile& png)
{
    std::string s;
    for (const PngChunk& c : png.chunks) {
        // Types are four letters, so the last four characters of s are the previous type. Only
        // adjacent IDATs fold; one after another chunk is listed again.
        if (c.type == "IDAT" && s.size() >= 4 && s.compare(s.size() - 4, 4, "IDAT") == 0)
            continue;
        s += (s.empty() ? "" : " ") + c.type;
    }
    return s;
}

// The pointer refers into png.chunks and is valid only while that vector lives unchanged.
const PngChunk* png_chunk(const PngFile& png, std::string_view type)
{
    for (const PngChunk& c : png.chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

std::string png_text(const PngFile& png, std::string_view type, std::string_view keyword,
                     bool* found)
{
    // Tells a chunk with empty text from no chunk at all, since both return an empty string.
    if (found != nullptr)
        *found = false;
    for (const PngChunk& c : png.chunks) {
        if (c.type != type)
            continue;
        const std::string_view d = c.data;
        const std::size_t nul = d.find('\0');
        if (nul == std::string_view::npos || d.substr(0, nul) != keyword)
            continue;
        std::string_view text = d.substr(nul + 1);
        if (type == "iTXt") {
            // compression flag, method, language tag, translated keyword
            if (text.size() < 2 || text[0] != 0)
                continue;
            text.remove_prefix(2);
            // Drops two NUL-ended fields: after flag and method, "en", NUL, NUL, "hi" leaves "hi".
            // A missing NUL ends the search with found still false.
            for (int field = 0; field < 2; ++field) {
                const std::size_t end = text.find('\0');
                if (end == std::string_view::npos)
                    return {};
                text.remove_prefix(end + 1);
            }
        }
        if (found != nullptr)
            *found = true;
        return std::string(text);
    }
    return {};
}

}  // namespace pixtest
