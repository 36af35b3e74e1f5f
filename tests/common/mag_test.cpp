// The MAG reader through its hooks, on files written by the test encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "diag.hpp"
#include "mag.hpp"
#include "report.hpp"
#include "magenc.hpp"
#include "memio.hpp"
#include "run.hpp"

namespace {

using pixtest::MagEncodeOptions;
using pixtest::MagFlags;
using pixtest::MagLayout;
using pixtest::MagOrder;
using pixtest::MagPicture;

// Distinct entries, and R, G and B of one entry distinct, so a swapped
// component or a wrong index shows.
std::vector<std::uint8_t> palette_for(int colors)
{
    std::vector<std::uint8_t> pal;
    for (int i = 0; i < colors; ++i) {
        pal.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        pal.push_back(static_cast<std::uint8_t>(i * 101 + 200));
        pal.push_back(static_cast<std::uint8_t>(i * 59 + 77));
    }
    return pal;
}

enum class Pattern {
    busy,    // few equal units: mostly stored
    blocky,  // runs and repeated rows: many copies
};

MagPicture picture(int w, int h, int colors, Pattern pat = Pattern::busy)
{
    MagPicture p;
    p.width = w;
    p.height = h;
    p.colors = colors;
    p.palette = palette_for(colors);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = pat == Pattern::busy ? x * 7 + y * y * 3 + x * y / 5
                                         : x / 3 + (y / 3) * 5 + (x * y == 42);
            p.pixels.push_back(static_cast<std::uint8_t>(v % colors));
        }
    return p;
}

// The picture's rows as the row hook must see them.
std::vector<std::string> rows_of(const MagPicture& p, int times = 1)
{
    std::vector<std::string> rows;
    for (int y = 0; y < p.height; ++y) {
        std::string row;
        for (int x = 0; x < p.width; ++x) {
            int i = p.pixels[static_cast<std::size_t>(y * p.width + x)];
            for (int c = 0; c < 3; ++c)
                row.push_back(static_cast<char>(p.palette[static_cast<std::size_t>(3 * i + c)]));
        }
        for (int t = 0; t < times; ++t)
            rows.push_back(row);
    }
    return rows;
}

// How the reader is fed: a file, a pipe (no seeking back), or a file
// whose magic the caller has already read.
enum class Feed { file, pipe, after_magic };

struct Got {
    int head = 99;
    int decode = 99;
    std::int16_t width = 0;
    std::int32_t height = 0;
    std::string name, comment;
    int palette_calls = 0;
    std::string palette;
    std::int16_t colors = 0;
    std::vector<std::string> rows;
    std::string err;
    bool complete = false;
};

struct Script {
    int begin_answer = 0;
    bool refuse_palette = false;
    int refuse_row = -1;  // the row call that fails, from 0
};

struct ReadOpts {
    Feed feed = Feed::file;
    bool verbose = false;
    bool sections = false;
    bool decode = true;
    std::string name = "dir/pic.mag";
    std::int16_t format = pix::kFmtMag;  // the magic after_magic has read
    Script script;
};

Got* g_got = nullptr;
Script g_script;
// The reader of the last read_mag, whose record some tests look into.
pix::MagReader g_reader;
const pix::MagInfo* info() { return &g_reader.info; }

bool on_begin(void*, std::int16_t w, std::int32_t h, std::string_view name,
              std::string_view comment)
{
    g_got->width = w;
    g_got->height = h;
    g_got->name = name;
    g_got->comment = comment;
    return g_script.begin_answer == 0;
}

bool on_palette(void*, std::span<const std::uint8_t> pal, std::int16_t colors)
{
    ++g_got->palette_calls;
    g_got->palette.assign(pal.begin(), pal.end());
    g_got->colors = colors;
    return !g_script.refuse_palette;
}

bool on_row(void*, std::span<const std::uint8_t> rgb, std::int16_t count)
{
    if (static_cast<int>(g_got->rows.size()) == g_script.refuse_row)
        return false;
    g_got->rows.emplace_back(rgb.begin(),
                             rgb.begin() + static_cast<std::ptrdiff_t>(count) * 3);
    return true;
}

// The reports on standard error as the programs give them, without a
// program name: "message\a\n".
const pix::StderrForm kNoName{};

// The header's answer in the form the cases state: 0, the begin hook's
// answer when it refused, else -1 (reported).
int head_answer(const pix::ReadError& e)
{
    if (e.code == pix::ReadErr::refused)
        return g_script.begin_answer;
    return e ? -1 : 0;
}

// The decode's answer in the form the cases state: -1 for "more core!",
// 1 when the palette hook refused, else 0 (a picture not delivered whole
// shows in `complete` and its message).
int decode_answer(const pix::ReadError& e)
{
    switch (e.code) {
    case pix::ReadErr::more_core: return -1;
    case pix::ReadErr::refused: return 1;
    default: return 0;
    }
}

std::FILE* open_feed(const std::string& data, Feed feed)
{
    if (feed == Feed::pipe) {
        std::string path = pixtest::tmpdir() + "/in.mag";
        pixtest::write_file(path, data);
        return popen(("cat '" + path + "'").c_str(), "r");
    }
    return pixtest::stream(data);
}

Got read_mag(const std::string& data, const ReadOpts& o = {})
{
    g_reader = pix::MagReader{};
    Got got;
    g_got = &got;
    g_script = o.script;
    std::FILE* f = open_feed(data, o.feed);
    std::int16_t consumed = 0;
    if (o.feed == Feed::after_magic) {
        char magic[8];
        EXPECT_EQ(std::fread(magic, 1, 8, f), 8u);
        consumed = 8;
    }
    pix::MagReader& r = g_reader;
    pix::mag_open(r, o.name, f, consumed, o.format);
    r.sections = o.sections;
    r.verbose = o.verbose;
    r.hooks = {nullptr, on_begin, on_palette, on_row};
    r.rep = pix::stderr_reporter(kNoName);
    testing::internal::CaptureStderr();
    const pix::ReadError head = pix::mag_readhead(r);
    pix::read_report(r.rep, head);
    got.head = head_answer(head);
    if (got.head == 0 && o.decode) {
        const pix::ReadError e = pix::mag_decode(r);
        pix::read_report(r.rep, e);
        got.decode = decode_answer(e);
        got.complete = !e;
    }
    got.err = testing::internal::GetCapturedStderr();
    if (o.feed == Feed::pipe)
        pclose(f);
    else
        std::fclose(f);
    g_got = nullptr;
    return got;
}

MagEncodeOptions greedy()
{
    MagEncodeOptions o;
    o.flags = MagFlags::greedy;
    return o;
}

std::string encode(const MagPicture& p, const MagEncodeOptions& o = {},
                   MagLayout* l = nullptr)
{
    std::string file = pixtest::mag_encode(p, o, l);
    EXPECT_FALSE(file.empty()) << "the encoder refused the picture";
    return file;
}

// A well-formed decode: every row, no message.
void expect_picture(const Got& got, const MagPicture& p, int times = 1)
{
    EXPECT_EQ(got.head, 0);
    EXPECT_EQ(got.decode, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.palette_calls, 1);
    EXPECT_EQ(got.rows, rows_of(p, times));
}

TEST(MagRead, DecodesPlainAndCopyFilesOfEveryShape)
{
    struct Case {
        int w, h, colors;
        Pattern pat;
    } cases[] = {
        {1, 1, 16, Pattern::busy},     {3, 5, 16, Pattern::busy},
        {7, 19, 16, Pattern::blocky},  {8, 18, 16, Pattern::blocky},
        {9, 33, 16, Pattern::blocky},  {61, 37, 16, Pattern::busy},
        {61, 37, 16, Pattern::blocky}, {2048, 20, 16, Pattern::blocky},
        {1, 3, 256, Pattern::busy},    {3, 17, 256, Pattern::blocky},
        {5, 21, 256, Pattern::busy},   {6, 40, 256, Pattern::blocky},
        {2048, 18, 256, Pattern::busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " colours " << c.colors);
        MagPicture p = picture(c.w, c.h, c.colors, c.pat);
        for (MagFlags flags : {MagFlags::plain, MagFlags::greedy}) {
            MagEncodeOptions o;
            o.flags = flags;
            MagLayout l;
            std::string file = encode(p, o, &l);
            if (flags == MagFlags::greedy && c.pat == Pattern::blocky) {
                EXPECT_GT(l.copies, 0) << "the fixture must use copies";
            }
            Got got = read_mag(file);
            expect_picture(got, p);
            EXPECT_EQ(got.width, c.w);
            EXPECT_EQ(got.height, c.h);
            EXPECT_EQ(got.colors, c.colors);
            EXPECT_EQ(got.palette,
                      std::string(p.palette.begin(), p.palette.end()));
        }
    }
}

// A frame of colour 1 around a busy inside, so a shift by one column
// shows at both edges.
MagPicture frame_picture(int w, int h, int colors, int x1)
{
    MagPicture p = picture(w, h, colors, Pattern::busy);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                p.pixels[static_cast<std::size_t>(y * w + x)] = 1;
    p.x1 = static_cast<std::int16_t>(x1);
    p.y1 = 7;
    return p;
}

// The era's writers store rows from x1 rounded down to the alignment
// (8 columns in 16 colours, 4 in 256).  Every x1 off the alignment, with
// widths that give the plain rule the same or fewer flag bytes a row:
// the aligned file decodes to its picture, with or without copies, and
// the section dump names the rule.
TEST(MagRead, AlignedRowsDecodeForEveryColumnOffset)
{
    for (int colors : {16, 256})
        for (int x1 = 1; x1 <= 7; ++x1)
            for (int w : {1, 3, 5, 26, 48, 61, 2047}) {
                SCOPED_TRACE(testing::Message() << colors << " colours, x1 " << x1 << ", width "
                                                << w);
                const MagPicture p = frame_picture(w, w > 100 ? 5 : 9, colors, x1);
                for (MagFlags flags : {MagFlags::plain, MagFlags::greedy}) {
                    MagEncodeOptions o;
                    o.flags = flags;
                    MagLayout l;
                    Got got = read_mag(encode(p, o, &l));
                    expect_picture(got, p);
                    const int align = colors == 16 ? 8 : 4;
                    EXPECT_EQ(l.skip, x1 % align);
                    // A 16-colour aligned4 file is an aligned8 one.
                    EXPECT_EQ(info()->rowkind, colors == 16 ? pix::MagRowKind::aligned8
                                                                    : pix::MagRowKind::aligned4);
                }
            }
}

// Which rule the reader takes from flag A's size, shown by the -v -d
// dump line: the only one that fits; the aligned one when several fit.
// A plain file whose size the aligned rule also fits reads as aligned:
// the frame then lies shifted by the padding, which is the era's reading.
TEST(MagRead, FlagASizeChoosesTheRowRule)
{
    using pix::MagRowKind;
    struct Case {
        const char* what;
        int colors, x1, w, h;
        MagRowKind written;
        MagRowKind read;
    } cases[] = {
        {"16: K 7 aligned, 6 plain", 16, 3, 48, 8, MagRowKind::aligned8, MagRowKind::aligned8},
        {"16: plain alone fits", 16, 3, 48, 8, MagRowKind::plain, MagRowKind::plain},
        {"16: K 4 both, shifted", 16, 3, 26, 8, MagRowKind::plain, MagRowKind::aligned8},
        {"16: x1 -5", 16, -5, 22, 8, MagRowKind::aligned8, MagRowKind::aligned8},
        {"16: x1 -5 plain", 16, -5, 22, 8, MagRowKind::plain, MagRowKind::plain},
        {"256: K 3, 4 and 2", 256, 3, 6, 16, MagRowKind::aligned4, MagRowKind::aligned4},
        {"256: aligned8", 256, 3, 6, 16, MagRowKind::aligned8, MagRowKind::aligned8},
        {"256: plain", 256, 3, 6, 16, MagRowKind::plain, MagRowKind::plain},
        {"256: x1 6, K 4 both, shifted", 256, 6, 14, 8, MagRowKind::plain, MagRowKind::aligned4},
        {"256: x1 5 aligned8, K 3 and 4", 256, 5, 9, 32, MagRowKind::aligned8,
         MagRowKind::aligned8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MagPicture p = frame_picture(c.w, c.h, c.colors, c.x1);
        MagEncodeOptions o = greedy();
        o.rows = c.written;
        ReadOpts ro;
        ro.verbose = true;
        ro.sections = true;
        Got got = read_mag(encode(p, o), ro);
        EXPECT_EQ(got.head, 0);
        EXPECT_EQ(info()->rowkind, c.read);
        EXPECT_NE(got.err.find(std::string(" layout ") + pix::mag_rowkind_name(c.read) + "\n"),
                  std::string::npos)
            << got.err;
        if (c.written == c.read) {
            EXPECT_EQ(got.rows, rows_of(p));
            EXPECT_TRUE(got.complete);
        } else {
            ASSERT_EQ(got.rows.size(), rows_of(p).size());
            EXPECT_NE(got.rows[0], rows_of(p)[0]);
        }
    }
}

// Flag A sizes that no rule gives exactly (extra bytes at its end): the
// aligned rule, the era's.
TEST(MagRead, FlagASizeThatNoRuleFitsReadsAligned)
{
    const MagPicture p = frame_picture(26, 6, 16, 3);
    MagEncodeOptions o = greedy();
    o.flagA_extra = 5;
    Got got = read_mag(encode(p, o));
    expect_picture(got, p);
    EXPECT_EQ(info()->rowkind, pix::MagRowKind::aligned8);
}

// A file without flag B stores every unit, so its pixel size tells the
// units a row holds: that names the rule where flag A's size does not,
// as in the plain form orvantel wrote before its rows were aligned (flag
// A rounded up per row: a size of no rule, or of another one).  Where
// the rules store as many units from other columns, flag A decides.
TEST(MagRead, EmptyFlagBLetsThePixelSizeChooseTheRowRule)
{
    using pix::MagRowKind;
    struct Case {
        const char* what;
        int colors, x1, w, h, flagA_extra;
        MagRowKind written, read;
    } cases[] = {
        {"16: K 2 aligned, 1 plain; flag A 50, no rule's", 16, 3, 8, 100, 37, MagRowKind::plain,
         MagRowKind::plain},
        {"16: flag A 25, the aligned rows' exactly", 16, 3, 8, 100, 12, MagRowKind::plain,
         MagRowKind::plain},
        {"256: K 26 plain, 28 aligned8; flag A 130, aligned8's", 256, 3, 104, 37, 9,
         MagRowKind::plain, MagRowKind::plain},
        {"256: aligned8 rows, flag A of no rule", 256, 3, 104, 37, 3, MagRowKind::aligned8,
         MagRowKind::aligned8},
        {"16 at x1 0: the same rows, the aligned name", 16, 0, 13, 5, 0, MagRowKind::plain,
         MagRowKind::aligned8},
        {"16: K 4 both, shifted: flag A fits both", 16, 3, 26, 8, 0, MagRowKind::plain,
         MagRowKind::aligned8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MagPicture p = frame_picture(c.w, c.h, c.colors, c.x1);
        MagEncodeOptions o;
        o.rows = c.written;
        o.flagA_extra = c.flagA_extra;
        Got got = read_mag(encode(p, o));
        EXPECT_EQ(got.head, 0);
        EXPECT_EQ(info()->rowkind, c.read);
        if (c.written == c.read || c.x1 == 0) {
            expect_picture(got, p);
        } else {
            ASSERT_EQ(got.rows.size(), rows_of(p).size());
            EXPECT_NE(got.rows[0], rows_of(p)[0]);
        }
    }
}

// A picture whose units are all different but one, which equals the unit
// that nibble n copies; the reader must copy exactly that one.
TEST(MagRead, EveryCopyNibbleTakesItsOwnPosition)
{
    for (int n = 1; n < 16; ++n) {
        for (int target_row : {16, 17, 30}) {
            SCOPED_TRACE(testing::Message() << "nibble " << n << " row " << target_row);
            const int w = 32, h = 32, units = 8, tu = 5;  // 4 pixels a unit
            MagPicture p = picture(w, h, 16);
            auto set_unit = [&](int r, int u, unsigned v) {
                for (int i = 0; i < 4; ++i)
                    p.pixels[static_cast<std::size_t>(r * w + 4 * u + i)] =
                        static_cast<std::uint8_t>((v >> (12 - 4 * i)) & 15);
            };
            for (int r = 0; r < h; ++r)
                for (int u = 0; u < units; ++u)
                    set_unit(r, u, static_cast<unsigned>((r * units + u) * 257 + 1) & 0xFFFF);
            const int sr = target_row - pixtest::kMagCopy[n].dy;
            const int su = tu - pixtest::kMagCopy[n].dx;
            set_unit(target_row, tu, static_cast<unsigned>((sr * units + su) * 257 + 1) & 0xFFFF);

            MagEncodeOptions o;
            o.nibbles.assign(static_cast<std::size_t>(h * units), 0);
            o.nibbles[static_cast<std::size_t>(target_row * units + tu)] = n;
            MagLayout l;
            std::string file = encode(p, o, &l);
            ASSERT_EQ(l.copies, 1);
            expect_picture(read_mag(file), p);
        }
    }
}

TEST(MagRead, FlagRowCarriesOverRowsWithoutChanges)
{
    // Every row equals the one above: row 1 turns every nibble to 4 and
    // the rows below change nothing, so their flag A bits are all 0.
    MagPicture p = picture(21, 12, 16);
    for (std::size_t i = 21; i < p.pixels.size(); ++i)
        p.pixels[i] = p.pixels[i % 21];
    MagEncodeOptions o;
    o.flags = MagFlags::greedy;
    MagLayout l;
    std::string file = encode(p, o, &l);
    ASSERT_LE(l.flagB_size, 2 * 3) << "only rows 0 and 1 may change the flag row";
    expect_picture(read_mag(file), p);
}

TEST(MagRead, LayoutsThatCorrectWritersMayChoose)
{
    MagPicture p = picture(13, 20, 16, Pattern::blocky);
    p.comment = "lay\nout";
    MagLayout l;
    encode(p, greedy(), &l);
    const int odd_extra = l.flagB_size % 2 == 0 ? 1 : 2;  // flag B made odd
    struct Case {
        const char* what;
        void (*set)(MagEncodeOptions&, int odd_extra);
        bool odd, needs_seek;
    } cases[] = {
        {"gaps",
         [](MagEncodeOptions& o, int) {
             o.gap_palette = 5;
             o.gap_sections = 3;
             o.flagA_extra = 2;
             o.flagB_extra = 2;
         },
         false, false},
        {"odd flag B and its pad byte",
         [](MagEncodeOptions& o, int odd) { o.flagB_extra = odd; }, true, false},
        {"pixels straight after an odd flag B",
         [](MagEncodeOptions& o, int odd) {
             o.flagB_extra = odd;
             o.pad_overlap = true;
         },
         true, true},
        {"pixels before the flags",
         [](MagEncodeOptions& o, int) {
             o.order = MagOrder::pixels_first;
             o.gap_sections = 4;
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MagEncodeOptions opt = greedy();
        c.set(opt, odd_extra);
        std::string file = encode(p, opt, &l);
        if (c.odd) {
            ASSERT_EQ(l.flagB_size % 2, 1);
        }
        expect_picture(read_mag(file), p);
        ReadOpts piped;
        piped.feed = Feed::pipe;
        Got got = read_mag(file, piped);
        if (!c.needs_seek) {
            expect_picture(got, p);
            continue;
        }
        // A pipe cannot step back: reported, no row, not complete.
        EXPECT_EQ(got.decode, 0);
        EXPECT_EQ(got.err, "``dir/pic.mag'' decode error!\a\n");
        EXPECT_EQ(got.palette_calls, 0);
        EXPECT_TRUE(got.rows.empty());
        EXPECT_FALSE(got.complete);
    }
}

TEST(MagRead, StreamAfterMagicReadsLikeTheWholeFile)
{
    MagPicture p = picture(30, 9, 256, Pattern::blocky);
    p.comment = "twelve chars";
    std::string file = encode(p, greedy());
    ReadOpts o;
    o.verbose = true;
    o.sections = true;
    Got whole = read_mag(file, o);
    std::int32_t hdroff = info()->hdroff;
    o.feed = Feed::after_magic;
    Got after = read_mag(file, o);
    EXPECT_EQ(info()->hdroff, hdroff);
    EXPECT_EQ(hdroff, 8 + 12 + 1);
    EXPECT_EQ(after.err, whole.err);
    EXPECT_EQ(after.rows, whole.rows);
    o.feed = Feed::pipe;
    EXPECT_EQ(read_mag(file, o).rows, whole.rows);
    expect_picture(read_mag(file), p);
}

TEST(MagRead, HeaderDumpLines)
{
    MagPicture p = picture(640, 4, 16);
    p.comment = "note\nsecond";
    p.x1 = 0;
    p.y1 = -2;
    p.machine = 0x9a;
    p.machflag = 0x0c;
    struct Case {
        std::uint8_t mode;
        const char* name;
        bool sections;
        std::string dump;
    } cases[] = {
        {0x00, "pic.mag", false,
         "pic.mag       640 x   4  16 note\nsecond\n"
         " header offset  20\n"
         " top    0,   -2\n"
         " end  639,    1\n"
         " machine $9a, $0c\n"
         " screen mode $00    \n"},
        {0x81, "a/b\\LONGERNAME99.MAG", false,
         "LONGERNAME99.MAG  640 x   4 256 note\nsecond\n"
         " header offset  20\n"
         " top    0,   -2\n"
         " end  639,    1\n"
         " machine $9a, $0c\n"
         " screen mode $81 256col   aspect2\n"},
        {0x06, "x", true,
         "x             640 x   4  16 note\nsecond\n"
         " header offset  20\n"
         " top    0,   -2\n"
         " end  639,    1\n"
         " machine $9a, $0c\n"
         " screen mode $06  digital 8col \n"
         " flag A         80,         40\n"
         " flag B        120,          0\n"
         " pixel         120,       1280\n"
         " layout aligned8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MagPicture q = p;
        q.colors = (c.mode & 0x80) ? 256 : 16;
        q.palette = palette_for(q.colors);
        q.scrmode = c.mode;
        ReadOpts o;
        o.name = c.name;
        o.verbose = true;
        o.sections = c.sections;
        o.decode = false;
        std::string file = encode(q);
        if (c.sections) {  // the byte counts above are of this 16-colour file
            ASSERT_EQ(file.size(), 20u + 32 + 48 + 40 + 1280);
        }
        EXPECT_EQ(read_mag(file, o).err, c.dump);
    }
}

TEST(MagRead, DumpNeedsVerboseAndSectionSwitchAddsFourLines)
{
    std::string file = encode(picture(5, 3, 16));
    ReadOpts o;
    o.sections = true;
    EXPECT_EQ(read_mag(file, o).err, "");
    testing::internal::CaptureStderr();
    pix::mag_showhead(*info(), false, pix::stderr_reporter(kNoName));
    std::string six = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    pix::mag_showhead(*info(), true, pix::stderr_reporter(kNoName));
    std::string ten = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(six.begin(), six.end(), '\n'), 6);
    EXPECT_EQ(std::count(ten.begin(), ten.end(), '\n'), 10);
    EXPECT_EQ(ten.substr(0, six.size()), six);
}

TEST(MagRead, VerboseCounterFollowsTheDump)
{
    std::string file = encode(picture(5, 3, 16));
    ReadOpts o;
    o.verbose = true;
    std::string err = read_mag(file, o).err;
    const std::string counter = "   0\r   1\r   2\r   3 fin.\n";
    ASSERT_GE(err.size(), counter.size());
    EXPECT_EQ(err.substr(err.size() - counter.size()), counter);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 7);
}

TEST(MagRead, LongTextBlockKeepsItsFirst1023Bytes)
{
    MagPicture p = picture(4, 2, 16);
    for (int i = 0; i < 2000; ++i)
        p.comment.push_back(static_cast<char>('a' + i % 26));
    p.comment[5] = '\0';  // a NUL in the text is kept too
    Got got = read_mag(encode(p));
    expect_picture(got, p);
    EXPECT_EQ(info()->hdroff, 2009);
    EXPECT_EQ(got.comment, p.comment.substr(0, 1023));
}

TEST(MagRead, WidthLimits)
{
    struct Case {
        std::int16_t x1, x2;
        bool accepted;
    } cases[] = {
        {0, 2047, true}, {-100, 1947, true}, {0, 2048, false},
        {0, -1, false},  {5, 3, false},      {-32768, 32767, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << ".." << c.x2);
        MagLayout l;
        std::string file = encode(picture(8, 2, 16), {}, &l);
        pixtest::mag_put16(file, l, pixtest::kHdrX1, c.x1);
        pixtest::mag_put16(file, l, pixtest::kHdrX2, c.x2);
        ReadOpts o;
        o.decode = false;
        Got got = read_mag(file, o);
        if (c.accepted) {
            EXPECT_EQ(got.head, 0);
            EXPECT_EQ(got.width, c.x2 - c.x1 + 1);
        } else {
            EXPECT_EQ(got.head, -1);
            EXPECT_EQ(got.err, "``dir/pic.mag'' is too large!\a\n");
            EXPECT_EQ(got.width, 0) << "no image-begin call";
        }
    }
}

TEST(MagRead, HeightZeroOrNegativeDeliversNoRow)
{
    struct Case {
        std::int16_t y2;
        std::int32_t pixel_size;
        std::string err;
    } cases[] = {
        {-1, 0, ""},
        {-1, 4, "``dir/pic.mag'' pixlen may be 0 not 4!\a\n"},
        {-9, 0, ""},
    };
    for (const auto& c : cases) {
        MagLayout l;
        std::string file = encode(picture(8, 2, 16), {}, &l);
        pixtest::mag_put16(file, l, pixtest::kHdrY2, c.y2);
        pixtest::mag_put32(file, l, pixtest::kHdrPixelSize, c.pixel_size);
        Got got = read_mag(file);
        EXPECT_EQ(got.height, c.y2 + 1);
        EXPECT_EQ(got.decode, 0);
        EXPECT_EQ(got.palette_calls, 1);
        EXPECT_TRUE(got.rows.empty());
        EXPECT_TRUE(got.complete);
        EXPECT_EQ(got.err, c.err);
    }
}

TEST(MagRead, Aspect2DeliversEveryRowTwice)
{
    MagPicture p = picture(9, 200, 16, Pattern::blocky);
    p.scrmode = pix::kModeAspect2;
    ReadOpts o;
    o.verbose = true;
    Got got = read_mag(encode(p, greedy()), o);
    EXPECT_EQ(got.height, 400);
    EXPECT_EQ(got.rows, rows_of(p, 2));
    EXPECT_TRUE(got.complete);
    const std::string tail = "\r 200 fin.\n";
    EXPECT_EQ(got.err.substr(got.err.size() - tail.size()), tail);
}

TEST(MagRead, Aspect2HeightBeyond16Bits)
{
    MagPicture p = picture(1, 20000, 16, Pattern::blocky);
    p.scrmode = pix::kModeAspect2;
    Got got = read_mag(encode(p, greedy()));
    EXPECT_EQ(got.height, 40000);
    EXPECT_EQ(got.rows.size(), 40000u);
    EXPECT_TRUE(got.complete);
}

TEST(MagRead, PixelSectionLongerOrShorterThanStated)
{
    MagPicture p = picture(20, 6, 16);  // 6 units, 12 bytes a row
    MagLayout l;
    MagEncodeOptions o;
    o.pixel_size_delta = 6;
    std::string file = encode(p, o, &l);  // 72 bytes used
    Got longer = read_mag(file + "extra!");
    EXPECT_EQ(longer.rows, rows_of(p));
    EXPECT_EQ(longer.err, "``dir/pic.mag'' pixlen may be 72 not 78!\a\n");
    EXPECT_EQ(longer.decode, 0);
    EXPECT_TRUE(longer.complete);

    // Cut in row 3 (12 bytes a row): rows 0 to 2 delivered, not row 3.
    file = encode(p, {}, &l);
    Got cut = read_mag(file.substr(0, file.size() - 72 + 3 * 12 + 5));
    EXPECT_EQ(cut.decode, 0);
    EXPECT_EQ(cut.err,
              "``dir/pic.mag'' decode error!\a\n"
              "``dir/pic.mag'' pixlen may be 41 not 72!\a\n");
    std::vector<std::string> rows = rows_of(p);
    rows.resize(3);
    EXPECT_EQ(cut.rows, rows);
    EXPECT_FALSE(cut.complete);
}

TEST(MagRead, HookResults)
{
    std::string file = encode(picture(10, 6, 16));
    ReadOpts o;
    o.script.begin_answer = 5;
    Got begin = read_mag(file, o);
    EXPECT_EQ(begin.head, 5);
    EXPECT_EQ(begin.err, "");

    o.script = {};
    o.script.refuse_palette = true;
    Got pal = read_mag(file, o);
    EXPECT_EQ(pal.decode, 1);
    EXPECT_TRUE(pal.rows.empty());
    EXPECT_FALSE(pal.complete);

    o.script = {};
    o.script.refuse_row = 2;
    Got row = read_mag(file, o);
    EXPECT_EQ(row.decode, 0);
    EXPECT_EQ(row.rows.size(), 2u);
    EXPECT_EQ(row.err, "dump error!\a\n") << "no pixel-length check after it";
    EXPECT_FALSE(row.complete);
}

TEST(MagRead, SecondRowCallOfAspect2FailsAlone)
{
    MagPicture p = picture(4, 3, 16);
    p.scrmode = pix::kModeAspect2;
    ReadOpts o;
    o.script.refuse_row = 3;  // the second call for row 1
    Got got = read_mag(encode(p), o);
    EXPECT_EQ(got.rows.size(), 3u);
    EXPECT_EQ(got.err, "dump error!\a\n");
}

// Each damaged file against what the reader reports and answers.
TEST(MagRead, FailureTable)
{
    MagPicture p = picture(12, 8, 16, Pattern::blocky);
    p.comment = "c";
    MagLayout l;
    MagEncodeOptions o = greedy();
    encode(p, o, &l);
    o.flagB_extra = l.flagB_size % 2 == 0 ? 1 : 2;  // an odd flag B
    const std::string good = encode(p, o, &l);
    ASSERT_EQ(l.flagB_size % 2, 1);
    const auto hdr = static_cast<std::size_t>(l.hdroff);
    const std::size_t pal_end = hdr + 32 + 48;
    const auto flagA = hdr + static_cast<std::size_t>(l.flagA_off);
    const auto flagB_end = hdr + static_cast<std::size_t>(l.flagB_off + l.flagB_size);
    auto patched32 = [&](int at, std::int32_t v) {
        std::string f = good;
        pixtest::mag_put32(f, l, at, v);
        return f;
    };
    const std::string not_mag = "``dir/pic.mag'' is not MAG file!\a\n";
    const std::string decode_error = "``dir/pic.mag'' decode error!\a\n";
    struct Case {
        const char* what;
        std::string file;
        int head, decode;
        std::string err;
    } cases[] = {
        {"empty", "", -1, 99, not_mag},
        {"short magic", "MAKI0", -1, 99, not_mag},
        {"other magic", "MAKI01  c\x1a", -1, 99, not_mag},
        {"no end of text", good.substr(0, hdr - 1), -1, 99, not_mag},
        {"short header", good.substr(0, hdr + 31), -1, 99, not_mag},
        {"short palette", good.substr(0, pal_end - 1), 0, 0, decode_error},
        {"flag A out of reach",
         [&] {
             std::string f = patched32(pixtest::kHdrFlagAOff, 1 << 20);
             pixtest::mag_put32(f, l, pixtest::kHdrFlagBOff, (1 << 20) + l.flagA_size);
             return f;
         }(),
         0, 0, decode_error},
        {"flag A behind the stream's start",
         [&] {
             std::string f = patched32(pixtest::kHdrFlagAOff, -100);
             pixtest::mag_put32(f, l, pixtest::kHdrFlagBOff, -100 + l.flagA_size);
             return f;
         }(),
         0, 0, decode_error},
        {"flag A cut short", good.substr(0, flagA + 1), 0, 0, decode_error},
        {"flag B cut short", good.substr(0, flagB_end - 1), 0, 0, decode_error},
        {"pad byte cut off", good.substr(0, flagB_end), 0, 0, decode_error},
        {"pixels out of reach", patched32(pixtest::kHdrPixelOff, 1 << 20), 0, 0,
         decode_error},
        {"flag A size negative", patched32(pixtest::kHdrFlagBOff, l.flagA_off - 1), 0, -1,
         "more core!\a\n"},
        {"flag B size negative", patched32(pixtest::kHdrFlagBSize, -2), 0, -1,
         "more core!\a\n"},
        {"flag B size absurd", patched32(pixtest::kHdrFlagBSize, 0x7FFFFFFF), 0, -1,
         "more core!\a\n"},
        {"flag A size absurd", patched32(pixtest::kHdrFlagBOff, 0x7FFFFFF0), 0, -1,
         "more core!\a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Got got = read_mag(c.file);
        EXPECT_EQ(got.head, c.head);
        EXPECT_EQ(got.decode, c.decode);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.palette_calls, 0);
        EXPECT_TRUE(got.rows.empty());
        EXPECT_FALSE(got.complete);
    }
}

TEST(MagRead, RecordKeepsWhatAFailedHeaderLeft)
{
    std::string file = encode(picture(12, 8, 256));
    read_mag(file);
    // Too large: this file's edges and sizes, the previous colour count.
    MagLayout l;
    std::string wide = encode(picture(8, 3, 16), {}, &l);
    pixtest::mag_put16(wide, l, pixtest::kHdrX2, 4000);
    std::FILE* f = open_feed(wide, Feed::file);
    pix::mag_open(g_reader, "w", f, 0);
    const pix::ReadError e = pix::mag_readhead(g_reader);
    EXPECT_EQ(e.code, pix::ReadErr::too_large);
    EXPECT_EQ(pix::read_message(e), "``w'' is too large!");
    std::fclose(f);
    const pix::MagInfo* m = info();
    EXPECT_EQ(m->head.x2, 4000);
    EXPECT_EQ(m->width, 4001);
    EXPECT_EQ(m->height, 3);
    EXPECT_EQ(m->colors, 256);
    EXPECT_STREQ(m->name, "w");
}

TEST(MagRead, CopiesOutsideThePictureGiveUnitZero)
{
    // Row 0 copying from above and unit 0 copying from its left: no
    // correct file does it; each such unit decodes as palette entry 0.
    MagPicture p = picture(8, 3, 16);
    const int units = 2;
    struct Case {
        int row, unit, nibble;
    } cases[] = {{0, 0, 4}, {0, 1, 15}, {0, 0, 1}, {1, 0, 3}, {2, 1, 3}, {1, 1, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " unit " << c.unit
                                        << " nibble " << c.nibble);
        MagEncodeOptions o;
        o.unchecked = true;
        o.nibbles.assign(static_cast<std::size_t>(3 * units), 0);
        o.nibbles[static_cast<std::size_t>(c.row * units + c.unit)] = c.nibble;
        MagPicture want = p;
        for (int i = 0; i < 4; ++i)
            want.pixels[static_cast<std::size_t>(c.row * 8 + 4 * c.unit + i)] = 0;
        expect_picture(read_mag(encode(p, o)), want);
    }
}

TEST(MagRead, FlagCursorsPastTheirSectionsReadZero)
{
    // Flag A of size 0: every bit reads 0, so every unit is stored.
    MagPicture p = picture(12, 5, 16);
    MagLayout l;
    std::string file = encode(p, {}, &l);
    pixtest::mag_put32(file, l, pixtest::kHdrFlagBOff, l.flagA_off);
    expect_picture(read_mag(file), p);

    // Flag B of size 0 under a flag A with set bits: no change is read,
    // the flag row stays 0 and the units run out early.
    p = picture(12, 5, 16, Pattern::blocky);
    file = encode(p, greedy(), &l);
    ASSERT_GT(l.flagB_size, 0);
    pixtest::mag_put32(file, l, pixtest::kHdrFlagBSize, 0);
    Got got = read_mag(file);
    EXPECT_EQ(got.decode, 0);
    EXPECT_FALSE(got.complete);
}

// A reader without hooks takes the whole picture, quietly.
TEST(MagRead, HooksLeftNullTakeEverything)
{
    const std::string file = encode(picture(13, 6, 16, Pattern::blocky), greedy());
    std::FILE* f = pixtest::stream(file);
    pix::MagReader r;
    pix::mag_open(r, "p", f, 0);
    EXPECT_FALSE(pix::mag_readhead(r));
    EXPECT_FALSE(pix::mag_decode(r));
    std::fclose(f);
}

// Messages show the name whole: any name a file opens by fits.
TEST(MagRead, LongDisplayNameIsKeptWhole)
{
    std::string name = std::string(200, 'n') + "/" + std::string(250, 'm');
    pix::MagReader r;
    pix::mag_open(r, name, stdin, 0);
    EXPECT_EQ(std::string(r.info.name), name);
    ReadOpts o;
    o.name = name;
    Got got = read_mag("MAKI02  \x1a", o);
    EXPECT_EQ(got.err, "``" + name + "'' is not MAG file!\a\n");
}

// Every cut of a small copy file and every byte flipped: the reader must
// end cleanly (the sanitizer build checks its bounds).
TEST(MagRead, CorruptionSweep)
{
    MagPicture p = picture(11, 18, 16, Pattern::blocky);
    p.comment = "sweep";
    MagLayout l;
    const std::string good = encode(p, greedy(), &l);
    for (std::size_t n = 0; n < good.size(); ++n) {
        Got got = read_mag(good.substr(0, n));
        ASSERT_FALSE(got.complete) << "cut at " << n;
        ASSERT_NE(got.err, "") << "cut at " << n;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string f = good;
        f[i] = static_cast<char>(f[i] ^ 0xFF);
        Got got = read_mag(f);
        ASSERT_TRUE(got.head <= 0) << "flip at " << i;
        ASSERT_TRUE(got.decode == 99 || got.decode == 0 || got.decode == -1)
            << "flip at " << i;
    }
}

// ---------------------------------------------------------------------
// MAKI01 pictures.

using pixtest::MakiEncodeOptions;
using pixtest::MakiLayout;
using pixtest::MakiPicture;

// Rows that repeat 2 and 4 rows down (so the xor leaves zero bytes and
// blank blocks), a busy corner and a frame, distinct palette entries.
MakiPicture maki_sample(int w, int h, bool kindB = false)
{
    MakiPicture m;
    m.width = w;
    m.height = h;
    m.kindB = kindB;
    m.text = "PC98user";
    m.palette = palette_for(16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = (x / 5 + y % 4) % 16;
            if (x > w / 2 && y > h / 2)
                v = (x * 7 + y * y * 3) % 16;
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                v = 15;
            m.pixels.push_back(static_cast<std::uint8_t>(v));
        }
    return m;
}

MagPicture as_mag(const MakiPicture& m)
{
    MagPicture p;
    p.width = m.width;
    p.height = m.height;
    p.palette = m.palette;
    p.pixels = m.pixels;
    return p;
}

std::string maki(const MakiPicture& m, const MakiEncodeOptions& o = {}, MakiLayout* l = nullptr)
{
    std::string file = pixtest::maki_encode(m, o, l);
    EXPECT_FALSE(file.empty()) << "the encoder refused the picture";
    return file;
}

std::int16_t maki_format(const MakiPicture& m)
{
    return m.kindB ? pix::kFmtMakiB : pix::kFmtMakiA;
}

// Both kinds, every way a block and a byte can be coded (a clear flag A
// bit, a set bit with blank rows in flag B, stored zero bytes), sizes
// that are cut from their stored 64 x 4 blocks, edges off 0, and data A
// and B split anywhere: each decodes to its picture, from a file, a pipe
// and after the magic.
TEST(MakiRead, DecodesEveryKindAndCoding)
{
    MakiEncodeOptions blocks, zeros, both, all_a, all_b;
    blocks.all_blocks = true;
    zeros.store_zero = true;
    both.all_blocks = both.store_zero = true;
    all_a.pixelA_size = 1 << 20;  // clipped to all below
    all_b.pixelA_size = 0;
    struct Case {
        int w, h;
        bool kindB;
        MakiEncodeOptions opt;
    } cases[] = {
        {640, 400, false, {}},  {640, 400, true, {}},    {64, 4, false, blocks},
        {64, 4, true, zeros},   {100, 37, false, both},  {100, 37, true, both},
        {1, 1, false, {}},      {1, 1, true, zeros},     {63, 9, false, all_b},
        {130, 21, true, all_b}, {65, 5, false, blocks},  {200, 13, true, blocks},
        {128, 8, false, zeros}, {17, 3, true, {}},      {300, 50, false, all_a},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.kindB ? " B" : " A"));
        MakiPicture m = maki_sample(c.w, c.h, c.kindB);
        m.x1 = static_cast<std::uint16_t>(640 - ((c.w + 63) / 64 * 64));
        m.y1 = 3;
        if (c.opt.pixelA_size > 0) {
            MakiLayout l;
            maki(m, {}, &l);
            c.opt.pixelA_size = std::min(l.pixel_size, 0xFFFF);
        }
        const std::string file = maki(m, c.opt);
        for (Feed feed : {Feed::file, Feed::pipe, Feed::after_magic}) {
            ReadOpts o;
            o.feed = feed;
            o.format = maki_format(m);
            Got got = read_mag(file, o);
            expect_picture(got, as_mag(m));
            EXPECT_EQ(got.width, c.w);
            EXPECT_EQ(got.height, c.h);
            EXPECT_EQ(got.comment, "PC98user");
            EXPECT_EQ(got.colors, 16);
            const pix::MagHeader& h = info()->head;
            EXPECT_EQ(h.x1, m.x1);
            EXPECT_EQ(h.y1, 3);
            EXPECT_EQ(h.x2, m.x1 + c.w - 1);
            EXPECT_EQ(h.y2, 3 + c.h - 1);
        }
    }
}

// The xor reaches 2 rows up in "MAKI01A " and 4 in "MAKI01B ": the same
// bytes read under the other magic give another picture.
TEST(MakiRead, TheMagicChoosesTheXorDistance)
{
    MakiPicture m = maki_sample(64, 12, false);
    std::string file = maki(m);
    ASSERT_EQ(read_mag(file).rows, rows_of(as_mag(m)));
    file[6] = 'B';
    Got got = read_mag(file);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.rows.size(), 12u);
    EXPECT_EQ(got.rows.front(), rows_of(as_mag(m)).front());
    EXPECT_NE(got.rows, rows_of(as_mag(m)));
}

TEST(MakiRead, Aspect2DeliversEveryRowTwice)
{
    for (bool kindB : {false, true}) {
        MakiPicture m = maki_sample(96, 22, kindB);
        m.ext = 0x0001;
        Got got = read_mag(maki(m));
        expect_picture(got, as_mag(m), 2);
        EXPECT_EQ(got.height, 44);
        EXPECT_EQ(info()->height, 22);
    }
}

// A text of 24 bytes has no 0x1A: all of it is the comment.
TEST(MakiRead, TextUpToItsEndByte)
{
    for (std::string text : {std::string(), std::string("PC98 a b"), std::string(24, 't'),
                             std::string("PC98\0name", 9)}) {
        MakiPicture m = maki_sample(8, 4);
        m.text = text;
        EXPECT_EQ(read_mag(maki(m)).comment, text);
    }
}

TEST(MakiRead, HeaderDumpLines)
{
    MakiPicture m = maki_sample(100, 37, true);
    m.x1 = 8;
    m.y1 = 2;
    m.ext = 0x0001;
    MakiLayout l;
    const std::string file = maki(m, {}, &l);
    ReadOpts o;
    o.name = "d/PIC.MKI";
    o.verbose = true;
    o.decode = false;
    const std::string head =
        "PIC.MKI       100 x  37  16 PC98user\n"
        " magic MAKI01B \n"
        " top    8,    2\n"
        " end  107,   38\n"
        " extension $0001 aspect2 \n";
    EXPECT_EQ(read_mag(file, o).err, head);
    o.sections = true;
    const long b = l.flagB_size, a = (l.pixel_size / 2);
    char sections[256];
    std::snprintf(sections, sizeof sections,
                  " flag A         96,       1000\n"
                  " flag B       1096, %10ld\n"
                  " pixel A%10ld, %10ld\n"
                  " pixel B%10ld, %10ld\n",
                  b, 1096 + b, a, 1096 + b + a, l.pixel_size - a);
    EXPECT_EQ(read_mag(file, o).err, head + sections);
    o.decode = true;
    o.sections = false;
    EXPECT_EQ(read_mag(file, o).err.substr(head.size(), 9), "   0\r   1");
}

TEST(MakiRead, FailureTable)
{
    const MakiPicture m = maki_sample(100, 9);
    MakiLayout l;
    const std::string good = maki(m, {}, &l);
    const auto pix_off = static_cast<std::size_t>(l.pixel_off);
    auto patched = [&](int at, std::uint16_t v) {
        std::string f = good;
        pixtest::maki_put16(f, at, v);
        return f;
    };
    const std::string name = "``dir/pic.mag''";
    const std::string large = name + " is too large!\a\n";
    struct Case {
        const char* what;
        std::string file;
        int head, decode;
        std::string err;
        bool complete = false;
    } cases[] = {
        {"short header", good.substr(0, 47), -1, 99, name + " is not MAG file!\a\n"},
        {"8 fixed colours", patched(pixtest::kMakiExt, 0x0002), -1, 99,
         name + " is MAKI01 with 8 fixed colors, not supported!\a\n"},
        {"8 fixed colours, too large too",
         [&] {
             std::string f = patched(pixtest::kMakiExt, 0x0003);
             pixtest::maki_put16(f, pixtest::kMakiX2, 9999);
             return f;
         }(),
         -1, 99, name + " is MAKI01 with 8 fixed colors, not supported!\a\n"},
        {"no columns", patched(pixtest::kMakiX2, 0), -1, 99, large},
        {"wider than the screen", patched(pixtest::kMakiX2, 641), -1, 99, large},
        {"taller than the screen", patched(pixtest::kMakiY2, 401), -1, 99, large},
        {"short palette", good.substr(0, 95), 0, 0, name + " decode error!\a\n"},
        {"short flag A", good.substr(0, 1095), 0, 0, name + " decode error!\a\n"},
        {"short flag B", good.substr(0, pix_off - 1), 0, 0, name + " decode error!\a\n"},
        {"short pixels", good.substr(0, good.size() - 1), 0, 0,
         name + " decode error!\a\n" + name + " pixlen may be " +
             std::to_string(l.pixel_size - 1) + " not " + std::to_string(l.pixel_size) +
             "!\a\n"},
        {"pixel sizes overstated", patched(pixtest::kMakiPixelB, 0xFFFF), 0, 0,
         name + " pixlen may be " + std::to_string(l.pixel_size) + " not " +
             std::to_string(l.pixel_size / 2 + 0xFFFF) + "!\a\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Got got = read_mag(c.file);
        EXPECT_EQ(got.head, c.head);
        EXPECT_EQ(got.decode, c.decode);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.complete, c.complete);
        if (c.complete) {
            EXPECT_EQ(got.rows, rows_of(as_mag(m)));
        }
    }
    // Height 0: no row, nothing read past the flags.
    Got none = read_mag(patched(pixtest::kMakiY2, 0));
    EXPECT_EQ(none.head, 0);
    EXPECT_EQ(none.height, 0);
}

// Flag B shorter than flag A's set bits: the blocks past its end are
// blank, and the bytes they would have taken are left over.
TEST(MakiRead, FlagBCursorPastItsSectionReadsZero)
{
    const MakiPicture m = maki_sample(64, 8);
    MakiLayout whole;
    maki(m, {}, &whole);
    MakiEncodeOptions cut;
    cut.flagB_cut = 2;
    Got got = read_mag(maki(m, cut));
    EXPECT_TRUE(got.complete);
    ASSERT_EQ(got.rows.size(), 8u);
    EXPECT_NE(got.err.find("pixlen may be"), std::string::npos);
}

// Every cut of a small MAKI01 file and every byte flipped end cleanly.
TEST(MakiRead, CorruptionSweep)
{
    MakiPicture m = maki_sample(70, 10, true);
    const std::string good = maki(m);
    for (std::size_t n = 0; n < good.size(); ++n) {
        Got got = read_mag(good.substr(0, n));
        ASSERT_FALSE(got.complete) << "cut at " << n;
        ASSERT_NE(got.err, "") << "cut at " << n;
    }
    for (std::size_t i = 0; i < good.size(); i += (i < 1200 ? 1 : 7)) {
        std::string f = good;
        f[i] = static_cast<char>(f[i] ^ 0xFF);
        Got got = read_mag(f);
        ASSERT_TRUE(got.head <= 0) << "flip at " << i;
        ASSERT_TRUE(got.decode == 99 || got.decode == 0) << "flip at " << i;
    }
}

// MSX YJK pictures under the MAG magic are refused by name, before their
// meaningless size fields; other MSX pictures decode as usual.
TEST(MagRead, MsxYjkPicturesAreRefused)
{
    struct Case {
        std::uint8_t machine, machflag;
        bool refused;
    } cases[] = {
        {0x03, 0x44, true},  {0x03, 0x20, true},  {0x03, 0x27, true},
        {0x03, 0x60, true},  {0x03, 0x67, true},  {0x03, 0x40, true},
        {0x03, 0x00, false}, {0x03, 0x10, false}, {0x03, 0x80, false},
        {0x03, 0x30, false}, {0x03, 0xA4, false}, {0x03, 0x68, false}, {0x00, 0x44, false},
        {0x02, 0x20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.machine} << " " << int{c.machflag});
        MagPicture p = picture(12, 5, 16);
        p.machine = c.machine;
        p.machflag = c.machflag;
        MagLayout l;
        std::string file = encode(p, {}, &l);
        pixtest::mag_put16(file, l, pixtest::kHdrX2, 5000);  // no width of a YJK file counts
        if (!c.refused)
            file = encode(p);
        ReadOpts o;
        o.verbose = true;
        Got got = read_mag(file, o);
        if (c.refused) {
            EXPECT_EQ(got.head, -1);
            EXPECT_EQ(got.err, "``dir/pic.mag'' is MSX YJK picture, not supported!\a\n");
            EXPECT_EQ(got.palette_calls, 0);
        } else {
            EXPECT_EQ(got.head, 0);
            EXPECT_TRUE(got.complete);
            EXPECT_EQ(got.rows, rows_of(p));
        }
    }
}

}  // namespace


namespace {

// The index rows a caller gets when it keeps the palette order: each
// row's pixels as the file's indexes, the row hook free to be absent.
struct IndexRows {
    std::vector<std::vector<std::uint8_t>> rows;
    int refuse = -1;  // the call that answers false
};

pix::ReadError read_indexes(const std::string& file, IndexRows& got)
{
    std::FILE* f = pixtest::stream(file);
    pix::MagReader r;
    pix::mag_open(r, "idx.mag", f, 0);
    r.hooks.user = &got;
    r.hooks.indexes = [](void* u, std::span<const std::uint8_t> idx, std::int16_t count) {
        IndexRows& g = *static_cast<IndexRows*>(u);
        if (static_cast<int>(g.rows.size()) == g.refuse)
            return false;
        EXPECT_EQ(idx.size(), static_cast<std::size_t>(count));
        g.rows.emplace_back(idx.begin(), idx.end());
        return true;
    };
    pix::ReadError e = pix::mag_readhead(r);
    if (!e)
        e = pix::mag_decode(r);
    std::fclose(f);
    return e;
}

std::vector<std::vector<std::uint8_t>> index_rows(const MagPicture& p, int times)
{
    std::vector<std::vector<std::uint8_t>> rows;
    const auto w = static_cast<std::ptrdiff_t>(p.width);
    for (int y = 0; y < p.height; ++y)
        for (int t = 0; t < times; ++t)
            rows.emplace_back(p.pixels.begin() + y * w, p.pixels.begin() + (y + 1) * w);
    return rows;
}

TEST(MagRead, IndexRowsAreTheFilesIndexes)
{
    MagPicture odd = frame_picture(29, 7, 16, 3);  // x1 off the alignment
    MagPicture many = frame_picture(21, 6, 256, 5);
    MagPicture tall = picture(13, 4, 16, Pattern::blocky);
    tall.scrmode = pix::kModeAspect2;
    const MagPicture maki = picture(70, 9, 16, Pattern::blocky);
    const struct {
        const char* what;
        std::string file;
        const MagPicture& pic;
        int times;
    } cases[] = {
        {"16 colours at x1 3", encode(odd, greedy()), odd, 1},
        {"256 colours at x1 5", encode(many, greedy()), many, 1},
        {"aspect2", encode(tall, greedy()), tall, 2},
        {"MAKI01", pixtest::maki_encode(pixtest::maki_picture(maki, false)), maki, 1},
    };
    for (const auto& c : cases) {
        IndexRows got;
        EXPECT_FALSE(read_indexes(c.file, got)) << c.what;
        EXPECT_EQ(got.rows, index_rows(c.pic, c.times)) << c.what;
    }
    IndexRows refused;
    refused.refuse = 2;
    EXPECT_EQ(read_indexes(cases[0].file, refused).code, pix::ReadErr::dump);
    EXPECT_EQ(refused.rows.size(), 2u);
}

}  // namespace
