#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#
# The program needs a signed-in account. Unless TAVLO_SERVICE_URL already
# names a service, the project's stand-in (tavlo_fake_service) is started on
# loopback for the run, its accounts kept in
# $XDG_DATA_HOME/tavlo/fake-service/state.json, and the program talks to it;
# it stops when the program ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVLO_BUILD_DIR:-$top/build}
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C "$build" -j "$(nproc)"
if [[ -z "${TAVLO_SERVICE_URL:-}" ]]; then
  source "$top/scripts/start_fake_service.sh"
  service_dir=${XDG_DATA_HOME:-$HOME/.local/share}/tavlo/fake-service
  trap 'kill ${fake_pid:-} 2>/dev/null' EXIT
  start_fake_service "$build" "$service_dir/state.json" "$service_dir"
  echo "[run] service stand-in at $TAVLO_SERVICE_URL"
fi
"$build/bin/tavlo" "$@"
