#!/usr/bin/env bash
# Builds the module and runs the main job on its built-in default.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

need_packages "${BUILD_PACKAGES[@]}"
configure_and_build "$ROOT/build"
"$ROOT/build/bin/ferrowisp" "${@:-demo}"
