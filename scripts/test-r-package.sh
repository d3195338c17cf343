#!/usr/bin/env bash
# Installs the R package of r/ into a library of the build folder and runs its testthat
# suite against the batch command of that build. The package links the build's static
# libraries when the build made them for a shared object (BUILD/r-package/engine.mk, as in
# scripts/test.sh's build), and compiles the engine's sources itself otherwise.
#   scripts/test-r-package.sh BUILD [TEST]   TEST: only r/tests/testthat/test-TEST.R
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?the build folder}" && pwd)"
library="$build/r-library"
mkdir -p "$library"
engine=()
[ ! -f "$build/r-package/engine.mk" ] || engine=(KELVO_ENGINE="$build/r-package/engine.mk")
env "${engine[@]}" MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-docs --no-multiarch -l "$library" "$root/r" \
    >"$build/r-install.log" 2>&1 || {
    tail -40 "$build/r-install.log" >&2
    exit 1
}
cd "$root/r/tests"
if [ -n "${2:-}" ]; then
    run=(-e "library(testthat); library(kelvo); test_file('testthat/test-$2.R', stop_on_failure = TRUE)")
else
    run=(testthat.R)
fi
R_LIBS="$library" KELVO_CLI="$build/cli/kelvo-cli" KELVO_SAMPLE="$root/examples/sample-study.csv" \
    KELVO_DATA="$root/../shared/data" Rscript "${run[@]}"
