#!/usr/bin/env bash
# Builds kelvo-cli and runs it on the bundled sample study; the results land in out/sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target kelvo-cli
"$root/build/cli/kelvo-cli" --input "$root/examples/sample-study.csv" --spatial 200 --temporal 50 --out "$root/out/sample" "$@"
echo "Result files: $root/out/sample"
