#!/usr/bin/env bash
# qmllint over every QML file of the project, with the built modules on the
# import path so that our own types are known.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
qmllint=/usr/lib/qt6/bin/qmllint
mapfile -t files < <(cd "$top" && git ls-files -co --exclude-standard -- '*.qml' | grep -v '^build')
((${#files[@]})) || { echo "[qmllint] no QML files"; exit 0; }
imports=()
[[ -d "$build" ]] && imports=(-I "$build/qml")
cd "$top"
"$qmllint" "${imports[@]}" "${files[@]}"
echo "[qmllint] ${#files[@]} files clean"
