#!/usr/bin/env bash
# Fuzzes for a bounded time, each target from its committed corpus:
#   ferrowisp_fuzz      MainEntry with hostile host values, fuzz/corpus,
#                       FUZZ_SECONDS (default 60)
#   ferrowisp_cli_fuzz  the command line's parsers of files and options with
#                       hostile text, and its checks of DPX and PNG files and of
#                       image headers, fuzz/cli_corpus, CLI_FUZZ_SECONDS (default 30)
# on FUZZ_JOBS processes at once (default 1; more for a long campaign on many
# cores). New inputs go to build-fuzz/<corpus>, never into fuzz/; a finding
# fails the run and is left in build-fuzz/ as crash-* (cli-crash-* for the
# parsers; or leak-*, timeout-*) to reproduce with
#   build-fuzz/bin/ferrowisp_fuzz build-fuzz/crash-...
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

# clang with its sanitizer runtimes and libFuzzer; llvm for readable reports;
# OpenImageIO for the header checks' image type.
need_packages clang libclang-rt-14-dev llvm-14 cmake ninja-build pkg-config libopenimageio-dev

BUILD=$ROOT/build-fuzz
cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(build_jobs)"

symbolizer=$(command -v llvm-symbolizer || echo /usr/lib/llvm-14/bin/llvm-symbolizer)
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
jobs=${FUZZ_JOBS:-1}
parallel=()
# Fork mode: that many fuzzing processes share the corpus; the first finding ends the run.
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")

# fuzz TARGET CORPUS FINDINGS SECONDS [libFuzzer options...]: FINDINGS prefixes
# the files of a finding and the log.
fuzz() {
  local target=$1 corpus=$2 findings=$3 seconds=$4
  shift 4
  local log=$BUILD/${findings}fuzz.log status=0 executions
  mkdir -p "$BUILD/$corpus"
  "$BUILD/bin/$target" "${parallel[@]}" -max_total_time="$seconds" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$BUILD/$findings" "$@" "$BUILD/$corpus" \
    "$ROOT/fuzz/$corpus" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  # Fork mode reports its total on its progress lines instead.
  [ -z "$executions" ] && executions=$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log" >&2
    echo "fuzz: $target: finding after ${executions:-?} executions; the input is in $BUILD/" >&2
    # libFuzzer ends a finding with 77, which runners may read as "skipped".
    exit 1
  fi
  grep -E '^(INFO: seed corpus|#[0-9]+[[:space:]]+(INITED|DONE))' "$log" || true
  echo "fuzz: $target: ${executions} executions in ${seconds} s on ${jobs} process(es) from $(ls "$ROOT/fuzz/$corpus" | wc -l) committed inputs, no finding"
}

fuzz ferrowisp_fuzz corpus "" "${FUZZ_SECONDS:-60}"
# Long enough for a track file of many lines and a DPX file's headers (2048
# bytes) with a few pixels.
fuzz ferrowisp_cli_fuzz cli_corpus cli- "${CLI_FUZZ_SECONDS:-30}" -max_len=4096
