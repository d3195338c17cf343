#!/bin/sh
# run_example.sh INTERPRETER EXAMPLE FOLDER
# Runs one of the examples/load_network.* scripts on the network files in FOLDER. Exits
# with 77 (skipped) when the libraries the example loads are not installed.
set -eu
interpreter=$1
example=$2
folder=$3
case "$example" in
*.R)
    "$interpreter" -e 'quit(status = if (requireNamespace("igraph", quietly = TRUE)) 0 else 77)' || exit 77
    ;;
*)
    "$interpreter" -c 'import networkx, pandas' 2>/dev/null || {
        echo "pandas or networkx is not installed (Debian: python3-pandas, python3-networkx)"
        exit 77
    }
    ;;
esac
exec "$interpreter" "$example" "$folder"
