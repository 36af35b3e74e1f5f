// The PNG reader: every colour type and depth, interlaced or not, with
// and without transparency, as pixels and as indexes; the mgMt lines;
// files libpng refuses and files cut short; sizes the tools refuse; and
// nothing on standard error whatever libpng meets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imgtype.hpp"
#include "memio.hpp"
#include "pngenc.hpp"
#include "pngread.hpp"
#include "readerr.hpp"

namespace {

using pixtest::PngPicture;

// What a read gave: the rows, or the error that ended it.
struct Read {
    pix::PngInfo info;
    std::vector<std::uint8_t> pixels;
    std::vector<std::string> lines;  // the mgMt lines
    std::string err;                 // read_message of the error, if any
    bool head_failed = false;
};

void keep_line(void* user, std::string_view line)
{
    static_cast<std::vector<std::string>*>(user)->emplace_back(line);
}

// Takes a picture through the whole sequence: sniff, open, head, then rows until the height is
// reached or an error comes. Errors become text in the result, so a caller can compare the message
// itself.
Read read(const std::string& png, bool indexes)
{
    Read out;
    std::FILE* f = pixtest::stream(png);
    pix::PngReader r;
    r.want_indexes = indexes;
    r.hooks = {&out.lines, keep_line};
    const pix::Sniff s = pix::imgtype(f);
    // imgtype has already taken bytes from the stream, so their number goes along to tell the
    // reader how much of the signature is gone.
    pix::png_open(r, "t.png", f, s.consumed);
    if (pix::ReadError e = pix::png_readhead(r)) {
        out.err = pix::read_message(e);
        out.head_failed = true;
    } else {
        out.info = r.info;
        // One byte per sample whatever the depth of the file: 13 RGB pixels take 39 bytes, 13
        // indexes take 13.
        std::vector<std::uint8_t> row(static_cast<std::size_t>(r.info.width) * r.info.samples);
        for (std::int32_t y = 0; y < r.info.height && out.err.empty(); ++y) {
            if (pix::ReadError re = pix::png_readrow(r, row))
                out.err = pix::read_message(re);
            else
                out.pixels.insert(out.pixels.end(), row.begin(), row.end());
        }
    }
    std::fclose(f);
    return out;
}

// Standard error while `f` runs, captured through a file.
template <class F>
std::string stderr_of(F f)
{
    // Text buffered earlier must leave for the real standard error first, or it would be taken for
    // output of f.
    std::fflush(stderr);
    // The swap is made on descriptor 2 and not on the FILE, so output that goes straight to the
    // descriptor is caught as well. The duplicate keeps the real target open.
    const int saved = dup(2);
    std::FILE* tmp = std::tmpfile();
    dup2(fileno(tmp), 2);
    f();
    // Flushed while descriptor 2 still leads to the file; after the dup2 below the text would be
    // missed.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const std::string s = pixtest::contents(tmp);
    std::fclose(tmp);
    return s;
}

struct Kind {
    int colortype, depth;
};
// The 15 pairs the PNG standard allows: 0 is grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with
// alpha.
const Kind kKinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                       {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Eleven kinds come with and without tRNS, the four alpha kinds only without, and each also
// interlaced: 11 x 4 + 4 x 2 = 52 pictures, each read as pixels and as indexes.
TEST(PngRead, EveryColourTypeDepthAndInterlace)
{
    for (const Kind& k : kKinds)
        for (bool interlaced : {false, true})
            for (bool trns : {false, true}) {
                if (trns && (k.colortype == 4 || k.colortype == 6))
                    continue;  // an alpha channel has no tRNS
                const pixtest::PngKind kind{k.colortype, k.depth, interlaced, trns};
                SCOPED_TRACE(pixtest::png_kind_name(kind));
                // 13 columns do not fill whole bytes at the low depths: at 1 bit a row takes 2
                // bytes with 3 bits over. The size also gives all seven interlace passes some
                // pixels.
                const PngPicture p = pixtest::png_of_kind(kind, 13, 7);
                const std::string png = pixtest::png_encode(p);
                ASSERT_FALSE(png.empty());
                for (bool indexes : {false, true}) {
                    const Read r = read(png, indexes);
                    ASSERT_EQ(r.err, "");
                    // Only a palette picture can give indexes; the other colour types give pixels
                    // even when indexes are asked for.
                    const bool as_indexes = indexes && k.colortype == 3;
                    const bool grey = k.colortype == 0 || k.colortype == 4;
                    EXPECT_EQ(r.info.width, 13);
                    EXPECT_EQ(r.info.height, 7);
                    EXPECT_EQ(r.info.depth, k.depth);
                    EXPECT_EQ(r.info.colortype, k.colortype);
                    EXPECT_EQ(r.info.interlaced, interlaced);
                    EXPECT_EQ(r.info.trns, trns);
                    EXPECT_EQ(r.info.indexes, as_indexes);
                    // Alpha is not a sample of its own, as it is already worked into the colours:
                    // RGB with alpha gives 3.
                    EXPECT_EQ(r.info.samples, as_indexes || grey ? 1 : 3);
                    EXPECT_EQ(r.pixels, pixtest::png_expected(p, indexes));
                }
                if (k.colortype == 3) {
                    const Read r = read(png, true);
                    EXPECT_EQ(r.info.colors, static_cast<int>(p.palette.size() / 3));
                    EXPECT_EQ(std::vector<std::uint8_t>(r.info.palette, r.info.palette + p.palette.size()),
                              p.palette);
                    EXPECT_EQ(std::vector<std::uint16_t>(r.info.alpha, r.info.alpha + r.info.alphas),
                              p.trns);
                }
            }
}

// The arithmetic of the rules on values worked out by hand: the high byte
// of 16 bits, low depths scaled as the standard does, alpha on black.
TEST(PngRead, SamplesTo8BitsAndAlphaOnBlack)
{
    // Low depths scale by 255 / (2^depth - 1), so 2 at 2 bits is 2 x 85 = 170. Alpha gives sample
    // x alpha / 255 rounded to the nearest: 1 x 128 / 255 = 0.502 becomes 1, while 127 x 1 / 255 =
    // 0.498 becomes 0. At 16 bits both are cut to the high byte first, so alpha 0x80FF counts as
    // 128.
    struct Case {
        const char* what;
        int colortype, depth;
        std::vector<std::uint16_t> samples;  // one pixel
        std::vector<std::uint8_t> want;
    } cases[] = {
        {"16-bit high byte, not rounded", 0, 16, {0x01FF}, {1}},
        {"16-bit top", 2, 16, {0xFFFF, 0x8000, 0x00FF}, {255, 128, 0}},
        {"4-bit 15 is 255", 0, 4, {15}, {255}},
        {"4-bit 1 is 17", 0, 4, {1}, {17}},
        {"2-bit 2 is 170", 0, 2, {2}, {170}},
        {"1-bit 1 is white", 0, 1, {1}, {255}},
        {"half alpha", 6, 8, {255, 128, 1, 128}, {128, 64, 1}},
        {"alpha 1", 6, 8, {255, 200, 127, 1}, {1, 1, 0}},
        {"opaque", 6, 8, {9, 8, 7, 255}, {9, 8, 7}},
        {"clear", 6, 8, {255, 255, 255, 0}, {0, 0, 0}},
        {"grey, alpha a third", 4, 8, {200, 85}, {67}},
        {"16-bit alpha from its high byte", 6, 16, {0xFFFF, 0x8080, 0x0000, 0x80FF}, {128, 64, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PngPicture p;
        p.width = p.height = 1;
        p.colortype = c.colortype;
        p.depth = c.depth;
        p.samples = c.samples;
        EXPECT_EQ(read(pixtest::png_encode(p), false).pixels, c.want);
    }
}

// A palette entry past the PLTE is black; a tRNS shorter than the PLTE
// leaves the rest opaque.  As indexes the picture is as stored.
TEST(PngRead, PaletteEdges)
{
    // Two entries: index 3 has none.
    PngPicture p = pixtest::png_indexed(4, 1, 2, {10, 20, 30, 40, 50, 60}, {0, 1, 3, 1});
    // One value for two entries: entry 0 turns fully clear and so black despite its 10, 20, 30,
    // and entry 1, past the end of the tRNS, stays 40, 50, 60.
    p.trns = {0};
    const std::string png = pixtest::png_encode(p);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(read(png, false).pixels,
              (std::vector<std::uint8_t>{0, 0, 0, 40, 50, 60, 0, 0, 0, 40, 50, 60}));
    EXPECT_EQ(read(png, true).pixels, (std::vector<std::uint8_t>{0, 1, 3, 1}));
    // The same colours by index, for a caller that maps indexes itself.
    pix::PngInfo info = read(png, true).info;
    std::uint8_t rgb[256][3];
    pix::png_colours(info, rgb);
    EXPECT_EQ((std::vector<std::uint8_t>{rgb[0][0], rgb[0][1], rgb[0][2], rgb[1][0], rgb[1][1],
                                         rgb[1][2], rgb[3][0], rgb[255][2]}),
              (std::vector<std::uint8_t>{0, 0, 0, 40, 50, 60, 0, 0}));
    // The alpha table counts only up to alphas, so the number is raised along with the entry. With
    // alpha 128 the 40 becomes 40 x 128 / 255 = 20.08, so 20.
    info.alpha[1] = 128;
    info.alphas = 2;
    pix::png_colours(info, rgb);
    EXPECT_EQ((std::vector<std::uint8_t>{rgb[1][0], rgb[1][1], rgb[1][2]}),
              (std::vector<std::uint8_t>{20, 25, 30}));
}

TEST(PngRead, MetadataChunkLines)
{
    // Line ends stay part of a line. Data with a NUL byte is built with an explicit length,
    // because a string made from the bare literal would stop at the NUL. Chunk names differ by
    // case, so mgMT is another chunk.
    struct Case {
        const char* what;
        std::vector<pixtest::PngExtra> extras;
        std::vector<std::string> lines;
    } cases[] = {
        {"lines with their newlines", {{"mgMt", "#Converted by velunder\n# memo:a\r\n"}},
         {"#Converted by velunder\n", "# memo:a\r\n"}},
        {"the last line without one", {{"mgMt", "# a\n# b"}}, {"# a\n", "# b"}},
        {"empty lines and NUL bytes", {{"mgMt", std::string("\n# m\0x\n", 7)}},
         {"\n", std::string("# m\0x\n", 6)}},
        {"two chunks in order", {{"mgMt", "# 1\n"}, {"mgMt", "# 2\n"}}, {"# 1\n", "# 2\n"}},
        {"an empty chunk", {{"mgMt", ""}}, {}},
        {"other chunks are not lines", {{"tEXt", std::string("Comment\0# x\n", 12)}, {"mgMT", "# y\n"}}, {}},
        {"after the image data it is not read", {{"mgMt", "# late\n", true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PngPicture p = pixtest::png_pattern(3, 2, 3, 8, 4);
        p.extras = c.extras;
        const std::string png = pixtest::png_encode(p);
        ASSERT_FALSE(png.empty());
        const Read r = read(png, true);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.lines, c.lines);
    }
}

// Every cut: before the image data the head is refused, inside it a row;
// the message names the file and gives libpng's reason, and a row asked
// for after a failure fails again.  Past the last image data chunk the
// picture is whole.
TEST(PngRead, CutShortAtEveryByte)
{
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "rows");
        PngPicture p = pixtest::png_pattern(40, 9, 2, 8);
        p.interlaced = interlaced;
        p.extras = {{"mgMt", "# memo:x\n"}};
        const std::string png = pixtest::png_encode(p);
        const auto chunks = pixtest::png_chunks(png);
        std::size_t data_at = 0, whole_at = 0;
        for (const auto& c : chunks)
            if (c.name == "IDAT") {
                // The first data byte of the first image data chunk, after 4 bytes of length and 4
                // of name; the head needs nothing beyond it.
                if (data_at == 0)
                    data_at = c.at + 8;
                // Overwritten by each image data chunk, so it ends as the end of the last one, its
                // CRC included. IEND may be missing.
                whole_at = c.end();
            }
        ASSERT_GT(data_at, 0u);
        const std::vector<std::uint8_t> want = pixtest::png_expected(p, false);
        // Starts at 8 because a shorter file lacks part of the signature and is not sniffed as
        // PNG.
        for (std::size_t n = 8; n < png.size(); ++n) {
            SCOPED_TRACE(n);
            const Read r = read(png.substr(0, n), false);
            if (n >= whole_at) {
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.pixels, want);
                continue;
            }
            EXPECT_EQ(r.head_failed, n < data_at);
            EXPECT_EQ(r.err, "``t.png'' png error: the file ends early!");
        }
    }
}

TEST(PngRead, AFailedRowFailsAgain)
{
    const std::string png = pixtest::png_encode(pixtest::png_pattern(40, 9, 0, 8));
    const auto chunks = pixtest::png_chunks(png);
    // Keeps 20 bytes of the second chunk, 8 for length and name and 12 of data: enough for the
    // head to succeed, too little for all nine rows.
    std::FILE* f = pixtest::stream(png.substr(0, chunks[1].at + 20));
    pix::PngReader r;
    const pix::Sniff s = pix::imgtype(f);
    pix::png_open(r, "cut", f, s.consumed);
    ASSERT_FALSE(pix::png_readhead(r));
    std::vector<std::uint8_t> row(40);
    pix::ReadError e;
    for (int y = 0; y < 9 && !e; ++y)
        e = pix::png_readrow(r, row);
    ASSERT_EQ(e.code, pix::ReadErr::png);
    // The failure has to stick: asking once more gives the same code and reason, not rows from a
    // decoder that has given up.
    for (int k = 0; k < 3; ++k) {
        const pix::ReadError again = pix::png_readrow(r, row);
        EXPECT_EQ(again.code, pix::ReadErr::png);
        EXPECT_EQ(again.detail, e.detail);
    }
    std::fclose(f);
}

// A chunk ends with its CRC, so one changed bit in the last byte spoils the CRC and leaves length,
// name and data alone.
std::string spoilt_crc(std::string chunk)
{
    chunk.back() = static_cast<char>(chunk.back() ^ 1);
    return chunk;
}

// Files libpng refuses, each with its reason after the file's name; a
// damaged ancillary chunk is passed over.  None writes a byte to
// standard error.
TEST(PngRead, RefusedFilesAndWhatIsPassedOver)
{
    const std::string good = pixtest::png_encode(pixtest::png_pattern(5, 3, 2, 8));
    const auto chunks = pixtest::png_chunks(good);
    const pixtest::PngChunkAt& ihdr = chunks.at(0);
    const pixtest::PngChunkAt& idat = chunks.at(1);
    ASSERT_EQ(ihdr.name, "IHDR");
    ASSERT_EQ(idat.name, "IDAT");
    // Changes one bit and no length, so the offsets found in the good file stay right for the
    // damaged copy.
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x10);
        return s;
    };
    const std::string ihdr_data = good.substr(ihdr.at + 8, ihdr.length);
    // The chunk is built anew around the changed data, so its CRC is right and libpng gets as far
    // as judging the values; bytes changed in place would only give the CRC error.
    auto with_ihdr = [&](std::string data) {
        return good.substr(0, 8) + pixtest::png_make_chunk("IHDR", data) + good.substr(ihdr.end());
    };
    std::string bad_depth = ihdr_data, zero_width = ihdr_data;
    bad_depth[8] = 3;
    zero_width.replace(0, 4, std::string(4, '\0'));
    // A fault ahead of the image data stops png_readhead, while damaged image data or its CRC only
    // shows when rows are read. ABCD is critical by its capital first letter, so a reader that
    // does not know it must refuse; tEXt and iCCP are ancillary, and a bad one is dropped alone.
    struct Case {
        const char* what;
        std::string png;
        std::string err;  // "" when the picture reads whole
        bool head;        // the head refuses it
    } cases[] = {
        {"IDAT data", flip(idat.at + 8 + idat.length / 2), "``t.png'' png error: IDAT: incorrect data check!", false},
        {"IDAT CRC", flip(idat.end() - 1), "``t.png'' png error: IDAT: CRC error!", false},
        {"IHDR CRC", flip(ihdr.end() - 1), "``t.png'' png error: IHDR: CRC error!", true},
        {"depth 3", with_ihdr(bad_depth), "``t.png'' png error: Invalid IHDR data!", true},
        {"width 0", with_ihdr(zero_width), "``t.png'' png error: Invalid IHDR data!", true},
        {"unknown critical chunk", pixtest::png_insert(good, "IDAT", pixtest::png_make_chunk("ABCD", "x")),
         "``t.png'' png error: ABCD: unhandled critical chunk!", true},
        {"no IDAT", good.substr(0, idat.at) + good.substr(idat.end()),
         "``t.png'' png error: IEND: out of place!", true},
        {"text chunk with a bad CRC",
         pixtest::png_insert(good, "IDAT", spoilt_crc(pixtest::png_make_chunk("tEXt", std::string("Comment\0x", 9)))),
         "", false},
        {"a colour profile that is no profile",
         pixtest::png_insert(good, "IDAT", pixtest::png_make_chunk("iCCP", std::string("x\0\0junk", 7))), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read r;
        const std::string err = stderr_of([&] { r = read(c.png, false); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(r.err, c.err);
        if (!c.err.empty())
            EXPECT_EQ(r.head_failed, c.head);
        else
            EXPECT_EQ(r.pixels, pixtest::png_expected(pixtest::png_pattern(5, 3, 2, 8), false));
    }
}

// Sizes past the tools' limits are read from the header and go no
// further: no row is read, and nothing the size calls for is allocated.
TEST(PngRead, SizesBeyondTheLimitsReadNoRows)
{
    const std::string good = pixtest::png_encode(pixtest::png_pattern(5, 3, 6, 16));
    const auto chunks = pixtest::png_chunks(good);
    struct Case {
        std::uint32_t w, h;
    } cases[] = {{2049, 1}, {1, 32768}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        std::string ihdr;
        // PNG numbers are stored with the most significant byte first: 2049 becomes 0, 0, 8, 1.
        for (std::uint32_t v : {c.w, c.h})
            for (int s = 24; s >= 0; s -= 8)
                ihdr += static_cast<char>(v >> s & 0xFF);
        // The two zeros are the compression and filter methods; the length is given because the
        // literal has NUL bytes.
        ihdr += std::string("\x10\x06\0\0\x01", 5);  // 16-bit RGBA, interlaced
        const std::string png = good.substr(0, 8) + pixtest::png_make_chunk("IHDR", ihdr) +
                                good.substr(chunks[0].end());
        std::FILE* f = pixtest::stream(png);
        pix::PngReader r;
        const pix::Sniff s = pix::imgtype(f);
        pix::png_open(r, "big", f, s.consumed);
        // A size beyond the limits is no header error: the head reports it as stored, and only the
        // request for a row is refused.
        ASSERT_FALSE(pix::png_readhead(r)) << c.w;
        EXPECT_EQ(static_cast<std::uint32_t>(r.info.width), c.w);
        EXPECT_EQ(static_cast<std::uint32_t>(r.info.height), c.h);
        std::vector<std::uint8_t> row(3 * 2048);
        // The buffer has ample room for a row of the 1 x 32768 picture, so the refusal comes from
        // the size of the picture and not from a short buffer.
        EXPECT_EQ(pix::png_readrow(r, row).code, pix::ReadErr::too_large);
        std::fclose(f);
    }
}

// One reader, opened again, reads a second picture as a fresh one would.
TEST(PngRead, OpenedAgainStartsAfresh)
{
    const std::string a = pixtest::png_encode(pixtest::png_pattern(7, 3, 3, 4, 9));
    const std::string b = pixtest::png_encode(pixtest::png_pattern(5, 2, 0, 16));
    pix::PngReader r;
    r.want_indexes = true;
    // A palette picture, 16-bit grey, then the palette picture again: anything kept from the one
    // before would show against the new reader that read makes. want_indexes is set once and has
    // to outlast png_open.
    for (const std::string* png : {&a, &b, &a}) {
        std::FILE* f = pixtest::stream(*png);
        const pix::Sniff s = pix::imgtype(f);
        pix::png_open(r, "again", f, s.consumed);
        ASSERT_FALSE(pix::png_readhead(r));
        std::vector<std::uint8_t> all, row(static_cast<std::size_t>(r.info.width));
        for (int y = 0; y < r.info.height; ++y) {
            ASSERT_FALSE(pix::png_readrow(r, row));
            all.insert(all.end(), row.begin(), row.end());
        }
        EXPECT_EQ(all, read(*png, true).pixels);
        std::fclose(f);
    }
}

TEST(PngRead, HeaderLine)
{
    // The line tells what the file stores, not what the reader gives: alpha is named although the
    // pixels come without it, and 16 is the stored depth.
    struct Case {
        int colortype, depth;
        bool interlaced, trns;
        std::string want;
    } cases[] = {
        {3, 8, false, false, "PNG 13x7 indexed 8\n"},
        {3, 4, true, true, "PNG 13x7 indexed 4 tRNS interlaced\n"},
        {0, 1, false, false, "PNG 13x7 grey 1\n"},
        {2, 16, false, true, "PNG 13x7 rgb 16 tRNS\n"},
        {4, 8, true, false, "PNG 13x7 grey+alpha 8 interlaced\n"},
        {6, 16, false, false, "PNG 13x7 rgb+alpha 16\n"},
    };
    for (const Case& c : cases) {
        const PngPicture p =
            pixtest::png_of_kind({c.colortype, c.depth, c.interlaced, c.trns}, 13, 7);
        std::string text;
        const pix::Reporter rep{&text, nullptr, [](void* u, std::string_view t) {
                                    static_cast<std::string*>(u)->append(t);
                                }};
        pix::png_showhead(read(pixtest::png_encode(p), true).info, rep);
        EXPECT_EQ(text, c.want);
    }
}

}  // namespace
