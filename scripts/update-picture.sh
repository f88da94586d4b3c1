#!/usr/bin/env bash
# Regenerates the pictures of the editor's windows through the command-line
# host's snapshot mode: the README's pictures in docs/ (ten seconds of the
# default signal; every window at pixel scale 1 as docs/editor-WINDOW.png,
# the main window also at 2) and the snapshot test's reference pictures in
# tests/tools/vst3host/reference/ (one second, as the test takes them; every
# window at 1, the main window also at 2), the pictures the scripted-input
# tests take (the matched curve, the static rows' info lines, the History
# list, the Export list and the read-outs of a group without channels, each
# at 1 and 2), and the curve editor's, through the input command's script.
# Run it whenever the look changes on purpose, and commit what it writes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
BUILD_TARGET=tesk-vst3host "$root/scripts/build.sh"
host="$build/tools/vst3host/tesk-vst3host"
docs="$root/docs"
reference="$root/tests/tools/vst3host/reference"
mkdir -p "$docs" "$reference"
windows="main presets colors settings static-editor routing channel-labels group-names error progress"
for window in $windows; do
  "$host" snapshot --idle 0 --window "$window" --png "$docs/editor-$window.png"
  "$host" snapshot --seconds 1 --idle 0 --window "$window" --png "$reference/$window.png"
done
"$host" snapshot --idle 0 --scale 2 --png "$docs/editor-main-2x.png"
"$host" snapshot --seconds 1 --idle 0 --scale 2 --png "$reference/main-2x.png"
BUILD_TARGET=vst3host_suites "$root/scripts/build.sh"
"$build/tests/tools/vst3host/vst3host_suites" --gtest_filter='HostMatch.MatchDrawsTheDifferenceOfTheMarkedSpectra:HostInput.StaticRowsInfoNamesTheTimeOfTheTakenSpectrum:HostInput.CurveEditorStepsCarryTheNamesOfTheirGestures:HostInput.TheExportListMarksTheOwnSlot:HostInput.AGroupWithoutChannelsReadsAsASilentOne' \
  >/dev/null || true
for picture in matched-curve static-info history-steps export-list crest-empty-group; do
  cp "$build/tests/tools/vst3host/$picture.png" "$build/tests/tools/vst3host/$picture-2x.png" "$reference/"
done
"$host" input "$root/tests/tools/vst3host/data/curve-editor.txt" \
  --png "$reference/curve-editor.png"
