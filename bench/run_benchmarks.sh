#!/usr/bin/env bash
# Times whole runs of kelvo-cli --quiet on simulated studies and prints a Markdown table:
# wall time, peak memory and fixes per second of each run (median of RUNS runs).
#
#   bench/run_benchmarks.sh [STUDIES...]
#   RUNS=5 COMPARE=path/to/script.py bench/run_benchmarks.sh
#
# A study is a number of fixes, for 500 animals in 25 herds with 1,000 fixes per date, so
# the work per fix stays the same as they grow; "dense" packs 10^6 fixes into 100 dates
# of 10,000; "wide" is 10^6 fixes of 5,000 animals in 250 herds over 200 dates of 5,000.
# Default: 10000 100000 1000000 10000000 dense wide.
#
# With COMPARE set to a Python script taking "INPUT THRESHOLD OUTPUT", that script is
# timed on the same files too, each run right after the program's, for a side-by-side
# ratio. BUILD names the build folder (default build/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
runs="${RUNS:-3}"
work="${WORK:-$(mktemp -d)}"
studies=("$@")
[ "${#studies[@]}" -gt 0 ] || studies=(10000 100000 1000000 10000000 dense wide)

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

row() {  # row NAME FILE FIXES
    local name="$1" file="$2" fixes="$3"
    : > "$work/own.txt"
    : > "$work/other.txt"
    for _ in $(seq "$runs"); do
        time_once "$work/own.txt" "$cli" --input "$file" --spatial 500 --temporal 50 --out "$work/out" --quiet
        if [ -n "${COMPARE:-}" ]; then
            time_once "$work/other.txt" /usr/bin/python3 "$COMPARE" "$file" 500 "$work/compare.csv"
        fi
    done
    local wall peak rate
    wall=$(awk '{ print $1 }' "$work/own.txt" | median)
    peak=$(awk '{ print $2 }' "$work/own.txt" | median | awk '{ printf "%.0f", $1 / 1024 }')
    rate=$(awk -v n="$fixes" -v t="$wall" 'BEGIN { if (t > 0) printf "%.1f M", n / t / 1e6; else print "-" }')
    if [ -n "${COMPARE:-}" ]; then
        local other ratio
        other=$(awk '{ print $1 }' "$work/other.txt" | median)
        ratio=$(awk -v a="$other" -v b="$wall" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }')
        echo "| $name | $fixes | $wall | $peak | $rate | $other | $ratio |"
    else
        echo "| $name | $fixes | $wall | $peak | $rate |"
    fi
}

if [ -n "${COMPARE:-}" ]; then
    echo "| study | fixes | wall s | peak MB | fixes/s | script wall s | script / kelvo |"
    echo "|---|---|---|---|---|---|---|"
else
    echo "| study | fixes | wall s | peak MB | fixes/s |"
    echo "|---|---|---|---|---|"
fi
for study in "${studies[@]}"; do
    file="$work/study.csv"
    case "$study" in
        dense)
            "$simulate" --individuals 500 --herds 25 --dates 100 --fixes-per-date 10000 --spread 300 --area 30000 \
                --seed 2 --output "$file"
            row "dense: 100 dates of 10,000" "$file" 1000000
            ;;
        wide)
            "$simulate" --individuals 5000 --herds 250 --dates 200 --fixes-per-date 5000 --spread 300 --area 30000 \
                --seed 3 --output "$file"
            row "wide: 5,000 animals, 200 dates of 5,000" "$file" 1000000
            ;;
        *)
            "$simulate" --individuals 500 --herds 25 --dates $((study / 1000)) --fixes-per-date 1000 \
                --spread 300 --area 30000 --seed 1 --output "$file"
            row "$study fixes, 1,000 per date" "$file" "$study"
            ;;
    esac
    rm -f "$file"
done
rm -rf "$work"
