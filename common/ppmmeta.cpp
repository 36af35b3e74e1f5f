#include "ppmmeta.hpp"

#include <algorithm>

#include "numparse.hpp"

namespace pix {
namespace {

bool putline_ok(int n) { return n >= 0; }

bool write_memo_lines(std::FILE* out, std::string_view text)
{
    // Every piece between newlines is one line, the piece after the last
    // newline too (so an empty comment still gives one "memo:" line).
    // Bytes go out unchanged, carriage returns and NULs included.
    for (;;) {
        std::size_t nl = text.find('\n');
        std::string_view piece = text.substr(0, nl);
        if (std::fputs("# memo:", out) < 0)
            return false;
        if (!piece.empty() &&
            std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
            return false;
        if (std::fputc('\n', out) == EOF)
            return false;
        if (nl == std::string_view::npos)
            return true;
        text.remove_prefix(nl + 1);
    }
}

// One number as the metadata lines write them, after white space.
// Answers false when there is none.
bool readnum(std::string_view& s, Number& n)
{
    const std::size_t i = std::min(s.find_first_not_of(" \t\n\r\v\f"), s.size());
    n = numparse(s.substr(i));
    if (n.len == 0)
        return false;
    s.remove_prefix(i + n.len);
    return true;
}

// Four numbers, each its low 16 bits.
bool readnums(std::string_view s, std::int16_t (&v)[4])
{
    for (auto& x : v) {
        Number n;
        if (!readnum(s, n))
            return false;
        x = wrap16(n.neg ? -std::int32_t{n.low} : std::int32_t{n.low});
    }
    return true;
}

// Four bytes, or false: a number missing, or one beyond a byte (its whole
// value, not its low bits, so 0x100 + 3 is no 3).
bool readbytes(std::string_view s, std::uint8_t (&b)[4])
{
    for (auto& x : b) {
        Number n;
        if (!readnum(s, n) || n.mag > 0xFF || (n.neg && n.mag != 0))
            return false;
        x = static_cast<std::uint8_t>(n.mag);
    }
    return true;
}

}  // namespace

bool ppmmeta_write(std::FILE* out, const MetaBlock& b)
{
    std::string_view name = b.filename.substr(0, kMetaNameLen);
    if (!putline_ok(std::fprintf(out, "#%.*s %s\n",
                                 static_cast<int>(kMetaMarker.size()),
                                 kMetaMarker.data(), kMetaRevision)))
        return false;
    if (!putline_ok(std::fprintf(out, "# %s %.*s\n", "file:",
                                 static_cast<int>(name.size()), name.data())))
        return false;
    if (!putline_ok(std::fprintf(out, "# %s %4d %4d %4d %4d\n", "position:",
                                 b.x1, b.y1, b.x2, b.y2)))
        return false;
    if (!putline_ok(std::fprintf(out, "# %s 0x%02x 0x%02x 0x%02x 0x%02x\n", "header:",
                                 b.head.headbyte, b.head.machine, b.head.machflag,
                                 b.head.scrmode)))
        return false;
    if (!write_memo_lines(out, b.comment))
        return false;
    for (std::size_t i = 0; i + 2 < b.palette.size(); i += 3)
        if (!putline_ok(std::fprintf(out, "# %s%3d %3d %3d %3d\n", "color:",
                                     static_cast<int>(i / 3), b.palette[i],
                                     b.palette[i + 1], b.palette[i + 2])))
            return false;
    return true;
}

void ppmmeta_line(MetaReader& meta, std::string_view line)
{
    if (!line.empty() && line.front() == '#')
        line.remove_prefix(1);
    // The marker follows the "#" directly; a blank before it is no marker.
    if (line.substr(0, kMetaMarker.size()) == kMetaMarker) {
        meta.marker_seen = true;
        return;
    }
    if (!meta.marker_seen)
        return;
    std::size_t skip = line.find_first_not_of(" \t");
    line.remove_prefix(std::min(skip, line.size()));

    auto starts = [&](std::string_view key) {
        if (line.substr(0, key.size()) != key)
            return false;
        line.remove_prefix(key.size());
        return true;
    };
    const MetaHooks& h = meta.hooks;
    std::int16_t v[4];
    if (starts("color:")) {
        if (readnums(line, v) && h.color) {
            const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(v[1]),
                                         static_cast<std::uint8_t>(v[2]),
                                         static_cast<std::uint8_t>(v[3])};
            h.color(h.user, rgb);
        }
    } else if (starts("position:")) {
        if (readnums(line, v) && h.position)
            h.position(h.user, v[0], v[1], v[2], v[3]);
    } else if (starts("header:")) {
        std::uint8_t b[4];
        if (readbytes(line, b) && h.header)
            h.header(h.user, MetaHead{b[0], b[1], b[2], b[3]});
    } else if (starts("memo:")) {
        if (h.memo)
            h.memo(h.user, line);
    }
}

PnmHooks ppmmeta_pnmhooks(MetaReader& meta)
{
    return {&meta, [](void* user, std::string_view line) {
                ppmmeta_line(*static_cast<MetaReader*>(user), line);
            }};
}

}  // namespace pix
