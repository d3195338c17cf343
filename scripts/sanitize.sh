#!/usr/bin/env bash
# Builds the libraries and their in-process tests with clang and sanitizers and runs the tests;
# any report fails the run.
#   scripts/sanitize.sh          AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/:
#                                the unit tests (CTest labels unit and threads), then each fuzz target
#                                over its seed corpus in fuzz/corpus (a replay: nothing is mutated)
#   scripts/sanitize.sh thread   ThreadSanitizer, in build-tsan/: the tests of the code that starts
#                                threads (label threads) and only what they need
# The batch command as a subprocess, the Python and R packages and the window are tested in
# the Release tree (scripts/test.sh); scripts/fuzz.sh fuzzes for longer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
if [ "${1:-}" = thread ]; then
    build="$root/build-tsan"
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    options=(-DKELVO_FUZZ=OFF)
    targets=(kelvo_thread_tests)
    labels='^threads$'
else
    build="$root/build-sanitize"
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    options=(-DKELVO_FUZZ=ON)
    targets=(kelvo_unit_tests kelvo_fuzz_targets)
    labels='^(unit|threads)$'
fi
# -O1 and line tables only: the sanitizers' reports keep their files and lines, and the
# build takes far less time than at -O2 with full debug information.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" "${options[@]}" \
    -DKELVO_BUILD_BENCHMARKS=OFF -DKELVO_BUILD_GUI=OFF -DKELVO_BUILD_PYTHON=OFF -DKELVO_TEST_R_PACKAGE=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" --target "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd "$build" && ctest -L "$labels" --output-on-failure -j"$(nproc)")
if [ "${1:-}" != thread ]; then
    for target in fuzz_input_reader fuzz_run fuzz_import; do
        log="$build/fuzz/$target-corpus.log"
        if ! "$build/fuzz/$target" -timeout=10 -rss_limit_mb=2048 "$root"/fuzz/corpus/* >"$log" 2>&1; then
            tail -40 "$log" >&2
            echo "$target failed on its seed corpus (fuzz/corpus); its output is in $log" >&2
            exit 1
        fi
        echo "$target: the seed corpus passes"
    done
fi
