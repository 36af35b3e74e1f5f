#include "lipsctl.hpp"

#include <cstdarg>
#include <cstdio>

#include "prtchan.hpp"

namespace pix {

namespace {

constexpr int kCmdSize = 256;  // one command buffer

void trace(const LipsOut& lp, const char* text)
{
    if (lp.set->trace)
        tell(*lp.rep, text);
}

// The vector-mode prologue: page set-up for LIPS IV vector commands, with
// the colour selection only in colour mode.
void vectorprologue(LipsOut& lp)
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
    p = vnum(p, -2);
    p = vnum(p, 100);
    *p++ = static_cast<char>(kRS);
    if (lp.set->colormode != 0) {
        *p++ = '!';
        *p++ = '1';
        p = vnum(p, 1);
        *p++ = static_cast<char>(kRS);
    }
    *p++ = '$';
    *p++ = static_cast<char>(kRS);
    *p = '\0';
    lipscmd(lp, "%s", cmd);
}

constexpr int kLipsIV = 40;  // the level of the LIPS IV commands

// PJL text goes out byte for byte: its lines end in a bare line feed,
// which the formatted commands would send as CR LF.
void pjltext(LipsOut& lp, const char* format, ...) __attribute__((format(printf, 2, 3)));
void pjltext(LipsOut& lp, const char* format, ...)
{
    char text[kCmdSize];
    std::va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    for (const char* p = text; *p != '\0'; ++p)
        static_cast<void>(prtputc(*lp.chan, static_cast<unsigned char>(*p)));
}

// The PJL wrapper's start: printer settings that LIPS itself has no
// command for, then the switch into LIPS.  The resolution line is the
// LIPS IV printers' and names only the resolutions PJL has a word for.
void pjlbegin(LipsOut& lp)
{
    const Settings& s = *lp.set;
    const PrinterOptions& o = s.printer;
    pjltext(lp, "\033%%-12345X@PJL CJLMODE\n@PJL JOB\n\033%%-12345X@PJL CJLMODE\n");
    if (s.lipslevel >= kLipsIV) {
        const char* word = s.resolution == 300    ? "QUICK"
                           : s.resolution == 600  ? "FINE"
                           : s.resolution == 1200 ? "SUPERFINE"
                                                  : nullptr;
        if (word != nullptr)
            pjltext(lp, "@PJL SET RESOLUTION = %s\n", word);
    }
    if (o.tonerdensity != 0)
        pjltext(lp, "@PJL SET TONER-DENSITY=%d\n", o.tonerdensity);
    if (o.tonersaving >= 0)
        pjltext(lp, "@PJL SET TONER-SAVING=%s\n", o.tonersaving != 0 ? "ON" : "OFF");
    pjltext(lp, "@PJL SET LPARM : LIPS SW2 = ON\n@PJL ENTER LANGUAGE = LIPS\n");
}

void pjlend(LipsOut& lp)
{
    pjltext(lp, "\033%%-12345X@PJL SET LPARM : LIPS SW2 = OFF\n@PJL EOJ\n\033%%-12345X");
}

// What the printer does with the job's sheets, behind the paper: copies,
// then the LIPS IV face-up output, pages per sheet (with the paper's
// number) and sides.  csi is the control sequence introducer of the job's
// form, ESC [ or the 8-bit CSI.  A picture's job sends nothing at the
// defaults; a document's always states its copies, as its form has it.
void sheetoptions(LipsOut& lp, const char* csi, bool statecopies)
{
    const Settings& s = *lp.set;
    const PrinterOptions& o = s.printer;
    if (o.copies > 1 || statecopies)
        lipscmd(lp, "%s%dv", csi, o.copies < 1 ? 1 : o.copies < kMaxCopies ? o.copies : kMaxCopies);
    if (s.lipslevel < kLipsIV)
        return;
    if (o.faceup)
        lipscmd(lp, "%s11;12;12~", csi);
    if (o.nup == 2 || o.nup == 4)
        lipscmd(lp, "%s%d1;;%do", csi, o.nup, s.gpaper);
    switch (o.sides) {
    case Sides::printer:
        break;
    case Sides::longedge:
        lipscmd(lp, "%s2;#x%s0;#w", csi, csi);
        break;
    case Sides::shortedge:
        lipscmd(lp, "%s2;#x%s2;#w", csi, csi);
        break;
    }
}

// What opens every job, a picture's or a document's: the PJL wrapper's
// start when it has one, then the printer's reset into LIPS.
void jobopen(LipsOut& lp, const char* what)
{
    lp.linecount = 0;
    trace(lp, what);
    if (pjlwrapped(lp.set->printer))
        pjlbegin(lp);
    lipscmd(lp, "\033%%@");
}

}  // namespace

void lipscmd(LipsOut& lp, const char* format, ...)
{
    std::va_list ap;
    va_start(ap, format);
    static_cast<void>(prtvprintf(*lp.chan, format, ap));
    va_end(ap);
}

void initprt(LipsOut& lp)
{
    const Settings& s = *lp.set;
    jobopen(lp, "initprt");
    lipscmd(lp, "\033P%d;%d;0J%s\033\\", s.lipslevel, s.resolution, lp.jobname);
    if (s.colormode != 0)
        lipscmd(lp, "\033[1\"p");
    lipscmd(lp, "\033<");
    lipscmd(lp, "\033[%dq", s.printer.tray);
    lipscmd(lp, "\033[%d;%d;%dp", s.gpaper, s.paperwidth, s.paperheight);
    sheetoptions(lp, "\033[", false);
    lipscmd(lp, "\033P1y%s\033\\", lp.jobname);
    lipscmd(lp, "\033[?6 I\033[11h");
    lipscmd(lp, "\033[0;1;0x");
    if (s.yoffset != 0)
        lipscmd(lp, "\033[%lde", static_cast<long>(s.yoffset));
    if (s.xoffset != 0)
        lipscmd(lp, "\033[%lda", static_cast<long>(s.xoffset));
    lipscmd(lp, "\033[1;49;0x");
    if (s.lipslevel >= 40)
        lipscmd(lp, "\033[?7;%d I", s.resolution);
    else
        lipscmd(lp, "\033[7 I");
    lipscmd(lp, "\033[?2h");
    lipscmd(lp, "\033[&z");
    if (s.vector)
        vectorprologue(lp);
    trace(lp, " fin.\n");
}

void endprt(LipsOut& lp)
{
    trace(lp, "endprt");
    if (abortflag(*lp.chan) != 0) {
        tell(*lp.rep, "!! Abort !!\a\n");
        // A printer that is still busy keeps the flag: the next job's
        // pictures then end at once, and its endprt tries again.
        if (prtready(*lp.chan) == 1)
            prt_clearabort(*lp.chan);
    }
    lipscmd(lp, "\033[%dv", 1);
    lipscmd(lp, "\033P0J\033\\");
    if (pjlwrapped(lp.set->printer))
        pjlend(lp);
    trace(lp, " fin.\n");
}

int eject(LipsOut& lp)
{
    trace(lp, "eject paper\n");
    if (lp.set->vector) {
        lipscmd(lp, "%%\x1e");
        lipscmd(lp, "}p\x1e");
    }
    const int ff = prtputc(*lp.chan, '\f');
    // A LIPS IV printer takes face-up output again for each sheet.
    if (lp.set->printer.faceup && lp.set->lipslevel >= kLipsIV)
        lipscmd(lp, "\033[11;12;12~");
    return ff;
}

int doclevel(int lipslevel)
{
    if (lipslevel >= 40)
        return 41;
    return lipslevel >= 30 ? 31 : 21;
}

void docbegin(LipsOut& lp)
{
    const Settings& s = *lp.set;
    jobopen(lp, "docbegin");
    lipscmd(lp, "\x90%d;%d;0J%s\x9c", doclevel(s.lipslevel), s.resolution, lp.jobname);
    if (s.lipslevel >= 40)
        lipscmd(lp, "\x9b%d\"p", s.colormode != 0 ? 1 : 0);
    lipscmd(lp, "\033<");
    lipscmd(lp, "\x9b" "11h");
    lipscmd(lp, "\x9b%dq", s.printer.tray);
    docpaper(lp);
    sheetoptions(lp, "\x9b", true);
    lipscmd(lp, "\x90" "2y%s\x9c", lp.jobname);
    lipscmd(lp, "\x9b" "11h\x9b?2;3h\x9b?1;4;5;6l");
    trace(lp, " fin.\n");
}

void docpaper(LipsOut& lp)
{
    const Settings& s = *lp.set;
    if (s.paperwidth != 0)
        lipscmd(lp, "\x9b%d;%d;%dp", s.gpaper, s.paperwidth, s.paperheight);
    else
        lipscmd(lp, "\x9b%dp", s.gpaper);
}

void docarea(LipsOut& lp, std::int32_t width, std::int32_t height)
{
    const Settings& s = *lp.set;
    if (s.lipslevel >= 40)
        lipscmd(lp, "\x9b?7;%d I\x9b%d G", s.resolution, s.colormode != 0 ? 256 : 24);
    else
        lipscmd(lp, "\x9b" "7 I");
    // The printer starts 63/300 inch below the area's top edge.
    lipscmd(lp, "\x9b%dk", s.resolution * 63 / 300);
    lipscmd(lp, "\x9b" "0;2t\x9b%lde\x9b%lda\x9b" "1;3t\x9b%ldk\r", static_cast<long>(height),
            static_cast<long>(width), static_cast<long>(height));
}

void docpageend(LipsOut& lp)
{
    lipscmd(lp, "\r\f");
    // A LIPS IV printer takes face-up output again for each sheet.
    if (lp.set->printer.faceup && lp.set->lipslevel >= kLipsIV)
        lipscmd(lp, "\x9b" "11;12;12~");
}

void docend(LipsOut& lp)
{
    trace(lp, "docend");
    lipscmd(lp, "\x90" "0J\x9c");
    if (pjlwrapped(lp.set->printer))
        pjlend(lp);
    trace(lp, " fin.\n");
}

char* vdigits(char* pos, std::uint32_t value)
{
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
    if (mag >= 16) {
        pos = vdigits(pos, mag / 16);
        mag &= 15;
    }
    *pos++ = static_cast<char>((neg ? 0x20 : 0x30) + mag);
    *pos = '\0';
    return pos;
}

}  // namespace pix
