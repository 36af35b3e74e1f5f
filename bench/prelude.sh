# What the benchmark scripts share, sourced with the checkout as the
# working directory and the script's arguments: the release build B
# (first argument, default build-bench), made current; its data
# directory D; the ratio of two times and its verdict against a goal.
B=${1:-build-bench}
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$B" -j "$(nproc)" >/dev/null
D=$B/bench-data
mkdir -p "$D"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "ok" : "MISSED") }'; }
