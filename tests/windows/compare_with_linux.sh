#!/usr/bin/env bash
# Renders one still through a Windows DLL with the Windows test host under
# Wine, and through the Linux build of the same library with the Linux
# harness, with the same arguments, and holds the two against each other.
#
# usage: compare_with_linux.sh WINEPREFIX RENDER_EXE DLL LINUX_BUILD_DIR ANALYSES PICTURE OUT_DIR [RENDER ARGS...]
#
# The Linux library is LINUX_BUILD_DIR/NAME.so for DLL NAME.dll; both renders
# get their library by --plugin, so neither falls back to the one its
# harness was built with. ANALYSES names the analyses the library runs,
# "depth", "mask" or "depth,mask": both renders wait for each and capture it
# (--depth-out and --mask-out fail without it), so both pictures carry the
# same analyses. Every read-back a worker gets is of the same unchanging
# still: identical depth maps leave the smoothed range where it is, identical
# masks pass the temporal filter unchanged and the first geometry is shown at
# once, so nothing depends on which frame's read-back arrived first.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
prefix="$1" windows_render="$2" dll="$3" linux_build="$4" analyses="$5" picture="$6" out="$7"
shift 7

linux_render="$linux_build/qorfx-render"
image_diff="$linux_build/qorfx-image-diff"
linux_plugin="$linux_build/$(basename "$dll" .dll).so"
for tool in "$linux_render" "$image_diff" "$linux_plugin"; do
  [ -x "$tool" ] || { echo "missing $tool: build the default preset first (tools/run-tests.sh does)" >&2; exit 1; }
done

IFS=, read -r -a analysis_list <<<"$analyses"
[ ${#analysis_list[@]} -gt 0 ] || { echo "no analysis named: every library runs at least one" >&2; exit 2; }
linux_captures=()
windows_captures=()
for analysis in "${analysis_list[@]}"; do
  case "$analysis" in
    depth | mask) ;;
    *) echo "unknown analysis '$analysis' (depth or mask)" >&2; exit 2 ;;
  esac
  linux_captures+=("--$analysis-out" "$out/linux-$analysis.png")
  windows_captures+=("--$analysis-out" "$out/windows-$analysis.png")
done

mkdir -p "$out"
rm -f "$out"/linux*.png "$out"/windows*.png

echo "== Linux harness, $(basename "$linux_plugin")"
"$linux_render" "$picture" -o "$out/linux.png" --plugin "$linux_plugin" "${linux_captures[@]}" "$@"
echo "== Windows test host, $(basename "$dll"), under Wine"
bash "$here/wine_run.sh" "$prefix" "$windows_render" "$picture" -o "$out/windows.png" --plugin "$dll" \
  "${windows_captures[@]}" "$@"

# The networks are bitwise reproducible and both read the same llvmpipe
# reduction, so the depth maps must agree exactly, and the person masks to
# within the one step the refine pass may round differently; the final
# picture may differ by one step per channel.
for analysis in "${analysis_list[@]}"; do
  case "$analysis" in
    depth) echo "== depth maps"; tolerance=0 ;;
    mask) echo "== person masks"; tolerance=1 ;;
  esac
  "$image_diff" "$out/linux-$analysis.png" "$out/windows-$analysis.png" --tolerance "$tolerance"
done
echo "== renders"
"$image_diff" "$out/linux.png" "$out/windows.png" --tolerance 1
