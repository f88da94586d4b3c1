#!/usr/bin/env bash
# Sets up a fresh machine, builds what the main job needs (the bundle, the
# command-line host and the self-check; scripts/test.sh builds the rest) and
# runs the main job: the bundle installed into ~/.vst3 (or $VST3_DIR) and
# loaded from there by the command-line host, then the default signal analysed
# through the plug-in code, and the editor's picture after that signal written
# to build/editor.png. BUILD_DIR, JOBS and VST3_DIR are honoured as by the
# scripts it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
host="$build/tools/vst3host/tesk-vst3host"
"$root/scripts/deps.sh"
BUILD_DIR="$build" BUILD_TARGET="tesk_vst3_bundle tesk-vst3host tesk-selfcheck" "$root/scripts/build.sh"
"$build/tools/tesk-selfcheck"
"$root/scripts/install-vst3.sh" "$build"
"$host" run "${VST3_DIR:-$HOME/.vst3}/TESK Plus.vst3"
"$host" analyse
"$host" snapshot --png "$build/editor.png"
