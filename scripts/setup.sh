#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the main job: the
# default signal analysed through the plug-in code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
"$root/build/tools/tesk-selfcheck"
"$root/build/tools/vst3host/tesk-vst3host" analyse
