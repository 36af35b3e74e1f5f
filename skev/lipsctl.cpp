/*
 * Writes the control sequences that open a job, end a page and close the job, all through
 * prtprintf and prtputc. initprt zeroes the row count, linecount_add raises it as rows are
 * reported sent, and endprt closes the job. The vector switch has to be set before initprt, which
 * reads it to decide on the prologue, and must still hold at eject, which reads it again for the
 * trailer. vnum and vdigits append encoded numbers to a command buffer.
 */
#include "lipsctl.hpp"

#include <cstdio>

#include "prtchan.hpp"
#include "settings.hpp"

namespace pix {

namespace {

constexpr int kCmdSize = 256;  // one command buffer

struct State {
    // Indexed by the switch number itself; setsw and getsw refuse slots 0 and 1.
    std::int16_t sw[8] = {0, 0, 0, 1, 0, 0, 0, 0};  // packing on at start
    std::int16_t linecount = 0;
};
State st;

bool on(int number) { return st.sw[number] != 0; }

void trace(const char* text)
{
    if (on(kSwTrace))
        std::fputs(text, stderr);
}

// The vector-mode prologue: page set-up for LIPS IV vector commands, with
// the colour selection only in colour mode.
void vectorprologue()
{
    char cmd[kCmdSize];
    char* p = cmd;
    for (const char* s = "\033[0&} @"; *s != '\0'; ++s)
        *p++ = *s;
    p = vnum(p, 0);
    *p++ = static_cast<char>(kRS);
    *p++ = '#';
    *p++ = static_cast<char>(kRS);
    *p++ = '!';
    *p++ = '0';
    // A small value takes one byte: -2 becomes 22h. The 100 after it takes two, 46h 34h, for 6 *
    // 16 + 4.
    p = vnum(p, -2);
    p = vnum(p, 100);
    *p++ = static_cast<char>(kRS);
    if (settings.colormode != 0) {
        *p++ = '!';
        *p++ = '1';
        p = vnum(p, 1);
        *p++ = static_cast<char>(kRS);
    }
    *p++ = '$';
    *p++ = static_cast<char>(kRS);
    *p = '\0';
    prtprintf("%s", cmd);
}

}  // namespace

int setsw(int number, int value)
{
    if (number < kSwTrace || number > kSwNoblock)
        return 1;
    st.sw[number] = static_cast<std::int16_t>(value);
    return 0;
}

std::int16_t getsw(int number)
{
    if (number < kSwTrace || number > kSwNoblock)
        return 0;
    return st.sw[number];
}

std::int16_t linecount() { return st.linecount; }

void linecount_add(std::int16_t rows)
{
    st.linecount = static_cast<std::int16_t>(st.linecount + rows);
}

int initprt()
{
    st.linecount = 0;
    trace("initprt");
    // The doubled percent sign is for the format string; a single one goes out.
    prtprintf("\033%%@");
    prtprintf("\033P%d;%d;0J%s\033\\", settings.lipslevel, settings.resolution,
              settings.jobname);
    if (settings.colormode != 0)
        prtprintf("\033[1\"p");
    prtprintf("\033<");
    prtprintf("\033[0q");
    prtprintf("\033[%d;%d;%dp", settings.gpaper, settings.paperwidth, settings.paperheight);
    prtprintf("\033P1y%s\033\\", settings.jobname);
    prtprintf("\033[?6 I\033[11h");
    prtprintf("\033[0;1;0x");
    if (settings.yoffset != 0)
        prtprintf("\033[%lde", static_cast<long>(settings.yoffset));
    if (settings.xoffset != 0)
        prtprintf("\033[%lda", static_cast<long>(settings.xoffset));
    prtprintf("\033[1;49;0x");
    if (settings.lipslevel >= 40)
        prtprintf("\033[?7;%d I", settings.resolution);
    else
        prtprintf("\033[7 I");
    prtprintf("\033[?2h");
    prtprintf("\033[&z");
    if (on(kSwVector))
        vectorprologue();
    trace(" fin.\n");
    return 0;
}

int endprt()
{
    trace("endprt");
    if (abortflag() != 0) {
        std::fputs("!! Abort !!\a\n", stderr);
        // A printer that is still busy keeps the flag: the next job's
        // pictures then end at once, and its endprt tries again.
        if (prtready() == 1)
            prt_clearabort();
    }
    prtprintf("\033[%dv", 1);
    prtprintf("\033P0J\033\\");
    trace(" fin.\n");
    return 0;
}

int eject()
{
    trace("eject paper\n");
    if (on(kSwVector)) {
        prtprintf("%%\x1e");
        prtprintf("}p\x1e");
    }
    return prtputc('\f');
}

char* vdigits(char* pos, std::uint32_t value)
{
    // Recurses on the higher groups first, so they land in front: 4096 gives 41h 40h 40h.
    if (value >= 64) {
        pos = vdigits(pos, value / 64);
        value &= 63;
    }
    *pos++ = static_cast<char>(0x40 + value);
    return pos;
}

char* vnum(char* pos, std::int32_t value)
{
    // The magnitude in 32 unsigned bits, so that the most negative value
    // has one too.
    const bool neg = value < 0;
    std::uint32_t mag = static_cast<std::uint32_t>(value);
    if (neg)
        mag = 0u - mag;
    // Below 16 the group bytes must be left out, since vdigits writes at least one even for 0. 300
    // gives 52h 3Ch (18 * 16 + 12), and -300 gives 52h 2Ch: the sign shows only in the last byte.
    if (mag >= 16) {
        pos = vdigits(pos, mag / 16);
        mag &= 15;
    }
    *pos++ = static_cast<char>((neg ? 0x20 : 0x30) + mag);
    *pos = '\0';
    return pos;
}

void lipsctl_reset()
{
    // A fresh State also turns packing back on, as its default for that switch is 1.
    st = State{};
}

}  // namespace pix
