#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite,
# first in the normal build (there also on Mesa's zink driver and in a bare
# 4.1 core context), then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Windows DLLs: cross-built, their
# interface checked and run under Wine against the normal build's renders,
# then the library and the suites that start worker threads (ctest label
# "workers") under ThreadSanitizer; last a bounded libFuzzer run of plugMain
# (clang build, from the kept corpus).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs="$(nproc)"
for preset in default asan windows tsan fuzz; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
