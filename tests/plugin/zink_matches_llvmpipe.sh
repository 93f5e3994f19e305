#!/usr/bin/env bash
# The sample portrait rendered through the built plugin on Mesa's zink
# (OpenGL over Vulkan) and on llvmpipe: the look within 1/255, the depth map
# and person mask the look used within 1/255 too. The render command refuses
# a context whose renderer is not the driver asked for, so a silent fallback
# to llvmpipe fails here instead of comparing llvmpipe with itself.
# usage: zink_matches_llvmpipe.sh RENDER IMAGE_DIFF SAMPLE OUT_DIR ZINK_RUNTIME_DIR
set -euo pipefail
render="$1" image_diff="$2" sample="$3" out="$4" runtime="$5"
mkdir -p "$out"

for driver in llvmpipe zink; do
  env=()
  [ "$driver" = zink ] && env=(MESA_LOADER_DRIVER_OVERRIDE=zink LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR="$runtime")
  env "${env[@]}" "$render" "$sample" -o "$out/$driver.png" \
    --depth-out "$out/$driver-depth.png" --mask-out "$out/$driver-mask.png"
done
for part in "" -depth -mask; do
  "$image_diff" "$out/llvmpipe$part.png" "$out/zink$part.png" --tolerance 1
done
