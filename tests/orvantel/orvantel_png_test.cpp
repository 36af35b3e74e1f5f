// orvantel on PNG input: an indexed PNG keeps its palette and indexes as
// they are, every other kind converts as the PNM of its pixels does, the
// mgMt lines work as a PPM header's comment lines, the -v header line,
// the refusals and their statuses, no output file left by a failure, and
// indexed PNGs of other writers through MAG and back to PNG.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "magwalk.hpp"
#include "orvfix.hpp"
#include "pngenc.hpp"
#include "pngfile.hpp"
#include "run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvtest;
using pixtest::PngPicture;

// The palette of a walked file as R, G, B (it is stored G, R, B).
std::vector<std::uint8_t> walked_rgb(const pixtest::MagWalk& w)
{
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i + 2 < w.palette.size(); i += 3)
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(w.palette[i + 1]),
                               static_cast<std::uint8_t>(w.palette[i]),
                               static_cast<std::uint8_t>(w.palette[i + 2])});
    return rgb;
}

// entries R, G, B triples padded with black to `colours` entries.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> rgb, int colours)
{
    rgb.resize(3 * static_cast<std::size_t>(colours), 0);
    return rgb;
}

// Every kind but the indexed one goes through the colour scan as the PNM
// of its pixels would: the same MAG byte for byte, and the same -v text
// after the header line.  Transparency is flattened on black first.
TEST(OrvantelPng, OtherKindsConvertAsTheirPnm)
{
    const std::string meta = "#Converted by velunder\n# position:    8   16    0    0\n"
                             "# header: 0x00 0x03 0x01 0x06\n# memo:first\r\n# memo:\n"
                             "# color:  0   9   8   7\n";
    for (const pixtest::PngKind& k : pixtest::kPngKinds) {
        if (k.colortype == 3)
            continue;  // IndexedKeepsPaletteAndIndexes
        for (bool with_meta : {false, true}) {
            SCOPED_TRACE(pixtest::png_kind_name(k) + (with_meta ? " mgMt" : ""));
            PngPicture p = pixtest::png_of_kind(k, 21, 9, 3);
            if (with_meta)
                p.extras = {{"mgMt", meta}};
            const std::string png = pixtest::png_encode(p);
            const std::string pnm = pixtest::png_as_pnm(p, with_meta ? meta : "");
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{}, {"-z"}, {"-c", "-v"}, {"-vdz"}}) {
                const RunResult want = orv(args, pnm);
                const RunResult got = orv(args, png);
                ASSERT_EQ(want.status, 0) << want.err;
                EXPECT_EQ(got.status, 0);
                EXPECT_TRUE(got.out == want.out);
                EXPECT_TRUE(pixtest::without_header_line(got.err) == pixtest::without_header_line(want.err))
                    << got.err;
            }
        }
    }
}

// An indexed PNG: its PLTE is the MAG palette in its order, duplicates
// and all, and each pixel its index; 16 colours when the PLTE has at most
// 16 entries and no index reaches 16, else 256.  tRNS and interlace make
// no difference.
TEST(OrvantelPng, IndexedKeepsPaletteAndIndexes)
{
    struct Case {
        const char* what;
        int depth, entries;
        int top;  // the highest index used, -1: entries - 1
        std::vector<std::string> args;
        int colours;  // of the MAG file
    } cases[] = {
        {"16 entries at 4 bits", 4, 16, -1, {}, 16},
        {"2 entries at 1 bit", 1, 2, -1, {}, 16},
        {"4 entries at 2 bits", 2, 4, -1, {}, 16},
        {"16 entries at 8 bits", 8, 16, -1, {}, 16},
        {"16 entries, 5 of them used", 8, 16, 4, {}, 16},
        {"17 entries", 8, 17, -1, {}, 256},
        {"17 entries, 3 used", 8, 17, 2, {}, 256},
        {"256 entries", 8, 256, -1, {}, 256},
        {"4 entries and an index past them", 8, 4, 200, {}, 256},
        {"4 entries and index 15", 8, 4, 15, {}, 16},
        {"few entries as 256 colours", 4, 9, -1, {"-c"}, 256},
        {"-z", 8, 40, -1, {"-z"}, 256},
    };
    for (const Case& c : cases) {
        for (bool interlaced : {false, true})
            for (bool trns : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (interlaced ? ", interlaced" : "") +
                             (trns ? ", tRNS" : ""));
                PngPicture p = pixtest::png_pattern(37, 11, 3, c.depth, c.entries);
                p.interlaced = interlaced;
                // Duplicates: entry 1 is entry 0 again, the last is the first.
                if (c.entries >= 4) {
                    std::copy_n(p.palette.begin(), 3, p.palette.begin() + 3);
                    std::copy_n(p.palette.begin(), 3, p.palette.end() - 3);
                }
                if (c.top >= 0)
                    for (std::size_t i = 0; i < p.samples.size(); ++i)
                        p.samples[i] = static_cast<std::uint16_t>(i % 7 == 3 ? static_cast<std::size_t>(c.top) : i % 3);
                if (trns)
                    p.trns = {0, 128, 255, 3};
                const std::string png = pixtest::png_encode(p);
                ASSERT_FALSE(png.empty());
                const RunResult r = orv(c.args, png);
                ASSERT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                const pixtest::MagWalk w = pixtest::mag_walk(r.out, pixtest::WalkRule::aligned);
                ASSERT_TRUE(w.ok);
                EXPECT_EQ(w.colors, c.colours);
                EXPECT_EQ(walked_rgb(w), padded(p.palette, c.colours));
                std::vector<std::uint8_t> idx(p.samples.begin(), p.samples.end());
                EXPECT_EQ(w.picture(), idx);
                EXPECT_EQ(w.comment, "orv2 oru                Converted by orvantel $Revision: 1.3 $");
            }
    }
}

// mgMt: position, header bytes and memo lines as from a PPM header; an
// indexed PNG's colour lines are passed over (its PLTE is the palette).
TEST(OrvantelPng, MetadataLinesOfAnIndexedPng)
{
    PngPicture p = pixtest::png_pattern(13, 3, 3, 4, 5);
    p.extras = {{"mgMt", "#Converted by velunder $Revision: 1.12 $\n# file: X.MAG\n"
                         "# position:    8   16    0    0\n# header: 0x5a 0x03 0x01 0x86\n"
                         "# memo:first\r\n# memo:\n# color:  0   9   8   7\n"}};
    const RunResult r = orv({}, pixtest::png_encode(p));
    ASSERT_EQ(r.status, 0);
    const Mag m = parse(r.out);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.comment, "first\r\n");
    EXPECT_EQ(header_bytes(m), (std::vector<int>{0x5A, 0x03, 0x01, 0x86, 8, 16, 20, 18}));
    EXPECT_EQ(walked_rgb(pixtest::mag_walk(r.out, pixtest::WalkRule::aligned)),
              padded(p.palette, 256));
    // Before the marker they are ordinary lines.
    p.extras = {{"mgMt", "# position:    8   16    0    0\n# memo:x\n"}};
    const Mag plain = parse(orv({}, pixtest::png_encode(p)).out);
    EXPECT_EQ(plain.x1, 0);
    EXPECT_EQ(plain.comment, "orv2 oru                Converted by orvantel $Revision: 1.3 $");
}

// Rows in equal pairs, twice as many as the position line's, with the
// 2:1 bit: one row of each pair is stored, as from a PPM.  A pair that
// differs keeps every row and clears the bit, and -v says why.
TEST(OrvantelPng, IndexedAspect2Pairs)
{
    const std::string meta = "#Converted by velunder\n# position:    0  100    7  104\n"
                             "# header: 0x00 0x00 0x00 0x01\n";
    PngPicture half = pixtest::png_pattern(13, 5, 3, 4, 16);
    PngPicture doubled2 = half;
    doubled2.height = 10;
    doubled2.samples.clear();
    for (int y = 0; y < 5; ++y)
        for (int k = 0; k < 2; ++k)
            doubled2.samples.insert(doubled2.samples.end(), half.samples.begin() + 13 * y,
                                    half.samples.begin() + 13 * (y + 1));
    doubled2.extras = {{"mgMt", meta}};
    PngPicture edited = doubled2;
    edited.samples[7 * 13 + 4] ^= 1;
    struct Case {
        const char* what;
        const PngPicture* pic;
        int rows;
        std::string note;
    } cases[] = {
        {"pairs", &doubled2, 5, ""},
        {"an edited pair", &edited, 10, "aspect2 cleared: rows 6 and 7 differ\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* z : {"-v", "-vz"}) {
            const RunResult r = orv({z}, pixtest::png_encode(*c.pic));
            ASSERT_EQ(r.status, 0);
            EXPECT_NE(r.err.find("colors.\n" + c.note + "*outfile*"), std::string::npos) << r.err;
            const pixtest::MagWalk w = pixtest::mag_walk(r.out, pixtest::WalkRule::aligned);
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.scrmode, c.note.empty() ? 0x01 : 0x00);
            EXPECT_EQ(w.height, c.rows);
            const std::vector<std::uint8_t> want(c.rows == 5 ? half.samples.begin() : c.pic->samples.begin(),
                                                 c.rows == 5 ? half.samples.end() : c.pic->samples.end());
            EXPECT_EQ(w.picture(), want);
        }
    }
}

TEST(OrvantelPng, VerboseShowsThePngHeaderAndItsPalette)
{
    const PngPicture p = pixtest::png_indexed(3, 2, 2, {10, 20, 30, 1, 2, 3, 10, 20, 30},
                                              {0, 0, 2, 1, 1, 0});
    const RunResult r = orv({"-v"}, pixtest::png_encode(p));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "PNG 3x2 indexed 2\n"
              "  color  0:  10  20  30\n"
              "  color  1:   1   2   3\n"
              "  color  2:  10  20  30\n"
              "\r   0\r   1\r   2\n"
              "total 3 colors.\n"
              "*outfile*       3 x   2  16 \n"
              " header offset   0\n"
              " top    0,    0\n"
              " end    2,    1\n"
              " machine $00, $00\n"
              " screen mode $00    \n");
    PngPicture g = pixtest::png_pattern(5, 1, 6, 16);
    g.interlaced = true;
    const std::string err = orv({"-v"}, pixtest::png_encode(g)).err;
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "PNG 5x1 rgb+alpha 16 interlaced\n");
}

// A refused PNG names the file and gives libpng's reason: status 1 when
// the chunks before the image data are refused (as a PNM header cut
// short), 255 when the image data is, after which the scan says it
// failed too.
TEST(OrvantelPng, RefusedAndCutFiles)
{
    PngPicture p = pixtest::png_pattern(40, 9, 3, 8, 20);
    const std::string png = pixtest::png_encode(p);
    const auto chunks = pixtest::png_chunks(png);
    const pixtest::PngChunkAt& idat = chunks.at(chunks.size() - 2);
    ASSERT_EQ(idat.name, "IDAT");
    std::string bad_crc = png;
    bad_crc[idat.end() - 1] = static_cast<char>(bad_crc[idat.end() - 1] ^ 1);
    PngPicture wide = pixtest::png_pattern(2049, 1, 0, 8);
    PngPicture many = pixtest::png_pattern(300, 1, 2, 8);
    const std::string scan = "\a\n orvantel:color scan error!";
    struct Case {
        const char* what;
        std::string data;
        int status;
        std::string err;  // after the program's name, without the last bell
    } cases[] = {
        {"the signature alone", png.substr(0, 8), 1, "``f.png'' png error: the file ends early!"},
        {"cut in IHDR", png.substr(0, 20), 1, "``f.png'' png error: the file ends early!"},
        {"cut in PLTE", png.substr(0, chunks[1].at + 30), 1,
         "``f.png'' png error: the file ends early!"},
        {"cut in the image data", png.substr(0, idat.at + 40), 255,
         "``f.png'' png error: the file ends early!" + scan},
        {"a damaged IDAT", bad_crc, 255, "``f.png'' png error: IDAT: CRC error!" + scan},
        {"too wide", pixtest::png_encode(wide), 255, "2049x1 is too large size (max 2048x32767)!"},
        {"257 colours", pixtest::png_encode(many), 255, "color over!" + scan},
    };
    const std::string dir = pixtest::tmpdir();
    RunOptions opt;
    opt.cwd = dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::write_file(dir + "/f.png", c.data);
        RunResult r = orv({"f.png"}, {}, opt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, " orvantel:" + c.err + "\a\n");
        EXPECT_EQ(r.out, "");
        // Standard input has its own name.
        r = orv({}, c.data);
        EXPECT_EQ(r.err, " orvantel:" + std::regex_replace(c.err, std::regex("f\\.png"), "<stdin>") + "\a\n");
        // No output file is left, however far the conversion came.
        r = orv({"-o", "out.mag", "f.png"}, {}, opt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(fs::exists(dir + "/out.mag"));
    }
    // A PNM that fails leaves its output as it always has.
    pixtest::write_file(dir + "/f.ppm", "P6 4 4 255\nxyz");
    EXPECT_EQ(orv({"-o", "out.mag", "f.ppm"}, {}, opt).status, 255);
    EXPECT_TRUE(fs::exists(dir + "/out.mag"));
}

// An output that is no regular file stays when a PNG fails: a named pipe
// here, as a device would.
TEST(OrvantelPng, AFailureRemovesOnlyARegularFile)
{
    const std::string dir = pixtest::tmpdir();
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = pixtest::read_file(fifo); });
    const std::string png = pixtest::png_encode(pixtest::png_pattern(40, 9, 2, 8));
    const RunResult r = orv({"-o", fifo}, png.substr(0, png.size() - 30));
    reader.join();
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// The bundled samples, MAG -> PPM or PNG -> MAG, plain and -z: every
// header byte but the section offsets and sizes, the comment, and the
// palette and indexes, as velunder's PNG of each MAG file shows them.
TEST(OrvantelRoundTrip, SamplesThroughPpmAndPng)
{
    std::vector<fs::path> samples;
    for (const auto& e : fs::directory_iterator(std::string(PIX_SOURCE_DIR) + "/samples"))
        if (e.path().extension() == ".mag")
            samples.push_back(e.path());
    ASSERT_FALSE(samples.empty());
    for (const fs::path& f : samples) {
        SCOPED_TRACE(f.filename().string());
        const std::string source = pixtest::read_file(f.string());
        const Mag src = parse(source);
        const pixtest::PngFile want = pixtest::png_parse(velunder(source, {"-P"}).out);
        ASSERT_EQ(want.error, "");
        for (const Route& route : kRoutes)
            for (const char* z : {"-v", "-z"}) {
                SCOPED_TRACE(std::string(route.name) + " " + z);
                const RunResult via = velunder(source, route.args);
                ASSERT_EQ(via.status, 0);
                const RunResult r = orv({z}, via.out);
                ASSERT_EQ(r.status, 0);
                const Mag m = parse(r.out);
                EXPECT_TRUE(m.ok);
                EXPECT_EQ(header_bytes(m), header_bytes(src));
                EXPECT_EQ(m.comment, src.comment);
                const pixtest::PngFile got = pixtest::png_parse(velunder(r.out, {"-P"}).out);
                EXPECT_EQ(got.palette, want.palette);
                EXPECT_TRUE(got.samples == want.samples);
            }
    }
}

// Indexed PNGs written by Pillow (with duplicate entries), ImageMagick,
// netpbm and velunder: to MAG and back to PNG through velunder, the PLTE
// entries and the indexes come back as they were, in their order.
TEST(OrvantelPngPeers, IndexedPngToMagAndBackKeepsPlteAndIndexes)
{
    PEER_OR_SKIP(pixtest::have_pillow(), "Pillow");
    PEER_OR_SKIP(pixtest::have_imagemagick(), "ImageMagick");
    NETPBM_OR_SKIP("pnmtopng");
    const std::string dir = pixtest::tmpdir();
    const Picture art = pattern(29, 11, 7);
    pixtest::write_file(dir + "/art.ppm", p6(art));
    const std::string pillow =
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
        "im = Image.new(\"P\", (29, 11))\n"
        "pal = [200, 10, 10, 0, 0, 0, 200, 10, 10, 1, 2, 3] + [i * 7 for i in range(36)]\n"
        "im.putpalette(pal)\n"
        "im.putdata([(x * 5 + y * 3) % 16 for y in range(11) for x in range(29)])\n"
        "im.save(sys.argv[1], \"PNG\", optimize=False)' pillow.png";
    pixtest::write_file(dir + "/pic.mag", pixtest::mag_encode(round_trip_picture(31, 6, 16, "c", 0, 0, 1)));
    const struct {
        const char* who;
        std::string command;
        std::string file;
    } makers[] = {
        {"Pillow", pillow, "pillow.png"},
        {"ImageMagick", "/usr/bin/convert art.ppm png8:magick.png", "magick.png"},
        {"pnmtopng", "pnmtopng art.ppm > netpbm.png", "netpbm.png"},
        {"velunder", pixtest::bin("velunder") + " -o velunder.png pic.mag", "velunder.png"},
    };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.who);
        const std::string& file = m.file;
        ASSERT_EQ(pixtest::sh("cd " + dir + " && " + m.command), 0);
        const pixtest::PngFile src = pixtest::png_parse(pixtest::read_file(dir + "/" + file));
        ASSERT_EQ(src.error, "");
        ASSERT_EQ(src.color_type, 3);
        RunOptions opt;
        opt.cwd = dir;
        const RunResult mag = orv({file}, {}, opt);
        ASSERT_EQ(mag.status, 0) << mag.err;
        const RunResult back = velunder(mag.out, {"-P"});
        ASSERT_EQ(back.status, 0);
        const pixtest::PngFile out = pixtest::png_parse(back.out);
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(out.palette, padded(src.palette, static_cast<int>(out.palette.size() / 3)));
        EXPECT_EQ(out.samples, src.samples);
        EXPECT_EQ(out.width, src.width);
    }
}

}  // namespace
