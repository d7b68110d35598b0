#!/bin/bash
# Makes the keyword engine's model and templates files (assets/kws) from the
# phrase table: the model file with the built-in settings, the training
# voices spoken with espeak-ng, the templates from them and from two
# variants of every example (shifted voices, telephone band, reverberation,
# music or room noise under it); then evaluates the result on held-out
# voices. sox runs in its repeatable mode (seeded noise and dither), so
# that a run gives the same speech and sounds as the last. Needs a build
# (kws_tool), espeak-ng and sox; the benchmark bench_kws gives the figures
# in the conditions users meet. scripts/train_kws.py trains a classifier
# that the engine runs in place of the templates (a templates file of
# version 2; bench_kws --templates FILE measures it).
#   scripts/make_kws_assets.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/bin/kws_tool"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$tool" make-model "$root/assets/kws/kws_ja.onnx"
"$tool" synth --phrases "$root/assets/kws/phrases_ja.tsv" --voices training --out "$work/training"
"$tool" make-templates --model "$root/assets/kws/kws_ja.onnx" --in "$work/training" --out "$root/assets/kws/templates_ja.bin"
"$tool" synth --phrases "$root/assets/kws/phrases_ja.tsv" --voices heldout --out "$work/heldout"
"$tool" eval --model "$root/assets/kws/kws_ja.onnx" --templates "$root/assets/kws/templates_ja.bin" --in "$work/heldout" --snr 10
