#!/usr/bin/env bash
# Renders one still through the Windows DLL with the Windows test host under
# Wine, and through the Linux plugin with the Linux harness, with the same
# arguments, and holds the two against each other.
#
# usage: compare_with_linux.sh WINEPREFIX RENDER_EXE DLL LINUX_BUILD_DIR PICTURE OUT_DIR [RENDER ARGS...]
#
# Both renders wait for the first depth map (--depth-out fails without one),
# so both pictures carry depth. Every read-back the depth worker gets is of
# the same unchanging still, and identical maps leave the worker's smoothed
# range where it is, so the depth map and with it the final picture do not
# depend on which frame's read-back arrived first.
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
"$linux_render" "$picture" -o "$out/linux.png" --depth-out "$out/linux-depth.png" "$@"
echo "== Windows test host, Windows DLL, under Wine"
bash "$here/wine_run.sh" "$prefix" "$windows_render" "$picture" -o "$out/windows.png" --plugin "$dll" \
  --depth-out "$out/windows-depth.png" "$@"

# The networks are bitwise reproducible and both read the same llvmpipe
# reduction, so the depth maps must agree exactly; the final picture may
# differ by one step per channel.
echo "== depth maps"
"$image_diff" "$out/linux-depth.png" "$out/windows-depth.png" --tolerance 0
echo "== renders"
"$image_diff" "$out/linux.png" "$out/windows.png" --tolerance 1
