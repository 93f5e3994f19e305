#!/usr/bin/env bash
# Builds the plugin libraries for both systems and assembles what a user
# downloads in dist/: each library's Windows DLL and Linux library, and the
# licences of everything in them. Debug information is left in the build
# trees; dist/ gets stripped copies.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/effects.sh
plugins=("${QORFX_LIBRARIES[@]}")

bash tools/install-deps.sh
jobs="$(nproc)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target "${plugins[@]}"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target "${plugins[@]}"

rm -rf dist
mkdir -p dist/licenses
for plugin in "${plugins[@]}"; do
  strip --strip-debug -o "dist/$plugin.so" "build/$plugin.so"
  x86_64-w64-mingw32-strip --strip-debug -o "dist/$plugin.dll" "build-windows/$plugin.dll"
  # The DLL a user gets must need nothing beside it: the same check as the tests.
  bash tests/windows/check_pe_interface.sh x86_64-w64-mingw32-objdump "dist/$plugin.dll" plugMain SetLogCallback
done

cp THIRD_PARTY_NOTICES.md dist/
# Linked into every DLL: GLEW, winpthreads and the MinGW-w64 runtime, GCC's
# C++ and support libraries.
cp build-windows/glew-mingw/LICENSE.txt dist/licenses/GLEW.txt
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright dist/licenses/mingw-w64.txt
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright dist/licenses/gcc-runtime.txt

echo "dist/:"
(cd dist && find . -type f | sort | xargs ls -l | awk '{ printf "  %-32s %9d bytes\n", $9, $5 }')
