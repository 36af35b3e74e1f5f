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
RUNS=${RUNS:-5}
N=${N:-1000}
. bench/prelude.sh
B=$(cd "$B" && pwd)
# BATCH_DIR puts the pictures and the outputs on another file system
# (a tmpfs, say), whose creation of files then bounds the threads less.
D=${BATCH_DIR:-$B/bench-data/batch}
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
speed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", (a > 0 ? b / a : 0) }'; }
row() { printf '%-52s %9s %9s %8s %8s %6s  %s\n' "$@"; }

kib=$(du -sk "$D/mag" | cut -f1)
echo "$N MAG files ($kib KiB), $(nproc) cores on this machine; runs per figure: $RUNS (median)"
echo "pictures and outputs in $D, on $(stat -f -c %T "$D") ($(findmnt -no OPTIONS --target "$D" 2>/dev/null | tr , '\n' | grep -x discard || echo "no discard"))"
# Other work on the machine takes cores from -j 8: the load says how much.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row "workload" "ours s" "peer s" "ratio" "speed-up" "goal" ""

# prog, its options, the input folder and suffix, the output suffix:
# -j 8 against -j 1 and against a loop of one run per picture, each run
# into a fresh folder; then -j 8 against -j 1 over the files of an
# earlier run, where the file system replaces each file (on ext4 that
# work is serial, and bounds what threads gain).
compare() {
    local prog=$1 opts=$2 in=$3 inext=$4 outext=$5 name
    name=$(basename "$prog")
    local fresh="o=\$(mktemp -d $D/out.XXXXXX) &&"
    local loop="$fresh for f in $D/$in/*$inext; do n=\${f##*/}; $prog $opts -o \$o/\${n%.*}$outext \"\$f\"; done"
    local j8 j1 each r
    j8=$(t "$fresh $prog $opts -j 8 -D \$o $D/$in/*$inext 2>/dev/null")
    j1=$(t "$fresh $prog $opts -j 1 -D \$o $D/$in/*$inext 2>/dev/null")
    each=$(t "$loop")
    rm -rf "$D"/out.*
    r=$(ratio "$j8" "$j1"); row "$name $opts -D, -j 8 / -j 1" "$j8" "$j1" "$r" "$(speed "$j8" "$j1")" 0.2 "$(verdict "$r" 0.2)"
    r=$(ratio "$j8" "$each"); row "$name $opts -D, -j 8 / a loop of one run each" "$j8" "$each" "$r" "$(speed "$j8" "$each")" 0.2 "$(verdict "$r" 0.2)"
    r=$(ratio "$j1" "$each"); row "$name $opts -D, -j 1 / a loop of one run each" "$j1" "$each" "$r" "$(speed "$j1" "$each")" 1 "$(verdict "$r" 1)"
    "$prog" $opts -D "$D/out" "$D/$in"/*"$inext" 2>/dev/null
    j8=$(t "$prog $opts -j 8 -D $D/out $D/$in/*$inext 2>/dev/null")
    j1=$(t "$prog $opts -j 1 -D $D/out $D/$in/*$inext 2>/dev/null")
    r=$(ratio "$j8" "$j1"); row "$name $opts -D over earlier files, -j 8 / -j 1" "$j8" "$j1" "$r" "$(speed "$j8" "$j1")" - ""
    rm -rf "$D/out"
    mkdir -p "$D/out"
}
compare "$V" -P mag .mag .png
compare "$O" -z ppm .ppm .mag
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "goal: -j 8 at least 5x as fast as -j 1 on 8 cores or more (free ones)"
