// job: one skev job, the context every stage of it runs on.
//
// A job is one LIPS job on the printer stream (or one PBM picture with
// -o): its settings, the reporter its messages go to, the printer channel
// it writes through, its sink, the raster stage and the LIPS state.  The
// caller owns it, and a fresh job is a fresh start; jobs share nothing
// but what their callers give them (a channel, a stream), so any number
// of them run side by side.  A job holds its rows and bands (about 140
// KB): where stacks are small, it goes on the heap.
#pragma once

#include "lipsctl.hpp"
#include "pbmout.hpp"
#include "raster.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "sink.hpp"

namespace pix {

struct Channel;

struct Job {
    // The settings are copied; the reporter's record and the channel must
    // outlive the job.  The sink is chosen here, once: PBM pictures for
    // pbmmode, else the LIPS stream on the channel.
    Job(const Settings& settings, const Reporter& reporter, Channel& channel);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    Settings set;
    Reporter rep;
    Channel* chan;
    LipsOut lips;
    PbmOut pbm;
    Sink sink;
    Raster raster;
    bool werr = false;  // "write error!" already reported for this picture
};

}  // namespace pix
