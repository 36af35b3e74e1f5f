#!/usr/bin/env bash
# velunder on the largest picture it takes, 2048 x 32767 with copy flags,
# in 16 and 256 colours: named file and pipe, P6 and P3, against cat of
# the PPM it writes (the I/O floor), with peak memory.
#
#   bench/velunder.sh [BUILD_DIR]        (default: build-bench)
#
# Inputs go to BUILD_DIR/bench-data and are never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${1:-build-bench}
RUNS=${RUNS:-5}

cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$B" -j 4 --target velunder magenc measure >/dev/null
D=$B/bench-data
mkdir -p "$D"
V=$B/bin/velunder
M=$B/bench/measure

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
row() { printf '%-44s %9s %9s %7s %10s\n' "$@"; }

row "2048x32767" "velunder s" "cat s" "ratio" "peak KiB"
for colors in 16 256; do
    mag=$D/tall$colors.mag
    ppm=$D/tall$colors.ppm
    if [ ! -s "$mag" ]; then
        if [ "$colors" = 256 ]; then
            "$B/tests/magenc" -8 -g 2048 32767 > "$mag"
        else
            "$B/tests/magenc" -g 2048 32767 > "$mag"
        fi
    fi
    "$V" "$mag" > "$ppm"
    floor=$("$M" "$RUNS" -c "cat $ppm > /dev/null" | cut -d' ' -f1)
    read -r s kib < <("$M" "$RUNS" -- "$V" "$mag")
    row "$colors colours, named file, P6" "$s" "$floor" "$(ratio "$s" "$floor")" "$kib"
    s=$("$M" "$RUNS" -c "cat $mag | $V > /dev/null" | cut -d' ' -f1)
    row "$colors colours, pipe, P6" "$s" "$floor" "$(ratio "$s" "$floor")" "-"
    read -r s kib < <("$M" 1 -- "$V" -t "$mag")
    row "$colors colours, named file, P3" "$s" "$floor" "$(ratio "$s" "$floor")" "$kib"
done
echo "goal: P6 well under a second; peak memory independent of the height but for the flag sections"
