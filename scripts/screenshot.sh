#!/usr/bin/env bash
# Starts the built program under Xvfb with a window manager, waits, saves a
# screenshot of the screen and closes the program.
#   screenshot.sh <data dir> <out.png> [seconds to wait] [link]
# The data dir is used as XDG_DATA_HOME (the database lands in <dir>/tavlo).
# Set TAVLO_KEEP=1 to leave the program running (prints its pid).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVLO_BUILD_DIR:-$top/build}
data=$(realpath -m "$1"); out=$(realpath -m "$2"); wait=${3:-4}; link=${4:-}
mkdir -p "$data"
run=$(mktemp -d)
trap 'kill ${app:-} ${wm:-} ${xvfb:-} 2>/dev/null; rm -rf "$run"' EXIT
for n in $(seq 200 260); do [[ -e /tmp/.X11-unix/X$n ]] || break; done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$run/xvfb.log" 2>&1 & xvfb=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
export DISPLAY=":$n" XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$run" QT_QPA_PLATFORM=xcb
export DBUS_SESSION_BUS_ADDRESS=disabled:
openbox --sm-disable >"$run/openbox.log" 2>&1 & wm=$!
sleep 0.5
if [[ -n "$link" ]]; then "$build/bin/tavlo" "$link" & else "$build/bin/tavlo" & fi
app=$!
sleep "$wait"
import -window root "$out"
echo "[screenshot] $out"
