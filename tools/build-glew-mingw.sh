#!/usr/bin/env bash
# Builds GLEW for 64-bit Windows as a static library from Debian's own glew
# source package: PREFIX/include/GL/*.h and PREFIX/lib/libglew32.a. Does
# nothing when both are there already.
#
# usage: tools/build-glew-mingw.sh PREFIX
# The source comes through `apt-get source`, which needs the deb-src entry
# that tools/install-deps.sh adds.
set -euo pipefail

prefix="${1:?usage: build-glew-mingw.sh PREFIX}"
library="$prefix/lib/libglew32.a"
header="$prefix/include/GL/glew.h"
[ -f "$library" ] && [ -f "$header" ] && exit 0

compiler=x86_64-w64-mingw32-gcc-posix
archiver=x86_64-w64-mingw32-ar
command -v "$compiler" >/dev/null || { echo "build-glew-mingw: $compiler missing; run tools/install-deps.sh" >&2; exit 1; }

mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
work="$prefix/source"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
if ! apt-get source -q glew >apt-source.log 2>&1; then
  cat apt-source.log >&2
  echo "build-glew-mingw: apt-get source glew failed; tools/install-deps.sh adds the deb-src entry it needs" >&2
  exit 1
fi
tree="$(find . -maxdepth 1 -type d -name 'glew-*' | head -n 1)"
[ -f "$tree/src/glew.c" ] || { echo "build-glew-mingw: no src/glew.c in $work/$tree" >&2; exit 1; }

# GLEW_STATIC: no dllimport/dllexport decorations, the users link the code in.
# GLEW_NO_GLU: nothing of ours uses GLU, so glew.h need not pull it in.
"$compiler" -O2 -DGLEW_STATIC -DGLEW_NO_GLU -I"$tree/include" -c "$tree/src/glew.c" -o glew.o
mkdir -p "$prefix/lib" "$prefix/include/GL"
rm -f "$library.tmp"
"$archiver" rcs "$library.tmp" glew.o
cp "$tree"/include/GL/*.h "$prefix/include/GL/"
cp "$tree/LICENSE.txt" "$prefix/LICENSE.txt" 2>/dev/null || true
mv "$library.tmp" "$library"
echo "build-glew-mingw: $library from $(basename "$tree")"
