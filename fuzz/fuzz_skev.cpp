// Fuzz target: skev's picture stage on PNM, PNG and MAG input, as one job
// writes it, into a memory stream.  The first input byte chooses the
// settings, the rest is the picture:
//   bits 0-1  scale 1 to 4          bit 2  colour
//   bits 3-4  LIPS form: blocked and packed, -a non-blocking, -V vector,
//             -z blocked unpacked   bit 5  hex -7 (PBM: text -t)
//   bit 6     in colour -n zero bytes, in black and white -e error
//             diffusion (-n does not depend on the dots, -e does nothing
//             to colour)                bit 7  PBM output -o instead of LIPS
// Whatever the picture, the stream must parse: one framed LIPS job, or
// PBM pictures; a picture that went out whole is the complete page and,
// in black and white, holds exactly the dots of its PBM preview.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzzio.hpp"
#include "imgtype.hpp"
#include "job.hpp"
#include "lipsctl.hpp"
#include "lipsread.hpp"
#include "numparse.hpp"
#include "pnm.hpp"
#include "prtchan.hpp"
#include "prtimage.hpp"
#include "report.hpp"
#include "settings.hpp"

namespace {

using fuzzio::need;

constexpr char kName[] = "fuzz.pic";
// Pictures beyond this many pixels are skipped: a few flag bytes of MAG
// can call for 2048 x 65534 copied pixels, and a PNM picture that ends
// early in the non-blocking and vector forms is completed with white
// rows, so a header of a few bytes can ask for a gigabyte of output.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 17;

std::int16_t le16(const std::uint8_t* p)
{
    return pix::wrap16(p[0] | p[1] << 8);
}

// The pixels a MAG picture claims, from its header; 0 when there is no
// header to read.
std::int64_t magpixels(const std::uint8_t* data, std::size_t size)
{
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data + 8, 0x1A, size - 8));
    if (end == nullptr || static_cast<std::size_t>(end + 33 - data) > size)
        return 0;
    const std::uint8_t* h = end + 1;
    const int w = pix::wrap16(le16(h + 8) - le16(h + 4) + 1);
    const int rows = pix::wrap16(le16(h + 10) - le16(h + 6) + 1);
    return std::int64_t{std::max(w, 0)} * std::max(rows, 0) * ((h[3] & 1) != 0 ? 2 : 1);
}

// The pixels a MAKI01 picture claims (big-endian edges, one past the end).
std::int64_t makipixels(const std::uint8_t* data, std::size_t size)
{
    if (size < 48)
        return 0;
    auto be16 = [&](std::size_t at) { return data[at] << 8 | data[at + 1]; };
    const int w = be16(44) - be16(40), rows = be16(46) - be16(42);
    return std::int64_t{std::max(w, 0)} * std::max(rows, 0) * ((data[39] & 1) != 0 ? 2 : 1);
}

// The pixels a PNG's IHDR claims (big-endian, after the signature and
// the chunk's length and name); 0 when there is no IHDR to read.
std::int64_t pngpixels(const std::uint8_t* data, std::size_t size)
{
    if (size < 24 || std::memcmp(data, pix::kPngSignature, 8) != 0)
        return 0;
    // Each held at 31 bits, as libpng holds them, so the product fits.
    auto be31 = [&](std::size_t at) {
        return (std::int64_t{data[at]} << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3]) &
               0x7FFFFFFF;
    };
    return be31(16) * be31(20);
}

// The pixels a PNM header claims; 0 when it is no PNM header.
std::int64_t pnmpixels(const std::uint8_t* data, std::size_t size)
{
    fuzzio::Input in(data, size);
    pix::PnmReader r;
    r.in = in.get();
    r.info.format = pix::imgtype(in.get()).format;
    if (!pix::is_pnm(r.info.format) || pix::pnm_readhead(r))
        return 0;
    return std::int64_t{r.info.width} * r.info.height;
}

struct Options {
    int scale, form;
    bool colour, hex, zero, diffuse, pbm;
};

Options decode(std::uint8_t b)
{
    const bool colour = (b & 4) != 0;
    const bool bit6 = (b & 0x40) != 0;
    return {(b & 3) + 1, (b >> 3) & 3, colour, (b & 0x20) != 0, bit6 && colour,
            bit6 && !colour, (b & 0x80) != 0};
}

pix::Settings apply(const Options& o)
{
    pix::Settings s;
    s.gsize = static_cast<std::int16_t>(o.scale);
    s.colormode = o.colour ? 1 : 0;
    s.errdiffuse = o.diffuse;
    s.usebios = false;
    if (o.pbm) {
        s.pbmmode = true;
        s.pbmtext = o.hex;
        return s;
    }
    if (o.form == 1) {
        s.noblock = true;
        s.compress = false;
    } else if (o.form == 2) {
        s.lipslevel = 41;
        s.vector = true;
        s.compress = false;
    } else if (o.form == 3) {
        s.compress = false;
    }
    s.hex = o.hex;
    s.zero = o.zero;
    return s;
}

struct Job {
    int r = 0;            // 0: the picture went out whole; -1: it did not
    std::string stream;   // everything the job wrote
    std::int16_t width = 0, height = 0;  // the picture's pixels, once begun
};

skevtest::LipsStream check_lips(std::string_view out, const Options& o, const Job& job)
{
    skevtest::LipsReadOptions ro;
    ro.zeros = o.zero ? o.scale : 0;
    ro.vector_hex = o.hex && o.form == 2;
    const skevtest::LipsStream s = skevtest::lips_read(out, ro);
    if (!s.error.empty())
        std::fprintf(stderr, "LIPS stream: %s\n", s.error.c_str());
    need(s.error.empty(), "the LIPS stream does not parse");
    need(s.jobs.size() == 1, "not one LIPS job");
    const skevtest::LipsJob& j = s.jobs[0];
    need(j.ended, "the job is not ended");
    need(j.name == "fuzz", "the job name");
    if (job.r == 0) {
        need(j.ejected, "a whole picture without its form feed");
        need(j.rows == job.height * o.scale, "a whole picture with rows missing");
    }
    return s;
}

void check_pbm(std::string_view out, const Options& o, const Job& job)
{
    std::string error;
    const auto pics = skevtest::pbm_read(out, &error);
    if (job.r != 0)
        return;  // a picture cut part-way need not parse
    if (!error.empty())
        std::fprintf(stderr, "PBM stream: %s\n", error.c_str());
    need(error.empty(), "the PBM stream does not parse");
    need(pics.size() == 1, "not one PBM picture");
    need(pics[0].width == job.width * o.scale && pics[0].height == job.height * o.scale,
         "PBM size is not the scaled picture");
    need(pics[0].bits.size() ==
             static_cast<std::size_t>(pics[0].height) * static_cast<std::size_t>((pics[0].width + 7) / 8),
         "PBM rows missing");
}

// Whether the picture stage answered a failure it can meet.
bool picture_failure(pix::JobErr code)
{
    switch (code) {
    case pix::JobErr::too_large:
    case pix::JobErr::write:
    case pix::JobErr::abort:
    case pix::JobErr::decode_line:
    case pix::JobErr::unknown_format:
    case pix::JobErr::cut_short:
    case pix::JobErr::read:
        return true;
    default:
        return false;
    }
}

// One job as skev runs it, into a memory stream.
Job job(const std::uint8_t* data, std::size_t size, const Options& o)
{
    pix::Settings set = apply(o);
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    need(out != nullptr, "open_memstream");
    set.outfile = out;
    pix::Channel chan;
    pix::prt_setstream(chan, out);
    const pix::StderrForm form{};
    auto pj = std::make_unique<pix::Job>(set, pix::stderr_reporter(form), chan);
    std::snprintf(pj->lips.jobname, sizeof pj->lips.jobname, "%s", "fuzz");

    fuzzio::Input in(data, size);
    if (!o.pbm)
        pix::initprt(pj->lips);
    const pix::JobError e = pix::prtimage(*pj, pix::imgtype(in.get()), kName, in.get());
    need(!e || picture_failure(e.code), "prtimage result");
    Job j;
    j.r = e ? -1 : 0;
    j.width = pj->raster.picwidth;
    j.height = pj->raster.picheight;
    if (!o.pbm)
        pix::endprt(pj->lips);
    need(pix::prtflush(chan) == 0, "the memory stream refused bytes");
    pj.reset();
    std::fclose(out);
    j.stream.assign(buf, len);
    std::free(buf);
    return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const Options o = decode(data[0]);
    ++data;
    --size;
    const std::int16_t kind =
        pix::magic_format(std::span<const char>(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 8)));
    const bool mag = kind == pix::kFmtMag;
    const bool maki = kind == pix::kFmtMakiA || kind == pix::kFmtMakiB;
    if ((mag ? magpixels(data, size) : maki ? makipixels(data, size) : pnmpixels(data, size)) >
            kMaxPixels ||
        pngpixels(data, size) > kMaxPixels)
        return 0;

    const Job first = job(data, size, o);
    if (o.pbm) {
        check_pbm(first.stream, o, first);
        return 0;
    }
    const skevtest::LipsStream lips = check_lips(first.stream, o, first);
    // A picture printed whole in black and white holds the dots of its
    // preview: the same input through the PBM writer.
    if (first.r == 0 && !o.colour) {
        Options preview = o;
        preview.pbm = true;
        preview.hex = false;
        const Job second = job(data, size, preview);
        need(second.r == 0, "printed whole but the preview failed");
        std::string error;
        const auto pics = skevtest::pbm_read(second.stream, &error);
        need(error.empty() && pics.size() == 1, "the preview does not parse");
        need(lips.jobs[0].page == pics[0].bits, "printed dots differ from the preview");
    }
    return 0;
}
