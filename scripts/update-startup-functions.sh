#!/usr/bin/env bash
# Rewrites Sources/Startup/startup-functions.txt: the bundle's functions that
# `tesk-vst3host info` runs (loading the bundle, making and closing an
# instance), in the order they first run, from a callgrind profile. The
# bundle's link places them first in its code, so that loading it and making
# an instance keep few pages of code resident. Names the code no longer has
# are ignored by the link; run this after larger changes to the start-up
# path and commit what it writes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
BUILD_TARGET="tesk-vst3host tesk_vst3_bundle" "$root/scripts/build.sh"
profile=$(mktemp)
trap 'rm -f "$profile"' EXIT
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$profile" \
  "$build/tools/vst3host/tesk-vst3host" info "$build/TESK Plus.vst3" >/dev/null 2>&1
# Callgrind names an object (ob=) and a function (fn=) by a number after its
# first use; the bundle's functions are those met while its object is current.
awk '
  function id(line) { sub(/^[a-z]*=\(/, "", line); sub(/\).*/, "", line); return line }
  function label(line) { sub(/^[^)]*\) ?/, "", line); return line }
  /^c?ob=\(/ {
    if (label($0) != "") objects[id($0)] = label($0)
    if ($0 ~ /^ob=/) current = objects[id($0)]
    next
  }
  /^c?fn=\(/ {
    if (label($0) != "") functions[id($0)] = label($0)
    fn = functions[id($0)]
    sub(/'"'"'.*/, "", fn)
    if ($0 ~ /^fn=/ && current ~ /TESK Plus\.so$/ && fn != "" && fn !~ /^0x/ && !(fn in seen)) {
      seen[fn] = 1
      print fn
    }
  }
' "$profile" >"$root/Sources/Startup/startup-functions.txt"
wc -l <"$root/Sources/Startup/startup-functions.txt"
