// magwalk: a MAG file taken apart for tests, independently of the reader
// and of the writers: the header, the sections, every flag nibble and the
// decoded rows of palette indexes, by the aligned rule of the era's
// loaders or by the plain one.
//
//   aligned  rows are stored from sx1 = x1 rounded down to a multiple of
//            8 (16 colours) or 4 (256 colours) to x2 rounded up to one
//            column before the next multiple; the picture starts at
//            column x1 - sx1 of a stored row
//   plain    rows are stored from x1, W = x2 - x1 + 1 rounded up to a
//            whole flag byte (8 or 4 pixels)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixtest {

enum class WalkRule { aligned, plain };

struct MagWalk {
    // Every section lies in the file, flag A has a bit for every flag
    // byte, every flag B byte is used, and the pixel section holds the
    // stored units exactly and ends the file.
    bool ok = false;
    std::string comment;
    std::size_t hdroff = 0;
    int headbyte = 0, machine = 0, machflag = 0, scrmode = 0;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::int32_t flagA_off = 0, flagB_off = 0, flagB_size = 0, pixel_off = 0, pixel_size = 0;
    int colors = 16;
    int width = 0, height = 0;     // W and H of the header
    int sx1 = 0, stored = 0;       // first stored column, pixels a row
    int skip = 0;                  // x1 - sx1
    int flagbytes = 0, units = 0;  // K and U of a row
    std::string palette;           // as stored: G, R, B
    std::string flagA, flagB;      // the sections as the header bounds them
    std::string pixels;            // from pixel_off to the end of the file
    std::vector<int> nib;          // per unit, row-major
    std::int32_t stored_units = 0;  // units with nibble 0
    int copies_outside = 0;        // copies from above row 0 or left of unit 0
    std::vector<std::uint8_t> rows;  // height x stored indexes

    // The W x H picture columns of the decoded rows.
    std::vector<std::uint8_t> picture() const;
    // The padding columns of every row, left then right.
    std::vector<std::uint8_t> padding() const;
};

MagWalk mag_walk(const std::string& file, WalkRule rule);

}  // namespace pixtest
