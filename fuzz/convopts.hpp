// The conversion settings of the fuzz targets that run orvantel's
// conversion, from the input's first byte: bit 0 verbose, bit 1 256
// colours (-c), bit 2 section lines (-d), bit 3 copy flags (-z); the
// temporary index file in the run's private directory.
#pragma once

#include <cstdint>

#include "convert.hpp"
#include "fuzzio.hpp"

namespace fuzzio {

inline pix::ConvertOptions conv_options(std::uint8_t b)
{
    pix::ConvertOptions opt;
    opt.verbose = (b & 1) != 0;
    opt.color256 = (b & 2) != 0;
    opt.sections = (b & 4) != 0;
    opt.pack = (b & 8) != 0;
    opt.tmpdir = scratch_dir().c_str();
    return opt;
}

}  // namespace fuzzio
