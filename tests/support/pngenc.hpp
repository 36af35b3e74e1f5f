// pngenc: PNG pictures for tests, written with libpng from stored sample
// values, and the pieces a test needs to take one apart or spoil it: its
// chunks, a chunk made by hand (with zlib's CRC), and the 8-bit rows a
// reader should give by the reading rules of pngread.hpp, worked out here
// apart from the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixtest {

// A chunk to put into the file, before the image data or after it.
struct PngExtra {
    std::string name;  // four letters
    std::string data;
    bool after_idat = false;
};

struct PngPicture {
    int width = 0;
    int height = 0;
    int colortype = 2;  // 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGB and alpha
    int depth = 8;      // 1, 2, 4, 8 or 16, as the colour type allows
    bool interlaced = false;
    // The stored values, row-major, each below 2^depth: width x height x
    // the colour type's channels (indexes for type 3).
    std::vector<std::uint16_t> samples;
    std::vector<std::uint8_t> palette;  // type 3: R, G, B of each entry
    // tRNS: type 3 the alpha of the first entries; types 0 and 2 the
    // stored value(s) that are transparent (1 or 3 of them).
    std::vector<std::uint16_t> trns;
    std::vector<PngExtra> extras;
    // zlib's level, -1 for libpng's own; 0 stores the rows as they are,
    // unfiltered, so that a cut falls in a row of the test's choosing.
    int level = -1;
};

// Samples a pixel of a colour type: 1, 3, 1, 2 or 4.
int png_channels(int colortype);

// An indexed picture of the palette (R, G, B) and the indexes given.
PngPicture png_indexed(int w, int h, int depth, std::vector<std::uint8_t> palette,
                       std::vector<std::uint16_t> indexes);

// The file, or the empty text when libpng refuses the picture.
std::string png_encode(const PngPicture& p);

// A picture of every value a sample can take, in a shape no mirrored or
// swapped channel or row would keep: w x h of the colour type and depth;
// an indexed one has 2^depth entries (at most `colours`).
PngPicture png_pattern(int w, int h, int colortype, int depth, int colours = 256);

// A tRNS chunk for p: for a palette the alphas of every other entry,
// falling from 255; for grey and RGB the value of pixel `pixel` as the
// transparent one.  Nothing for the types with an alpha channel.
void png_add_trns(PngPicture& p, int pixel = 0);

// The kinds of PNG of the tests' tables: every colour type and depth,
// some interlaced, some with tRNS.
struct PngKind {
    int colortype, depth;
    bool interlaced, trns;
};
inline constexpr PngKind kPngKinds[] = {
    {0, 1, false, false},  {0, 2, true, false},  {0, 4, false, true}, {0, 8, false, false},
    {0, 16, true, true},   {2, 8, false, false}, {2, 8, true, true},  {2, 16, false, false},
    {3, 1, false, false},  {3, 2, true, false},  {3, 4, false, true}, {3, 8, false, false},
    {3, 8, true, true},    {4, 8, false, false}, {4, 16, true, false}, {6, 8, false, false},
    {6, 16, true, false},
};

// "type 2 depth 8 interlaced tRNS", for the tests' traces.
std::string png_kind_name(const PngKind& k);

// png_pattern of the kind, interlaced and with tRNS (at `trns_pixel`) as
// it says.
PngPicture png_of_kind(const PngKind& k, int w, int h, int trns_pixel = 0);

struct PngChunkAt {
    std::string name;
    std::size_t at = 0;      // offset of its length field
    std::size_t length = 0;  // data bytes
    std::size_t end() const { return at + 12 + length; }
};

// The chunks of a file after its signature, as far as they are whole.
std::vector<PngChunkAt> png_chunks(std::string_view png);

// One chunk as the file holds it: length, name, data, CRC.
std::string png_make_chunk(std::string_view name, std::string_view data);

// The file with `chunk` put in front of the first chunk called `before`.
std::string png_insert(std::string_view png, std::string_view before, std::string_view chunk);

// The rows a reader gives by pngread's rules (pixels: grey or R, G, B
// with the alpha applied on black; indexes for type 3 when `indexes`).
std::vector<std::uint8_t> png_expected(const PngPicture& p, bool indexes);

// Those pixels as a binary PNM: P5 for the grey colour types, else P6,
// with `comments` (whole lines) after the magic.
std::string png_as_pnm(const PngPicture& p, const std::string& comments = {});

// A program's -v text without its picture's header line ("PNG ...", or
// "P5 ..." and "P6 ..."), to set a PNG's run beside its PNM's.
std::string without_header_line(std::string verbose);

}  // namespace pixtest
