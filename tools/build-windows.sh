#!/usr/bin/env bash
# Installs what is missing and cross-builds the Windows plugin with
# MinGW-w64: build-windows/QorFxDepthMap.dll, plus the Windows test host
# (build-windows/qorfx-render.exe). The first run also builds GLEW for
# Windows from Debian's glew source (tools/build-glew-mingw.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" "$@"
echo "plugin: build-windows/QorFxDepthMap.dll"
