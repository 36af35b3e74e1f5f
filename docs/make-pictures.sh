#!/bin/sh
# Makes the README's pictures from the bundled sample with our tools and
# netpbm: the sample as PNG (as it is and enlarged four times, each pixel
# a 4 x 4 block), and skev's -o previews at scales 1 to 4.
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

"$bin/velunder" "$sample" | pnmtopng > "$out/sample.png"
"$bin/velunder" "$sample" | pamscale -xscale 4 -yscale 4 -nomix |
    pnmtopng > "$out/sample-x4.png"
for s in 1 2 3 4; do
    "$bin/skev" -o -s$s "$sample" | pnmtopng > "$out/preview-s$s.png"
done
