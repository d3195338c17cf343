#!/usr/bin/env bash
# Runs the commands of the README's "Your first study" exactly as written, in a new
# folder holding the caribou export of the shared data, with the build's kelvo-cli on
# the PATH, and checks what they leave.
#   scripts/check-first-study.sh [BUILD_DIR] [SHARED_DATA_DIR]
# (defaults: build, ../shared/data beside the project). Needs Rscript and a python3 with
# pandas (Debian: r-base-core, python3-pandas).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
data="${2:-$root/../shared/data}"
if [ ! -x "$build/cli/kelvo-cli" ]; then
    echo "no kelvo-cli in $build/cli: build first" >&2
    exit 1
fi
if [ ! -f "$data/caribou_movebank.csv" ]; then
    echo "no caribou_movebank.csv in $data" >&2
    exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The section's shell blocks, in order.
awk '/^## Your first study$/ { inside = 1; next }
     inside && /^## / { exit }
     inside && /^```sh$/ { code = 1; next }
     inside && code && /^```$/ { code = 0; next }
     inside && code { print }' "$root/README.md" > "$work/commands.sh"
if [ ! -s "$work/commands.sh" ]; then
    echo "the README has no commands under \"Your first study\"" >&2
    exit 1
fi

# python3 is the first one with pandas: the one on the PATH, else Debian's.
mkdir "$work/bin"
ln -s "$build/cli/kelvo-cli" "$work/bin/kelvo-cli"
if ! python3 -c 'import pandas' 2>/dev/null && /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
    ln -s /usr/bin/python3 "$work/bin/python3"
fi

mkdir "$work/study"
cp "$data/caribou_movebank.csv" "$work/study/"
echo "== the README's first study"
(cd "$work/study" && PATH="$work/bin:$PATH" bash -euo pipefail "$work/commands.sh") | tee "$work/output.txt"

# What the README says the commands give.
grep -q '^1,4,9;1;3;6,1;3;6;9,A;C;F;I$' "$work/study/first/herd-list.csv"
grep -q '^2,2,2;7,2;7,B;G$' "$work/study/first/herd-list.csv"
grep -q '>A<' "$work/study/first/network.svg"
grep -q 'name degree strength' "$work/output.txt"
grep -q 'name1 name2' "$work/output.txt"
echo "== the first study gives what the README says"
