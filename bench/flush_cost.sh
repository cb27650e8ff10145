#!/bin/sh
# What bringing discovery's files to disk costs: bench_discovery_scale on one estate, run as it
# is and with fsync, fdatasync and syncfs made no-ops (a small LD_PRELOAD library), three times
# each in alternating order. Prints each run's wall time, the two medians and their ratio, and
# the load average before and after (the figures are only as steady as the machine).
# Exit status 1 when a run fails or the median with flushes is more than 1.2x the one without.
# Usage: bench/flush_cost.sh BUILD_DIR [VNETS]     (VNETS: 2000 when not given)
set -eu

build=${1:?usage: bench/flush_cost.sh BUILD_DIR [VNETS]}
vnets=${2:-2000}
bench="$build/bench_discovery_scale"
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/noflush.c" <<'C'
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
int syncfs(int fd) { (void)fd; return 0; }
C
cc -shared -fPIC -O2 -o "$work/noflush.so" "$work/noflush.c"

# One run: its wall seconds, from the line of the estate's first discovery in the table.
run() {
    mode=$1
    if [ "$mode" = flushing ]; then
        "$bench" "$vnets" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
    else
        LD_PRELOAD="$work/noflush.so" "$bench" "$vnets" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
    fi
    line=$(awk -v n="$vnets" '$1 == "first" && $2 == n' "$work/out")
    [ -n "$line" ] || { cat "$work/out" >&2; exit 1; }
    secs=$(echo "$line" | awk '{print $14}')
    flushes=$(echo "$line" | awk '{print $13}')
    printf '%-9s %8s s   (%s flushes/VNet counted)\n' "$mode" "$secs" "$flushes"
    echo "$secs" >>"$work/$mode"
}

echo "bench_discovery_scale $vnets: with flushes and with fsync/fdatasync/syncfs as no-ops"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for mode in flushing noflush noflush flushing flushing noflush; do run "$mode"; done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -n "$1" | sed -n 2p; }
with=$(median "$work/flushing")
without=$(median "$work/noflush")
awk -v a="$with" -v b="$without" 'BEGIN {
    r = a / b
    printf "median wall: %.2f s with flushes, %.2f s without: %.2fx (goal at most 1.20x)\n", a, b, r
    exit (r > 1.2)
}'
