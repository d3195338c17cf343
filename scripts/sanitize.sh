#!/usr/bin/env bash
# Builds the library, the batch command and the tests with sanitizers and runs every test;
# any report fails the run.
#   scripts/sanitize.sh          AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
#   scripts/sanitize.sh thread   ThreadSanitizer (the reader, the pair scan and the run's threads), in build-tsan/
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
if [ "${1:-}" = thread ]; then
    build="$root/build-tsan"
    flags="-fsanitize=thread -fno-omit-frame-pointer"
else
    build="$root/build-sanitize"
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVO_BUILD_BENCHMARKS=OFF -DKELVO_BUILD_GUI=OFF -DKELVO_BUILD_PYTHON=OFF -DKELVO_TEST_R_PACKAGE=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
cmake --build "$build"
cd "$build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j"$(nproc)"
