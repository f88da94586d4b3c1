#!/usr/bin/env bash
# Installs the built bundle into ${VST3_DIR:-$HOME/.vst3}: copied beside the
# destination, then renamed into place, so a host scanning meanwhile never
# sees half a bundle.
#   scripts/install-vst3.sh [build folder, default ./build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${BUILD_DIR:-$root/build}}"
name="TESK Plus.vst3"
src="$build/$name"
if [ ! -f "$src/Contents/x86_64-linux/TESK Plus.so" ]; then
    echo "install-vst3: no bundle at $src (build first)" >&2
    exit 1
fi
dest="${VST3_DIR:-$HOME/.vst3}"
mkdir -p "$dest"
rm -rf "$dest/$name.tmp"
cp -a "$src" "$dest/$name.tmp"
rm -rf "$dest/$name"
mv "$dest/$name.tmp" "$dest/$name"
echo "installed $dest/$name"
