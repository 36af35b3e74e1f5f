// lipscomp: the data forms of a LIPS raster block, and the choice of the
// shortest.
//
// A block's rows go out as one byte string (runs cross row ends) in one
// of these forms:
//   plain     the bytes as they are
//   code 9    (LIPS II+ and III) every byte stands for itself, but a byte
//             equal to the one before it is followed by a count c (0 to
//             255): the pair stands for c + 2 copies, and the byte after
//             the count starts afresh.  "00 00 06" is 8 zero bytes.
//   code 10   (LIPS IV) pairs (n, b): n + 1 copies of b, n 0 to 255.
//   code 11   (LIPS IV) PackBits: a header h of 0 to 127 is followed by
//             h + 1 literal bytes; h of 129 to 255 by one byte that stands
//             for 257 - h copies.
// The block command is "CSI n ; rowbytes ; res ; code ; rows . r" with n
// data bytes, or "CSI n ; rowbytes ; res . r" for plain bytes.  The form
// sent is the one whose whole command (text and data) is shortest; on a
// tie plain, then 10, then 11.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pix {

enum class BlockCode : std::uint8_t { plain = 0, rep9 = 9, pair10 = 10, pack11 = 11 };

// The most bytes any form takes for n bytes of data.
constexpr std::size_t comp_bound(std::size_t n) { return 2 * n + 2; }

// Encodes data in code into out (at least comp_bound(data.size()) bytes):
// the length written.  plain copies.
std::size_t comp_encode(BlockCode code, std::span<const std::uint8_t> data,
                        std::span<std::uint8_t> out);

// The length comp_encode would write, without writing.
std::size_t comp_length(BlockCode code, std::span<const std::uint8_t> data);

// The bytes of the block command's text for n data bytes.
std::size_t comp_cmdlength(BlockCode code, std::size_t n, int rowbytes, int res, int rows);

// Writes the block command's text (without data) into out (at least 64
// bytes): its length.  CSI is the 8-bit byte 9Bh.
std::size_t comp_command(BlockCode code, std::size_t n, int rowbytes, int res, int rows,
                         std::span<char, 64> out);

// The bytes comp_choose needs for n bytes of data: room for the chosen
// form.
constexpr std::size_t comp_scratch(std::size_t n) { return comp_bound(n); }

// The form of the shortest whole command for data at a LIPS level (40 and
// above: LIPS IV).  The forms are weighed by their lengths in one pass
// over the data's runs, which also codes PackBits (code 9 below LIPS IV)
// into scratch (comp_scratch bytes); code 10 is coded there afterwards
// only when it wins.  coded is then the data as the chosen form sends it.
BlockCode comp_choose(int level, std::span<const std::uint8_t> data, int rowbytes, int res,
                      int rows, std::span<std::uint8_t> scratch,
                      std::span<const std::uint8_t>& coded);

}  // namespace pix
