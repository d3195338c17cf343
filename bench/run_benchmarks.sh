#!/usr/bin/env bash
# Times whole runs of kelvo-cli --quiet on simulated studies of growing size and prints a
# Markdown table: wall time, peak memory and fixes per second of each run (median of
# RUNS runs). Studies keep 1,000 fixes per date of 500 animals in one area, so the
# work per fix stays the same as they grow; "dense" packs 10,000 fixes into each of
# 100 dates.
#
#   bench/run_benchmarks.sh [SIZES...]        default sizes: 10000 100000 1000000 10000000
#   RUNS=5 COMPARE=path/to/script.py bench/run_benchmarks.sh
#
# With COMPARE set to a Python script taking "INPUT THRESHOLD OUTPUT", that script is
# timed on the same files too, for a side-by-side ratio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-3}"
work="${WORK:-$(mktemp -d)}"
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(10000 100000 1000000 10000000)

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target kelvo-cli kelvo-simulate >/dev/null
cli="$root/build/cli/kelvo-cli"
simulate="$root/build/bench/kelvo-simulate"

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# time_runs COMMAND...: prints "median-wall-seconds median-peak-MB"
time_runs() {
    local walls=() peaks=()
    for _ in $(seq "$runs"); do
        /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
        read -r wall peak < "$work/time.txt"
        walls+=("$wall")
        peaks+=("$peak")
    done
    echo "$(printf '%s\n' "${walls[@]}" | median) $(printf '%s\n' "${peaks[@]}" | median | awk '{ printf "%.0f", $1 / 1024 }')"
}

row() {  # row NAME FILE FIXES
    local name="$1" file="$2" fixes="$3"
    read -r wall peak < <(time_runs "$cli" --input "$file" --spatial 500 --temporal 50 --out "$work/out" --quiet)
    local rate
    rate=$(awk -v n="$fixes" -v t="$wall" 'BEGIN { if (t > 0) printf "%.1f M", n / t / 1e6; else print "-" }')
    local other="" ratio=""
    if [ -n "${COMPARE:-}" ]; then
        read -r other _ < <(time_runs /usr/bin/python3 "$COMPARE" "$file" 500 "$work/compare.csv")
        ratio=$(awk -v a="$other" -v b="$wall" 'BEGIN { printf "%.1f", a / b }')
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
for n in "${sizes[@]}"; do
    file="$work/study-$n.csv"
    "$simulate" --individuals 500 --herds 25 --dates $((n / 1000)) --fixes-per-date 1000 \
        --spread 300 --area 30000 --seed 1 --output "$file"
    row "$n fixes, 1,000 per date" "$file" "$n"
    rm -f "$file"
done
file="$work/dense.csv"
"$simulate" --individuals 500 --herds 25 --dates 100 --fixes-per-date 10000 --spread 300 --area 30000 \
    --seed 2 --output "$file"
row "dense: 100 dates of 10,000" "$file" 1000000
rm -rf "$work"
