#!/usr/bin/env bash
# Checks a Windows binary's interface as objdump reads it from the file:
# every imported DLL must be one that every Windows has (so the binary runs
# without MinGW's runtime DLLs beside it), and the exported names must be
# exactly the expected ones.
#
# usage: check_pe_interface.sh OBJDUMP BINARY [EXPORT ...]
# Prints both lists; exit 1 naming every offending import and every missing
# or surplus export.
set -euo pipefail

objdump="$1"
binary="$2"
shift 2
expected_exports="$(printf '%s\n' "$@" | sed '/^$/d' | sort)"

dump="$("$objdump" -p "$binary")"
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | sort -u)"
# The name table lists "[ordinal] name" rows after its heading.
exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' <<<"$dump" | sort)"

echo "$(basename "$binary") imports: $(tr '\n' ' ' <<<"$imports")"
# A foreign library may export thousands; the first few say enough.
echo "$(basename "$binary") exports ($(grep -c . <<<"$exports" || true)): $(head -n 12 <<<"$exports" | tr '\n' ' ')"

# The system's own libraries: the kernel, the window system, OpenGL 1.1 and
# the C runtimes Windows ships (msvcrt, or the universal CRT's api sets).
system_dll='^(kernel32|user32|gdi32|opengl32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$'
status=0
while IFS= read -r dll; do
  [ -z "$dll" ] && continue
  if ! grep -qiE "$system_dll" <<<"$dll"; then
    echo "FAIL: imports $dll, which is not a system DLL"
    status=1
  fi
done <<<"$imports"
[ -n "$imports" ] || { echo "FAIL: no import table found"; status=1; }

while IFS= read -r name; do
  [ -z "$name" ] && continue
  grep -qxF "$name" <<<"$exports" || { echo "FAIL: does not export $name"; status=1; }
done <<<"$expected_exports"
surplus="$(comm -23 <(sed '/^$/d' <<<"$exports") <(sed '/^$/d' <<<"$expected_exports"))"
if [ -n "$surplus" ]; then
  echo "FAIL: exports $(grep -c . <<<"$surplus") more: $(head -n 12 <<<"$surplus" | tr '\n' ' ')"
  status=1
fi
exit "$status"
