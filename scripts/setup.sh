#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
"$root/build/tools/tesk-selfcheck"
