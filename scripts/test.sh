#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# At its end it prints the build's wall and processor time and the suite's
# wall time, so that a slower build or suite shows in every CI log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVLO_BUILD_DIR:-$top/build}
jobs=$(nproc)

# Sets `cpu` to the processor seconds (user + system) of this shell's
# finished children. `times` must run in this shell itself: a subshell's
# counts start at 0.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
children_cpu() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { s = 0; for (i = 1; i <= NF; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] } printf "%.0f", s }' "$times_file")
}

bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_start=$SECONDS
children_cpu
cpu_before=$cpu
ninja -C "$build" -j "$jobs"
build_wall=$((SECONDS - build_start))
children_cpu
build_cpu=$((cpu - cpu_before))
bash "$top/scripts/qmllint.sh" "$build"
# Four slots a core: a test takes one to four of them by how much of a core
# it keeps busy (tests/CMakeLists.txt), so the many that wait share a core.
slots=$((jobs * 4))
printf '{"version": {"major": 1, "minor": 0}, "local": [{"slots": [{"id": "cores", "slots": %d}]}]}\n' \
  "$slots" >"$build/test-slots.json"
suite_start=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure -j "$slots" --resource-spec-file "$build/test-slots.json" || status=$?
suite_wall=$((SECONDS - suite_start))
printf '[ci] build: %d s wall, %d s processor (%d.%d min) on %d cores\n' \
  "$build_wall" "$build_cpu" $((build_cpu / 60)) $((build_cpu % 60 * 10 / 60)) "$jobs"
printf '[ci] suite: %d s wall on %d cores (%d slots)\n' "$suite_wall" "$jobs" "$slots"
exit "$status"
