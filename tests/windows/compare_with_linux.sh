#!/usr/bin/env bash
# Renders one still through the Windows DLL with the Windows test host under
# Wine, and through the Linux plugin with the Linux harness, with the same
# arguments, and holds the two against each other.
#
# usage: compare_with_linux.sh WINEPREFIX RENDER_EXE DLL LINUX_BUILD_DIR PICTURE OUT_DIR [RENDER ARGS...]
#
# Both renders wait for the first depth map and person mask (--depth-out and
# --mask-out fail without them), so both pictures carry both analyses. Every
# read-back a worker gets is of the same unchanging still: identical depth
# maps leave the smoothed range where it is, identical masks pass the
# temporal filter unchanged and the first geometry is shown at once, so
# nothing depends on which frame's read-back arrived first.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
prefix="$1" windows_render="$2" dll="$3" linux_build="$4" picture="$5" out="$6"
shift 6

linux_render="$linux_build/qorfx-render"
image_diff="$linux_build/qorfx-image-diff"
for tool in "$linux_render" "$image_diff"; do
  [ -x "$tool" ] || { echo "missing $tool: build the default preset first (tools/run-tests.sh does)" >&2; exit 1; }
done
mkdir -p "$out"
rm -f "$out"/linux*.png "$out"/windows*.png

echo "== Linux harness, Linux plugin"
"$linux_render" "$picture" -o "$out/linux.png" --depth-out "$out/linux-depth.png" \
  --mask-out "$out/linux-mask.png" "$@"
echo "== Windows test host, Windows DLL, under Wine"
bash "$here/wine_run.sh" "$prefix" "$windows_render" "$picture" -o "$out/windows.png" --plugin "$dll" \
  --depth-out "$out/windows-depth.png" --mask-out "$out/windows-mask.png" "$@"

# The networks are bitwise reproducible and both read the same llvmpipe
# reduction, so the depth maps must agree exactly, and the person masks to
# within the one step the refine pass may round differently; the final
# picture may differ by one step per channel.
echo "== depth maps"
"$image_diff" "$out/linux-depth.png" "$out/windows-depth.png" --tolerance 0
echo "== person masks"
"$image_diff" "$out/linux-mask.png" "$out/windows-mask.png" --tolerance 1
echo "== renders"
"$image_diff" "$out/linux.png" "$out/windows.png" --tolerance 1
