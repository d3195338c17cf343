#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for SECONDS seconds (default 30) from the seed corpus in fuzz/corpus.
# A crash, a hang, a sanitizer report or runaway memory fails the run; the input that
# caused it is left in build-fuzz/findings. CI does not run this: scripts/sanitize.sh
# replays the seed corpus through the same targets; run this before a release, or after a
# change to a reader, for a few minutes per target (scripts/fuzz.sh 300).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${SECONDS_PER_TARGET:-${1:-30}}"
"$root/scripts/install-packages.sh"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g -O1"
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" -DKELVO_FUZZ=ON \
    -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCHMARKS=OFF -DKELVO_BUILD_GUI=OFF -DKELVO_BUILD_PYTHON=OFF >/dev/null
cmake --build "$root/build-fuzz" --target kelvo_fuzz_targets
mkdir -p "$root/build-fuzz/findings"
for target in fuzz_input_reader fuzz_run fuzz_import; do
    work="$root/build-fuzz/corpus-$target"
    mkdir -p "$work"
    echo "== $target, $seconds s"
    "$root/build-fuzz/fuzz/$target" "$work" "$root/fuzz/corpus" \
        -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$root/build-fuzz/findings/$target-" -print_final_stats=1 2>&1 |
        grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==|SUMMARY|.*ERROR)' || true
    if ls "$root/build-fuzz/findings/$target-"* >/dev/null 2>&1; then
        echo "$target found a fault; the input is in build-fuzz/findings" >&2
        exit 1
    fi
done
