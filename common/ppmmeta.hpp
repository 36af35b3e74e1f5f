// ppmmeta: the metadata comment lines that carry what PPM has no place
// for (MAG comment, screen position, header bytes, palette order) from
// velunder to orvantel.  The block stands between the magic line and the size line:
//
//   #Converted by velunder $Revision: 1.12 $     marker, exactly one
//   # file: PIC.MAG                              base name, information only
//   # position:    0    0  639  399              x1 y1 x2 y2
//   # header: 0x00 0x00 0x00 0x81                the MAG header's first
//                                                four bytes, hexadecimal
//   # memo:first line                            one per comment line
//   # color: 15 255 255 255                      index R G B, unless -p
//
// Any PNM reader skips these as comments; the reading hook ignores every
// comment line before the marker.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "pnm.hpp"

namespace pix {

inline constexpr std::string_view kMetaMarker = "Converted by velunder";
inline constexpr const char* kMetaRevision = "$Revision: 1.12 $";
inline constexpr int kMetaNameLen = 14;  // longest "file:" text
// The PNG chunk that carries the block (velunder writes it, orvantel
// reads it): private, ancillary, safe to copy; the lines as a PPM header
// has them but the "color:" ones, each ending in a newline.
inline constexpr std::string_view kPngMetaChunk = "mgMt";

// The bytes of the "header:" line, in the order of the MAG header: its
// first byte, the machine code, the machine flag, the screen mode.
struct MetaHead {
    std::uint8_t headbyte = 0;
    std::uint8_t machine = 0;
    std::uint8_t machflag = 0;
    std::uint8_t scrmode = 0;
};

// What the writer needs of one picture.
struct MetaBlock {
    std::string_view filename;  // at most kMetaNameLen characters shown
    std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    MetaHead head;
    std::string_view comment;   // cut into "memo:" lines at each newline
    std::span<const std::uint8_t> palette;  // RGB triples; empty: no colours
};

// Writes the block, one formatted write per line.  false at the first
// write that fails.
[[nodiscard]] bool ppmmeta_write(std::FILE* out, const MetaBlock& block);

// Where the reading side delivers what the lines say.  A hook left null
// drops its lines.
struct MetaHooks {
    void* user = nullptr;
    std::int16_t (*color)(void* user, const std::uint8_t* rgb) = nullptr;  // R, G, B
    void (*position)(void* user, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                     std::int16_t y2) = nullptr;
    void (*header)(void* user, const MetaHead& head) = nullptr;  // each byte 0..255
    void (*memo)(void* user, std::string_view text) = nullptr;   // text with its newline
};

// The reading side of one picture's header: lines before the marker are
// ignored.
struct MetaReader {
    MetaHooks hooks;
    bool marker_seen = false;
};

// One header comment line as read, "#" first.
void ppmmeta_line(MetaReader& meta, std::string_view line);

// The PNM reader's comment hook that feeds meta.
PnmHooks ppmmeta_pnmhooks(MetaReader& meta);

}  // namespace pix
