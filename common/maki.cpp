/*
 * Decodes a MAKI01 picture one stored row at a time. maki_readhead fills the header, whose edges
 * give the picture and stored sizes; maki_start takes it with both flag sections and resets the
 * decoder. maki_row then runs once per stored row from the top: at the first row of each band of 4
 * it unpacks flag bits into a bitmap, then takes pixel bytes from the stream and xors them with an
 * earlier row kept in a ring. The cursors, ring and stream move forward together, so no row can be
 * skipped or repeated.
 */
#include "maki.hpp"

#include <cstring>

namespace pix {
namespace {

// 64 pixels are 32 pixel bytes or 8 blocks, so a band uses whole flag A bytes and the next starts
// on a byte boundary.
constexpr int kStoredRound = 64;  // stored widths are whole 64 pixels
// The largest stored picture has exactly as many blocks as flag A bits.
static_assert(kMakiMaxBlocks * (kMakiMaxHeight / kMakiBlockRows) == kMakiFlagALen * 8);
static_assert(kMakiMaxWidth % kStoredRound == 0 && kMakiMaxHeight % kMakiBlockRows == 0);

std::uint16_t get16be(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

bool flagA_bit(MakiRows& st)
{
    const std::int32_t i = st.ai++;
    const auto byte = static_cast<std::size_t>(i / 8);
    return byte < st.flagA.size() && (st.flagA[byte] & (0x80 >> (i % 8))) != 0;
}

std::uint8_t flagB_byte(MakiRows& st)
{
    const auto i = static_cast<std::size_t>(st.bi++);
    return i < st.flagB.size() ? st.flagB[i] : 0;
}

// The bitmap nibbles of the next 4 stored rows, one flag A bit a block.
void load_band(MakiRows& st)
{
    for (int b = 0; b < st.rowbytes / kMakiBlockBytes; ++b) {
        std::uint8_t two[2] = {};
        if (flagA_bit(st)) {
            // Flag B moves on only for a set flag A bit. Bytes A5 0F give the block's rows 1010,
            // 0101, 0000 and 1111.
            two[0] = flagB_byte(st);
            two[1] = flagB_byte(st);
        }
        st.bits[0][b] = static_cast<std::uint8_t>(two[0] >> 4);
        st.bits[1][b] = static_cast<std::uint8_t>(two[0] & 0x0F);
        st.bits[2][b] = static_cast<std::uint8_t>(two[1] >> 4);
        st.bits[3][b] = static_cast<std::uint8_t>(two[1] & 0x0F);
    }
}

}  // namespace

bool maki_readhead(std::FILE* in, MakiHeader& h)
{
    std::uint8_t b[kMakiHeadLen];
    // A short read returns before h is touched. kindB is not among these bytes and is not set
    // here.
    if (std::fread(b, 1, sizeof b, in) != sizeof b)
        return false;
    std::memcpy(h.text, b, kMakiTextLen);
    // Eight big-endian words follow the text, in the record's order.
    std::uint16_t* const words[] = {&h.flagB_size, &h.pixelA_size, &h.pixelB_size, &h.ext,
                                    &h.x1,         &h.y1,          &h.x2,          &h.y2};
    const std::uint8_t* n = b + kMakiTextLen;
    for (std::uint16_t* w : words) {
        *w = get16be(n);
        n += 2;
    }
    return true;
}

int maki_textlen(const MakiHeader& h)
{
    const void* end = std::memchr(h.text, 0x1A, kMakiTextLen);
    return end != nullptr ? static_cast<int>(static_cast<const std::uint8_t*>(end) - h.text)
                          : kMakiTextLen;
}

std::int32_t maki_width(const MakiHeader& h) { return std::int32_t{h.x2} - h.x1; }
std::int32_t maki_height(const MakiHeader& h) { return std::int32_t{h.y2} - h.y1; }

std::int32_t maki_storedwidth(const MakiHeader& h)
{
    // 600 gives 663 / 64 = 10, so 640; a whole multiple stays as it is.
    return (maki_width(h) + kStoredRound - 1) / kStoredRound * kStoredRound;
}

std::int32_t maki_storedheight(const MakiHeader& h)
{
    return (maki_height(h) + kMakiBlockRows - 1) / kMakiBlockRows * kMakiBlockRows;
}

void maki_start(MakiRows& st, const MakiHeader& h, std::span<const std::uint8_t> flagA,
                std::span<const std::uint8_t> flagB)
{
    st = MakiRows{};
    st.flagA = flagA;
    st.flagB = flagB;
    // Two pixels share a byte. bits and ring have room for 640 stored pixels, so the caller must
    // keep wider headers out.
    st.rowbytes = static_cast<int>(maki_storedwidth(h) / 2);
    st.reach = h.kindB ? 4 : 2;
}

bool maki_row(MakiRows& st, std::FILE* in, std::span<std::uint8_t> idx)
{
    const int band_row = st.row % kMakiBlockRows;
    if (band_row == 0)
        load_band(st);
    std::uint8_t* cur = st.ring[st.row % kMakiRingRows];
    // With reach 2, row 5 fills slot 1 and xors with slot 3, which holds row 3. With reach 4 both
    // pointers name the same slot: it still holds the row 4 up, so above[i] must be read before
    // cur[i] is written.
    const std::uint8_t* above = st.ring[(st.row + kMakiRingRows - st.reach) % kMakiRingRows];
    const bool xor_above = st.row >= st.reach;
    for (int i = 0; i < st.rowbytes; ++i) {
        // For i = 5 this is block 1, shifted by 2: the second bit from the left.
        const int bit =
            st.bits[band_row][i / kMakiBlockBytes] >> (kMakiBlockBytes - 1 - i % kMakiBlockBytes) & 1;
        int v = 0;
        if (bit != 0) {
            v = getc_unlocked(in);
            // Pixel bytes are already used up and the flag cursors may have moved, so a failed row
            // can't be tried again.
            if (v == EOF)
                return false;
            ++st.pixused;
        }
        if (xor_above)
            v ^= above[i];
        cur[i] = static_cast<std::uint8_t>(v);
        idx[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(v >> 4);
        idx[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(v & 0x0F);
    }
    ++st.row;
    return true;
}

void maki_showhead(const MakiHeader& h, bool sections, const Reporter& rep)
{
    tellf(rep, " magic %s\n", h.kindB ? kMakiMagicB : kMakiMagicA);
    tellf(rep, " top %4d, %4d\n", h.x1, h.y1);
    tellf(rep, " end %4d, %4d\n", h.x2 - 1, h.y2 - 1);
    tellf(rep, " extension $%04x %s %s\n", h.ext,
                 (h.ext & kMakiAspect2) ? "aspect2" : "",
                 (h.ext & kMakiFixed8) ? "8fixed" : "");
    if (!sections)
        return;
    const long pixel_off = long{kMakiFlagBOff} + h.flagB_size;
    tellf(rep, " flag A %10ld, %10ld\n", long{kMakiFlagAOff}, long{kMakiFlagALen});
    tellf(rep, " flag B %10ld, %10ld\n", long{kMakiFlagBOff}, long{h.flagB_size});
    tellf(rep, " pixel A%10ld, %10ld\n", pixel_off, long{h.pixelA_size});
    tellf(rep, " pixel B%10ld, %10ld\n", pixel_off + h.pixelA_size,
                 long{h.pixelB_size});
}

}  // namespace pix
