#!/usr/bin/env bash
# The test suite under the sanitizers, any report fatal:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite;
#   build-tsan  ThreadSanitizer, the whole suite (the concurrency test is the
#               one it is there for; the rest costs seconds).
# Only the effect, the stand-in host and the tests are built.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

# GCC's sanitizer runtimes (Debian 12 names).
need_packages g++ cmake ninja-build libgtest-dev libasan8 libubsan1 libtsan2

# The builds are CMakePresets.json's asan and tsan (float-cast-overflow is not
# part of GCC's "undefined"; clang's has it), warnings as errors.
sanitized_build() {
  local preset=$1
  (cd "$ROOT" && cmake --preset "$preset" -DFERROWISP_WERROR=ON >/dev/null)
  cmake --build "$ROOT/build-$preset" -j "$(build_jobs)"
}

stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

asan() {
  sanitized_build asan
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$ROOT/build-asan/bin/ferrowisp_tests"
}

tsan() {
  sanitized_build tsan
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$ROOT/build-tsan/bin/ferrowisp_tests"
}

stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan
stage "ThreadSanitizer" tsan
