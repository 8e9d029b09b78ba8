#!/usr/bin/env bash
# Cross-builds Ferrowisp.aex and the test suite for Windows x64, then runs the
# tests on Windows' loader as wine provides it (headless, private prefix).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

need_packages cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  googletest wine64
(cd "$ROOT" && cmake --preset windows-cross -DFERROWISP_WERROR=ON >/dev/null)
cmake --build "$ROOT/build-windows" -j "$(build_jobs)"
ctest --test-dir "$ROOT/build-windows" --output-on-failure
