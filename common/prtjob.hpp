// prtjob: the frame of one skev job around its picture: the job name,
// the job's begin step (the settings trace, the sink's job start: initprt
// on the LIPS stream) and its end step (the sink's job end: endprt and
// every byte handed to the destination).  skev runs one job per input;
// the CUPS filter one per page.
#pragma once

#include <cstdio>

#include "job.hpp"
#include "joberr.hpp"

namespace pix {

// The job name from a display name (an input name, or a print job's
// title): the text without the extension of its base name, at most
// kJobNameLen characters, each control byte sent as "_".
void makejobname(Job& job, const char* display);

// "lips level=%d\n" and "gpaper=%d gsize=%d\n" as trace text.
void showparam(const Job& job);

// The begin step: showparam with -d, then the sink's job start.
void prtbegin(Job& job);

// The picture of the job from its opened input: recognises the format
// and runs the picture stage (prtimage).  Its answer.
[[nodiscard]] JobError prtinput(Job& job, const char* display, std::FILE* in);

// The end step: the sink's job end.  JobErr::write (reported, unless this
// picture reported one) when the destination refused bytes; JobErr::abort
// (not reported: the picture did) when the abort key caused it.
[[nodiscard]] JobError prtend(Job& job);

}  // namespace pix
