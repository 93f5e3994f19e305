#!/usr/bin/env bash
# Installs what is missing, builds the plugin and renders the sample portrait
# through it, as a video host would: out/grace_hopper-depthmap.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target QorFxDepthMap QorFxPersonKey QorFxDepthKey qorfx-render
mkdir -p out
./build/qorfx-render samples/grace_hopper.jpg -o out/grace_hopper-depthmap.png "$@"
echo "plugin: build/QorFxDepthMap.so (keys: build/QorFxPersonKey.so, build/QorFxDepthKey.so)"
