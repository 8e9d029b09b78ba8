#!/usr/bin/env bash
# Fuzzes MainEntry with hostile host values (fuzz/) for a bounded time, from
# the committed corpus: FUZZ_SECONDS (default 120), on FUZZ_JOBS processes at
# once (default 1; more for a long campaign on many cores). New inputs go to
# build-fuzz/corpus, never into fuzz/corpus; a finding fails the run and is
# left in build-fuzz/ as crash-* (or leak-*, timeout-*) to reproduce with
#   build-fuzz/bin/ferrowisp_fuzz build-fuzz/crash-...
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

# clang with its sanitizer runtimes and libFuzzer; llvm for readable reports.
need_packages clang libclang-rt-14-dev llvm-14 cmake ninja-build

BUILD=$ROOT/build-fuzz
cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(build_jobs)"

symbolizer=$(command -v llvm-symbolizer || echo /usr/lib/llvm-14/bin/llvm-symbolizer)
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
mkdir -p "$BUILD/corpus"
seconds=${FUZZ_SECONDS:-120}
jobs=${FUZZ_JOBS:-1}
parallel=()
# Fork mode: that many fuzzing processes share the corpus; the first finding ends the run.
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
log=$BUILD/fuzz.log
status=0
"$BUILD/bin/ferrowisp_fuzz" "${parallel[@]}" -max_total_time="$seconds" -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$BUILD/" "$BUILD/corpus" "$ROOT/fuzz/corpus" \
  >"$log" 2>&1 || status=$?
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
# Fork mode reports its total on its progress lines instead.
[ -z "$executions" ] && executions=$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$log" | tail -n 1)
if [ "$status" -ne 0 ]; then
  tail -n 80 "$log" >&2
  echo "fuzz: finding after ${executions:-?} executions; the input is in $BUILD/" >&2
  exit "$status"
fi
grep -E '^(INFO: seed corpus|#[0-9]+[[:space:]]+(INITED|DONE))' "$log" || true
echo "fuzz: ${executions} executions in ${seconds} s on ${jobs} process(es) from $(ls "$ROOT/fuzz/corpus" | wc -l) committed inputs, no finding"
