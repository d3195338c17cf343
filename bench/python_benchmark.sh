#!/usr/bin/env bash
# Times the Python package's kelvo.run() on a study held as a pandas DataFrame against the
# batch command's whole process on the same study as a file, runs taken in turn, and prints
# a Markdown table: the median of each and the median of the run-by-run ratios. kelvo.run()
# also makes the edge, node and herd lists, so the command is timed with them too.
#
#   bench/python_benchmark.sh [FIXES]      (default 1e6)
#   RUNS=7 bench/python_benchmark.sh 1e6
#   WINDOW=20m SPATIAL=50 bench/python_benchmark.sh 3e6   (a timed study, both under the window)
#
# The study: 100 animals in herds over 100 dates, FIXES fixes in all, at 200 m. The DataFrame
# is read once before the calls are timed; each call is timed from the call to its result
# (the tables, the edge, node and herd lists as data frames). BUILD names the build folder
# (default build/, configured with the Python package); WORK the folder for the study.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
runs="${RUNS:-5}"
work="${WORK:-$(mktemp -d)}"
fixes="${1:-1e6}"

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"
cmake --build "$build" --target kelvo_python >/dev/null
python="${PYTHON:-/usr/bin/python3}"

window="${WINDOW:-}"
spatial="${SPATIAL:-200}"
per_date=$(awk -v n="$fixes" 'BEGIN { printf "%d", n / 100 }')
file="$work/study-$fixes${window:+-timed}.csv"
[ -f "$file" ] || "$simulate" --individuals 100 --dates 100 --fixes-per-date "$per_date" --seed 11 \
    ${window:+--timed} --output "$file"
windowed=()
[ -z "$window" ] || windowed=(--time-window "$window")

: > "$work/cli.txt"
: > "$work/lists.txt"
: > "$work/python.txt"
for _ in $(seq "$runs"); do
    time_once "$work/cli.txt" "$cli" --input "$file" --spatial "$spatial" "${windowed[@]}" --out "$work/out" --quiet
    time_once "$work/lists.txt" "$cli" --input "$file" --spatial "$spatial" "${windowed[@]}" --out "$work/out" --quiet \
        --edges "$work/out/edges.csv" --nodes "$work/out/nodes.csv" --herd-list "$work/out/herd-list.csv"
    PYTHONPATH="$build/python" "$python" - "$file" "$spatial" "$window" >> "$work/python.txt" <<'PY'
import sys, time
import pandas as pd
import kelvo
study = pd.read_csv(sys.argv[1])
start = time.perf_counter()
kelvo.run(study, spatial=int(sys.argv[2]), time_window=sys.argv[3] or None, progress=False)
print(f"{time.perf_counter() - start:.3f}")
PY
done
paste <(awk '{ print $1 }' "$work/cli.txt") "$work/python.txt" | awk '{ print $2 / $1 }' > "$work/ratios.txt"
paste <(awk '{ print $1 }' "$work/lists.txt") "$work/python.txt" | awk '{ print $2 / $1 }' > "$work/list-ratios.txt"
echo "| study | kelvo-cli, s | with the three lists, s | kelvo.run() on a DataFrame, s | ratio to kelvo-cli |" \
    "ratio to kelvo-cli with the lists |"
echo "|---|---|---|---|---|---|"
echo "| $fixes fixes${window:+, window $window} | $(awk '{ print $1 }' "$work/cli.txt" | median) | $(awk '{ print $1 }' "$work/lists.txt" | median) |" \
    "$(median < "$work/python.txt") | $(median < "$work/ratios.txt") | $(median < "$work/list-ratios.txt") |"
