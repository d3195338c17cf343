#!/usr/bin/env bash
# Makes the Debian package of a build (cpack -G DEB), installs it, checks that what it
# installs runs from where it is installed, removes it again and checks that nothing of it
# is left. Needs root; installs what cpack needs (scripts/packages-deb.txt) when missing.
# The build needs the batch command, the window and the Python package.
#   scripts/check-deb-package.sh BUILD
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?the build folder}" && pwd)"
"$root/scripts/install-packages.sh" "$root/scripts/packages-deb.txt"
work="$(mktemp -d)"
trap 'dpkg --purge kelvo >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
module=/usr/lib/python3/dist-packages/kelvo

# Debian's python3 as the package's users have it, whatever this shell has: no PYTHONPATH or
# other PYTHON* variables, no user site (a `cmake --install --prefix ~/.local` would shadow
# the package), and none of /usr/local (a `cmake --install` as root would).
system_python() {
    (cd "$work" && /usr/bin/python3 -I -c "
import sys
sys.path = [p for p in sys.path if not p.startswith('/usr/local/')]
$1")
}

# cpack says what went wrong (a missing tool, a library dpkg-shlibdeps cannot place) only in
# its own output.
if ! (cd "$build" && cpack -G DEB -B "$work/package") > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "cpack -G DEB failed in $build" >&2
    exit 1
fi
deb="$(ls "$work"/package/kelvo_*.deb)"
dpkg -i "$deb" >/dev/null
files=(/usr/bin/kelvo /usr/bin/kelvo-cli /usr/share/man/man1/kelvo-cli.1.gz /usr/share/kelvo/help/index.html
    /usr/share/applications/kelvo.desktop /usr/share/icons/hicolor/32x32/apps/kelvo.png
    /usr/share/doc/kelvo/copyright "$module/__init__.py")
for file in "${files[@]}"; do
    [ -f "$file" ] || { echo "the package lacks $file" >&2; exit 1; }
done
# The manual page is compressed, as Debian's policy asks, and lists every command.
gzip -t /usr/share/man/man1/kelvo-cli.1.gz
zgrep -q -- "--time-window" /usr/share/man/man1/kelvo-cli.1.gz
zgrep -q "merge-null" /usr/share/man/man1/kelvo-cli.1.gz
head -n 1 /usr/share/doc/kelvo/copyright |
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
/usr/bin/kelvo-cli --help >/dev/null
# The sample study gives the installed command the results of the built one.
mkdir "$work/installed" "$work/built"
/usr/bin/kelvo-cli --input "$root/examples/sample-study.csv" --quiet --out "$work/installed" >/dev/null
"$build/cli/kelvo-cli" --input "$root/examples/sample-study.csv" --quiet --out "$work/built" >/dev/null
for name in Kelvo1.csv PERCENT.csv SIMILAR.csv HERDS.csv; do
    cmp "$work/installed/$name" "$work/built/$name"
done
# The Python package from where Debian's python3 finds it, not from the build or a user's install.
system_python "
import pandas, kelvo
result = kelvo.run(pandas.read_csv('$root/examples/sample-study.csv'), progress=False)
assert kelvo.__file__ == '$module/__init__.py', kelvo.__file__
print('kelvo.run from', kelvo.__file__, ':', len(result.ids), 'individuals,', len(result.herds), 'herds')
"
# Byte code beside the module, as any import by root leaves it, is removed with the package.
system_python "
import compileall, sys
sys.exit(not compileall.compile_dir('$module', quiet=1))
"
[ -d "$module/__pycache__" ] || { echo "no byte code was written into $module" >&2; exit 1; }

dpkg -r kelvo >/dev/null   # as apt remove does; the trap purges what dpkg keeps of it
for file in "${files[@]}"; do
    [ ! -e "$file" ] || { echo "removing the package left $file" >&2; exit 1; }
done
if [ -e "$module" ]; then
    echo "removing the package left $module:" >&2
    find "$module" >&2
    exit 1
fi
if system_python "import kelvo" 2>/dev/null; then
    echo "kelvo can still be imported after the package was removed" >&2
    exit 1
fi
echo "the package $(basename "$deb") installs, runs and is removed"
