#!/usr/bin/env bash
# The desktop's figures, measured in one run on this machine:
#
#  - a 640 x 400 MAG picture loaded through our gdk-pixbuf loader against
#    the same picture as PNG (velunder's) through gdk-pixbuf's own PNG
#    loader, whole from the file and fed in 64 KiB pieces (goal: 1 or
#    less);
#  - the thumbnailer's time for a 640 x 400 file (magthumb -s 256, the
#    whole process), beside gdk-pixbuf-thumbnailer on the PNG.
#
#   bench/desktop.sh [BUILD_DIR]        (default: build-bench)
#
# The build is installed under a scratch prefix with a MIME database and
# a loaders cache of its own (desktop/private-desktop.sh), as the tests do.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-7}
. bench/prelude.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

eval "$(desktop/private-desktop.sh "$B" "$scratch/usr")"

# The bundled 640 x 400 sample and a generated one of the benchmarks'.
[ -s "$D/art16.ppm" ] || "$B/bench/mkpic" 640 400 16 > "$D/art16.ppm"
[ -s "$D/art16.mag" ] || "$B/tests/magenc" < "$D/art16.ppm" > "$D/art16.mag"
cp samples/sample.mag "$D/sample.mag"
for p in sample art16; do "$B/bin/velunder" -o "$D/$p.png" "$D/$p.mag"; done

row() { printf '%-52s %10s %10s %7s %5s  %s\n' "$@"; }

echo "runs per figure: $RUNS (median)"
row "workload" "MAG s" "PNG s" "ratio" "goal" ""
for p in sample art16; do
  read -r mw mf < <("$B/bench/pixload" "$RUNS" "$D/$p.mag")
  read -r pw pf < <("$B/bench/pixload" "$RUNS" "$D/$p.png")
  r=$(ratio "$mw" "$pw"); row "gdk-pixbuf load, $p 640x400, whole file" "$mw" "$pw" "$r" 1 "$(verdict "$r" 1)"
  r=$(ratio "$mf" "$pf"); row "gdk-pixbuf load, $p 640x400, 64 KiB pieces" "$mf" "$pf" "$r" 1 "$(verdict "$r" 1)"
done

M=$B/bench/measure
a=$("$M" "$RUNS" -- "$scratch/usr/bin/magthumb" -s 256 "$D/sample.mag" "$scratch/t.png" | cut -d' ' -f1)
b=$("$M" "$RUNS" -- /usr/bin/gdk-pixbuf-thumbnailer -s 256 "$D/sample.png" "$scratch/t2.png" | cut -d' ' -f1)
row "thumbnail 256, sample 640x400 (magthumb / gdk-pixbuf-thumbnailer on PNG)" "$a" "$b" "$(ratio "$a" "$b")" "" ""
c=$("$M" "$RUNS" -- /usr/bin/gdk-pixbuf-thumbnailer -s 256 "$D/sample.mag" "$scratch/t3.png" | cut -d' ' -f1)
row "thumbnail 256, sample 640x400 (gdk-pixbuf-thumbnailer, MAG / PNG)" "$c" "$b" "$(ratio "$c" "$b")" "" ""
