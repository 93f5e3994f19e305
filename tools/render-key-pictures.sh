#!/usr/bin/env bash
# Renders the README's pictures of the two key libraries from the sample
# portrait: docs/keys/*.png. Needs the default build (tools/render-sample.sh
# makes it).
set -euo pipefail
cd "$(dirname "$0")/.."

render=build/qorfx-render
size=256x300
mkdir -p docs/keys
for output in Cut-out Matte Holdout; do
  name="$(echo "$output" | tr 'A-Z' 'a-z' | tr -d -)"
  "$render" --plugin build/QorFxPersonKey.so samples/grace_hopper.jpg --size "$size" \
    -o "docs/keys/personkey-$name.png" --set "Output=$output"
done
for output in Depth Key Cut-out; do
  name="$(echo "$output" | tr 'A-Z' 'a-z' | tr -d -)"
  "$render" --plugin build/QorFxDepthKey.so samples/grace_hopper.jpg --size "$size" \
    -o "docs/keys/depthkey-$name.png" --set "Output=$output" --set "Far=0.35"
done
