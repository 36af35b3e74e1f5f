#!/bin/sh
# Makes the README's pictures from the bundled samples: the two samples
# as PNG, written by velunder itself (indexed, the MAG palette in its
# order; the 200-line one with each row twice), and with netpbm the part
# around the lighthouse enlarged four times, skev's -o preview of the
# whole picture at scale 1 and of that part at scales 2 to 4, and the
# whole picture's preview with error diffusion at scale 1.
#
#   docs/make-pictures.sh [BINDIR [OUTDIR]]
#
# BINDIR holds the built programs (default build/bin), OUTDIR receives
# the pictures (default docs/).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/bin}
out=${2:-$top/docs}
sample=$top/samples/sample.mag

"$bin/velunder" -o "$out/sample.png" "$sample"
"$bin/velunder" -o "$out/sample200.png" "$top/samples/sample200.mag"

# The part: 160 x 100 pixels from 440, 190, each pixel a 4 x 4 block.
x=440 y=190 w=160 h=100
"$bin/velunder" "$sample" | pamcut -left $x -top $y -width $w -height $h |
    pamscale -xscale 4 -yscale 4 -nomix | pnmtopng > "$out/sample-x4.png"
"$bin/skev" -o -s1 "$sample" | pnmtopng > "$out/preview-s1.png"
for s in 2 3 4; do
    "$bin/skev" -o -s$s "$sample" |
        pamcut -left $((x * s)) -top $((y * s)) -width $((w * s)) -height $((h * s)) |
        pnmtopng > "$out/preview-s$s.png"
done
# The whole picture again at scale 1, through error diffusion (-e).
"$bin/skev" -o -e -s1 "$sample" | pnmtopng > "$out/preview-e.png"
