#!/usr/bin/env bash
# A folder of 1,000 small MAG pictures to PNG in one velunder run: on 8
# threads against 1, and against a shell loop of one run per picture,
# measured in the same run on this machine; and orvantel's run of their
# PPMs back to MAG the same ways.
#
#   bench/batch.sh [BUILD_DIR]        (default: build-bench)
#
# Inputs go to BUILD_DIR/bench-data/batch and are never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${1:-build-bench}
RUNS=${RUNS:-5}
N=${N:-1000}

cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$B" -j 4 --target velunder orvantel mkpic measure >/dev/null
B=$(cd "$B" && pwd)
D=$B/bench-data/batch
V=$B/bin/velunder
O=$B/bin/orvantel
M=$B/bench/measure

# Palette art of 64 to 288 by 40 to 120 pixels, 16 colours, each its own
# seed; to MAG in one orvantel run, with copy flags as the era saved them.
if [ "$(ls "$D/mag" 2>/dev/null | wc -l)" != "$N" ]; then
    rm -rf "$D"
    mkdir -p "$D/ppm" "$D/mag"
    for ((i = 0; i < N; i++)); do
        "$B/bench/mkpic" $((64 + i % 8 * 32)) $((40 + i % 5 * 20)) 16 $((i + 1)) \
            > "$D/ppm/p$(printf %04d "$i").ppm"
    done
    "$O" -z -D "$D/mag" "$D"/ppm/*.ppm 2>/dev/null
fi
mkdir -p "$D/out"

t() { "$M" "$RUNS" -c "$1" | cut -d' ' -f1; }   # median seconds
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
speed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", (a > 0 ? b / a : 0) }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "ok" : "MISSED") }'; }
row() { printf '%-52s %9s %9s %8s %8s %6s  %s\n' "$@"; }

kib=$(du -sk "$D/mag" | cut -f1)
echo "$N MAG files ($kib KiB), $(nproc) cores on this machine; runs per figure: $RUNS (median)"
row "workload" "ours s" "peer s" "ratio" "speed-up" "goal" ""

loop_v="for f in $D/mag/*.mag; do n=\${f##*/}; $V -P -o $D/out/\${n%.*}.png \"\$f\"; done"
v8=$(t "$V -P -j 8 -D $D/out $D/mag/*.mag 2>/dev/null")
v1=$(t "$V -P -j 1 -D $D/out $D/mag/*.mag 2>/dev/null")
vl=$(t "$loop_v")
r=$(ratio "$v8" "$v1"); row "velunder -P -D, -j 8 / -j 1" "$v8" "$v1" "$r" "$(speed "$v8" "$v1")" 0.2 "$(verdict "$r" 0.2)"
r=$(ratio "$v8" "$vl"); row "velunder -P -D, -j 8 / a loop of one run each" "$v8" "$vl" "$r" "$(speed "$v8" "$vl")" 0.2 "$(verdict "$r" 0.2)"
r=$(ratio "$v1" "$vl"); row "velunder -P -D, -j 1 / a loop of one run each" "$v1" "$vl" "$r" "$(speed "$v1" "$vl")" 1 "$(verdict "$r" 1)"

loop_o="for f in $D/ppm/*.ppm; do n=\${f##*/}; $O -z -o $D/out/\${n%.*}.mag \"\$f\"; done"
o8=$(t "$O -z -j 8 -D $D/out $D/ppm/*.ppm 2>/dev/null")
o1=$(t "$O -z -j 1 -D $D/out $D/ppm/*.ppm 2>/dev/null")
ol=$(t "$loop_o")
r=$(ratio "$o8" "$o1"); row "orvantel -z -D, -j 8 / -j 1" "$o8" "$o1" "$r" "$(speed "$o8" "$o1")" 0.2 "$(verdict "$r" 0.2)"
r=$(ratio "$o8" "$ol"); row "orvantel -z -D, -j 8 / a loop of one run each" "$o8" "$ol" "$r" "$(speed "$o8" "$ol")" 0.2 "$(verdict "$r" 0.2)"
echo "goal: -j 8 at least 5x as fast as -j 1 on 8 cores or more"
