#include "job.hpp"

#include "lipsimg.hpp"

namespace pix {

Job::Job(const Settings& settings, const Reporter& reporter, Channel& channel)
    : set(settings), rep(reporter), chan(&channel)
{
    lips.set = &set;
    lips.chan = chan;
    lips.rep = &rep;
    pbm.out = outstream(set);
    pbm.text = set.pbmtext;
    // The one place that asks which output the job has.
    sink = set.pbmmode ? pbm_sink(pbm) : lips_sink(lips);
    raster.set = &set;
    raster.sink = &sink;
}

}  // namespace pix
