#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_WERROR=ON
cmake --build "$root/build"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)"
