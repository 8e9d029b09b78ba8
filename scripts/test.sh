#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

need_packages "${BUILD_PACKAGES[@]}"
"$ROOT/scripts/format.sh" --check
configure_and_build "$ROOT/build" -DFERROWISP_WERROR=ON
ctest --test-dir "$ROOT/build" --output-on-failure -j "$(build_jobs)"
# The Windows module and the same suite on Windows' loader.
"$ROOT/scripts/windows.sh"
# The suite under the sanitizers, then the effect fuzzed with hostile host values.
"$ROOT/scripts/sanitize.sh"
"$ROOT/scripts/fuzz.sh"
