// jobcancel: CUPS cancels a job by sending its filters SIGTERM.  Dying at
// once would leave the printer inside a picture, taking whatever comes
// next (the next job's commands) for its data; instead the signal is
// noted, and the filter ends the page at a row, ejects it and closes the
// LIPS job.
#pragma once

namespace pix {

// Installs the SIGTERM handler (unless the signal is ignored).  Reads and
// writes that the signal interrupts go on.
void jobcancel_begin();

// Whether SIGTERM has come.
bool jobcancelled();

}  // namespace pix
