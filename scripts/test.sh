#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The light Python libraries of the network checks too, so that no test is skipped.
"$root/scripts/install-packages.sh" "$root/scripts/packages.txt" "$root/scripts/packages-test.txt"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_WERROR=ON -DKELVO_BUILD_GUI=ON -DKELVO_BUILD_PYTHON=ON \
    -DKELVO_BUILD_TESTS=ON -DKELVO_BUILD_BENCHMARKS=ON
cmake --build "$root/build"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)"
