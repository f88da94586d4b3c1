#!/usr/bin/env bash
# Regenerates the pictures of the editor's windows through the command-line
# host's snapshot mode at pixel scale 1: the README's pictures in docs/ (ten
# seconds of the default signal) and the snapshot test's reference pictures
# in tests/tools/vst3host/reference/ (one second, as the test takes them;
# the curve editor's through the input command's script).
# Run it whenever the look changes on purpose, and commit what it writes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
BUILD_TARGET=tesk-vst3host "$root/scripts/build.sh"
host="$build/tools/vst3host/tesk-vst3host"
mkdir -p "$root/docs" "$root/tests/tools/vst3host/reference"
"$host" snapshot --idle 0 --png "$root/docs/editor.png"
for window in colors static-editor; do
  "$host" snapshot --idle 0 --window "$window" --png "$root/docs/editor-$window.png"
done
for window in main presets colors static-editor error progress routing channel-labels group-names settings; do
  "$host" snapshot --seconds 1 --idle 0 --window "$window" \
    --png "$root/tests/tools/vst3host/reference/$window.png"
done
"$host" input "$root/tests/tools/vst3host/data/curve-editor.txt" \
  --png "$root/tests/tools/vst3host/reference/curve-editor.png"
