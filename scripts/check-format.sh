#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format; prints the places that do not.
# The sources are the tracked ones in a git checkout, else every one below the project
# folder outside the build folders.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    reformat in place
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t sources < <(find . \( -path './build*' -o -path './.git' -o -path './out' \) -prune -o \
                                \( -name '*.cpp' -o -name '*.h' \) -type f -print | sort)
fi
if [ "${#sources[@]}" -eq 0 ]; then
    echo "check-format.sh: no C++ source found below $root" >&2
    exit 1
fi
if [ "${1:-}" = --fix ]; then
    clang-format -i "${sources[@]}"
else
    clang-format --dry-run --Werror "${sources[@]}"
fi
