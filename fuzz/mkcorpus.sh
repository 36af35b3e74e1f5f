#!/usr/bin/env bash
# Remakes the seed corpora from our own programs and test helpers and
# netpbm: small valid pictures of every input kind.
#   fuzz/mkcorpus.sh BUILD_DIR     (a build with the programs and tests)
set -euo pipefail
cd "$(dirname "$0")"
b=$(cd "${1:?build directory}" && pwd)
bin=$b/bin
magenc=$b/tests/magenc
pngenc=$b/tests/pngenc
mkpic=$b/bench/mkpic
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# PNM: every format, odd sizes, comments, maxval 15, 16-bit samples.
pnm=corpus/pnm
mkdir -p "$pnm"
"$mkpic" 13 7 12 1 > "$tmp/c12.ppm"
"$mkpic" 9 5 200 2 > "$tmp/c200.ppm"
cp "$tmp/c12.ppm" "$pnm/p6-13x7.ppm"
pnmtoplainpnm "$tmp/c12.ppm" > "$pnm/p3-13x7.ppm"
ppmtopgm "$tmp/c12.ppm" > "$pnm/p5-13x7.pgm"
ppmtopgm "$tmp/c12.ppm" | pnmtoplainpnm > "$pnm/p2-13x7.pgm"
pgmramp -lr 11 3 | pgmtopbm -threshold > "$pnm/p4-11x3.pbm"
pgmramp -lr 11 3 | pgmtopbm -threshold | pnmtoplainpnm > "$pnm/p1-11x3.pbm"
pgmramp -diag 6 4 | pamdepth 15 | pnmtoplainpnm > "$pnm/p2-maxval15.pgm"
pamdepth 65535 "$tmp/c12.ppm" > "$pnm/p6-16bit.ppm"
pamdepth 65535 "$tmp/c12.ppm" | pnmtoplainpnm > "$pnm/p3-16bit.ppm"
printf 'P2\n# a comment\n0x3 010\n# another\n15\n0 8 15 1 2 3 4 5 6 7 9 10 11 12 13 14 15 0 1 2 3 4 5 6\n' > "$pnm/p2-bases.pgm"

# MAG: 16 and 256 colours, copies, aspect2, a comment, odd edges (rows
# aligned to the pixel unit); MAKI01 of both kinds.
mag=corpus/mag
mkdir -p "$mag"
"$magenc" -g 13 7 -c 'seed 16' -x 3 -y 5 > "$mag/copy16-13x7.mag"
"$magenc" -g 9 18 -8 -c 'seed 256' > "$mag/copy256-9x18.mag"
"$magenc" -g 7 3 -a > "$mag/aspect2-7x3.mag"
"$magenc" -g 5 4 -p > "$mag/plain16-5x4.mag"
"$magenc" -g 26 9 -8 -x 5 > "$mag/copy256-x5.mag"
"$magenc" -k A -g 100 37 -c PC98seed > "$mag/maki01a-100x37.mag"
"$magenc" -k B -g 64 20 -a > "$mag/maki01b-aspect-64x20.mag"
"$magenc" -8 -c "$(printf 'two\r\nlines')" < "$tmp/c200.ppm" > "$mag/copy256-mkpic.mag"
"$bin/orvantel" -o "$mag/orvantel16.mag" "$tmp/c12.ppm"
"$bin/orvantel" -o "$mag/orvantel256.mag" "$tmp/c200.ppm"
"$b/fuzz/mkseeds" "$mag"   # odd layouts: pixels first, gaps, pad overlap ...

# orvantel: PNM of every format, and PPM with the metadata comments, each
# behind an option byte (see fuzz_orvantel.cpp): none, -v, -c, -z, all.
orv=corpus/orvantel
mkdir -p "$orv" "$tmp/orv"
cp "$pnm"/p[1-6]-* "$tmp/orv/"
"$bin/velunder" "$mag/copy16-13x7.mag" > "$tmp/orv/meta16.ppm"
"$bin/velunder" -t "$mag/copy256-9x18.mag" > "$tmp/orv/meta256-text.ppm"
"$bin/velunder" -p "$mag/aspect2-7x3.mag" > "$tmp/orv/meta-nopalette.ppm"
# Header bytes orvantel does not write back: an MSX YJK flag.
LC_ALL=C sed '0,/^# header:/s/^# header: .*/# header: 0x00 0x03 0x24 0x81/' \
  "$tmp/orv/meta16.ppm" > "$tmp/orv/meta-yjk.ppm"
for f in "$tmp"/orv/*; do
  for opt in 00 01 02 08 0f; do
    { printf "\x$opt"; cat "$f"; } > "$orv/opt$opt-$(basename "$f")"
  done
done

# PNG: every colour type and depth, plain, and interlaced with tRNS where
# the type takes one; velunder's indexed PNG with its mgMt chunk (a 2:1
# one too), netpbm's; each behind an option byte (see fuzz_png.cpp): none,
# -v, -c -z, all, and the checksums kept as they come.
png=corpus/png
mkdir -p "$png" "$tmp/png"
for kind in "0 1" "0 2" "0 4" "0 8" "0 16" "2 8" "2 16" "3 1" "3 2" "3 4" "3 8" \
            "4 8" "4 16" "6 8" "6 16"; do
  set -- $kind
  "$pngenc" 13 7 "$1" "$2" > "$tmp/png/t$1-d$2.png"
  "$pngenc" 9 5 "$1" "$2" -i -t > "$tmp/png/t$1-d$2-interlaced.png"
done
"$pngenc" 20 3 3 8 -c 40 > "$tmp/png/t3-d8-40entries.png"
"$bin/velunder" -P "$mag/copy16-13x7.mag" > "$tmp/png/velunder16.png"
"$bin/velunder" -P "$mag/copy256-9x18.mag" > "$tmp/png/velunder256.png"
"$bin/velunder" -P "$mag/aspect2-7x3.mag" > "$tmp/png/velunder-aspect2.png"
pnmtopng "$tmp/c12.ppm" > "$tmp/png/pnmtopng-c12.png"
pnmtopng -interlace "$pnm/p5-13x7.pgm" > "$tmp/png/pnmtopng-grey-interlaced.png"
for f in "$tmp"/png/*; do
  for opt in 00 01 0a 0f 10; do
    { printf "\x$opt"; cat "$f"; } > "$png/opt$opt-$(basename "$f")"
  done
done

# skev: PNM, PNG and MAG; the first byte chooses the options (see fuzz_skev.cpp).
sk=corpus/skev
mkdir -p "$sk"
i=0
for f in "$pnm"/p1-11x3.pbm "$pnm"/p4-11x3.pbm "$pnm"/p2-13x7.pgm "$pnm"/p5-13x7.pgm \
         "$pnm"/p3-13x7.ppm "$pnm"/p6-13x7.ppm "$mag"/copy16-13x7.mag \
         "$mag"/copy256-9x18.mag "$mag"/aspect2-7x3.mag "$mag"/maki01a-100x37.mag \
         "$mag"/maki01b-aspect-64x20.mag "$tmp"/png/velunder16.png \
         "$tmp"/png/t6-d16-interlaced.png "$tmp"/png/t3-d2-interlaced.png; do
  for opt in 0 1 2 3; do
    printf "\\x$(printf %02x $((i * 37 % 256)))" > "$sk/$(basename "$f").$opt"
    cat "$f" >> "$sk/$(basename "$f").$opt"
    i=$((i + 1))
  done
done

# quantize: the count, the levels and diffusion, the width, then rows of
# R, G, B (see fuzz_quantize.cpp): mkpic's pictures without their header,
# of more and of fewer colours than asked.
qz=corpus/quantize
mkdir -p "$qz"
for c in "0e 00 0c 200" "fe 04 0c 200" "0e 01 0c 9" "06 06 0c 200" "ff 07 0c 200" "00 02 0c 3"; do
  set -- $c
  "$mkpic" 13 9 "$4" 3 > "$tmp/q.ppm"
  { printf "\\x$1\\x$2\\x$3"; tail -c $((13 * 9 * 3)) "$tmp/q.ppm"; } > "$qz/n$1-m$2-c$4"
done
