#!/usr/bin/env bash
# Runs kelvo-cli on the bundled sample study with every network option into a temporary
# folder, then loads the files with examples/load_network.py and, when Rscript and igraph
# are installed, with examples/load_network.R.
#   scripts/check-network-examples.sh [BUILD_DIR]     (default: build)
# The libraries the examples use are listed in scripts/packages-network.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/cli/kelvo-cli"
if [ ! -x "$cli" ]; then
    echo "no kelvo-cli in $build/cli: build first (cmake --build $build)" >&2
    exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A few names, with a comma and quotes among them; the other individuals keep their IDs.
cat >"$work/names.csv" <<'NAMES'
ID,name,tag
1,"Ama, the elder",T-01
2,Bo,T-02
3,"Cy ""Shorty""",T-03
NAMES

echo "== kelvo-cli on examples/sample-study.csv"
"$cli" --input "$root/examples/sample-study.csv" --out "$work" --quiet --names "$work/names.csv" \
    --edges "$work/Kelvo1_edges.csv" --all-pairs --nodes "$work/Kelvo1_nodes.csv" --graphml "$work/Kelvo1.graphml"
for file in Kelvo1_edges.csv Kelvo1_nodes.csv Kelvo1.graphml; do
    if [ ! -s "$work/$file" ]; then
        echo "the run wrote no $file" >&2
        exit 1
    fi
done

# The first python3 that has pandas and networkx: the one in PATH, else Debian's.
python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import networkx, pandas' 2>/dev/null; then
        python="$candidate"
        break
    fi
done
if [ -z "$python" ]; then
    echo "no python3 with pandas and networkx (Debian: python3-pandas python3-networkx)" >&2
    exit 1
fi
echo "== examples/load_network.py ($python)"
"$python" "$root/examples/load_network.py" "$work"

if command -v Rscript >/dev/null &&
    Rscript -e 'quit(status = if (requireNamespace("igraph", quietly = TRUE)) 0 else 1)' 2>/dev/null; then
    echo "== examples/load_network.R"
    Rscript "$root/examples/load_network.R" "$work"
else
    echo "== examples/load_network.R skipped: Rscript with igraph is not installed (Debian: r-cran-igraph)"
fi
