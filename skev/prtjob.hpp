// prtjob: the frame of one LIPS job around its picture: the job name,
// the job's begin step (the settings trace, initprt) and its end step
// (endprt, and every byte handed to the destination).  skev runs one job
// per input; the CUPS filter one per page.
#pragma once

#include <cstdio>

namespace pix {

// The job name from a display name (an input name, or a print job's
// title): the text without the extension of its base name, at most
// kJobNameLen characters, each control byte sent as "_".  Sets
// settings.jobname to it; it stays valid until the next call.
void makejobname(const char* display);

// "lips level=%d\n" and "gpaper=%d gsize=%d\n" on standard error.
void showparam();

// The begin step: showparam with -d; initprt unless -o.
void prtbegin();

// The picture of the job from its opened input: recognises the format,
// binds the MAG reader for a MAG picture, and runs the picture stage
// (prtimage).  Its answer.
int prtinput(const char* display, std::FILE* in);

// The end step: endprt (unless -o) and a flush of the destination.  0,
// or -1 when the destination refused bytes ("write error!" once, unless
// the abort key caused it).
int prtend();

}  // namespace pix
