/*
 * Builds PNG files in memory through libpng and computes, without decoding them, the pixels a
 * reader should give. A PngPicture is the shared description: png_pattern, png_of_kind and
 * png_indexed fill one, png_encode turns it into file bytes, and png_expected and png_as_pnm work
 * out the matching result from the same samples. The chunk helpers work on finished files, to find
 * chunks, build new ones and splice them in. Samples are 16-bit values at every depth, one per
 * channel, row by row.
 */
#include "pngenc.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <utility>

namespace pixtest {
namespace {

void on_write(png_structp png, png_bytep data, std::size_t len)
{
    // The io pointer is the output string that png_encode registered, so the file grows there
    // piece by piece.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), len);
}

void on_flush(png_structp) {}

// libpng says nothing on standard error; its failure is png_encode's
// empty answer.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// One row as the file stores it: samples packed from the top bit below 8
// bits, two bytes most significant first at 16.
std::vector<std::uint8_t> pack_row(const PngPicture& p, int y)
{
    // Counts samples, not pixels: an RGBA row of 10 pixels has 40.
    const int per_row = p.width * png_channels(p.colortype);
    const std::uint16_t* s = p.samples.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(per_row);
    std::vector<std::uint8_t> row;
    if (p.depth == 16) {
        for (int i = 0; i < per_row; ++i) {
            row.push_back(static_cast<std::uint8_t>(s[i] >> 8));
            row.push_back(static_cast<std::uint8_t>(s[i] & 0xFF));
        }
        return row;
    }
    if (p.depth == 8) {
        for (int i = 0; i < per_row; ++i)
            row.push_back(static_cast<std::uint8_t>(s[i]));
        return row;
    }
    // Rounded up to whole bytes, with the unused low bits of the last one left 0. At depth 2 the
    // samples 1, 2, 3 are shifted by 6, 4 and 2 and make the single byte 0x6C. A sample must fit
    // its depth, or its extra bits run into the pixel before it.
    row.assign(static_cast<std::size_t>((per_row * p.depth + 7) / 8), 0);
    for (int i = 0; i < per_row; ++i) {
        const int bit = i * p.depth;
        const int shift = 8 - p.depth - bit % 8;
        row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(s[i] << shift);
    }
    return row;
}

// In a palette picture trns is a list of alphas by entry; otherwise it is one colour key, a single
// sample for grey or three for RGB, given at the picture's own depth.
void set_trns(png_structp png, png_infop info, const PngPicture& p)
{
    if (p.trns.empty())
        return;
    if (p.colortype == PNG_COLOR_TYPE_PALETTE) {
        // No more alphas than entries, as the standard wants.
        std::vector<png_byte> a(p.trns.begin(),
                                p.trns.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(p.trns.size(), p.palette.size() / 3)));
        png_set_tRNS(png, info, a.data(), static_cast<int>(a.size()), nullptr);
        return;
    }
    png_color_16 key{};
    key.gray = p.trns[0];
    if (p.trns.size() >= 3) {
        key.red = p.trns[0];
        key.green = p.trns[1];
        key.blue = p.trns[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &key);
}

// Hands the extra chunks to libpng, which writes those marked PNG_HAVE_PLTE with the header chunks
// before the image data and the others after it. The chunk records point into the picture's own
// strings, so p has to outlive the call.
void set_extras(png_structp png, png_infop info, const PngPicture& p,
                std::vector<png_unknown_chunk>& chunks)
{
    for (const PngExtra& x : p.extras) {
        png_unknown_chunk c{};
        // The record starts zeroed, so a name of four letters or fewer stays terminated.
        std::copy_n(x.name.data(), std::min<std::size_t>(x.name.size(), 4), c.name);
        c.data = reinterpret_cast<png_byte*>(const_cast<char*>(x.data.data()));
        c.size = x.data.size();
        c.location = static_cast<png_byte>(x.after_idat ? PNG_AFTER_IDAT : PNG_HAVE_PLTE);
        chunks.push_back(c);
    }
    if (chunks.empty())
        return;
    // By default libpng leaves out unknown chunks whose names do not mark them as safe to copy. A
    // count of 0 makes this the setting for unknown chunks in general.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, chunks.data(), static_cast<int>(chunks.size()));
}

// The writing itself; rows and chunks live in the caller's frame, which
// the error's long jump does not leave.
bool write(png_structp png, png_infop info, const PngPicture& p,
           const std::vector<std::vector<std::uint8_t>>& rows, std::vector<png_unknown_chunk>& chunks)
{
    // A libpng error further down jumps back here through on_error with a nonzero value, and the
    // function then answers false.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
                 p.depth, p.colortype,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (p.colortype == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> plte;
        for (std::size_t i = 0; i + 2 < p.palette.size(); i += 3)
            plte.push_back({p.palette[i], p.palette[i + 1], p.palette[i + 2]});
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    }
    // Transparency and extras have to be in info before png_write_info, which writes out the
    // chunks ahead of the image data.
    set_trns(png, info, p);
    set_extras(png, info, p, chunks);
    // A negative level keeps libpng's own default.
    if (p.level >= 0)
        png_set_compression_level(png, p.level);
    // Level 0 stores without compression; with no filter either, the packed row bytes stand in the
    // zlib stream as they are.
    if (p.level == 0)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // The count is 7 for Adam7 and 1 otherwise. In each pass libpng wants the full set of rows and
    // picks that pass's pixels itself.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (const auto& r : rows)
            png_write_row(png, r.data());
    png_write_end(png, info);
    return true;
}

// Brings a sample to 8 bits: at 16 bits the high byte is kept, and below that the largest value
// becomes 255. The division is exact, since 1, 3, 15 and 255 all divide 255; at depth 2 the sample
// 1 gives 85.
std::uint8_t scale8(std::uint16_t v, int depth)
{
    if (depth == 16)
        return static_cast<std::uint8_t>(v >> 8);
    return static_cast<std::uint8_t>(v * 255 / ((1 << depth) - 1));
}

std::uint8_t on_black(std::uint8_t c, std::uint8_t a)
{
    // Adding 127 rounds to the nearest value. Alpha 255 returns c itself and alpha 0 gives black.
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

}  // namespace

int png_channels(int colortype)
{
    // The cases are PNG colour types: RGB, grey with alpha, and RGBA. Grey and palette pictures
    // have one sample a pixel.
    switch (colortype) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

std::string png_encode(const PngPicture& p)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // From here on libpng writes into out, so out must live until the write struct is destroyed.
    png_set_write_fn(png, &out, on_write, on_flush);
    png_set_error_fn(png, nullptr, on_error, on_warning);
    // Indexes past the PLTE are a picture some tests need.
    png_set_check_for_invalid_index(png, 0);
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < p.height; ++y)
        rows.push_back(pack_row(p, y));
    std::vector<png_unknown_chunk> chunks;
    const bool ok = write(png, info, p, rows, chunks);
    png_destroy_write_struct(&png, &info);
    // After a failure out may hold the start of a file, which is dropped.
    return ok ? out : std::string();
}

PngPicture png_indexed(int w, int h, int depth, std::vector<std::uint8_t> palette,
                       std::vector<std::uint16_t> indexes)
{
    PngPicture p;
    p.width = w;
    p.height = h;
    p.colortype = 3;
    p.depth = depth;
    p.palette = std::move(palette);
    p.samples = std::move(indexes);
    return p;
}

// Makes a repeatable picture whose samples follow from the pixel number and channel alone. For a
// palette picture colours caps the number of entries and must not be 0, since the samples are
// reduced modulo that count.
PngPicture png_pattern(int w, int h, int colortype, int depth, int colours)
{
    PngPicture p;
    p.width = w;
    p.height = h;
    p.colortype = colortype;
    p.depth = depth;
    const int ch = png_channels(colortype);
    const std::uint32_t top = (1u << depth) - 1;
    const std::uint32_t entries = colortype == 3 ? std::min<std::uint32_t>(top + 1, static_cast<std::uint32_t>(colours)) : 0;
    for (int i = 0; i < w * h; ++i)
        for (int k = 0; k < ch; ++k) {
            // The first pixels run through every value; later ones wander.
            std::uint32_t v = static_cast<std::uint32_t>(i) * 2654435761u >> (k * 5 + 3);
            // At depth 2 a one-channel picture starts 0, 1, 2, 3. Further channels run 7 ahead of
            // one another, so the channels of a pixel differ where the depth leaves room.
            if (i <= static_cast<int>(top))
                v = static_cast<std::uint32_t>(i + k * 7);
            v = colortype == 3 ? v % entries : v & top;
            p.samples.push_back(static_cast<std::uint16_t>(v));
        }
    // The casts keep the low byte, so the ramps wrap round: entry 1 is 42, 244, 2, while the red
    // of entry 7 is 264 - 256 = 8.
    for (std::uint32_t e = 0; e < entries; ++e)
        p.palette.insert(p.palette.end(), {static_cast<std::uint8_t>(e * 37 + 5),
                                           static_cast<std::uint8_t>(255 - e * 11),
                                           static_cast<std::uint8_t>(e * e + 1)});
    return p;
}

// Gives the picture transparency that its pixels really use. For grey and RGB the key is the
// colour of the given pixel, which must lie inside the picture, so at least that one turns
// transparent. Types with an alpha channel are left as they are.
void png_add_trns(PngPicture& p, int pixel)
{
    if (p.colortype == 3) {
        // One alpha is added for every second step of e, and they apply to consecutive entries
        // from 0. Five entries get the three alphas 255, 217 and 179, and the last two entries
        // stay opaque.
        for (std::size_t e = 0; e < p.palette.size() / 3; e += 2)
            p.trns.push_back(static_cast<std::uint16_t>(255 - e * 19 % 256));
    } else if (p.colortype == 0 || p.colortype == 2) {
        const auto ch = static_cast<std::size_t>(png_channels(p.colortype));
        const auto at = p.samples.begin() + static_cast<std::ptrdiff_t>(ch * static_cast<std::size_t>(pixel));
        p.trns.assign(at, at + static_cast<std::ptrdiff_t>(ch));
    }
}

// Labels a kind for test messages, for example "type 3 depth 4 interlaced tRNS".
std::string png_kind_name(const PngKind& k)
{
    return "type " + std::to_string(k.colortype) + " depth " + std::to_string(k.depth) +
           (k.interlaced ? " interlaced" : "") + (k.trns ? " tRNS" : "");
}

// trns_pixel counts pixels row by row and matters for grey and RGB kinds alone.
PngPicture png_of_kind(const PngKind& k, int w, int h, int trns_pixel)
{
    PngPicture p = png_pattern(w, h, k.colortype, k.depth);
    p.interlaced = k.interlaced;
    if (k.trns)
        png_add_trns(p, trns_pixel);
    return p;
}

// Lists the chunks in file order, stopping at the first one that runs past the end of the data.
// Neither the signature nor the CRCs are checked, so damaged test files can be listed too.
std::vector<PngChunkAt> png_chunks(std::string_view png)
{
    std::vector<PngChunkAt> out;
    auto u32 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<std::uint8_t>(png[at])) << 24 |
               static_cast<std::size_t>(static_cast<std::uint8_t>(png[at + 1])) << 16 |
               static_cast<std::size_t>(static_cast<std::uint8_t>(png[at + 2])) << 8 |
               static_cast<std::uint8_t>(png[at + 3]);
    };
    // Chunks start after the 8 signature bytes, and each has at least 12 bytes: length, name and
    // CRC.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        PngChunkAt c{std::string(png.substr(at + 4, 4)), at, u32(at)};
        if (c.end() > png.size())
            break;
        out.push_back(c);
        at = c.end();
    }
    return out;
}

// Builds a chunk ready for png_insert. The name has to have four letters; a longer one is cut, a
// shorter one is not filled up.
std::string png_make_chunk(std::string_view name, std::string_view data)
{
    std::string c;
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8)
        c += static_cast<char>(n >> s & 0xFF);
    c.append(name.substr(0, 4));
    c.append(data);
    // The CRC covers name and data but not the length, so it starts 4 bytes in.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4),
                            static_cast<uInt>(c.size() - 4));
    for (int s = 24; s >= 0; s -= 8)
        c += static_cast<char>(crc >> s & 0xFF);
    return c;
}

// Puts the chunk in front of the first one named before, and answers the file unchanged when there
// is none. The bytes go in as given, so length and CRC must already be part of them.
std::string png_insert(std::string_view png, std::string_view before, std::string_view chunk)
{
    for (const PngChunkAt& c : png_chunks(png))
        if (c.name == before) {
            std::string s(png.substr(0, c.at));
            s.append(chunk);
            s.append(png.substr(c.at));
            return s;
        }
    return std::string(png);
}

// The pixels a reader should give: one byte each for grey, R, G, B otherwise, laid over black by
// their alpha. With indexes set, a palette picture gives its raw indexes instead, and palette and
// transparency play no part.
std::vector<std::uint8_t> png_expected(const PngPicture& p, bool indexes)
{
    std::vector<std::uint8_t> out;
    const int ch = png_channels(p.colortype);
    const bool grey = p.colortype == 0 || p.colortype == 4;
    for (std::size_t i = 0; i < static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height); ++i) {
        const std::uint16_t* s = &p.samples[i * static_cast<std::size_t>(ch)];
        if (p.colortype == 3 && indexes) {
            out.push_back(static_cast<std::uint8_t>(s[0]));
            continue;
        }
        std::uint8_t c[3];
        std::uint8_t a = 255;
        if (p.colortype == 3) {
            // An index past the palette counts as black, and then its alpha makes no difference.
            for (int k = 0; k < 3; ++k)
                c[k] = 3u * s[0] + 2 < p.palette.size() ? p.palette[3u * s[0] + static_cast<unsigned>(k)] : 0;
            // Entries beyond the end of trns keep alpha 255.
            if (s[0] < p.trns.size())
                a = static_cast<std::uint8_t>(p.trns[s[0]]);
        } else {
            const int colours = grey ? 1 : 3;
            // A colour key applies to pictures without an alpha channel, and a pixel must match it
            // in every channel.
            bool key = !p.trns.empty() && ch == colours;
            for (int k = 0; k < colours; ++k) {
                c[k] = scale8(s[k], p.depth);
                // The raw samples are compared, not the scaled ones: at depth 16 the values 0x1234
                // and 0x1235 both scale to 0x12, yet one of them may be the key.
                if (key && s[k] != p.trns[static_cast<std::size_t>(k)])
                    key = false;
            }
            if (ch > colours)
                a = scale8(s[colours], p.depth);
            else if (key)
                a = 0;
        }
        for (int k = 0; k < (grey ? 1 : 3); ++k)
            out.push_back(on_black(c[k], a));
    }
    return out;
}

// The comments text goes in right after the magic line, so it must consist of whole lines, each
// starting with # and ending in a newline, or be empty.
std::string png_as_pnm(const PngPicture& p, const std::string& comments)
{
    const bool grey = p.colortype == 0 || p.colortype == 4;
    std::string s = std::string(grey ? "P5\n" : "P6\n") + comments + std::to_string(p.width) + " " +
                    std::to_string(p.height) + "\n255\n";
    const std::vector<std::uint8_t> px = png_expected(p, false);
    s.append(px.begin(), px.end());
    return s;
}

// Removes the first line that starts with one of the three format names, together with its
// newline, and leaves the text alone when there is none. A last line without a newline is not
// looked at.
std::string without_header_line(std::string s)
{
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t nl = s.find('\n', at);
        if (nl == std::string::npos)
            break;
        const std::string_view line(s.data() + at, nl - at);
        if (line.starts_with("PNG ") || line.starts_with("P5 ") || line.starts_with("P6 "))
            return s.erase(at, nl - at + 1);
        at = nl + 1;
    }
    return s;
}

}  // namespace pixtest
