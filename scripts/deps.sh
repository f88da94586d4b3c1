#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail

packages=(
  cmake g++ make ninja-build lld pkg-config
  zlib1g-dev liblz4-dev libpng-dev libflac-dev
  libx11-dev libxext-dev libfreetype-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev libebur128-dev
  xvfb binutils clang-format-14
  # bench only: lv2bench and the meters and analyser that bench_instance runs beside the instance
  lilv-utils x42-plugins lsp-plugins-lv2
  # tests only: the WAV files that the host's reader is checked against
  libsndfile1-dev
  # tests only: the FLAC files that the FLAC reader is checked against
  flac
  # tests only: the RECORD extension's client library, to see what the X server runs, and XTEST,
  # the real pointer that drags the editor's windows
  libxtst-dev
  qemu-user
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
