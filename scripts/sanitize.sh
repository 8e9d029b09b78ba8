#!/usr/bin/env bash
# The test suites under the sanitizers, any report fatal:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer;
#   build-tsan  ThreadSanitizer.
# The first runs the effect's, the command line's and the wire analysis's
# tests; the second the effect's and the command line's, since the wire
# analysis runs no threads of its own (the command line's tests run it on the
# program's workers): nor do the analysis's tests among the command line's
# (Probe, ChainFollower), whose renders make the calls the effect's tests make. The command line's tests start the sanitized `ferrowisp`
# program, so its worker and signal threads and its temporary files run
# checked too. Only the test programs and what they start are built, the code
# under test at -O1 with line tables only (enough for a report's stacks), the
# tests' own code unoptimised, so the stages stay short on a two-core machine.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

# GCC's sanitizer runtimes (Debian 12 names).
need_packages g++ cmake ninja-build pkg-config libgtest-dev libopenimageio-dev libcli11-dev \
  libasan8 libubsan1 libtsan2

# The builds are CMakePresets.json's asan and tsan (float-cast-overflow is not
# part of GCC's "undefined"; clang's has it), warnings as errors, of the
# test programs given after the preset.
sanitized_build() {
  local preset=$1
  shift
  (cd "$ROOT" && cmake --preset "$preset" -DFERROWISP_WERROR=ON >/dev/null)
  cmake --build "$ROOT/build-$preset" -j "$(build_jobs)" --target "$@"
}

# Runs every test of build-$1 (but those matching the ctest regular
# expression $2, when given) with the sanitizer options in the environment.
# Reports go to files, one per process, so one from a program a test started
# fails the stage even where that test only looked at the exit status.
checked_run() {
  local preset=$1 reports="$ROOT/build-$1/sanitizer-reports"
  local skip=()
  [ -n "${2:-}" ] && skip=(-E "$2")
  rm -rf "$reports"
  mkdir -p "$reports"
  local failed=0
  ctest --test-dir "$ROOT/build-$preset" --output-on-failure \
    -j "$(build_jobs)" "${skip[@]}" || failed=1
  if compgen -G "$reports/report*" >/dev/null; then
    cat "$reports"/report*
    failed=1
  fi
  return "$failed"
}

stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

asan() {
  sanitized_build asan ferrowisp_tests ferrowisp_cli_tests ferrowisp_fit_tests
  local r="$ROOT/build-asan/sanitizer-reports/report"
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:log_path=$r \
    LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$r \
    checked_run asan
}

tsan() {
  sanitized_build tsan ferrowisp_tests ferrowisp_cli_tests
  local r="$ROOT/build-tsan/sanitizer-reports/report"
  # The tests' own fixture writing keeps OpenImageIO on one thread, as the
  # program does: its TIFF writer otherwise compresses on its pool, handing
  # buffers over through the same unseen lock (scripts/tsan.supp).
  OPENIMAGEIO_THREADS=1 \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$r:suppressions=$ROOT/scripts/tsan.supp" \
    checked_run tsan '^ferrowisp_fit_|^Probe\.|^ChainFollower\.'
}

stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan
stage "ThreadSanitizer" tsan
