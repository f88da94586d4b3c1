#!/usr/bin/env bash
# Sets up a fresh machine, builds what the main job needs (the bundle, the
# command-line host and the self-check; scripts/test.sh builds the rest) and
# runs the main job: the bundle installed into ~/.vst3 and loaded from there
# by the command-line host, then the default signal analysed through the
# plug-in code, and the editor's picture after that signal written to
# build/editor.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
BUILD_TARGET="tesk_vst3_bundle tesk-vst3host tesk-selfcheck" "$root/scripts/build.sh"
"$root/build/tools/tesk-selfcheck"
"$root/scripts/install-vst3.sh" "$root/build"
"$root/build/tools/vst3host/tesk-vst3host" run "$HOME/.vst3/TESK Plus.vst3"
"$root/build/tools/vst3host/tesk-vst3host" analyse
"$root/build/tools/vst3host/tesk-vst3host" snapshot --png "$root/build/editor.png"
