#!/usr/bin/env bash
# End to end: a 100-frame 1920x1080 plate sequence through `ferrowisp render`,
# files in and files out, with frames per second and where the time went.
#   bench/cli_sequence.sh [BUILD_DIR]     (default: build/)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"
BUILD=${1:-$ROOT/build}

need_packages "${BUILD_PACKAGES[@]}"
configure_and_build "$BUILD" >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrowisp-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "Writing 100 plates, 1920x1080 half-float EXR (zip), to $WORK ..."
"$BUILD/bin/ferrowisp_make_sequence" "$WORK/plate.%04d.exr" 1001 1100 1920 1080

# The plates' wire runs from 5 % to 95 % of the width.
render() {
  local label=$1 out=$2
  shift 2
  printf '%-44s ' "$label"
  "$BUILD/bin/ferrowisp" render "$WORK/plate.%04d.exr" "$WORK/$out" --frames 1001-1100 \
    --point-a 96,486 --point-b 1824,658.8 --thickness 4 --quiet --stats "$@"
  rm -f "$WORK"/out.*
}
echo "Reading and writing overlap the rendering: the shares are of busy time."
render "Displace, float, EXR out" 'out.%04d.exr'
render "Frame Offset -3, float, EXR out" 'out.%04d.exr' --style frame-offset --frame-offset -3
render "Displace, 16-bit, EXR out" 'out.%04d.exr' --depth 16
render "Displace, 8-bit, 16-bit PNG out" 'out.%04d.png' --depth 8
render "Displace, float, 1/2 resolution preview" 'out.%04d.exr' --downsample 2
render "Displace, float, difference view" 'out.%04d.exr' --view difference
render "Displace, float, legacy render, 4 threads" 'out.%04d.exr' --legacy --threads 4
