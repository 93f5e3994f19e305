#!/usr/bin/env bash
# Installs what is missing, builds the plugin and renders the sample portrait
# through it, as a video host would: out/grace_hopper-depthmap.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/effects.sh

bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target "${QORFX_LIBRARIES[@]}" qorfx-render
mkdir -p out
./build/qorfx-render samples/grace_hopper.jpg -o out/grace_hopper-depthmap.png "$@"
others="$(printf ', build/%s.so' "${QORFX_LIBRARIES[@]:1}")"
echo "plugin: build/${QORFX_LIBRARIES[0]}.so (the other effects: ${others:2})"
