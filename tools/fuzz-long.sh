#!/usr/bin/env bash
# The long fuzz run of plugMain (the linked plugin with stand-in networks),
# continued across sessions: fuzzes one library's target for SECONDS
# (default 3600) at nice 10 from its kept corpus, adds the run's executions
# to tests/fuzz/executions.txt (one line a run: time, executions, exit
# status, build, library; the total is the sum), merges the inputs that add
# coverage into tests/fuzz/corpus/LIBRARY (at most 500 files and 1 MB,
# smallest kept) and copies any crash to tests/fuzz/findings/, where it waits
# to become a regression test. It exits non-zero when the run found a crash
# or the merge failed (the corpus then stays as it was).
#
# LIBRARY picks the library by its source stem in fx/effects.list: the
# look's (depth_map) by default, or person_key, depth_key, ...
#
# BUILD picks the fuzz build: "ubsan" (default; UBSan only, the fast one for
# long runs) or "asan" (ASan + UBSan, as in CI). Two runs may go at once, one
# a core: each fuzzes from its own copy of the corpus, and the build and the
# bookkeeping at the end take a lock.
#
# MAX_LEN caps the input length (default 512, up to the target's 64
# operations). Long inputs reach deeper sequences of calls; over a long run,
# 128-byte ones run about one and a half times as many executions a second,
# so a pair of runs may split the two.
#
# usage: [BUILD=ubsan|asan] [MAX_LEN=bytes] [LIBRARY=<source stem>] tools/fuzz-long.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3600}"
build="${BUILD:-ubsan}"
# The longest input any run tries, and the longest the kept corpus holds.
longest=512
max_len="${MAX_LEN:-$longest}"
case "$max_len" in
  *[!0-9]*) echo "MAX_LEN must be a number of bytes, not '$max_len'" >&2; exit 2 ;;
esac
[ "$max_len" -ge 16 ] && [ "$max_len" -le "$longest" ] || { echo "MAX_LEN must be 16 to $longest" >&2; exit 2; }
case "$build" in
  ubsan) preset=fuzz-ubsan ;;
  asan) preset=fuzz ;;
  *) echo "BUILD must be ubsan or asan, not '$build'" >&2; exit 2 ;;
esac
dir="build-$preset"
source tools/effects.sh
library="${LIBRARY:-${QORFX_SOURCES[0]}}"
known=" ${QORFX_SOURCES[*]} "
if [[ "$library" == *" "* || "$known" != *" $library "* ]]; then
  echo "LIBRARY must be one of ${QORFX_SOURCES[*]}, not '$library'" >&2
  exit 2
fi

mkdir -p build-fuzz-long
exec 9>build-fuzz-long/lock
flock 9
cmake --preset "$preset" >/dev/null
nice -n 10 cmake --build --preset "$preset" -j2 >/dev/null
fuzzer="$dir/tests/fuzz/plugmain_fuzz_$library"
copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
# A run fuzzes its own copies: another run may rebuild or rewrite the corpus.
cp "$fuzzer" "$copy/plugmain_fuzz"
fuzzer="$copy/plugmain_fuzz"
corpus="tests/fuzz/corpus/$library"
work="$copy/work"
mkdir -p "$work/new" "$work/merged" "$work/artifacts" "$work/start" "$corpus"
cp -r "$corpus/." "$work/start/"
# A library without a corpus of its own yet starts from the look's: the
# same calls reach most of the same code.
[ -n "$(ls -A "$work/start")" ] || cp -r "tests/fuzz/corpus/${QORFX_SOURCES[0]}/." "$work/start/"
flock -u 9
# A small quarantine and no fill of fresh blocks: most of an execution is
# otherwise spent faulting in new pages for the GL driver's allocations.
export ASAN_OPTIONS=abort_on_error=1:intercept_tls_get_addr=0:detect_leaks=0:quarantine_size_mb=16:max_malloc_fill_size=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets are tiny: llvmpipe rasterising on the calling thread beats
# handing each draw to its own threads, and leaves the other core to the
# plugin's workers or a second run.
export LP_NUM_THREADS=0

status=0
nice -n 10 "$fuzzer" "$work/new" "$work/start" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" 2>"$work/log" || status=$?
runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | awk '{print $2}' | tail -n 1)"

flock 9
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) ${runs:-0} exit=$status build=$build max_len=$max_len library=$library" >>tests/fuzz/executions.txt
echo "this run: ${runs:-0} executions ($build build), exit $status"
echo "all runs: $(awk '{sum += $2} END {print sum}' tests/fuzz/executions.txt) executions"

found=0
if compgen -G "$work/artifacts/*" >/dev/null; then
  found=1
  mkdir -p tests/fuzz/findings
  cp "$work/artifacts/"* tests/fuzz/findings/
  echo "findings copied to tests/fuzz/findings:"; ls tests/fuzz/findings
  tail -n 40 "$work/log"
fi

# Only the inputs that add coverage; then the smallest first, up to the cap.
# The kept corpus is replaced only by a merge that finished: a failed or
# empty one (a crash while replaying, a full disk) would otherwise leave
# nothing of the inputs gathered over all earlier runs.
merge_status=0
nice -n 10 "$fuzzer" -merge=1 "$work/merged" "$corpus" "$work/new" -max_len="$longest" 2>"$work/merge-log" ||
  merge_status=$?
if [ "$merge_status" -ne 0 ] || [ -z "$(ls -A "$work/merged")" ]; then
  outcome="failed (exit $merge_status)"
  [ "$merge_status" -eq 0 ] && outcome="kept no input"
  echo "corpus merge $outcome: $corpus stays as it was ($(ls -A "$corpus" | wc -l) files);" \
    "this run's new inputs are not kept" >&2
  tail -n 20 "$work/merge-log" >&2
  exit 1
fi
rm -f "$corpus"/*
bytes=0
count=0
while read -r size file; do
  [ "$count" -lt 500 ] && [ $((bytes + size)) -le 1048576 ] || break
  cp "$file" "$corpus/"
  bytes=$((bytes + size))
  count=$((count + 1))
done < <(find "$work/merged" -type f -printf '%s %p\n' | sort -n)
echo "corpus: $count files, $bytes bytes"
if [ "$found" -ne 0 ]; then
  echo "the run found a crash (exit $status): see tests/fuzz/findings" >&2
  exit 1
fi
