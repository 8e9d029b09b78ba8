#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

need_packages "${BUILD_PACKAGES[@]}"
"$ROOT/scripts/format.sh" --check
configure_and_build "$ROOT/build" -DFERROWISP_WERROR=ON
ctest --test-dir "$ROOT/build" --output-on-failure -j "$(build_jobs)"
# The array-job example on a one-node Slurm cluster; 77: it could not start
# here, and the test said so.
"$ROOT/scripts/slurm_test.sh" "$ROOT/build" || [ $? -eq 77 ]
# The Windows module and the same suite on Windows' loader.
"$ROOT/scripts/windows.sh"
# Both packages, then their files run as a studio gets them: the zip's module
# under the Windows suite, the .deb's program from a throwaway root.
"$ROOT/scripts/package.sh" --check
# The suite under the sanitizers, then the effect fuzzed with hostile host values.
"$ROOT/scripts/sanitize.sh"
"$ROOT/scripts/fuzz.sh"
