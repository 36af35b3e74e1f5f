/*
 * Writes pictures as PBM through the callbacks of a Sink. For each picture on_picbegin writes the
 * header and stores the row width, which pbmtext needs to cut later bands into rows; pbmwrite
 * sends bands out as raw bytes or as digits. The stream's error state is shared by all pictures of
 * a job and is cleared at its end.
 */
#include "pbmout.hpp"

#include <string_view>

namespace pix {

namespace {

constexpr int kTextLine = 64;  // counter limit of one P1 text line

// Control bytes would end the comment line early (a MAG comment often
// holds line breaks), so each becomes a blank.
void putclean(std::FILE* out, std::string_view text)
{
    for (char c : text) {
        // Unsigned, so that bytes from 0x80 up pass through and don't compare as negative, below
        // 0x20.
        const auto b = static_cast<unsigned char>(c);
        std::fputc(b < 0x20 || b == 0x7F ? ' ' : b, out);
    }
}

bool pbmtext(PbmOut& pb, std::span<const std::uint8_t> band)
{
    const int dots = static_cast<int>(pb.dots);
    const std::size_t rowbytes = static_cast<std::size_t>(dots + 7) / 8;
    // 10 dots take 2 bytes a row, the unused low bits being padding that is not printed.
    for (std::size_t row = 0; row + rowbytes <= band.size(); row += rowbytes) {
        std::size_t n = 0;
        int column = 0;
        for (int d = 0; d < dots; ++d) {
            const std::uint8_t byte = band[row + static_cast<std::size_t>(d / 8)];
            pb.textrow[n++] = (byte >> (7 - d % 8)) & 1 ? '1' : '0';
            ++column;
            // column counts digits and blanks: after 32 pairs it is 64, so the 33rd digit makes it
            // 65 and ends the line.
            if (column < kTextLine) {
                pb.textrow[n++] = ' ';
                ++column;
            } else {
                pb.textrow[n++] = '\n';
                column = 0;
            }
        }
        // This feed follows a blank, which is the one character textrow holds beyond two per dot.
        if (column != 0)
            pb.textrow[n++] = '\n';
        if (std::fwrite(pb.textrow, 1, n, pb.out) != n)
            return false;
    }
    return true;
}

PbmOut& self(void* user) { return *static_cast<PbmOut*>(user); }

void on_jobbegin(void*) {}

bool on_picbegin(void* user, std::int16_t w, std::int16_t h, std::string_view first,
                 std::string_view second)
{
    PbmOut& pb = self(user);
    pb.dots = w;
    std::fprintf(pb.out, "P%c\n# ", pb.text ? '1' : '4');
    putclean(pb.out, first);
    std::fputc(' ', pb.out);
    putclean(pb.out, second);
    std::fprintf(pb.out, "\n%d %d\n", w, h);
    // The error flag stays set once a write fails, so one test covers all the writes above.
    return std::ferror(pb.out) == 0;
}

bool on_band(void* user, std::span<std::uint8_t> band, std::int16_t)
{
    return pbmwrite(self(user), band);
}

std::int32_t on_owed(void*) { return 0; }

bool on_picend(void*) { return true; }

bool on_jobend(void* user)
{
    std::FILE* out = self(user).out;
    // The flush comes first so that buffered bytes that can't be written count as a failure too.
    const bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    std::clearerr(out);
    return !failed;
}

}  // namespace

Sink pbm_sink(PbmOut& pb)
{
    // No colour, no counts.
    return {&pb, false, false, on_jobbegin, on_picbegin, on_band, on_owed, on_picend, on_jobend};
}

bool pbmwrite(PbmOut& pb, std::span<const std::uint8_t> band)
{
    if (pb.text)
        return pbmtext(pb, band);
    return std::fwrite(band.data(), 1, band.size(), pb.out) == band.size();
}

}  // namespace pix
