#!/usr/bin/env bash
# Starts the built program under Xvfb with a window manager, waits, saves a
# screenshot of the screen and closes the program.
#   screenshot.sh <data dir> <out.png> [seconds to wait] [link]
# The data dir is used as XDG_DATA_HOME (the database lands in <dir>/tavlo).
# The program talks to the project's service stand-in, started for the run
# (or to TAVLO_SERVICE_URL when set), and starts signed in to an account of
# it, its token in a private keyring; TAVLO_SIGNED_OUT=1 leaves it signed
# out (the sign-in page shows). Set TAVLO_KEEP=1 to leave the program
# running (prints its pid).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVLO_BUILD_DIR:-$top/build}
data=$(realpath -m "$1"); out=$(realpath -m "$2"); wait=${3:-4}; link=${4:-}
mkdir -p "$data"
# A private D-Bus session with an unlocked keyring, its files in the data dir.
if [[ -z "${TAVLO_SCREENSHOT_BUS:-}" ]]; then
  export XDG_DATA_HOME="$data" TAVLO_SCREENSHOT_BUS=1
  exec "$top/tests/with_keyring.sh" bash "$0" "$@"
fi
run=$(mktemp -d)
trap 'kill ${app:-} ${wm:-} ${xvfb:-} ${fake_pid:-} 2>/dev/null; rm -rf "$run"' EXIT
if [[ -z "${TAVLO_SERVICE_URL:-}" ]]; then
  source "$top/scripts/start_fake_service.sh"
  start_fake_service "$build" "$run/fake-state.json" "$run"
fi
export XDG_DATA_HOME="$data"
if [[ "${TAVLO_SIGNED_OUT:-}" != 1 ]]; then
  "$build/bin/tavlo_seed_session" screenshot@tavlo.test dance2024
fi
for n in $(seq 200 260); do [[ -e /tmp/.X11-unix/X$n ]] || break; done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$run/xvfb.log" 2>&1 & xvfb=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
export DISPLAY=":$n" XDG_RUNTIME_DIR="$run" QT_QPA_PLATFORM=xcb
openbox --sm-disable >"$run/openbox.log" 2>&1 & wm=$!
sleep 0.5
if [[ -n "$link" ]]; then "$build/bin/tavlo" "$link" & else "$build/bin/tavlo" & fi
app=$!
sleep "$wait"
import -window root "$out"
echo "[screenshot] $out"
if [[ "${TAVLO_KEEP:-}" == 1 ]]; then
  echo "[screenshot] program pid $app"
  trap - EXIT
fi
