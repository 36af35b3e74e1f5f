// lipsblock: a page of dots on the LIPS stream as blocks of its non-white
// parts.
//
// The rows come one at a time and collect in a window of kBlockLine rows;
// a full window (or the page's end) goes out as blocks, so the memory is
// one window whatever the page's height.  The window is cut into bands of
// kBlockBand rows and columns of 8 dots at 300 dpi and more, 32 dots below
// (on text pages, the smallest streams at each).  In each band a block
// is a run of columns that all hold a black dot; a block in the next band
// over exactly the same columns carries the block down.  Each block is
// then trimmed to the rows and bytes that hold black, and goes out at its
// top-left corner in the shortest form (lipscomp) after the cursor moves
// that bring it there: "CSI n a" right, "CSI n j" left (or CR and a move
// right, when shorter), then "CSI n e" down, "CSI n k" up; a move of 0 is
// left out.  The cursor starts at the page's origin and a block command
// does not move it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pix {

struct Channel;

inline constexpr int kBlockBand = 32;    // rows of a band
inline constexpr int kBlockLine = 256;   // rows of a window: a block's most
// The widest row: A3 on its side at 1200 dpi is 19 843 dots.
inline constexpr int kMaxPageDots = 20000;
static_assert(kBlockLine % kBlockBand == 0);

// Bytes of a column at a resolution.
int blockcolumn(int res);

// One block of a window: bytes [x0, x1) of rows [y0, y1).
struct Block {
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The blocks of one page being sent.
struct BlockPage {
    Channel* chan = nullptr;
    int level = 0;        // LIPS level: 40 and above take codes 10 and 11
    int res = 0;          // dots per inch, as each block command gives it
    int rowbytes = 0;     // bytes of a row: (width + 7) / 8
    int colbytes = 1;     // bytes of a column, blockcolumn(res)
    std::int32_t top = 0;       // page row of the window's first row
    int rows = 0;               // rows in the window
    std::int32_t curx = 0, cury = 0;  // the cursor, in dots from the origin
    bool failed = false;        // the channel refused a byte
    std::uint64_t sent = 0;     // block bytes sent (moves, commands, data)
    std::vector<std::uint8_t> window;  // kBlockLine rows
    std::vector<std::uint8_t> data;    // a block's rows gathered, then its coded form
    std::vector<Block> blocks;
};

// Starts a page of width dots (1 to kMaxPageDots) at the origin.
void blockpage_begin(BlockPage& p, Channel& chan, int level, int res, int width);

// The next row: rowbytes bytes, 1 = black, first dot in the top bit, the
// bits after the last dot 0.  false once the channel refused a byte.
[[nodiscard]] bool blockpage_row(BlockPage& p, std::span<const std::uint8_t> row);

// Sends what the window still holds; the cursor is then wherever the
// last block put it.  false when the channel refused a byte.
[[nodiscard]] bool blockpage_end(BlockPage& p);

// Finds the blocks of `rows` rows of rowbytes bytes each in columns of
// colbytes bytes (the window's rule, for tests and for the sender): in
// the order they go out, top to bottom, then left to right.
void findblocks(std::span<const std::uint8_t> rowsdata, int rowbytes, int colbytes, int rows,
                std::vector<Block>& out);

}  // namespace pix
