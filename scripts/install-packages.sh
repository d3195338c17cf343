#!/usr/bin/env bash
# Installs the Debian packages of the lists given (default: packages.txt, what the build
# needs), when any of them is missing: as root directly, otherwise through sudo.
#   scripts/install-packages.sh [LIST...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$@")
[ "${#lists[@]}" -gt 0 ] || lists=("$here/packages.txt")
mapfile -t wanted < <(grep -hv '^\s*$' "${lists[@]}")
missing=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "These Debian packages are missing: ${missing[*]}" >&2
        echo "Install them as root (apt-get install ${missing[*]}), or install sudo, then run this again." >&2
        exit 1
    fi
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
