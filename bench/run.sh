#!/usr/bin/env bash
# Benchmarks: each program side by side with a peer or the I/O limit,
# measured in the same run on this machine.  Prints median times, the
# ratios the project aims at, and peak memory.
#
#   bench/run.sh [BUILD_DIR]        (default: build-bench)
#
# Inputs are generated deterministically into BUILD_DIR/bench-data and are
# never committed.  Needs netpbm for the skev and PNG comparisons, and
# ImageMagick's /usr/bin/convert for the PNG one.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
. bench/prelude.sh
BIN=$B/bin
M=$B/bench/measure
MKPIC=$B/bench/mkpic
MAGENC=$B/tests/magenc

make_inputs() {
    [ -s "$D/art16.ppm" ] || "$MKPIC" 640 400 16 > "$D/art16.ppm"
    [ -s "$D/big256.ppm" ] || "$MKPIC" 2048 2048 256 > "$D/big256.ppm"
    [ -s "$D/short.ppm" ] || "$MKPIC" 2048 1024 16 > "$D/short.ppm"
    [ -s "$D/tall.ppm" ] || "$MKPIC" 2048 32767 16 > "$D/tall.ppm"
    [ -s "$D/art16.mag" ] || "$MAGENC" < "$D/art16.ppm" > "$D/art16.mag"
    [ -s "$D/big256.mag" ] || "$MAGENC" < "$D/big256.ppm" > "$D/big256.mag"
    [ -s "$D/short.mag" ] || "$MAGENC" < "$D/short.ppm" > "$D/short.mag"
    [ -s "$D/tall.mag" ] || "$MAGENC" < "$D/tall.ppm" > "$D/tall.mag"
    "$BIN/velunder" "$D/art16.mag" > "$D/art16.out.ppm"
    "$BIN/velunder" "$D/big256.mag" > "$D/big256.out.ppm"
    "$BIN/orvantel" -o "$D/big256.out.mag" "$D/big256.ppm"
}

t() { "$M" "$RUNS" "$@" | cut -d' ' -f1; }      # median seconds
rss() { "$M" 1 "$@" | cut -d' ' -f2; }          # peak KiB
row() { printf '%-58s %9s %9s %8s %6s  %s\n' "$@"; }

# Flag sections of a MAG file (flag A size + flag B size) in KiB, from
# velunder's header dump.
flagkib() {
    "$BIN/velunder" -v -d "$1" 2>&1 >/dev/null |
        awk '/flag A/ { gsub(",", ""); a = $4 } /flag B/ { gsub(",", ""); b = $4 }
             END { printf "%d", (a + b) / 1024 }'
}

make_inputs
echo "runs per figure: $RUNS (median)"
row "workload" "ours s" "peer s" "ratio" "goal" ""

a=$(t -i "$D/big256.mag" -- "$BIN/velunder")
b=$(t -c "cat $D/big256.out.ppm > /dev/null")
r=$(ratio "$a" "$b"); row "velunder 2048x2048/256 MAG to P6 / cat PPM" "$a" "$b" "$r" 4 "$(verdict "$r" 4)"

a=$(t -i "$D/art16.mag" -- "$BIN/velunder")
b=$(t -c "cat $D/art16.out.ppm > /dev/null")
r=$(ratio "$a" "$b"); row "velunder 640x400/16 MAG to P6 / cat PPM" "$a" "$b" "$r" 4 "$(verdict "$r" 4)"

# velunder's PNG against the ways to PNG without it: through netpbm's
# pnmtopng, and ImageMagick's convert of velunder's PPM; each writes a
# file.  The sizes follow: velunder's must be no larger than pnmtopng's.
sizes=()
for p in big256:2048x2048/256 art16:640x400/16; do
    name=${p%%:*} what=${p#*:}
    a=$(t -- "$BIN/velunder" -o "$D/$name.v.png" "$D/$name.mag")
    if command -v pnmtopng >/dev/null; then
        b=$(t -c "$BIN/velunder $D/$name.mag | pnmtopng > $D/$name.pnm.png")
        r=$(ratio "$a" "$b"); row "velunder $what MAG to PNG / velunder | pnmtopng" "$a" "$b" "$r" 0.5 "$(verdict "$r" 0.5)"
    else
        row "velunder $what MAG to PNG / velunder | pnmtopng" "$a" "-" "-" 0.5 "netpbm missing"
    fi
    if /usr/bin/convert -version 2>/dev/null | grep ImageMagick >/dev/null; then
        b=$(t -c "/usr/bin/convert $D/$name.out.ppm $D/$name.im.png")
        r=$(ratio "$a" "$b"); row "velunder $what MAG to PNG / convert PPM to PNG" "$a" "$b" "$r" 0.5 "$(verdict "$r" 0.5)"
    else
        row "velunder $what MAG to PNG / convert PPM to PNG" "$a" "-" "-" 0.5 "ImageMagick missing"
    fi
    sizes+=("$name:$what")
done

a=$(t -o "$D/o.mag" -- "$BIN/orvantel" "$D/big256.ppm")
b=$(t -c "cat $D/big256.ppm $D/big256.out.mag > /dev/null")
r=$(ratio "$a" "$b"); row "orvantel 2048x2048/256 P6 to MAG / cat in+out" "$a" "$b" "$r" 6 "$(verdict "$r" 6)"

so=$(t -- "$BIN/skev" -s3 -o "$D/big256.ppm")
if command -v pamditherbw >/dev/null; then
    b=$(t -c "pamscale -xscale 3 -yscale 3 -nomix $D/big256.ppm | ppmtopgm | pamditherbw -cluster3 > /dev/null")
    r=$(ratio "$so" "$b"); row "skev -o 2048x2048 scale 3 / netpbm pipeline" "$so" "$b" "$r" 0.2 "$(verdict "$r" 0.2)"
else
    row "skev -o 2048x2048 scale 3 / netpbm pipeline" "$so" "-" "-" 0.2 "netpbm missing"
fi
se=$(t -- "$BIN/skev" -s3 -e -o "$D/big256.ppm")
if command -v pamditherbw >/dev/null; then
    b=$(t -c "pamscale -xscale 3 -yscale 3 -nomix $D/big256.ppm | ppmtopgm | pamditherbw -floyd > /dev/null")
    r=$(ratio "$se" "$b"); row "skev -e -o scale 3 / netpbm Floyd-Steinberg pipeline" "$se" "$b" "$r" 0.5 "$(verdict "$r" 0.5)"
fi
r=$(ratio "$se" "$so"); row "skev -e -o (error diffusion) / skev -o" "$se" "$so" "$r" 10 "$(verdict "$r" 10)"
sb=$(t -- "$BIN/skev" -s3 -b "$D/big256.ppm")
r=$(ratio "$sb" "$so"); row "skev -b (blocked, packed) / skev -o" "$sb" "$so" "$r" 2 "$(verdict "$r" 2)"
sh7=$(t -- "$BIN/skev" -s3 -b -7 "$D/big256.ppm")
r=$(ratio "$sh7" "$sb"); row "skev -b -7 (hexadecimal) / skev -b" "$sh7" "$sb" "$r" 3 "$(verdict "$r" 3)"

# orvantel and skev from PNG against the same picture from PPM: velunder's
# indexed PNG of the MAG file beside its PPM, and an RGB PNG of that PPM
# (netpbm's pnmtopng -force), which goes through the colour scan.
"$BIN/velunder" -o "$D/big256.in.png" "$D/big256.mag"
for p in in:indexed rgb:RGB; do
    kind=${p%%:*} what=${p#*:}
    if [ "$kind" = rgb ]; then
        command -v pnmtopng >/dev/null || { row "orvantel, skev from an RGB PNG" "-" "-" "-" "-" "netpbm missing"; continue; }
        pnmtopng -force "$D/big256.out.ppm" > "$D/big256.rgb.png"
    fi
    goal_o=1.5 goal_s=1.5
    [ "$kind" = rgb ] && goal_o=5 goal_s=3
    a=$(t -o "$D/p.mag" -- "$BIN/orvantel" "$D/big256.$kind.png")
    b=$(t -o "$D/q.mag" -- "$BIN/orvantel" "$D/big256.out.ppm")
    r=$(ratio "$a" "$b"); row "orvantel 2048x2048/256 $what PNG / the PPM" "$a" "$b" "$r" "$goal_o" "$(verdict "$r" "$goal_o")"
    a=$(t -- "$BIN/skev" -s3 -o "$D/big256.$kind.png")
    b=$(t -- "$BIN/skev" -s3 -o "$D/big256.out.ppm")
    r=$(ratio "$a" "$b"); row "skev -o scale 3 from the $what PNG / the PPM" "$a" "$b" "$r" "$goal_s" "$(verdict "$r" "$goal_s")"
done

echo
printf '%-40s %10s %10s %10s %8s  %s\n' "PNG bytes" "velunder" "pnmtopng" "convert" "ratio" ""
size() { if [ -s "$1" ]; then stat -c %s "$1"; else echo "-"; fi; }
for p in "${sizes[@]}"; do
    name=${p%%:*} what=${p#*:}
    sv=$(size "$D/$name.v.png"); sp=$(size "$D/$name.pnm.png"); si=$(size "$D/$name.im.png")
    if [ "$sp" = "-" ]; then
        printf '%-40s %10s %10s %10s %8s  %s\n' "$what" "$sv" "$sp" "$si" "-" "netpbm missing"
    else
        r=$(ratio "$sv" "$sp")
        printf '%-40s %10s %10s %10s %8s  %s\n' "$what" "$sv" "$sp" "$si" "$r" "$(verdict "$r" 1)"
    fi
done
echo "goal: velunder's PNG no larger than pnmtopng's (ratio <= 1)"

if "$BIN/orvantel" -h 2>/dev/null | grep -q -- '-z'; then
    echo
    printf '%-40s %10s %10s %8s %8s\n' "orvantel -z" "plain B" "-z B" "smaller" "time x"
    for p in art16 big256; do
        tp=$(t -o "$D/$p.plain.mag" -- "$BIN/orvantel" "$D/$p.ppm")
        tz=$(t -o "$D/$p.z.mag" -- "$BIN/orvantel" -z "$D/$p.ppm")
        sp=$(stat -c %s "$D/$p.plain.mag"); sz=$(stat -c %s "$D/$p.z.mag")
        printf '%-40s %10d %10d %8s %8s\n' "$p" \
            "$sp" "$sz" "$(ratio "$sp" "$sz")" "$(ratio "$tz" "$tp")"
    done
    echo "goals: smaller >= 3 on 640x400/16 art; time x <= 3"
fi

echo
printf '%-44s %10s %10s %10s %8s\n' "peak memory (KiB)" "2048x1024" "2048x32767" "growth" "allowed"
fk=$(flagkib "$D/tall.mag"); fs=$(flagkib "$D/short.mag")
v1=$(rss -i "$D/short.mag" -- "$BIN/velunder"); v2=$(rss -i "$D/tall.mag" -- "$BIN/velunder")
printf '%-44s %10d %10d %10d %8s\n' "velunder (flag sections $fs / $fk KiB)" "$v1" "$v2" $((v2 - v1)) "$((1024 + fk - fs))"
p1=$(rss -- "$BIN/velunder" -o "$D/short.png" "$D/short.mag"); p2=$(rss -- "$BIN/velunder" -o "$D/tall.png" "$D/tall.mag")
printf '%-44s %10d %10d %10d %8s\n' "velunder to PNG" "$p1" "$p2" $((p2 - p1)) "$((1024 + fk - fs))"
o1=$(rss -o "$D/o1.mag" -- "$BIN/orvantel" "$D/short.ppm"); o2=$(rss -o "$D/o2.mag" -- "$BIN/orvantel" "$D/tall.ppm")
printf '%-44s %10d %10d %10d %8s\n' "orvantel" "$o1" "$o2" $((o2 - o1)) 1024
if "$BIN/orvantel" -h 2>/dev/null | grep -q -- '-z'; then
    z1=$(rss -o "$D/z1.mag" -- "$BIN/orvantel" -z "$D/short.ppm"); z2=$(rss -o "$D/z2.mag" -- "$BIN/orvantel" -z "$D/tall.ppm")
    zk=$(flagkib "$D/z2.mag"); zs=$(flagkib "$D/z1.mag")
    printf '%-44s %10d %10d %10d %8s\n' "orvantel -z (flag sections $zs / $zk KiB)" "$z1" "$z2" $((z2 - z1)) "$((1024 + zk - zs))"
fi
# From velunder's PNG of the same pictures, read a row at a time.
n1=$(rss -o "$D/n1.mag" -- "$BIN/orvantel" "$D/short.png"); n2=$(rss -o "$D/n2.mag" -- "$BIN/orvantel" "$D/tall.png")
printf '%-44s %10d %10d %10d %8s\n' "orvantel from PNG" "$n1" "$n2" $((n2 - n1)) 1024
k1=$(rss -- "$BIN/skev" -s1 -o "$D/short.ppm"); k2=$(rss -- "$BIN/skev" -s1 -o "$D/tall.ppm")
printf '%-44s %10d %10d %10d %8s\n' "skev -s1 -o" "$k1" "$k2" $((k2 - k1)) 1024
g1=$(rss -- "$BIN/skev" -s1 -o "$D/short.png"); g2=$(rss -- "$BIN/skev" -s1 -o "$D/tall.png")
printf '%-44s %10d %10d %10d %8s\n' "skev -s1 -o from PNG" "$g1" "$g2" $((g2 - g1)) 1024
e1=$(rss -- "$BIN/skev" -e -s1 -o "$D/short.ppm"); e2=$(rss -- "$BIN/skev" -e -s1 -o "$D/tall.ppm")
printf '%-44s %10d %10d %10d %8s\n' "skev -e -s1 -o" "$e1" "$e2" $((e2 - e1)) 1024
k3=$(rss -- "$BIN/skev" -s1 -b "$D/tall.mag")
printf '%-44s %10s %10d %10s %8s\n' "skev -s1 -b on the MAG (flag sections $fk KiB)" "-" "$k3" "-" "-"
echo "goal: peak <= 16384 KiB on 2048x32767 (velunder: plus its flag sections)"

# Colour reduction: quality against pnmquant and Pillow, and the time
# of a 2048 x 2048 photograph against pnmquant (needs mate-backgrounds).
echo
bench/quantize.sh "$B" || echo "colour reduction: not measured"
# Many pictures a run: velunder and orvantel with -D on 8 threads, on 1,
# and a loop of one run per picture.
echo
RUNS=$RUNS bench/batch.sh "$B"
