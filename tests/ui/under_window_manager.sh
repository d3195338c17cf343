#!/usr/bin/env bash
# Runs a program on a virtual X server of its own with the openbox window manager, as a
# desktop user runs the window program: under a window manager, windows are mapped some
# time after they are shown. KELVO_SCREEN sets the screen's size (1280x800 unless given).
set -euo pipefail
screen="${KELVO_SCREEN:-1280x800}"
display=""
for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 "${screen}x24" -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    kill "${openbox:-}" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
DISPLAY="$display" openbox >/dev/null 2>&1 &
openbox=$!
sleep 1  # openbox takes the screen
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$@"
