#!/usr/bin/env bash
# Runs one test executable with a private HOME and XDG folders.
#   run_isolated.sh offscreen|xvfb <executable> [args...]
# offscreen: QT_QPA_PLATFORM=offscreen. xvfb: a private Xvfb display with
# openbox as window manager (maximise and full screen need one).
set -u
mode=$1; shift
root=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-test.XXXXXX")
cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
export HOME=$root/home
export XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config XDG_CACHE_HOME=$root/cache
export XDG_STATE_HOME=$root/state XDG_RUNTIME_DIR=$root/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=disabled:
export QTWEBENGINE_DISABLE_SANDBOX=1
# No test reaches the real service (the program checks for updates at start):
# a closed loopback port unless a test names its own.
export TAVLO_SERVICE_URL=http://127.0.0.1:1
if [[ "$mode" == xvfb ]]; then
  export QT_QPA_PLATFORM=xcb
  # Xvfb picks a free display itself and writes its number once it serves
  # it, so runs started side by side never share (and never end) one display.
  unset DISPLAY
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s "$root/display" ]] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
  n=$(head -n1 "$root/display" 2>/dev/null)
  [[ -n "$n" && -e /tmp/.X11-unix/X$n ]] && export DISPLAY=":$n"
  [[ -n "${DISPLAY:-}" ]] || { echo "no free X display"; exit 1; }
  openbox --sm-disable >"$root/openbox.log" 2>&1 &
  wm_pid=$!
  # Maximise and full screen need the manager running: wait until it has
  # announced itself on the root window (late on a busy machine).
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
else
  export QT_QPA_PLATFORM=offscreen
fi
"$@"
