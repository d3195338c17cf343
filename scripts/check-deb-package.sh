#!/usr/bin/env bash
# Makes the Debian package of a build (cpack -G DEB), installs it, checks that what it
# installs runs from where it is installed, and removes it again. Needs root; installs what
# cpack needs (scripts/packages-deb.txt) when missing.
#   scripts/check-deb-package.sh BUILD
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?the build folder}" && pwd)"
"$root/scripts/install-packages.sh" "$root/scripts/packages-deb.txt"
work="$(mktemp -d)"
trap 'dpkg -r kelvo >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# cpack says what went wrong (a missing tool, a library dpkg-shlibdeps cannot place) only in
# its own output.
if ! (cd "$build" && cpack -G DEB -B "$work/package") > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "cpack -G DEB failed in $build" >&2
    exit 1
fi
deb="$(ls "$work"/package/kelvo_*.deb)"
dpkg -i "$deb" >/dev/null
for file in /usr/bin/kelvo /usr/bin/kelvo-cli /usr/share/man/man1/kelvo-cli.1 /usr/share/kelvo/help/index.html \
    /usr/share/applications/kelvo.desktop /usr/share/icons/hicolor/32x32/apps/kelvo.png; do
    [ -f "$file" ] || { echo "the package lacks $file" >&2; exit 1; }
done
grep -q -- "--time-window" /usr/share/man/man1/kelvo-cli.1
grep -q "merge-null" /usr/share/man/man1/kelvo-cli.1
/usr/bin/kelvo-cli --help >/dev/null
# The sample study gives the installed command the results of the built one.
mkdir "$work/installed" "$work/built"
/usr/bin/kelvo-cli --input "$root/examples/sample-study.csv" --quiet --out "$work/installed" >/dev/null
"$build/cli/kelvo-cli" --input "$root/examples/sample-study.csv" --quiet --out "$work/built" >/dev/null
for name in Kelvo1.csv PERCENT.csv SIMILAR.csv HERDS.csv; do
    cmp "$work/installed/$name" "$work/built/$name"
done
# The Python package from where Debian's python3 finds it, not from the build.
(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c "
import pandas, kelvo
result = kelvo.run(pandas.read_csv('$root/examples/sample-study.csv'), progress=False)
assert kelvo.__file__.startswith('/usr/lib/python3/dist-packages/'), kelvo.__file__
print('kelvo.run from', kelvo.__file__, ':', len(result.ids), 'individuals,', len(result.herds), 'herds')
")
echo "the package $(basename "$deb") installs and runs"
