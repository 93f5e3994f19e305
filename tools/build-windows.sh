#!/usr/bin/env bash
# Installs what is missing and cross-builds the Windows plugins with
# MinGW-w64: build-windows/QorFx<name>.dll for each effect of
# fx/effects.list, plus the Windows test host
# (build-windows/qorfx-render.exe). The first run also builds GLEW for
# Windows from Debian's glew source (tools/build-glew-mingw.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/effects.sh

bash tools/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" "$@"
for plugin in "${QORFX_LIBRARIES[@]}"; do
  echo "plugin: build-windows/$plugin.dll"
done
