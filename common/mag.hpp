// mag: the streaming reader of MAG pictures (magfmt.hpp), which takes
// MAKI01 pictures (maki.hpp) behind the same interface.
//
// A reader is a MagReader that its caller owns: two readers share
// nothing, so any number of pictures decode at once, on any threads.  It
// pushes the picture to the caller's typed hooks: begin (size, name and
// comment), palette (once, before the first row), then every row as RGB
// triples (or palette indexes, or both), twice for a 2:1 (aspect2)
// picture.  The record (MagInfo) holds the rest of what the file says:
// the comment, the header bytes, the picture's place on the screen.
//
//   pix::MagReader r;
//   r.hooks = {&mine, on_begin, on_palette, on_row};  // on_indexes too
//   r.rep = my_reporter;                     // pixlen messages, -v dump
//   pix::mag_open(r, "pic.mag", stream, 0);  // or 8, after imgtype
//   if (auto e = pix::mag_readhead(r)) ...   // r.info holds the header
//   if (auto e = pix::mag_decode(r)) ...     // none: every row went out
//
// The row rule (plain, aligned8, aligned4) comes from the pixel size of a
// file without flag B (mag_rowkind_stored), else from the size of flag A
// (mag_rowkind_for): of the U x P pixels of a decoded row, the W from
// column skip on are the picture.  The MSX YJK pictures stored under the
// MAG magic are refused: their pixels are no palette indexes.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "imgtype.hpp"
#include "magfmt.hpp"
#include "magunits.hpp"
#include "maki.hpp"
#include "readerr.hpp"
#include "report.hpp"

namespace pix {

// Any name a file can be opened by, and its NUL.
inline constexpr int kMagNameLen = PATH_MAX;

// The record of the current picture.  For a MAKI01 picture head holds
// what a MAG header would say of it: the edges x1..x2, y1..y2 (inclusive)
// and kModeAspect2 for its 2:1 aspect; the rest is 0.
struct MagInfo {
    MagHeader head;
    std::int16_t format = kFmtMag;           // kFmtMag, kFmtMakiA or kFmtMakiB
    MagRowKind rowkind = MagRowKind::plain;  // the row rule of a MAG file
    MakiHeader maki;                         // MAKI01 only
    std::int32_t flagA_size = 0;  // flagB_off - flagA_off (MAKI01: 1000)
    std::int16_t width = 0;       // x2 - x1 + 1
    std::int16_t height = 0;      // y2 - y1 + 1, stored (not doubled)
    std::int16_t colors = 0;      // 256 with kMode256, else 16
    std::int32_t hdroff = 0;      // bytes before the header
    char name[kMagNameLen] = {};
    char comment[kMagCommentMax + 1] = {};
    std::int16_t commentlen = 0;  // bytes stored in comment (may hold NULs)
};

// Each hook answers true to go on.  A null hook takes everything.
struct MagHooks {
    void* user = nullptr;
    // Width and height to produce (doubled for aspect2, in 32 bits so it
    // never wraps), display name, comment.  false: mag_readhead answers
    // ReadErr::refused.
    bool (*begin)(void* user, std::int16_t width, std::int32_t height, std::string_view name,
                  std::string_view comment) = nullptr;
    // colors RGB triples.  false: mag_decode answers ReadErr::refused.
    bool (*palette)(void* user, std::span<const std::uint8_t> rgb, std::int16_t colors) = nullptr;
    // count RGB triples, valid during the call only.  false: mag_decode
    // answers ReadErr::dump.
    bool (*row)(void* user, std::span<const std::uint8_t> rgb, std::int16_t count) = nullptr;
    // The same row as count palette indexes, before its RGB form; for a
    // caller that keeps the palette order (the RGB form is not made when
    // row is null).  false: mag_decode answers ReadErr::dump.
    bool (*indexes)(void* user, std::span<const std::uint8_t> idx, std::int16_t count) = nullptr;
};

// The begin and palette hooks of a writer W whose steps are free
// functions taking it first, as the PPM and PNG writers' are; the caller
// adds the row hook it takes (RGB rows or indexes).
template <class W,
          bool (*Begin)(W&, std::int16_t, std::int32_t, std::string_view, std::string_view),
          bool (*Palette)(W&, std::span<const std::uint8_t>, std::int16_t)>
MagHooks mag_writer_hooks(W& w)
{
    MagHooks h;
    h.user = &w;
    h.begin = [](void* u, std::int16_t width, std::int32_t height, std::string_view name,
                 std::string_view comment) {
        return Begin(*static_cast<W*>(u), width, height, name, comment);
    };
    h.palette = [](void* u, std::span<const std::uint8_t> rgb, std::int16_t colors) {
        return Palette(*static_cast<W*>(u), rgb, colors);
    };
    return h;
}

inline constexpr int kMagPaletteLen = 256 * 3;

struct MagReader {
    MagHooks hooks;
    Reporter rep;           // pixlen messages, the dump, the row counter
    bool sections = false;  // the dump adds the section lines
    bool verbose = false;   // dump in mag_readhead, row counter in mag_decode
    MagInfo info;           // filled by mag_readhead

    // The reader's own.
    std::FILE* in = nullptr;
    // Bytes of the file consumed, the caller's too.  Offsets are 32-bit;
    // 64 bits here keep hdroff + offset - pos free of overflow.
    std::int64_t pos = 0;
    std::uint8_t rgbtab[kMagPaletteLen] = {};
    MagRowGeom geom;     // rows of the current picture
    bool ready = false;  // mag_readhead accepted the current header
    MakiRows maki;       // the MAKI01 row decoder
};

// Binds a stream positioned after `consumed` bytes (0, or 8 when the
// caller has read the magic; then format says which magic it was).
void mag_open(MagReader& r, std::string_view name, std::FILE* stream, std::int16_t consumed,
              std::int16_t format = kFmtMag);

// The header, and the begin hook.  With verbose, the dump first.
[[nodiscard]] ReadError mag_readhead(MagReader& r);

// Palette, flags and every row, after mag_readhead accepted the header.
// none only when every row went out; a pixel count that differs from the
// header's is reported through r.rep and keeps none.
[[nodiscard]] ReadError mag_decode(MagReader& r);

// The header dump of -v, as trace text; with sections, where the
// sections lie and the row rule.
void mag_showhead(const MagInfo& info, bool sections, const Reporter& rep);

}  // namespace pix
