#!/usr/bin/env bash
# Installs the built bundle into ${VST3_DIR:-$HOME/.vst3}: copied beside the
# destination, then renamed into place, so a host scanning meanwhile never
# sees half a bundle. The installed module is stripped; its debug information
# stays in the build folder under debug/, found by the module's build id
# (debug/.build-id/) or its debug link ("TESK Plus.so.debug").
#   scripts/install-vst3.sh [build folder, default ./build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${BUILD_DIR:-$root/build}}"
name="TESK Plus.vst3"
module="Contents/x86_64-linux/TESK Plus.so"
src="$build/$name"
if [ ! -f "$src/$module" ]; then
    echo "install-vst3: no bundle at $src (build first)" >&2
    exit 1
fi
dest="${VST3_DIR:-$HOME/.vst3}"

debug="$build/debug"
debug_file="$debug/TESK Plus.so.debug"
mkdir -p "$debug"
objcopy --only-keep-debug "$src/$module" "$debug_file"
id=$(readelf -n "$src/$module" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
if [ -n "$id" ]; then
    mkdir -p "$debug/.build-id/${id:0:2}"
    ln -sfn "../../TESK Plus.so.debug" "$debug/.build-id/${id:0:2}/${id:2}.debug"
fi

mkdir -p "$dest"
rm -rf "$dest/$name.tmp"
cp -a "$src" "$dest/$name.tmp"
objcopy --strip-unneeded --add-gnu-debuglink="$debug_file" "$dest/$name.tmp/$module"
rm -rf "$dest/$name"
mv "$dest/$name.tmp" "$dest/$name"
echo "installed $dest/$name (debug information in $debug)"
