#!/usr/bin/env bash
# Regenerates docs/editor.png, the README's picture of the default editor:
# builds the command-line host and runs its snapshot mode on the default
# signal at pixel scale 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
BUILD_TARGET=tesk-vst3host "$root/scripts/build.sh"
mkdir -p "$root/docs"
"$build/tools/vst3host/tesk-vst3host" snapshot --idle 0 --png "$root/docs/editor.png"
