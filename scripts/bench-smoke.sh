#!/usr/bin/env bash
# Builds the benchmarks and runs each once on a small size, so that a benchmark that no
# longer builds or runs is caught. Measures nothing worth quoting; takes a few seconds
# after the build. BUILD=DIR reuses a Release tree already built there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-bench-smoke}"
"$root/scripts/install-packages.sh"
if [ ! -x /usr/bin/time ]; then  # run_benchmarks.sh takes wall time and peak memory from it
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y time
fi
if [ -f "$build/CMakeCache.txt" ]; then
    # A tree already configured (the test build, say) keeps its settings and its objects.
    cmake -S "$root" -B "$build" -DKELVO_BUILD_BENCHMARKS=ON >/dev/null
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_GUI=OFF \
        -DKELVO_BUILD_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build" --target kelvo_stages_benchmark kelvo_permutation_benchmark kelvo-crowded-date kelvo-cli kelvo-simulate \
    kelvo_import_benchmark kelvo-simulate-export
"$build/bench/kelvo_stages_benchmark" --benchmark_filter='BM_ReadInput/100000$|BM_ScanAssociations/100000/|BM_ScanCrowdedDate/20000/|BM_ResultFiles' \
    --benchmark_min_time=0.01 --benchmark_repetitions=1
"$build/bench/kelvo_permutation_benchmark" --benchmark_filter='permutations:1/'
"$build/bench/kelvo-crowded-date" --fixes 20000 --stop-after 1
BUILD="$build" RUNS=1 "$root/bench/run_benchmarks.sh" 10000
"$build/bench/kelvo_import_benchmark" --benchmark_filter='/100000$' --benchmark_min_time=0.01 --benchmark_repetitions=1
smoke="$(mktemp -d)"
"$build/bench/kelvo-simulate-export" --rows 10000 --output "$smoke/export.csv"
"$build/cli/kelvo-cli" import --from "$smoke/export.csv" --time-zone America/Edmonton --quiet
rm -rf "$smoke"
echo "benchmark smoke run passed"
