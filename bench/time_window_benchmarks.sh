#!/usr/bin/env bash
# Times whole runs of kelvo-cli --quiet on simulated timed studies, with and without a time
# window, runs taken in turn, and prints a Markdown table: median wall time and peak memory
# of each, and the median of the run-by-run ratios (window / no window).
#
#   bench/time_window_benchmarks.sh [STUDIES...]
#   RUNS=5 bench/time_window_benchmarks.sh 1e7
#
# Studies: "1e7" is 10^7 fixes of 300 animals over 200 dates of 50,000, at 50 m, with and
# without --time-window 20m; "1e8" is 10^8 fixes of 100 animals at one fix a minute over
# 695 days (a 5.8 GB file), at 50 m with --time-window 1m (and without a window only when
# WITHOUT is set: that run compares every pair of fixes of a date). Default: 1e7.
# BUILD names the build folder (default build/); WORK the folder for the studies.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
runs="${RUNS:-3}"
work="${WORK:-$(mktemp -d)}"
studies=("$@")
[ "${#studies[@]}" -gt 0 ] || studies=(1e7)

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

summary() {  # summary FILE: "wall MB"
    local wall peak
    wall=$(awk '{ print $1 }' "$1" | median)
    peak=$(awk '{ print $2 }' "$1" | median | awk '{ printf "%.0f", $1 / 1024 }')
    echo "$wall $peak"
}

echo "| study | window | wall s | peak MB | no window: wall s | peak MB | window / no window |"
echo "|---|---|---|---|---|---|---|"
for study in "${studies[@]}"; do
    file="$work/timed-$study.csv"
    case "$study" in
        1e7)
            window=20m
            [ -f "$file" ] || "$simulate" --individuals 300 --dates 200 --fixes-per-date 50000 --seed 5 --timed \
                --output "$file"
            plain=1
            ;;
        1e8)
            window=1m
            [ -f "$file" ] || "$simulate" --individuals 100 --dates 695 --fixes-per-date 144000 --seed 7 --timed \
                --output "$file"
            plain="${WITHOUT:-}"
            ;;
        *)
            echo "unknown study $study" >&2
            exit 2
            ;;
    esac
    : > "$work/with.txt"
    : > "$work/without.txt"
    : > "$work/ratios.txt"
    for _ in $(seq "$runs"); do
        time_once "$work/with.txt" "$cli" --input "$file" --spatial 50 --time-window "$window" --out "$work/out" --quiet
        if [ -n "$plain" ]; then
            time_once "$work/without.txt" "$cli" --input "$file" --spatial 50 --out "$work/out" --quiet
            paste -d' ' <(tail -n1 "$work/with.txt") <(tail -n1 "$work/without.txt") |
                awk '{ printf "%.3f\n", $1 / $3 }' >> "$work/ratios.txt"
        fi
    done
    read -r wall peak < <(summary "$work/with.txt")
    if [ -n "$plain" ]; then
        read -r plainWall plainPeak < <(summary "$work/without.txt")
        ratio=$(median < "$work/ratios.txt")
        echo "| $study | $window | $wall | $peak | $plainWall | $plainPeak | $ratio |"
    else
        echo "| $study | $window | $wall | $peak | | | |"
    fi
done
