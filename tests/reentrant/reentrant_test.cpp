// The library is re-entrant: MAG decodes (to PPM and PNG), MAG encodes
// from PPM and PNG (plain and packed) and skev jobs on PNM, PNG and MAG
// (PBM and every LIPS form), all run on 8 threads at once
// in an interleaved order, give every byte of their outputs, messages and
// traces as when each runs alone.  Nothing is shared but what a caller
// gives its context (its streams, its reporter, its channel).  CI also
// runs this suite under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "magenc.hpp"
#include "memio.hpp"
#include "pictures.hpp"
#include "pixtools.hpp"
#include "pngenc.hpp"  // the library's whole interface, as an embedder includes it
#include "run.hpp"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;  // each item runs this many times in the threaded run

// What a context's reporter got, messages in the programs' form.
struct Said {
    std::string text;
    const char* progname = nullptr;

    pix::Reporter rep() { return {this, message, trace}; }
    static void message(void* user, std::string_view t)
    {
        Said& s = *static_cast<Said*>(user);
        s.text += pix::stderr_line({s.progname, false}, t);
    }
    static void trace(void* user, std::string_view t) { static_cast<Said*>(user)->text += t; }
};

struct Item {
    std::string name;
    std::function<std::string()> run;
};

// ---- the pictures ----------------------------------------------------

// Distinct palette entries and no symmetry, so a row or an entry taken
// from another picture shows.
pixtest::MagPicture magpicture(int w, int h, int colors, int seed)
{
    pixtest::MagPicture p;
    p.width = w;
    p.height = h;
    p.colors = colors;
    for (int i = 0; i < colors * 3; ++i)
        p.palette.push_back(static_cast<std::uint8_t>(i * 29 + seed * 7));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels.push_back(static_cast<std::uint8_t>((x * 3 + y * 5 + seed * x * y) % colors));
    p.comment = "pic " + std::to_string(seed);
    return p;
}

// A w x h PPM of `colours` colours in bands, with velunder's metadata
// lines when meta is set: a position off the alignment, a comment and two
// seeded colours.
std::string ppm(int w, int h, int colours, bool meta)
{
    std::string s = "P6\n";
    if (meta)
        s += "#Converted by velunder $Revision: 1.12 $\n# position:    3    0   0   0\n"
             "# memo:made for the thread test\n# color:  0 9 9 9\n# color:  1 250 0 1\n";
    s += std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (x / 3 + y * 5) % colours;
            s += static_cast<char>(c & 0xFF);
            s += static_cast<char>(c >> 8);
            s += static_cast<char>(255 - (c & 0x7F));
        }
    return s;
}

struct Picture {
    const char* name;
    std::string data;
};

// PNG pictures: indexed with its metadata chunk and a tRNS, interlaced
// RGB with alpha, grey at 16 bits, and one cut in its image data.
std::vector<Picture> png_pictures()
{
    pixtest::PngPicture indexed = pixtest::png_pattern(45, 21, 3, 4, 16);
    indexed.trns = {0, 100, 200};
    indexed.extras = {{"mgMt", "#Converted by velunder\n# position:    3    2    0    0\n"
                               "# memo:from the thread test\n"}};
    pixtest::PngPicture rgba = pixtest::png_pattern(33, 17, 6, 8);
    rgba.interlaced = true;
    const std::string grey = pixtest::png_encode(pixtest::png_pattern(50, 30, 0, 16));
    return {
        {"indexed.png", pixtest::png_encode(indexed)},
        {"rgba.png", pixtest::png_encode(rgba)},
        {"grey.png", grey},
        {"cut.png", grey.substr(0, grey.size() - 40)},
    };
}

// MAG-family pictures: both colour counts, a 2:1 one, MAKI01, one cut.
std::vector<Picture> mag_pictures()
{
    pixtest::MagEncodeOptions greedy;
    greedy.flags = pixtest::MagFlags::greedy;
    pixtest::MagPicture tall = magpicture(13, 20, 16, 4);
    tall.scrmode = pix::kModeAspect2;
    const std::string mag16 = pixtest::mag_encode(magpicture(61, 23, 16, 1), greedy);
    return {
        {"pic16.mag", mag16},
        {"pic256.mag", pixtest::mag_encode(magpicture(30, 14, 256, 2), greedy)},
        {"aspect2.mag", pixtest::mag_encode(tall, greedy)},
        {"pic.maki", pixtest::maki_encode(pixtest::maki_picture(magpicture(64, 8, 16, 3), true))},
        {"cut.mag", mag16.substr(0, mag16.size() - 40)},  // pixels missing
    };
}

// ---- MAG decodes, as velunder makes PPM ------------------------------

std::string decode(const Picture& pic, bool text, bool verbose)
{
    Said said{{}, "velunder"};
    pixtest::MemSink out;
    auto reader = std::make_unique<pix::MagReader>();
    pix::PpmWriter writer;
    writer.out = out.f;
    writer.text = text;
    writer.info = &reader->info;
    writer.rep = said.rep();
    std::FILE* in = pixtest::stream(pic.data);
    pix::mag_open(*reader, pic.name, in, 0);
    reader->verbose = reader->sections = verbose;
    reader->rep = said.rep();
    reader->hooks = pix::ppm_hooks(writer);
    pix::ReadError e = pix::mag_readhead(*reader);
    if (!e)
        e = pix::mag_decode(*reader);
    pix::read_report(said.rep(), e);
    std::fclose(in);
    return said.text + "|" + out.take();
}

// ---- MAG decodes, as velunder makes PNG -------------------------------

std::string decode_png(const Picture& pic)
{
    Said said{{}, "velunder"};
    pixtest::MemSink out;
    auto reader = std::make_unique<pix::MagReader>();
    pix::PngWriter writer;
    writer.out = out.f;
    writer.info = &reader->info;
    writer.rep = said.rep();
    std::FILE* in = pixtest::stream(pic.data);
    pix::mag_open(*reader, pic.name, in, 0);
    reader->rep = said.rep();
    reader->hooks = pix::png_hooks(writer);
    pix::ReadError e = pix::mag_readhead(*reader);
    if (!e)
        e = pix::mag_decode(*reader);
    if (const pix::PngWriteError pe = e ? pix::pngw_error(writer) : pix::pngw_finish(writer))
        Said::message(&said, pix::pngw_message(pe));
    pix::read_report(said.rep(), e);
    std::fclose(in);
    return said.text + "|" + out.take();
}

void add_decodes(std::vector<Item>& items)
{
    for (const Picture& p : mag_pictures()) {
        for (int form = 0; form < 3; ++form)
            items.push_back({std::string("decode ") + p.name + " form " + std::to_string(form),
                             [p, form] { return decode(p, form == 1, form == 2); }});
        items.push_back({std::string("decode ") + p.name + " to PNG",
                         [p] { return decode_png(p); }});
    }
}

// ---- MAG encodes, as orvantel makes them -----------------------------

std::string encode(const std::string& input, const pix::ConvertOptions& opt,
                   const std::string& tmpdir)
{
    auto conv = std::make_unique<pix::Conversion>();
    Said said;
    conv->opt = opt;
    conv->opt.tmpdir = tmpdir.c_str();
    conv->rep = said.rep();
    std::FILE* in = pixtest::stream(input);
    pixtest::MemSink out;
    const pix::ConvError e = pix::convert(*conv, out.f, in);
    if (e)
        Said::message(&said, pix::conv_message(e));
    std::fclose(in);
    return said.text + "|" + out.take();
}

void add_encodes(std::vector<Item>& items, const std::string& tmpdir)
{
    pix::ConvertOptions plain, verbose, packed, all;
    verbose.verbose = true;
    packed.pack = true;
    all.verbose = all.sections = all.pack = all.color256 = true;
    pix::ConvertOptions reduce16 = verbose, reduce256 = packed;
    reduce16.colours = 16;
    reduce16.dither = true;
    reduce16.bits = 4;
    reduce256.colours = 256;
    const struct {
        const char* what;
        std::string ppm;
        pix::ConvertOptions opt;
    } cases[] = {
        {"16 colours", ppm(200, 90, 16, false), plain},
        {"16 colours, -v", ppm(130, 70, 12, true), verbose},
        {"16 colours, -z", ppm(130, 70, 12, true), packed},
        {"200 colours, -z", ppm(333, 120, 200, true), packed},
        {"everything", ppm(64, 300, 30, true), all},
        {"color over", ppm(900, 4, 300, false), verbose},
        {"900 colours to 16, -e -m 4", ppm(300, 90, 900, true), reduce16},
        {"900 colours to 256, -z", ppm(300, 90, 900, false), reduce256},
        {"short rows", ppm(40, 40, 5, true).substr(0, 2000), verbose},
    };
    for (const auto& c : cases)
        items.push_back({std::string("encode ") + c.what,
                         [input = c.ppm, opt = c.opt, tmpdir] { return encode(input, opt, tmpdir); }});
    for (const Picture& p : png_pictures())
        for (const pix::ConvertOptions& opt : {verbose, all})
            items.push_back({std::string("encode ") + p.name,
                             [input = p.data, opt, tmpdir] { return encode(input, opt, tmpdir); }});
}

// ---- skev jobs ---------------------------------------------------------

std::string print(const Picture& pic, pix::Settings set)
{
    pixtest::MemSink out;
    set.outfile = out.f;
    pix::Channel chan;
    pix::prt_setstream(chan, out.f);
    Said said{{}, "skev"};
    std::FILE* in = pixtest::stream(pic.data);
    auto job = std::make_unique<pix::Job>(set, said.rep(), chan);
    pix::makejobname(*job, pic.name);
    pix::prtbegin(*job);
    const pix::JobError picture = pix::prtinput(*job, pic.name, in);
    const pix::JobError end = pix::prtend(*job);
    std::fclose(in);
    return said.text + "|" + std::to_string(static_cast<int>(picture.code)) + "|" +
           std::to_string(static_cast<int>(end.code)) + "|" + out.take();
}

// Every output form: blocked, non-blocking and vector LIPS (colour too),
// PBM binary and text, hexadecimal data, the traces.
std::vector<pix::Settings> print_forms()
{
    std::vector<pix::Settings> forms(7);
    forms[1].noblock = true;
    forms[1].compress = false;
    forms[2].vector = true;
    forms[2].compress = false;
    forms[2].lipslevel = 41;
    forms[2].colormode = 1;
    forms[3].pbmmode = true;
    forms[4].pbmmode = true;
    forms[4].pbmtext = true;
    forms[4].errdiffuse = true;
    forms[5].hex = true;
    forms[5].gsize = 2;
    forms[5].zero = true;
    forms[6].verbose = forms[6].trace = forms[6].debug = true;
    forms[6].noblock = true;
    return forms;
}

void add_prints(std::vector<Item>& items)
{
    const std::string pgm = skevtest::pgm(37, 11, skevtest::greys(37, 11), 5);
    std::vector<Picture> pictures = mag_pictures();
    pictures.push_back({"grey.pgm", pgm});
    pictures.push_back({"colour.ppm", skevtest::ppm(19, 9, skevtest::colours(19, 9), 6)});
    pictures.push_back({"text.pbm", skevtest::pbm(13, 5, std::vector<int>(65, 1), 1)});
    pictures.push_back({"cut.pgm", pgm.substr(0, pgm.size() - 100)});  // rows missing
    pictures.push_back({"none.txt", "no picture"});
    for (const Picture& p : png_pictures())
        pictures.push_back(p);
    const std::vector<pix::Settings> forms = print_forms();
    for (const Picture& p : pictures)
        for (std::size_t f = 0; f < forms.size(); ++f)
            items.push_back({std::string("print ") + p.name + " form " + std::to_string(f),
                             [p, set = forms[f]] { return print(p, set); }});
}

// ---- a batch of pictures into a folder ----------------------------------

// velunder's work in a -D run: each picture its own reader and writer,
// with the header dump and the row counter.
bool batch_decode(const void*, const char* name, std::FILE* out, std::string_view,
                  const pix::Reporter& rep)
{
    std::FILE* in = std::fopen(name, "rb");
    if (in == nullptr) {
        pix::report(rep, pix::open_message(name));
        std::fclose(out);
        return false;
    }
    auto reader = std::make_unique<pix::MagReader>();
    pix::PpmWriter writer;
    writer.out = out;
    writer.info = &reader->info;
    writer.rep = rep;
    pix::mag_open(*reader, name, in, 0);
    reader->verbose = true;
    reader->rep = rep;
    reader->hooks = pix::ppm_hooks(writer);
    pix::ReadError e = pix::mag_readhead(*reader);
    if (!e)
        e = pix::mag_decode(*reader);
    pix::read_report(rep, e);
    std::fclose(in);
    return std::fclose(out) == 0 && !e;
}

struct Batched {
    std::string said;
    std::map<std::string, std::string> files;
    std::string progress;
    int converted = 0, failed = 0;
};

Batched run_batch(const std::string& dir, const std::vector<std::string>& names, int threads)
{
    namespace fs = std::filesystem;
    const std::string folder = dir + "/out";
    fs::remove_all(folder);
    fs::create_directory(folder);
    Batched got;
    Said said{{}, "velunder"};
    pix::Batch b;
    b.folder = folder;
    b.ext = ".ppm";
    b.threads = threads;
    b.work = {nullptr, batch_decode};
    b.rep = said.rep();
    b.progress = {&got.progress,
                  [](void* u, std::string_view t) { static_cast<std::string*>(u)->append(t); }, 30};
    std::vector<const char*> list;
    for (const std::string& n : names)
        list.push_back(n.c_str());
    pix::BatchCount count;
    EXPECT_FALSE(pix::batch_run(b, list, count));
    got.said = said.text;
    got.converted = count.converted;
    got.failed = count.failed;
    for (const auto& f : fs::directory_iterator(folder))
        got.files[f.path().filename().string()] = pixtest::read_file(f.path().string());
    return got;
}

// The batch module's workers and its collector, on eight threads: the
// same files, the same messages in the same order as on one.
TEST(Reentrant, ABatchOnEightThreadsGivesTheFilesAndMessagesOfOne)
{
    const std::string dir = pixtest::tmpdir();
    std::vector<std::string> names;
    const std::vector<Picture> mags = mag_pictures();
    for (std::size_t i = 0; i < 40; ++i) {
        names.push_back(dir + "/p" + std::to_string(i) + "-" + mags[i % mags.size()].name);
        pixtest::write_file(names.back(), mags[i % mags.size()].data);
    }
    names.insert(names.begin() + 3, dir + "/missing.mag");
    names.insert(names.begin() + 9, dir + "/again/p2-aspect2.mag");  // p2's name again
    const Batched one = run_batch(dir, names, 1);
    EXPECT_EQ(one.converted, 32);
    EXPECT_EQ(one.failed, 10);
    EXPECT_NE(one.said.find("missing.mag'' not converted!"), std::string::npos);
    EXPECT_NE(one.said.find("skipped:"), std::string::npos);
    for (int round = 0; round < kRounds; ++round) {
        const Batched eight = run_batch(dir, names, kThreads);
        EXPECT_EQ(eight.said, one.said);
        EXPECT_TRUE(eight.files == one.files);
        EXPECT_EQ(eight.converted, one.converted);
        EXPECT_FALSE(eight.progress.empty());
    }
}

// ---- the run -----------------------------------------------------------

TEST(Reentrant, DecodesEncodesAndJobsOnEightThreadsGiveTheBytesOfOneAtATime)
{
    const std::string tmpdir = pixtest::tmpdir();
    std::vector<Item> items;
    add_decodes(items);
    add_encodes(items, tmpdir);
    add_prints(items);

    std::vector<std::string> alone;
    for (const Item& item : items)
        alone.push_back(item.run());

    std::vector<std::string> together(items.size() * kRounds);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&] {
            // Neighbours in k are different items, of different kinds.
            for (std::size_t k; (k = next.fetch_add(1)) < together.size();)
                together[k] = items[(k * 7) % items.size()].run();
        });
    for (std::thread& t : pool)
        t.join();
    for (std::size_t k = 0; k < together.size(); ++k) {
        const std::size_t i = (k * 7) % items.size();
        EXPECT_TRUE(together[k] == alone[i]) << items[i].name << ", run " << k;
    }
}

// The work above reaches the paths that matter: messages of failed
// pictures, dumps and counters, and whole outputs.
TEST(Reentrant, TheWorkCoversFailuresAndTraces)
{
    const std::string tmpdir = pixtest::tmpdir();
    const std::vector<Picture> mags = mag_pictures();
    EXPECT_NE(decode(mags[4], false, false).find(" velunder:``cut.mag'' decode error!\a\n"),
              std::string::npos);
    EXPECT_NE(decode(mags[0], false, true).find(" layout "), std::string::npos);
    pix::ConvertOptions verbose;
    verbose.verbose = true;
    EXPECT_NE(encode(ppm(900, 4, 300, false), verbose, tmpdir)
                  .find("color over!\a\ncolor scan error!\a\n"),
              std::string::npos);
    EXPECT_NE(encode(png_pictures()[3].data, verbose, tmpdir)
                  .find("``<stdin>'' png error: the file ends early!\a\ncolor scan error!\a\n"),
              std::string::npos);
    EXPECT_NE(print(png_pictures()[1], print_forms()[6]).find("PNG 33x17 rgb+alpha 8 interlaced\n"),
              std::string::npos);
    const std::string job = print(mags[1], print_forms()[6]);
    EXPECT_NE(job.find("initprt"), std::string::npos);
    EXPECT_NE(job.find("\x1b%@"), std::string::npos);
}

}  // namespace
