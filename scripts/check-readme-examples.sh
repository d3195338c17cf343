#!/usr/bin/env bash
# Runs the examples of README sections exactly as written (a block marked text is a
# synopsis, not run), each section in a new folder
# with the build's kelvo-cli on the PATH: its sh blocks with bash, its r blocks with
# Rscript and its python blocks with python3, in the order they come, then checks what
# the README says they give.
#   scripts/check-readme-examples.sh [BUILD_DIR]
# (default: build). The caribou export is the project's examples/caribou_movebank.csv, so a
# plain clone runs them. Needs Rscript with igraph and a python3 with pandas, networkx and
# matplotlib (scripts/packages-network.txt), and a build with the Python package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export="$root/examples/caribou_movebank.csv"
if [ ! -x "$build/cli/kelvo-cli" ]; then
    echo "no kelvo-cli in $build/cli: build first" >&2
    exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# python3 is the first one with pandas and networkx: the one on the PATH, else Debian's.
mkdir "$work/bin"
ln -s "$build/cli/kelvo-cli" "$work/bin/kelvo-cli"
if ! python3 -c 'import pandas, networkx' 2>/dev/null && /usr/bin/python3 -c 'import pandas, networkx' 2>/dev/null; then
    ln -s /usr/bin/python3 "$work/bin/python3"
fi

# run_section TITLE FOLDER: the section's blocks up to its first subsection, one file each,
# run in FOLDER in order.
run_section() {
    local title="$1" folder="$2" blocks="$work/blocks-$(basename "$2")"
    mkdir -p "$blocks"
    awk -v title="## $title" -v out="$blocks" '
        $0 == title { inside = 1; next }
        inside && /^##+ / { exit }
        inside && /^```(sh|r|python)$/ { n++; kind = substr($0, 4); file = sprintf("%s/%02d.%s", out, n, kind); next }
        inside && file != "" && /^```$/ { file = ""; next }
        inside && file != "" { print > file }' "$root/README.md"
    local count=0
    for block in "$blocks"/*; do
        [ -e "$block" ] || continue
        count=$((count + 1))
        echo "== $title: $(basename "$block")"
        case "$block" in
            *.sh) (cd "$folder" && PATH="$work/bin:$PATH" bash -euo pipefail "$block") ;;
            *.r) (cd "$folder" && PATH="$work/bin:$PATH" Rscript "$block") ;;
            *.python) (cd "$folder" && PATH="$work/bin:$PATH" python3 "$block") ;;
        esac
    done
    if [ "$count" -eq 0 ]; then
        echo "the README has no examples under \"$title\"" >&2
        exit 1
    fi
}

# Your first study: in a folder holding the caribou export.
mkdir "$work/first"
cp "$export" "$work/first/"
run_section "Your first study" "$work/first" | tee "$work/first-output.txt"
grep -q '^1,4,9;1;3;6,1;3;6;9,A;C;F;I$' "$work/first/first/herd-list.csv"
grep -q '^2,2,2;7,2;7,B;G$' "$work/first/first/herd-list.csv"
grep -q '>A<' "$work/first/first/network.svg"
grep -q 'name degree strength' "$work/first-output.txt"
grep -q 'name1 name2' "$work/first-output.txt"

# Together at the same moment, and From a Movebank export to herds: in folders holding
# the caribou export.
mkdir "$work/moment" "$work/movebank"
cp "$export" "$work/moment/"
cp "$export" "$work/movebank/"
run_section "Together at the same moment" "$work/moment"
[ "$(wc -l < "$work/moment/contacts.csv")" -eq 6329 ] || { echo "contacts.csv: not 6,328 contacts" >&2; exit 1; }
[ "$(wc -l < "$work/moment/fusions.csv")" -eq 1293 ] || { echo "fusions.csv: not 1,292 events" >&2; exit 1; }
# Without --fusion-gap: the gap the run took, and the stays it gives.
"$build/cli/kelvo-cli" --input "$work/moment/caribou_study.csv" --spatial 50 --time-window 20m \
    --out "$work/moment/default-gap" --fusions "$work/moment/default-gap.csv" --fusion-min-contacts 2 \
    > /dev/null 2> "$work/moment/default-gap.txt"
grep -q '^Fusion gap 6h: three times ' "$work/moment/default-gap.txt" || { echo "no default gap of 6 hours" >&2; exit 1; }
[ "$(wc -l < "$work/moment/default-gap.csv")" -eq 1262 ] ||
    { echo "fusions without --fusion-gap: not 1,261 events" >&2; exit 1; }
run_section "From a Movebank export to herds" "$work/movebank"
[ -s "$work/movebank/herds/edges.csv" ] || { echo "the Movebank example wrote no edge list" >&2; exit 1; }

# Into R, Python and Gephi: in a folder where examples/ is the project's.
mkdir "$work/network"
ln -s "$root/examples" "$work/network/examples"
run_section "Into R, Python and Gephi" "$work/network"
for file in Kelvo1_edges.csv Kelvo1_nodes.csv Kelvo1.graphml; do
    [ -s "$work/network/$file" ] || { echo "the example wrote no $file" >&2; exit 1; }
done

# Is it chance?: its fixes.csv is the caribou study, imported from the export (the Slurm
# job array of its subsection is run by check-slurm.sh).
mkdir "$work/chance"
"$build/cli/kelvo-cli" import --from "$export" --time-zone America/St_Johns --out "$work/chance/fixes.csv" >/dev/null
run_section "Is it chance? Permutation tests" "$work/chance"
[ "$(wc -l < "$work/chance/null.csv")" -eq 46 ] || { echo "null.csv: not the 45 pairs of the caribou" >&2; exit 1; }
# From Python and From R: in folders holding the caribou export, with the build's Python
# package and the R package installed into the build by its test (installed here when not).
if [ ! -d "$build/r-library/kelvo" ]; then
    mkdir -p "$build/r-library"
    R CMD INSTALL --no-docs -l "$build/r-library" "$root/r" > "$work/r-install.log" 2>&1 ||
        { cat "$work/r-install.log" >&2; exit 1; }
fi
mkdir "$work/python" "$work/r"
cp "$export" "$work/python/"
cp "$export" "$work/r/"
PYTHONPATH="$build/python" run_section "From Python" "$work/python" | tee "$work/python-output.txt"
grep -q 'A;C;F;I' "$work/python-output.txt"
[ -s "$work/python/caribou-network.png" ] || { echo "the Python example drew no network" >&2; exit 1; }
[ -s "$work/python/caribou-results/HERDS.csv" ] || { echo "the Python example wrote no results" >&2; exit 1; }
R_LIBS="$build/r-library" run_section "From R" "$work/r" | tee "$work/r-output.txt"
grep -q 'A;C;F;I' "$work/r-output.txt"
[ -s "$work/r/caribou-network.png" ] || { echo "the R example drew no network" >&2; exit 1; }
cmp "$work/python/caribou-results/Kelvo1_edges.csv" "$work/r/caribou-results/Kelvo1_edges.csv"

echo "== the README's examples give what it says"
