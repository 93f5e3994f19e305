#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with; does
# nothing when they are all present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config binutils
  libegl-dev libegl-mesa0 libgl1-mesa-dri libglew-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libstb-dev libgtest-dev libbenchmark-dev libxnnpack-dev libpthreadpool-dev
  python3-numpy python3-onnx
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
