// magenc: a MAG encoder for tests only.  It writes correct MAG files with
// or without copy flags, and, on request, the unusual but valid layouts
// that a reader must cope with (gaps between sections, an odd flag B with
// its pad byte, a pixel section that starts where the pad byte would be,
// the pixel section placed before the flags).  With `unchecked` it also
// writes copies that no correct encoder would, for the reader's bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "magunits.hpp"

namespace pixtest {

// The copy positions of nibbles 0..15 (dx units left, dy rows up),
// written out here rather than taken from the reader, so that a fault in
// the reader's table shows in the tests instead of being shared.
struct MagCopy {
    int dx, dy;
};
inline constexpr MagCopy kMagCopy[16] = {
    {0, 0}, {1, 0}, {2, 0}, {4, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
    {2, 2}, {0, 4}, {1, 4}, {2, 4}, {0, 8}, {1, 8}, {2, 8}, {0, 16},
};

// One picture as the encoder takes it.
struct MagPicture {
    int width = 0;                      // 1..2048
    int height = 0;                     // 0 or more
    int colors = 16;                    // 16 or 256
    std::vector<std::uint8_t> palette;  // RGB triples; missing entries 0
    std::vector<std::uint8_t> pixels;   // indexes, row-major, width*height
    std::string comment;                // the text block, as is
    std::int16_t x1 = 0, y1 = 0;        // x2, y2 follow from the size
    std::uint8_t scrmode = 0;  // bits beside 256col (aspect2, digital, 8col)
    std::uint8_t headbyte = 0, machine = 0, machflag = 0;
};

enum class MagFlags {
    plain,   // every nibble 0: flag A all zero bits, flag B empty
    greedy,  // per unit, a copy of an equal unit when one is in reach
};

enum class MagOrder {
    flags_first,   // palette, flag A, flag B, pixels (the usual order)
    pixels_first,  // palette, pixels, flag A, flag B (needs a seekable file)
};

struct MagEncodeOptions {
    MagFlags flags = MagFlags::plain;
    // The stored columns (magunits.hpp): by default the era's rule, the
    // aligned one (aligned4 is aligned8 in 16 colours); padding is index 0.
    pix::MagRowKind rows = pix::MagRowKind::aligned4;
    // Per unit (row-major, height * U entries, U = 2 * flag bytes per row):
    // -1 lets `flags` choose, 0..15 forces that nibble.  A forced copy must
    // stay in the picture and copy an equal unit, else encoding fails,
    // unless `unchecked` is set (then it is written as given).
    std::vector<int> nibbles;
    bool unchecked = false;

    MagOrder order = MagOrder::flags_first;
    int gap_palette = 0;      // bytes between palette and first section
    int gap_sections = 0;     // bytes between flag B (+pad) and pixels, or
                              // between pixels and flag A (pixels_first)
    int flagA_extra = 0;      // unused bytes at the end of flag A
    int flagB_extra = 0;      // unused bytes at the end of flag B
    std::uint8_t pad_byte = 0xA5;  // the byte after an odd flag B
    // pixel_off points straight after an odd flag B and the pad byte is
    // left out: the reader has to step back one byte before the pixels.
    bool pad_overlap = false;
    std::int32_t pixel_size_delta = 0;  // added to the pixel_size field
    std::uint8_t filler = 0x5A;         // content of gaps and extra bytes
};

// Where the encoder put things, for tests that patch or cut the file.
struct MagLayout {
    std::int32_t hdroff = 0;  // file position of the header
    std::int32_t flagA_off = 0, flagA_size = 0;  // from the header
    std::int32_t flagB_off = 0, flagB_size = 0;
    std::int32_t pixel_off = 0, pixel_size = 0;  // pixel_size as needed
    int units = 0;                               // U, units per row
    int skip = 0;                                // padding columns on the left
    int copies = 0;                              // nibbles 1..15 written
};

// The whole file, or the empty text when the picture or the forced
// nibbles are invalid.
std::string mag_encode(const MagPicture& pic, const MagEncodeOptions& opt = {},
                       MagLayout* layout = nullptr);

// Header field patching for tests: little-endian at hdroff + at.
void mag_put16(std::string& file, const MagLayout& l, int at, std::int16_t v);
void mag_put32(std::string& file, const MagLayout& l, int at, std::int32_t v);

// Header field offsets.
inline constexpr int kHdrScrmode = 3, kHdrX1 = 4, kHdrY1 = 6, kHdrX2 = 8,
                     kHdrY2 = 10, kHdrFlagAOff = 12, kHdrFlagBOff = 16,
                     kHdrFlagBSize = 20, kHdrPixelOff = 24,
                     kHdrPixelSize = 28;

// A MAKI01 picture: 16 colours, at most 640 x 400 once its width is
// rounded up to 64 and its height to 4 (the padding is index 0).
struct MakiPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> palette;  // RGB triples; missing entries 0
    std::vector<std::uint8_t> pixels;   // indexes 0..15, width * height
    std::string text;                   // at most 24 bytes; 0x1A follows
                                        // when it is shorter
    std::uint16_t x1 = 0, y1 = 0;       // the far edges follow
    bool kindB = false;                 // "MAKI01B ": xor 4 rows up, else 2
    std::uint16_t ext = 0;              // bit 0 aspect, bit 1 8 fixed colours
};

struct MakiEncodeOptions {
    bool all_blocks = false;  // every flag A bit set, blank blocks too
    bool store_zero = false;  // every pixel byte stored, zero ones too
    int pixelA_size = -1;     // pixel bytes counted as data A; -1 half
    int flagB_cut = 0;        // bytes left off the end of flag B
};

// The offsets of a MAKI01 file (fixed but for flag B's size).
struct MakiLayout {
    int flagB_size = 0;
    int pixel_off = 0, pixel_size = 0;  // pixel data A and B together
    int blocks_set = 0;                 // flag A bits set
};

// The whole file, or the empty text for a picture it cannot encode.
std::string maki_encode(const MakiPicture& pic, const MakiEncodeOptions& opt = {},
                        MakiLayout* layout = nullptr);

// The MAKI01 form of a 16-colour picture: its size, palette, pixels, edges
// and the comment as the text.
MakiPicture maki_picture(const MagPicture& pic, bool kindB, std::uint16_t ext = 0);

// MAKI01 header fields (big-endian), offsets from the file's start.
inline constexpr int kMakiFlagBSize = 32, kMakiPixelA = 34, kMakiPixelB = 36,
                     kMakiExt = 38, kMakiX1 = 40, kMakiY1 = 42, kMakiX2 = 44,
                     kMakiY2 = 46;
void maki_put16(std::string& file, int at, std::uint16_t v);

}  // namespace pixtest
