/*
 * Turns the byte stream of a printer job back into jobs, rows and pages that tests can inspect,
 * and reads PBM pictures for comparison. One Reader walks the stream with a single offset: run()
 * looks at the next byte and picks a handler, which moves the offset past the command and its
 * image data. Handlers write into the latest job, and what one command sets (colour, width, band
 * position, area) decides how later ones are read, so order matters. The first failure ends the
 * walk and leaves what was gathered so far beside the error text.
 */
#include "lipsread.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace skevtest {

namespace {

constexpr char kEsc = 27;
constexpr char kRS = 0x1E;
// One-byte forms of ESC [, ESC P and ESC backslash. They are unsigned because plain char may be
// signed, so a stream byte has to be cast before it is compared with them.
constexpr unsigned char kCsi8 = 0x9B;
constexpr unsigned char kDcs8 = 0x90;
constexpr unsigned char kSt8 = 0x9C;

// The added semicolon closes the last field, so even an empty text yields one 0 and callers may
// read p[0] unchecked. An omitted number counts as 0: "5;;7" gives 5, 0, 7.
std::vector<long> params(const std::string& text)
{
    std::vector<long> p;
    std::string cur;
    for (char c : text + ";") {
        if (c == ';') {
            p.push_back(cur.empty() ? 0 : std::strtol(cur.c_str(), nullptr, 10));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return p;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;  // skev writes lower case only
}

struct Reader {
    // Only a view: the stream's bytes must stay alive while the Reader runs.
    std::string_view s;
    std::size_t i = 0;
    LipsReadOptions opt;
    LipsStream out;
    long lastpos = -1;  // the "ESC [ n e" just before a band, or -1
    // A document page: the cursor from the origin, and the area set-up
    // ("CSI 0;2t", down, right, "CSI 1;3t", up, CR) as it comes.
    long curx = 0, cury = 0;
    int areastep = 0;       // 1 after 0;2t, 2 after its e, 3 after its a
    int areaw = 0, areah = 0;
    // True while the last entry of docpages still takes blocks.
    bool pageopen = false;

    // Creates the page on first need, at the area size then in force; later calls return the same
    // one until a form feed closes it. The reference points into docpages, so appending another
    // page can invalidate it.
    LipsDocPage& docpage(LipsJob& j)
    {
        if (!pageopen) {
            j.docpages.emplace_back();
            LipsDocPage& pg = j.docpages.back();
            pg.width = areaw;
            pg.height = areah;
            // Rows are whole bytes: an area 100 dots wide takes (100 + 7) / 8 = 13 bytes a row.
            // They start at zero because docblock() ORs its dots in.
            pg.bits.assign(static_cast<std::size_t>((areaw + 7) / 8) * static_cast<std::size_t>(areah), 0);
            pageopen = true;
        }
        return j.docpages.back();
    }

    // A document's block: n; rowbytes; res [; code; rows] and n bytes, at
    // the cursor.
    bool docblock(LipsJob& j, const std::vector<long>& p)
    {
        if (p.size() != 3 && p.size() != 5)
            return fail("block command with " + std::to_string(p.size()) + " numbers");
        if (p[2] != j.resolution)
            return fail("block resolution differs from the job's");
        if (areastep < 5)
            return fail("block before the printable area");
        const long n = p[0], rb = p[1];
        // The three-number form carries raw bytes, so its code is 0 and its rows come from n / rb.
        // The range check on code also protects the index into codes[], which has 12 entries.
        const int code = p.size() == 5 ? static_cast<int>(p[3]) : 0;
        if (rb <= 0 || n < 0 || (p.size() == 5 && p[4] <= 0) || code < 0 || code > 11)
            return fail("bad block command");
        std::string bytes;
        if (!data(static_cast<std::size_t>(n), false, bytes))
            return false;
        std::vector<std::uint8_t> raw;
        if (code == 0) {
            raw.assign(bytes.begin(), bytes.end());
        } else {
            std::string why;
            raw = block_unpack(code, bytes, &why);
            if (!why.empty())
                return fail(why);
        }
        const long rows = p.size() == 5 ? p[4] : n / rb;
        // Catches bad packing and leftover bytes alike: 25 raw bytes with rb = 10 give 2 rows, and
        // 25 is not 20.
        if (static_cast<long>(raw.size()) != rows * rb)
            return fail("block of " + std::to_string(raw.size()) + " bytes for " + std::to_string(rows)
                        + " rows of " + std::to_string(rb));
        // A block starts on a byte border and may cover the padding bits of the last byte: with
        // areaw = 100 the right limit is 104, so 13 bytes fit at curx 0. The loop below relies on
        // these limits to stay inside bits.
        if (curx % 8 != 0 || curx < 0 || cury < 0 || curx + rb * 8 > (areaw + 7) / 8 * 8
            || cury + rows > areah)
            return fail("block at " + std::to_string(curx) + "," + std::to_string(cury)
                        + " outside the area");
        LipsDocPage& pg = docpage(j);
        const std::size_t stride = static_cast<std::size_t>((areaw + 7) / 8);
        for (long y = 0; y < rows; ++y)
            for (long x = 0; x < rb; ++x)
                pg.bits[static_cast<std::size_t>(cury + y) * stride + static_cast<std::size_t>(curx / 8 + x)] |=
                    raw[static_cast<std::size_t>(y * rb + x)];
        ++pg.blocks;
        ++pg.codes[code];
        return true;
    }

    // The cursor moves and the area set-up of a document.
    bool docmove(LipsJob& j, char fin, const std::string& par, long v)
    {
        // The set-up has to come in one order, with areastep as its progress: 0;2t, 50e, 100a,
        // 1;3t, 50k gives an area of 100 by 50 dots. Moves inside the set-up only supply sizes and
        // leave curx and cury at 0.
        if (fin == 't') {
            if (par == "0;2") {
                areastep = 1;
                curx = cury = 0;
            } else if (par == "1;3" && areastep == 3) {
                areastep = 4;
            } else {
                return fail("unknown area mark " + par);
            }
            return true;
        }
        if (areastep == 1 && fin == 'e') {
            areah = static_cast<int>(v);
            areastep = 2;
            return true;
        }
        if (areastep == 2 && fin == 'a') {
            areaw = static_cast<int>(v);
            areastep = 3;
            return true;
        }
        if (areastep == 4 && fin == 'k') {
            // The way up must equal the way down, so that the stream's cursor is back on the top
            // row, where cury already stands.
            if (v != areah)
                return fail("area set-up does not go back up");
            areastep = 5;
            return true;
        }
        if (areastep > 0 && areastep < 5)
            return fail("area set-up broken");
        if (areastep == 0 && fin == 'k')
            return true;  // the move up to the area's top before its marks
        switch (fin) {
        case 'a': curx += v; break;
        case 'j': curx -= v; break;
        case 'e': cury += v; break;
        case 'k': cury -= v; break;
        default: break;
        }
        (void)j;
        return true;
    }

    // Keeps the first message only, with the offset at that moment. The false result lets a
    // handler fail and return in one statement; run() itself stops on out.error.
    bool fail(const std::string& why)
    {
        if (out.error.empty())
            out.error = why + " at offset " + std::to_string(i);
        return false;
    }

    // The pointer goes into out.jobs and can become invalid when run() appends the next job.
    // Without a job it records an error and returns null, which callers must test.
    LipsJob* job()
    {
        if (out.jobs.empty()) {
            fail("command before the job start");
            return nullptr;
        }
        return &out.jobs.back();
    }

    // n data bytes, raw or as 2n hexadecimal digits.
    bool data(std::size_t n, bool hex, std::string& bytes)
    {
        bytes.clear();
        // The offset moves only on success. In hexadecimal, n counts decoded bytes, so n = 3 reads
        // six digits; "4f" gives 4 * 16 + 15 = 79.
        if (!hex) {
            if (i + n > s.size())
                return fail("data cut short");
            bytes.assign(s.substr(i, n));
            i += n;
            return true;
        }
        if (i + 2 * n > s.size())
            return fail("hexadecimal data cut short");
        for (std::size_t k = 0; k < n; ++k) {
            const int hi = hexval(s[i + 2 * k]), lo = hexval(s[i + 2 * k + 1]);
            if (hi < 0 || lo < 0)
                return fail("bad hexadecimal digit");
            bytes += static_cast<char>(hi * 16 + lo);
        }
        i += 2 * n;
        return true;
    }

    // The number of zero bytes comes from the options, and 0 reads nothing. They must be consumed
    // here, since run() has no branch for a zero byte.
    bool zeros()
    {
        for (int k = 0; k < opt.zeros; ++k, ++i)
            if (i >= s.size() || s[i] != '\0')
                return fail("missing zero byte after a band");
        return true;
    }

    bool addrows(LipsJob& j, const std::string& bytes, long rows)
    {
        if (j.width <= 0)
            return fail("image data before its size");
        // Only whole rows of the current width are taken: at 100 dots a row is 13 bytes in
        // monochrome and 300 in colour.
        if (static_cast<long>(bytes.size()) != rows * j.rowbytes())
            return fail("band of " + std::to_string(bytes.size()) + " bytes for "
                        + std::to_string(rows) + " rows");
        j.page.insert(j.page.end(), bytes.begin(), bytes.end());
        j.rows += static_cast<int>(rows);
        return true;
    }

    // Rows of a picture sent without band commands: one row and its zero
    // bytes at a time.
    bool plainrows(LipsJob& j, long rows, bool hex)
    {
        std::string bytes;
        for (long r = 0; r < rows; ++r) {
            if (!data(static_cast<std::size_t>(j.rowbytes()), hex, bytes) || !addrows(j, bytes, 1)
                || !zeros())
                return false;
        }
        return true;
    }

    bool raster(LipsJob& j, const std::vector<long>& p, bool hex)
    {
        // Whether lastpos is set decides the form: a placed command is one band, any other
        // announces the whole picture.
        j.hex = j.hex || hex;
        if (lastpos >= 0) {
            // A band: count; row length; resolution; code; rows [; w; 8; 10].
            if (lastpos != j.rows + 1)
                return fail("band placed at line " + std::to_string(lastpos));
            // Used up here, so each band needs a placement of its own. Lines count from 1: after
            // 16 rows the next band must be placed at 17.
            lastpos = -1;
            if (j.form.empty())
                j.form = "blocked";
            if (p.size() != (j.colour ? 8u : 5u))
                return fail("band command with " + std::to_string(p.size()) + " numbers");
            if (p[2] != j.resolution)
                return fail("band resolution differs from the job's");
            // A monochrome band gives its row length in bytes only.
            if (j.colour)
                j.width = static_cast<int>(p[1]);
            else if (j.width == 0)
                j.width = static_cast<int>(p[1]) * 8;
            // A monochrome width that is already known is kept above, so this holds the new band
            // against it: 104 dots agree with a p[1] of 13.
            if ((j.colour ? j.width : j.rowbytes()) != p[1] || (j.colour && p[5] != p[1]))
                return fail("band row length differs from the picture's");
            std::string bytes;
            if (!data(static_cast<std::size_t>(p[0]), hex, bytes))
                return false;
            if (p[3] == 8) {
                j.packed = true;
                const auto un = rle_unpack(bytes);
                bytes.assign(un.begin(), un.end());
                // Equal length fails too, so a packed band has to save at least one byte.
                if (bytes.size() <= static_cast<std::size_t>(p[0]))
                    return fail("packed band that is not shorter");
            } else if (p[3] != 0) {
                return fail("unknown compression code");
            }
            // The order matters: the rows are stored first, then the zero bytes behind the data
            // are skipped.
            return addrows(j, bytes, p[4]) && zeros();
        }
        // One command for the whole picture: total; row length; resolution;
        // 0; h; w [; 8; 10].
        if (p.size() != (j.colour ? 8u : 6u))
            return fail("picture raster command with " + std::to_string(p.size()) + " numbers");
        j.form = "noblock";
        j.width = static_cast<int>(p[5]);
        j.declared = static_cast<int>(p[4]);
        // For 100 by 50 monochrome dots the total must be 13 * 50 = 650.
        if (p[0] != static_cast<long>(j.rowbytes()) * p[4])
            return fail("picture total does not match its size");
        return plainrows(j, rowsbefore_end(j, hex), hex);
    }

    // The rows that actually follow: all that were declared, unless the
    // picture ended early (a failure in skev), when the data stops at the
    // job's end.
    long rowsbefore_end(const LipsJob& j, bool hex)
    {
        // What one row takes in the stream: 100 monochrome dots in hexadecimal with two zero bytes
        // take 13 * 2 + 2 = 28. A size of 0 gives no rows instead of a division by zero, and the
        // declared height caps the result.
        const std::size_t per = static_cast<std::size_t>(j.rowbytes()) * (hex ? 2 : 1)
                                + static_cast<std::size_t>(opt.zeros);
        const std::size_t avail = per == 0 ? 0 : (s.size() - i) / per;
        return std::min<long>(j.declared, static_cast<long>(avail));
    }

    bool csi()
    {
        // ESC [ has been read.
        std::string par, inter;
        // This loop must run before the next one: the minus sign also lies in 20h..2Fh and would
        // otherwise be taken as an intermediate byte.
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';' || s[i] == '-' || s[i] == '?'))
            par += s[i++];
        while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F)
            inter += s[i++];
        if (i >= s.size())
            return fail("control sequence cut short");
        const char fin = s[i++];
        LipsJob* j = job();
        if (j == nullptr)
            return false;
        // Logged before it is interpreted, so a command that fails is listed too, and the
        // look-back for band placement can count on this one being last.
        j->commands.push_back("^[" + par + inter + fin);
        const auto p = params(par);
        // Documents give some of the same final letters another meaning, such as e for a cursor
        // move, so this branch returns before the tests for other jobs.
        if (j->document) {
            if (fin == 'r' && inter == ".")
                return docblock(*j, p);
            if (inter.empty() && (fin == 'a' || fin == 'j' || fin == 'e' || fin == 'k' || fin == 't'))
                return docmove(*j, fin, par, p[0]);
            if (fin == 'p' && inter.empty())
                areastep = 0;  // a new sheet: its area follows
            return true;
        }
        if (fin == 'r' && (inter == "." || inter == "/"))
            return raster(*j, p, inter == "/");
        // An e places a band only straight after this exact command; size() - 2 is the entry
        // before the current one.
        if (fin == 'e' && j->commands.size() >= 2
            && j->commands[j->commands.size() - 2] == "^[0;49;0x") {
            lastpos = p[0];
            return true;
        }
        if (fin == 'u' && inter == "&") {
            j->width = static_cast<int>(p[0]) * 8;  // bytes per row; refined by bands
            return true;
        }
        if (fin == 'p' && inter == "\"")
            j->colour = true;
        if (fin == '}' && inter == "&")
            j->vector = true;
        return true;
    }

    bool dcs(bool eight)
    {
        // ESC P (or DCS) has been read; the text runs to ESC backslash (or
        // ST).
        const std::size_t end = eight ? s.find(static_cast<char>(kSt8), i) : s.find("\033\\", i);
        if (end == std::string_view::npos)
            return fail("device control string without its end");
        const std::string text(s.substr(i, end - i));
        // Steps over the terminator as well: one byte for ST, two for ESC backslash.
        i = end + (eight ? 1 : 2);
        LipsJob* j = job();
        if (j == nullptr)
            return false;
        j->commands.push_back("^P" + text + "^\\");
        // Tested before the job start, because "0J" has a J too but only one number and would be
        // refused there.
        if (text == "0J") {
            j->ended = true;
        } else if (text.rfind("1y", 0) == 0 || (eight && text.rfind("2y", 0) == 0)) {
            j->name2 = text.substr(2);
        } else {
            // The first J ends the numbers, so the name may hold others: "31;300;0JJar" gives
            // level 31, resolution 300 and the name "Jar".
            const std::size_t jpos = text.find('J');
            if (jpos == std::string::npos)
                return fail("unknown device control string");
            const auto p = params(text.substr(0, jpos));
            if (p.size() != 3 || p[2] != 0)
                return fail("bad job start");
            j->level = static_cast<int>(p[0]);
            j->resolution = static_cast<int>(p[1]);
            j->name = text.substr(jpos + 1);
            // From here on this flag decides how csi() and run() read the job.
            j->document = eight;
        }
        return true;
    }

    // A vector-mode number: bytes 40h..7Fh, then one of 20h..3Fh.
    bool vnum(std::string_view cmd, std::size_t& k, long& v)
    {
        // Leading bytes add six bits each, the last one four bits and the sign. 65h 38h gives 37,
        // then 37 * 16 + 8 = 600; with 28h as the last byte it is -600.
        long mag = 0;
        while (k < cmd.size() && static_cast<unsigned char>(cmd[k]) >= 0x40)
            mag = mag * 64 + (static_cast<unsigned char>(cmd[k++]) - 0x40);
        if (k >= cmd.size() || cmd[k] < 0x20)
            return fail("vector number cut short");
        const int last = static_cast<unsigned char>(cmd[k++]);
        mag = mag * 16 + (last & 15);
        v = last >= 0x30 ? mag : -mag;
        return true;
    }

    bool vector()
    {
        const std::size_t end = s.find(kRS, i);
        if (end == std::string_view::npos)
            return fail("vector command without its end");
        const std::string_view cmd = s.substr(i, end - i);
        i = end + 1;
        LipsJob* j = job();
        if (j == nullptr)
            return false;
        std::string logged(1, 'V');
        logged += cmd;
        j->commands.push_back(logged);
        // Commands other than }P and }Q are logged and otherwise passed over.
        if (cmd.size() < 2 || cmd[0] != '}' || (cmd[1] != 'P' && cmd[1] != 'Q'))
            return true;
        std::vector<long> n;
        for (std::size_t k = 2; k < cmd.size();) {
            long v = 0;
            if (!vnum(cmd, k, v))
                return false;
            n.push_back(v);
        }
        if (cmd[1] == 'P') {
            if (n.size() != 14 || n[2] != j->resolution || n[3] != j->resolution)
                return fail("bad }P");
            if ((j->colour && (n[6] != 8 || n[7] != 10)) || (!j->colour && (n[6] != 1 || n[7] != 0)))
                return fail("}P planes do not match the colour mode");
            j->form = "vector";
            j->declared = static_cast<int>(n[4]);
            j->width = static_cast<int>(n[5]);
            return true;
        }
        if (n.size() != 4 || n[0] != 1 || n[1] != 1 || n[2] != 0)
            return fail("bad }Q");
        // The row size and height come from }P, so that command has to precede }Q. The image rows
        // start right behind the separator, where the offset already stands.
        if (n[3] != static_cast<long>(j->rowbytes()) * j->declared)
            return fail("}Q total does not match the picture");
        // Digits or raw bytes: the options decide, not the stream.
        j->hex = opt.vector_hex;
        return plainrows(*j, rowsbefore_end(*j, opt.vector_hex), opt.vector_hex);
    }

    // "ESC %" has been read: a universal exit, and the PJL lines after it.
    bool pjl()
    {
        // substr() shortens its length at the end of the stream, so a cut stream compares unequal.
        // It would throw if the offset were past the end, which the steps below never cause.
        if (s.substr(i, 7) != "-12345X")
            return fail("unknown escape");
        i += 7;
        out.pjl.push_back("UEL");
        while (s.substr(i, 4) == "@PJL") {
            const std::size_t end = s.find('\n', i);
            if (end == std::string_view::npos)
                return fail("PJL line without its end");
            out.pjl.emplace_back(s.substr(i, end - i));
            i = end + 1;
        }
        return true;
    }

    void run()
    {
        // The handlers' results can be ignored because the loop tests out.error. Each handler must
        // consume its own image data, which may contain bytes that would look like commands here.
        while (i < s.size() && out.error.empty()) {
            const char c = s[i];
            if (c == kEsc && i + 1 < s.size()) {
                const char n = s[i + 1];
                i += 2;
                if (n == '%' && i < s.size() && s[i] == '@') {
                    ++i;
                    // The one place where a job is added; the DCS job start that follows only
                    // fills it in.
                    out.jobs.emplace_back();
                    out.jobs.back().commands.push_back("^%@");
                } else if (n == '%') {
                    pjl();
                } else if (n == 'P') {
                    dcs(false);
                } else if (n == '[') {
                    csi();
                } else if (n == '<') {
                    if (LipsJob* j = job())
                        j->commands.push_back("^<");
                } else {
                    fail("unknown escape");
                }
            } else if (static_cast<unsigned char>(c) == kCsi8) {
                ++i;
                csi();
            } else if (static_cast<unsigned char>(c) == kDcs8) {
                ++i;
                dcs(true);
            } else if (c == '\r' && !out.jobs.empty() && out.jobs.back().document) {
                ++i;
                curx = 0;
            } else if (c == '\f') {
                ++i;
                if (LipsJob* j = job()) {
                    j->ejected = true;
                    if (j->document) {
                        // A page without blocks counts as well: docpage() is called here just to
                        // make sure that it exists.
                        if (areastep < 5)
                            fail("page end before the printable area");
                        else
                            docpage(*j);
                        // areastep is left alone, so the next page keeps this area unless a p
                        // command asks for a new set-up.
                        pageopen = false;
                        curx = cury = 0;
                    }
                }
            } else if (!out.jobs.empty() && out.jobs.back().vector) {
                // Vector commands have no lead-in byte, so they are tried only after escapes and
                // form feeds are ruled out.
                vector();
            } else {
                fail("stray byte " + std::to_string(static_cast<unsigned char>(c)));
            }
        }
    }
};

}  // namespace

// Two equal bytes and a count c stand for c + 1 copies, one fewer than in code 9 of
// block_unpack(): 05 05 03 gives four 05. A pair at the very end, with no room for a count, is
// copied as it is.
std::vector<std::uint8_t> rle_unpack(std::string_view packed)
{
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k < packed.size();) {
        const auto b = static_cast<std::uint8_t>(packed[k]);
        if (k + 2 < packed.size() && static_cast<std::uint8_t>(packed[k + 1]) == b) {
            const int count = static_cast<std::uint8_t>(packed[k + 2]);
            out.insert(out.end(), static_cast<std::size_t>(count) + 1, b);
            k += 3;
        } else {
            out.push_back(b);
            ++k;
        }
    }
    return out;
}

// On failure it sets *error and returns what was unpacked up to then; on success *error is
// untouched, so the caller should pass in an empty string. Code 0 is not handled here, as
// docblock() copies raw data itself.
std::vector<std::uint8_t> block_unpack(int code, std::string_view data, std::string* error)
{
    std::vector<std::uint8_t> out;
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(data[k]); };
    switch (code) {
    case 9:
        // A byte equal to the one before it is followed by a count c:
        // the pair stands for c + 2 copies; the byte after the count
        // starts afresh.
        for (std::size_t k = 0; k < data.size();) {
            const std::uint8_t b = byte(k);
            if (k + 1 < data.size() && byte(k + 1) == b) {
                if (k + 2 >= data.size()) {
                    *error = "code 9 pair without its count";
                    return out;
                }
                // 41 41 03 gives 3 + 2 = 5 copies, and a count of 0 gives just the pair.
                out.insert(out.end(), static_cast<std::size_t>(byte(k + 2)) + 2, b);
                k += 3;
            } else {
                out.push_back(b);
                ++k;
            }
        }
        break;
    case 10:
        if (data.size() % 2 != 0) {
            *error = "code 10 data of odd length";
            return out;
        }
        // Each pair is a count and a value, with one copy more than the count: 02 FF gives three
        // FF.
        for (std::size_t k = 0; k < data.size(); k += 2)
            out.insert(out.end(), static_cast<std::size_t>(byte(k)) + 1, byte(k + 1));
        break;
    case 11:
        for (std::size_t k = 0; k < data.size();) {
            // A header below 128 brings h + 1 literal bytes, one above it repeats the next byte
            // 257 - h times: 02 0A 0B 0C FE 00 gives 0A 0B 0C 00 00 00.
            const std::uint8_t h = byte(k++);
            if (h < 128) {
                if (k + h + 1 > data.size()) {
                    *error = "code 11 literal cut short";
                    return out;
                }
                out.insert(out.end(), data.begin() + static_cast<long>(k),
                           data.begin() + static_cast<long>(k + h + 1));
                k += h + 1u;
            } else if (h > 128) {
                if (k >= data.size()) {
                    *error = "code 11 run cut short";
                    return out;
                }
                out.insert(out.end(), static_cast<std::size_t>(257 - h), byte(k++));
            } else {
                *error = "code 11 header 128";
                return out;
            }
        }
        break;
    default:
        *error = "unknown compression code " + std::to_string(code);
    }
    return out;
}

// The result holds copies, so the stream need not outlive the call. After an error the jobs read
// so far are still returned.
LipsStream lips_read(std::string_view stream, const LipsReadOptions& opt)
{
    Reader r;
    r.s = stream;
    r.opt = opt;
    r.run();
    return r.out;
}

// Expects three header lines per picture, with the comment line required. On failure the pictures
// completed before it are returned; on success *error is not written.
std::vector<PbmPicture> pbm_read(std::string_view s, std::string* error)
{
    std::vector<PbmPicture> pics;
    std::size_t i = 0;
    auto line = [&](std::string& l) {
        const std::size_t nl = s.find('\n', i);
        if (nl == std::string_view::npos)
            return false;
        l.assign(s.substr(i, nl - i));
        i = nl + 1;
        return true;
    };
    while (i < s.size()) {
        PbmPicture p;
        std::string magic, comment, size;
        if (!line(magic) || !line(comment) || !line(size) || magic.size() != 2 || magic[0] != 'P'
            || (magic[1] != '1' && magic[1] != '4') || comment.rfind("# ", 0) != 0
            || std::sscanf(size.c_str(), "%d %d", &p.width, &p.height) != 2) {
            *error = "bad PBM header at offset " + std::to_string(i);
            return pics;
        }
        p.kind = magic[1];
        p.comment = comment.substr(2);
        const std::size_t rowbytes = static_cast<std::size_t>(p.width + 7) / 8;
        const std::size_t total = rowbytes * static_cast<std::size_t>(p.height);
        if (p.kind == '4') {
            if (i + total > s.size()) {
                *error = "P4 raster cut short";
                return pics;
            }
            p.bits.assign(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + total));
            i += total;
        } else {
            p.bits.assign(total, 0);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    // Spaces and line feeds may stand anywhere between digits, so the line length
                    // of the text does not matter.
                    while (i < s.size() && (s[i] == ' ' || s[i] == '\n'))
                        ++i;
                    if (i >= s.size() || (s[i] != '0' && s[i] != '1')) {
                        *error = "P1 raster cut short";
                        return pics;
                    }
                    // The leftmost dot is the highest bit: x = 10 sets 80h >> 2 = 20h in the row's
                    // second byte.
                    if (s[i++] == '1')
                        p.bits[static_cast<std::size_t>(y) * rowbytes + static_cast<std::size_t>(x / 8)] |=
                            static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            // Without this, the line end after the last digit would be read as the start of
            // another header.
            while (i < s.size() && (s[i] == ' ' || s[i] == '\n'))
                ++i;
        }
        pics.push_back(std::move(p));
    }
    return pics;
}

}  // namespace skevtest
