#!/usr/bin/env bash
# Builds kelvo-cli and runs it on the bundled sample study; the results land in out/sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Only what the batch command needs: the window's and the tests' packages come with test.sh,
# which builds on in the same tree with the same flags.
"$root/scripts/install-packages.sh" "$root/scripts/packages-cli.txt"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_WERROR=ON -DKELVO_BUILD_GUI=OFF \
    -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCHMARKS=OFF >/dev/null
# The whole of this light configuration (the command, its manual page and, when pybind11 is
# there, the Python package), so that `cmake --install build` finds everything it installs.
cmake --build "$root/build"
"$root/build/cli/kelvo-cli" --input "$root/examples/sample-study.csv" --spatial 200 --temporal 50 --out "$root/out/sample" "$@"
echo "Result files: $root/out/sample"
