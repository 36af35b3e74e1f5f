/*
 * Sends a picture to the printer channel through the callbacks of a sink, all of which share one
 * LipsOut. The job start resets the row count, the picture start stores the width and sends
 * whatever the chosen form announces, and each band then relies on both. Only the blocked form
 * sends a position and command per band and may pack it; the other two forms send bare data
 * against a total announced beforehand. The picture's end ejects the sheet, and the job's end
 * closes the job and flushes the channel.
 */
#include "lipsimg.hpp"

#include <algorithm>
#include <cstring>

#include "prtchan.hpp"

namespace pix {

namespace {

constexpr int kCmdSize = 256;

constexpr char kHexDigits[] = "0123456789abcdef";

enum class Form { blocked, noblock, vector };

// Vector wins when both flags are set, so every place that depends on the form must ask here
// instead of testing the flags itself.
Form form(const Settings& s)
{
    if (s.vector)
        return Form::vector;
    if (s.noblock)
        return Form::noblock;
    return Form::blocked;
}

char datamark(const Settings& s) { return s.hex ? '/' : '.'; }

bool colour(const LipsOut& lp) { return lp.set->colormode != 0; }

// Bytes of one output row: dots in colour (three bytes each follow), the
// packed bit row in monochrome.
int rowlength(const LipsOut& lp, std::int16_t w) { return colour(lp) ? w : (w + 7) / 8; }

bool senddata(LipsOut& lp, std::span<const std::uint8_t> data)
{
    if (!lp.set->hex)
        return prtwrite(*lp.chan, data) == 0;
    // Two digits a byte, through a small buffer so the channel gets runs.
    std::uint8_t digits[512];
    // Each pass takes at most 256 data bytes, which fill the 512 digits exactly; the high nibble
    // goes first, so A5h becomes "a5".
    while (!data.empty()) {
        const std::size_t n = std::min<std::size_t>(data.size(), sizeof digits / 2);
        for (std::size_t i = 0; i < n; ++i) {
            digits[2 * i] = static_cast<std::uint8_t>(kHexDigits[data[i] >> 4]);
            digits[2 * i + 1] = static_cast<std::uint8_t>(kHexDigits[data[i] & 15]);
        }
        if (prtwrite(*lp.chan, std::span<const std::uint8_t>(digits, 2 * n)) != 0)
            return false;
        data = data.subspan(n);
    }
    return true;
}

void vectorimage(LipsOut& lp, std::int16_t w, std::int16_t h, std::int32_t total)
{
    const std::int32_t res = lp.set->resolution;
    char cmd[kCmdSize];
    char* p = cmd;
    *p++ = '}';
    *p++ = 'P';
    const std::int32_t planes[2] = {colour(lp) ? 8 : 1, colour(lp) ? 10 : 0};
    // The height goes before the width here, as in the non-blocking raster command.
    for (std::int32_t v : {0, 0, res, res, std::int32_t{h}, std::int32_t{w}})
        p = vnum(p, v);
    for (std::int32_t v : planes)
        p = vnum(p, v);
    for (std::int32_t v : {0, 0, 50, 50, 0, 0})
        p = vnum(p, v);
    *p++ = static_cast<char>(kRS);
    *p = '\0';
    lipscmd(lp, "%s", cmd);

    p = cmd;
    *p++ = '}';
    *p++ = 'Q';
    for (std::int32_t v : {1, 1, 0, total})
        p = vnum(p, v);
    *p++ = static_cast<char>(kRS);
    *p = '\0';
    lipscmd(lp, "%s", cmd);
}

// A band with a refused byte ends the picture's output.  Answers false.
bool refused(LipsOut& lp)
{
    // Clearing the debt keeps a caller from trying to pad out rows on a channel that takes nothing
    // more.
    lp.owed = 0;
    return false;
}

// ---- the sink ----------------------------------------------------------

LipsOut& self(void* user) { return *static_cast<LipsOut*>(user); }

void on_jobbegin(void* user) { initprt(self(user)); }

bool on_picbegin(void* user, std::int16_t w, std::int16_t h, std::string_view,
                   std::string_view)
{
    lipsimage(self(user), w, h);
    return true;
}

bool on_band(void* user, std::span<std::uint8_t> band, std::int16_t rows)
{
    return lipsband(self(user), band, rows);
}

std::int32_t on_owed(void* user) { return lipsowed(self(user)); }

bool on_picend(void* user) { return eject(self(user)) >= 0; }

bool on_jobend(void* user)
{
    LipsOut& lp = self(user);
    endprt(lp);
    // The flush comes after endprt so that the job end commands are covered by its answer too.
    return prtflush(*lp.chan) == 0;
}

}  // namespace

Sink lips_sink(LipsOut& lp)
{
    // The sink keeps lp's address, so lp must outlive it. Colour and the counted form are read
    // from the settings now, and later changes to them would not reach the sink.
    return {&lp, colour(lp), lipscounted(*lp.set), on_jobbegin, on_picbegin, on_band,
            on_owed, on_picend, on_jobend};
}

void lipsimage(LipsOut& lp, std::int16_t w, std::int16_t h)
{
    const Settings& s = *lp.set;
    lp.w = w;
    lp.owed = lipscounted(s) ? h : 0;
    const int res = s.resolution;
    // The total counts raw bytes, before any hexadecimal doubling. Monochrome rows are padded to
    // whole bytes: 10 dots by 4 rows give 2 * 4 = 8 bytes, against 3 * 10 * 4 = 120 in colour.
    const std::int32_t total = colour(lp) ? std::int32_t{3} * w * h
                                          : std::int32_t{(w + 7) / 8} * h;
    switch (form(s)) {
    case Form::vector:
        vectorimage(lp, w, h, total);
        break;
    case Form::noblock:
        if (colour(lp))
            lipscmd(lp, "\033[%ld;%d;%d;%d;%d;%d;%d;%d%cr", static_cast<long>(total), w, res, 0,
                    h, w, 8, 10, datamark(s));
        else
            lipscmd(lp, "\033[%ld;%d;%d;%d;%d;%d%cr", static_cast<long>(total),
                    rowlength(lp, w), res, 0, h, w, datamark(s));
        break;
    case Form::blocked:
        if (s.lipslevel >= 40)
            lipscmd(lp, "\033[%d;%d;%d&u", (w + 7) / 8, h, res);
        break;
    }
}

bool lipsband(LipsOut& lp, std::span<std::uint8_t> band, std::int16_t rows)
{
    const Settings& s = *lp.set;
    const int rowlen = rowlength(lp, lp.w);
    std::size_t length = band.size();
    if (form(s) == Form::blocked) {
        // Positions count from 1: with 24 rows already sent, the next band goes to 25.
        lipscmd(lp, "\033[0;49;0x\033[%de", lp.linecount + 1);
        int code = 0;
        std::size_t packed = 0;
        // On success the band's front now holds the packed bytes, so length and code must change
        // together; otherwise both keep their values for plain data.
        if (s.compress && rlepack(band, packed, lp.scratch)) {
            length = packed;
            code = kPackCode;
        }
        const int len = static_cast<int>(length);
        if (colour(lp))
            lipscmd(lp, "\033[%d;%d;%d;%d;%d;%d;%d;%d%cr", len, rowlen, s.resolution, code,
                    rows, rowlen, 8, 10, datamark(s));
        else
            lipscmd(lp, "\033[%d;%d;%d;%d;%d%cr", len, rowlen, s.resolution, code, rows,
                    datamark(s));
    }
    if (!senddata(lp, band.first(length)))
        return refused(lp);
    if (s.zero)
        for (int i = 0; i < s.gsize; ++i)
            if (prtputc(*lp.chan, 0) < 0)
                return refused(lp);
    // Both counts move only once the whole band has been accepted.
    lp.linecount = static_cast<std::int16_t>(lp.linecount + rows);
    lp.owed = std::max<std::int32_t>(lp.owed - rows, 0);
    return true;
}

bool lipscounted(const Settings& s) { return form(s) != Form::blocked; }

std::int32_t lipsowed(const LipsOut& lp) { return lp.owed; }

bool rlepack(std::span<std::uint8_t> band, std::size_t& newlength,
             std::span<std::uint8_t, kPackScratch> scratch)
{
    const std::size_t length = band.size();
    if (length > kBandSize)
        return false;
    const std::uint8_t* in = band.data();
    const std::uint8_t* const end = in + length;
    std::uint8_t* out = scratch.data();
    // Stops as soon as the packed form is no shorter: at most length + 2
    // bytes are written.
    std::uint8_t* const limit = scratch.data() + length;
    // The limit is tested once per run, and a run writes up to 3 bytes. Starting at length - 1,
    // the last one can therefore end at length + 2, which scratch must have room for.
    while (out < limit && in < end) {
        const std::uint8_t b = *in;
        // The cut at 255 keeps the count, one less than the run, within 254.
        const std::uint8_t* const runend = end - in > 255 ? in + 255 : end;
        const std::uint8_t* r = in + 1;
        while (r < runend && *r == b)
            ++r;
        *out++ = b;
        // Bytes 7 7 7 7 9 become 7 7 3 9, saving one; a lone pair grows from 2 bytes to 3.
        if (r - in > 1) {
            *out++ = b;
            *out++ = static_cast<std::uint8_t>(r - in - 1);
        }
        in = r;
    }
    // An equal length counts as failure, and so does an empty band, whose limit is the start of
    // scratch. The copy back comes only after this test, which leaves a refused band intact.
    if (out >= limit)
        return false;
    newlength = static_cast<std::size_t>(out - scratch.data());
    std::memcpy(band.data(), scratch.data(), newlength);
    return true;
}

}  // namespace pix
