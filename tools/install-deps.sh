#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, and the
# source line the Windows build takes GLEW's source from; does nothing when
# everything is present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config binutils
  libegl-dev libegl-mesa0 libgl1-mesa-dri libglew-dev
  # The second GL driver the plugMain suites also run on: zink (in
  # libgl1-mesa-dri) over lavapipe, Mesa's software Vulkan.
  mesa-vulkan-drivers libvulkan1
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # FFmpeg's own tools: the tests read the written clips' colour tags with
  # ffprobe, as an editor would.
  ffmpeg
  libstb-dev libgtest-dev libbenchmark-dev libxnnpack-dev libpthreadpool-dev
  python3-numpy python3-onnx
  # The Windows DLL: the cross compiler (its posix flavour has std::thread),
  # GLEW's source through apt-get source, and Wine on a virtual X display
  # with Mesa's GLX to run the Windows test host.
  g++-mingw-w64-x86-64 dpkg-dev
  wine wine64 xvfb xauth libgl1 libglx-mesa0
  # The plugMain fuzz target: clang with libFuzzer and its sanitizer runtimes.
  clang-14 libclang-rt-14-dev
)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# A deb-src entry for the suite the machine's own packages come from, from
# the same archive, in a file of its own so the system's file stays as it is.
source_list=/etc/apt/sources.list.d/qorfx-deb-src.sources
system_list=/etc/apt/sources.list.d/debian.sources
sources_added=false
if [ ! -e "$source_list" ] && [ -r "$system_list" ]; then
  suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  # First stanza whose Suites name the release itself (not -security).
  entry="$(awk -v suite="$suite" '
    BEGIN { RS = ""; FS = "\n" }
    {
      uris = ""; key = ""; has = 0
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^URIs:/) uris = $i
        if ($i ~ /^Signed-By:/) key = $i
        if ($i ~ /^Suites:/) { n = split($i, s, /[ \t]+/); for (j = 2; j <= n; j++) if (s[j] == suite) has = 1 }
      }
      if (has && uris != "") { print uris; if (key != "") print key; exit }
    }' "$system_list")"
  if [ -n "$entry" ]; then
    printf 'Types: deb-src\n%s\nSuites: %s\nComponents: main\n' "$(grep '^URIs:' <<<"$entry")" "$suite" |
      { cat; grep '^Signed-By:' <<<"$entry" || true; } | "${as_root[@]}" tee "$source_list" >/dev/null
    sources_added=true
  fi
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && [ "$sources_added" = false ] && exit 0

"${as_root[@]}" apt-get update -q
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
