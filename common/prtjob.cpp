#include "prtjob.hpp"

#include <cstdio>

#include "diag.hpp"
#include "imgtype.hpp"
#include "prtchan.hpp"
#include "prtimage.hpp"

namespace pix {

// A control byte in a name would end the job-start string early and send
// the rest as printer commands, so each is sent as "_".
void makejobname(Job& job, const char* display)
{
    char* name = job.lips.jobname;
    std::snprintf(name, sizeof job.lips.jobname, "%s", display);
    stemname(name);
    name[kJobNameLen] = '\0';
    for (char* c = name; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            *c = '_';
}

void showparam(const Job& job)
{
    tellf(job.rep, "lips level=%d\n", job.set.lipslevel);
    tellf(job.rep, "gpaper=%d gsize=%d\n", job.set.gpaper, job.set.gsize);
}

void prtbegin(Job& job)
{
    if (job.set.debug)
        showparam(job);
    sink_jobbegin(job.sink);
}

JobError prtinput(Job& job, const char* display, std::FILE* in)
{
    return prtimage(job, imgtype(in), display, in);
}

JobError prtend(Job& job)
{
    if (sink_jobend(job.sink))
        return {};
    if (abortflag(*job.chan) != 0)
        return {JobErr::abort};
    return picfail(job, {JobErr::write});
}

}  // namespace pix
