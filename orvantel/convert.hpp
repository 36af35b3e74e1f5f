// convert: orvantel's conversion of one picture, PNM in, MAG out.  Two
// passes, since the colour count decides the whole layout: the colour
// scan builds the palette and writes one index byte per pixel to the
// temporary index file; the writers then put out header, palette and
// flags, and the pixel section from that file.
#pragma once

#include <cstdio>

namespace pix {

// orvantel's settings, as its options give them.
struct ConvertOptions {
    bool verbose = false;    // progress, colours and header dump on stderr
    bool color256 = false;   // 256 colours even when 16 would do
    bool sections = false;   // header dump adds the section lines
    bool pack = false;       // copy flags instead of storing every unit
    const char* tmpdir = "/tmp";  // directory of the index file
};

// Registers the metadata comment hook with the PNM reader: "color:"
// lines seed the palette, "position:" sets x1 and y1, "memo:" lines make
// the comment.
void convert_bind(bool verbose);

// 0; 1 when the PNM header ends early; -1 after any other failure, which
// has been reported.
int convert(std::FILE* out, std::FILE* in, const ConvertOptions& opt);

}  // namespace pix
