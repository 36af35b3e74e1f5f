// prtimage: the picture stage of one skev job.  It reads the picture
// from its input (a PNM, PNG or MAG-family picture, or rows that the
// caller decodes) and sends it through the raster stage to the job's sink,
// ending with the eject.
//
// Each step reports a failure through job.rep when it meets it (a write
// error only once per picture) and answers it.  The run goes on after it
// (the white rows a counted picture still owes, the eject, the job's
// end), and the messages come in the order the run meets them; the
// answers serve the caller's status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "imgtype.hpp"
#include "job.hpp"
#include "joberr.hpp"
#include "pnm.hpp"

namespace pix {

// Reports e through job.rep, a write error only once per picture, and
// answers it.
JobError picfail(Job& job, JobError e);

// Checks and records the picture size, then starts the picture at the
// sink.  JobErr::too_large for a width outside 1 to 2048, a height
// outside 1 to 32767, or a height that passes 32767 dots at the scale;
// JobErr::write when the sink refused bytes.
[[nodiscard]] JobError imgbegin(Job& job, std::int32_t width, std::int32_t height,
                                std::string_view first, std::string_view second);

// The whole work for PNM row `row` (from 0), with the -v row counter:
// JobErr::abort, decode_line or write.
[[nodiscard]] JobError pnmline(Job& job, int row, PnmReader& in);

// A row of count RGB pixels (the MAG reader's rows): JobErr::abort or
// write.
[[nodiscard]] JobError magline(Job& job, std::span<const std::uint8_t> data, std::int16_t count);

// A row decoded by the caller (the CUPS filter's raster pages): count
// pixels of `samples` bytes each, 1 (grey) or 3 (R, G, B).  Answers as
// magline.
[[nodiscard]] JobError pixline(Job& job, std::span<const std::uint8_t> data, std::int16_t count,
                               int samples);

// Ends a picture at a band the sink refused: JobErr::abort when the abort
// key caused it, else JobErr::write.
JobError rowfail(Job& job);

// The picture of a job from its input, after imgtype: none when it went
// out whole.  A refused picture (unknown format, bad header, too large)
// sends nothing; one that fails part-way is flushed and, for MAG, ejected
// as far as it got.  PNG rows are printed as the PPM (PGM for grey) of
// the same pixels would be.
[[nodiscard]] JobError prtimage(Job& job, const Sniff& sniff, const char* display, std::FILE* in);

// The rows of a picture that the caller decodes.
struct RowSource {
    void* user = nullptr;
    // Fills row with the picture's next row: false when there is none;
    // the source has then reported why.
    bool (*next)(void* user, std::span<std::uint8_t> row) = nullptr;
};

// The picture stage for width x height pixels of `samples` bytes each, 1
// (grey) or 3 (R, G, B), taken row by row from source.  JobErr::refused
// when the source ended it.  Answers as prtimage.
[[nodiscard]] JobError prtrows(Job& job, std::int32_t width, std::int32_t height, int samples,
                               const char* display, const RowSource& source);

}  // namespace pix
