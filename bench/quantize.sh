#!/usr/bin/env bash
# orvantel's colour reduction against its peers: mean PSNR (against the
# source, over R, G and B together) of orvantel -n, netpbm's pnmquant
# (median cut) and Pillow's Image.quantize() (its default method), at 16
# and 256 colours, without and with Floyd-Steinberg dithering; then the
# time of reducing a 2048 x 2048 photograph to 256 colours against
# pnmquant 256, in the same run.
#
#   bench/quantize.sh [BUILD_DIR]        (default: build-bench)
#
# The photographs: the 12 pictures of /usr/share/backgrounds/mate/nature/
# of Debian's mate-backgrounds (Aqua, Blinds, Dune, FreshFlower, Garden,
# GreenMeadow, LadyBird, RainDrops, Storm, TwoWings, Wood, YellowFlower,
# JPEG from 1280 x 1024 to 2560 x 1920), each scaled by Pillow (Lanczos)
# to 640 x 400, the PC-98's screen; the timed picture is the centre
# 1920 x 1920 square of Wood.jpg scaled to 2048 x 2048.  Needs
# mate-backgrounds, netpbm and python3-pil.  Inputs go to
# BUILD_DIR/bench-data/photo and are never committed.
#
# Dithering: orvantel -e; pnmquant -floyd; Pillow quantizes without it
# (its quantize() diffuses only onto a given palette), then maps the
# picture onto that palette with dither=FLOYDSTEINBERG.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${1:-build-bench}
RUNS=${RUNS:-3}
SRC=/usr/share/backgrounds/mate/nature
PY=/usr/bin/python3

missing=()
[ -d "$SRC" ] || missing+=(mate-backgrounds)
command -v pnmquant >/dev/null || missing+=(netpbm)
"$PY" -c 'import PIL.Image' 2>/dev/null || missing+=(python3-pil)
if [ ${#missing[@]} -gt 0 ]; then
    echo "quantize.sh: needs ${missing[*]} (apt-get install ${missing[*]})" >&2
    exit 1
fi

cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$B" -j 4 --target orvantel velunder measure psnr >/dev/null
D=$B/bench-data/photo
mkdir -p "$D"
BIN=$B/bin
M=$B/bench/measure
PSNR=$B/bench/psnr

"$PY" - "$SRC" "$D" <<'EOF'
import glob, os, sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
for f in sorted(glob.glob(os.path.join(src, '*.jpg'))):
    name = os.path.join(out, os.path.basename(f)[:-4] + '.ppm')
    if not os.path.exists(name):
        Image.open(f).convert('RGB').resize((640, 400), Image.LANCZOS).save(name)
big = os.path.join(out, 'big', 'Wood2048.ppm')
if not os.path.exists(big):
    os.makedirs(os.path.dirname(big), exist_ok=True)
    im = Image.open(os.path.join(src, 'Wood.jpg')).convert('RGB')
    w, h = im.size
    s = min(w, h)
    im = im.crop(((w - s) // 2, (h - s) // 2, (w - s) // 2 + s, (h - s) // 2 + s))
    im.resize((2048, 2048), Image.LANCZOS).save(big)
EOF

pics=("$D"/*.ppm)
T=$D/tmp
mkdir -p "$T"

# Pillow's reduction of $1 to $2 colours into $3, dithered when $4 is 1.
pillow() {
    "$PY" - "$@" <<'EOF'
import sys
from PIL import Image
src, n, out, dither = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == '1'
im = Image.open(src).convert('RGB')
q = im.quantize(n)
if dither:
    q = im.quantize(palette=q, dither=Image.Dither.FLOYDSTEINBERG)
q.convert('RGB').save(out)
EOF
}

# The mean over the pictures of what "$@" makes of each: the command
# reads $src and writes the reduced picture to $out as P6.
mean_psnr() {
    local sum=0 n=0 p
    for src in "${pics[@]}"; do
        out=$T/out.ppm
        "$@"
        p=$("$PSNR" "$src" "$out")
        sum=$(awk -v a="$sum" -v b="$p" 'BEGIN { print a + b }')
        n=$((n + 1))
    done
    awk -v a="$sum" -v n="$n" 'BEGIN { printf "%.2f", a / n }'
}

ours() { "$BIN/orvantel" -n "$colours" $eflag -o "$T/out.mag" "$src" && "$BIN/velunder" "$T/out.mag" > "$out"; }
netpbm() { pnmquant $fflag "$colours" "$src" > "$out" 2>/dev/null; }
pil() { pillow "$src" "$colours" "$out" "$dither"; }

echo "mean PSNR in dB over ${#pics[@]} photographs of mate-backgrounds at 640x400"
printf '%-8s %-8s %10s %10s %10s %12s  %s\n' colours dither orvantel pnmquant Pillow "ours - best" ""
for colours in 16 256; do
    for dither in 0 1; do
        eflag= fflag=
        [ "$dither" = 1 ] && eflag=-e fflag=-floyd
        a=$(mean_psnr ours); b=$(mean_psnr netpbm); c=$(mean_psnr pil)
        gain=$(awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN { m = b > c ? b : c; printf "%+.2f", a - m }')
        goal=""
        [ "$dither" = 0 ] && goal=$(awk -v g="$gain" 'BEGIN { print (g >= 1 ? "ok (goal +1 dB)" : "MISSED (goal +1 dB)") }')
        printf '%-8s %-8s %10s %10s %10s %12s  %s\n' "$colours" "$([ "$dither" = 1 ] && echo yes || echo no)" \
            "$a" "$b" "$c" "$gain" "$goal"
    done
done

echo
echo "orvantel with machine palettes (-m), mean PSNR in dB, no dithering / -e"
printf '%-8s %14s %14s %14s\n' colours "-m 3 (MSX)" "-m 4 (PC-98)" "-m 5 (X68000)"
for colours in 16 256; do
    cells=()
    for bits in 3 4 5; do
        eflag="-m $bits"; p=$(mean_psnr ours)
        eflag="-m $bits -e"; q=$(mean_psnr ours)
        cells+=("$p / $q")
    done
    printf '%-8s %14s %14s %14s\n' "$colours" "${cells[@]}"
done

big=$D/big/Wood2048.ppm
echo
echo "reduction of a 2048x2048 photograph (Wood.jpg) to 256 colours, median of $RUNS runs"
a=$("$M" "$RUNS" -o "$T/big.mag" -- "$BIN/orvantel" -n 256 "$big" | cut -d' ' -f1)
e=$("$M" "$RUNS" -o "$T/big.mag" -- "$BIN/orvantel" -n 256 -e "$big" | cut -d' ' -f1)
b=$("$M" "$RUNS" -c "pnmquant 256 $big > $T/big.ppm 2>/dev/null" | cut -d' ' -f1)
r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
re=$(awk -v a="$e" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
printf '%-44s %9s %9s %8s  %s\n' "workload" "ours s" "peer s" "ratio" ""
printf '%-44s %9s %9s %8s  %s\n' "orvantel -n 256 / pnmquant 256" "$a" "$b" "$r" \
    "$(awk -v r="$r" 'BEGIN { print (r <= 1 ? "ok (goal <= 1)" : "MISSED (goal <= 1)") }')"
printf '%-44s %9s %9s %8s\n' "orvantel -n 256 -e / pnmquant 256" "$e" "$b" "$re"
peak=$("$M" 1 -o "$T/big.mag" -- "$BIN/orvantel" -n 256 "$big" | cut -d' ' -f2)
echo "orvantel -n 256 peak memory on 2048x2048: $peak KiB"
