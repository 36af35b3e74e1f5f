// lipsctl: LIPS job and page control.
//
// A job on the printer stream: initprt (job start with level, resolution
// and name; paper; position; the level's command; in vector mode the LIPS
// IV vector prologue), at most one picture ending with eject (form feed,
// after the vector trailer), then endprt (job end, and recovery from an
// abort).  Also the LIPS switches and the vector-mode number encoder.
#pragma once

#include <cstdint>

namespace pix {

// LIPS switch numbers for setsw.
inline constexpr int kSwTrace = 2;     // step traces on standard error
inline constexpr int kSwCompress = 3;  // run-length packing of bands
inline constexpr int kSwHex = 4;       // image data as hexadecimal digits
inline constexpr int kSwZero = 5;      // scale zero bytes after each band
inline constexpr int kSwVector = 6;    // LIPS IV vector form
inline constexpr int kSwNoblock = 7;   // one raster command per picture

// Stores value in switch number (2 to 7): 0, or 1 for another number.
int setsw(int number, int value);
// The switch's value; 0 for a number that is not a switch.
std::int16_t getsw(int number);

inline constexpr std::uint8_t kRS = 0x1E;  // ends a vector-mode command

int initprt();  // 0
int endprt();   // 0
int eject();    // the form feed's answer: 12, or -1

// Output rows sent in the current job; initprt restarts it.
std::int16_t linecount();
void linecount_add(std::int16_t rows);

// A vector-mode number: the magnitude's bits above the lowest 4 in 6-bit
// groups as 40h + group, most significant first; then 30h + the low 4
// bits (20h + for a negative value).  Writes a NUL behind it and answers
// the NUL's position, so numbers append one after another.  At most 7
// bytes and the NUL.
char* vnum(char* pos, std::int32_t value);
// The 6-bit groups of value as bytes 40h + group, at least one; answers
// the position behind the last.
char* vdigits(char* pos, std::uint32_t value);

// Back to program start, for tests.
void lipsctl_reset();

}  // namespace pix
