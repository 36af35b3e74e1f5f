// lipsctl: LIPS job and page control.
//
// A job on the printer stream: initprt (job start with level, resolution
// and name; paper source and paper; the printer options; position; the
// level's command; in vector mode the LIPS IV vector prologue), at most
// one picture ending with eject (form feed, after the vector trailer),
// then endprt (job end, and recovery from an abort).  Toner settings wrap
// the job in PJL, opened before the job start and closed after its end.
// Also the vector-mode number encoder.
//
// A document (the CUPS filter's pages at the printer's resolution) goes as
// one job of many pages in the 8-bit control codes (CSI 9Bh, DCS 90h, ST
// 9Ch): docbegin (job start with the document level 21, 31 or 41, the
// paper, the panel text, the modes), then per page the page set-up
// docarea when the sheet is new (unit, the move to the top-left of the
// printable area and the area's corners), the blocks (lipsblock), and
// docpageend (CR FF); docend ends the job.
#pragma once

#include <cstdint>

#include "report.hpp"
#include "settings.hpp"
#include "sink.hpp"

namespace pix {

struct Channel;

inline constexpr std::uint8_t kRS = 0x1E;  // ends a vector-mode command
inline constexpr int kJobNameBuf = 256;    // a display name while it is cut

// The packer writes at most length + 2 bytes before it sees that packing
// does not pay.
inline constexpr int kPackScratch = kBandSize + 4;

// The LIPS state of one job: what its commands are made of, and what it
// has sent.
struct LipsOut {
    const Settings* set = nullptr;  // the job's
    Channel* chan = nullptr;        // where the stream goes
    const Reporter* rep = nullptr;  // step traces (-v), the abort notice
    char jobname[kJobNameBuf] = {}; // sent with the job start
    std::int16_t linecount = 0;     // output rows sent; initprt restarts it
    std::int16_t w = 0;             // picture width in dots, from lipsimage
    std::int32_t owed = 0;          // rows announced and not yet sent
    std::uint8_t scratch[kPackScratch];
};

void initprt(LipsOut& lp);
// "!! Abort !!" when the abort flag is set (cleared once the printer is
// ready), then the job end.
void endprt(LipsOut& lp);
[[nodiscard]] int eject(LipsOut& lp);  // the form feed's answer: 12, or -1

// A vector-mode number: the magnitude's bits above the lowest 4 in 6-bit
// groups as 40h + group, most significant first; then 30h + the low 4
// bits (20h + for a negative value).  Writes a NUL behind it and answers
// the NUL's position, so numbers append one after another.  At most 7
// bytes and the NUL.
char* vnum(char* pos, std::int32_t value);

// The job start level of a document for a LIPS level: 41 for LIPS IV, 31
// for III, 21 for II+.
int doclevel(int lipslevel);
void docbegin(LipsOut& lp);
// The paper command alone, for a page whose sheet differs from the one
// before it; docarea follows.
void docpaper(LipsOut& lp);
// The printable area of width x height dots: the cursor is then at its
// top-left corner, the page's origin.
void docarea(LipsOut& lp, std::int32_t width, std::int32_t height);
void docpageend(LipsOut& lp);
void docend(LipsOut& lp);
// The 6-bit groups of value as bytes 40h + group, at least one; answers
// the position behind the last.
char* vdigits(char* pos, std::uint32_t value);

// Sends a command; a refused byte is not looked at here: the channel
// refuses all that follows, and the band, the eject or the job end's
// flush reports it.
void lipscmd(LipsOut& lp, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace pix
