#!/usr/bin/env bash
# The Qt image plugin against Qt's own PNG reader: QImageReader's median
# time for a 640 x 400 16-colour picture as MAG (through the plugin) and
# as the indexed PNG that velunder makes of the same MAG, in one run.
#
#   bench/qt.sh [BUILD_DIR]        (default: build-bench)
#
# Inputs go to BUILD_DIR/bench-data and are never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-201}
. bench/prelude.sh
[ -s "$D/art16.ppm" ] || "$B/bench/mkpic" 640 400 16 > "$D/art16.ppm"
[ -s "$D/art16.mag" ] || "$B/tests/magenc" < "$D/art16.ppm" > "$D/art16.mag"
"$B/bin/velunder" -o "$D/art16.png" "$D/art16.mag"
# The samples too: the drawn harbour as MAG and as velunder's PNG.
"$B/bin/velunder" -o "$D/sample.png" samples/sample.mag

row() { printf '%-40s %10s %10s %7s\n' "$@"; }
echo "QImageReader, median of $RUNS reads"
row "picture" "MAG s" "PNG s" "ratio"
for p in "$D/art16" "$B/bench-data/sample:samples/sample"; do
    png=${p%%:*}.png
    mag=${p#*:}.mag
    read -r a w h fa < <("$B/bench/qtread" "$B/qtplugins" "$RUNS" "$mag")
    read -r b _ _ fb < <("$B/bench/qtread" "$B/qtplugins" "$RUNS" "$png")
    [ "$fa" = mag ] && [ "$fb" = png ] || { echo "qt.sh: read as $fa and $fb" >&2; exit 1; }
    row "$(basename "$mag") ${w}x$h" "$a" "$b" "$(ratio "$a" "$b")"
done
echo "goal: the MAG plugin no slower than Qt's PNG reader (ratio <= 1)"
