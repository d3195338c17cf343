#!/usr/bin/env bash
# Installs the R package of r/ into a library of the build folder and runs its testthat
# suite against the batch command of that build.
#   scripts/test-r-package.sh BUILD
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?the build folder}" && pwd)"
library="$build/r-library"
mkdir -p "$library"
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-docs --no-multiarch -l "$library" "$root/r" >"$build/r-install.log" 2>&1 || {
    tail -40 "$build/r-install.log" >&2
    exit 1
}
cd "$root/r/tests"
R_LIBS="$library" KELVO_CLI="$build/cli/kelvo-cli" KELVO_SAMPLE="$root/examples/sample-study.csv" \
    KELVO_DATA="$root/../shared/data" Rscript testthat.R
