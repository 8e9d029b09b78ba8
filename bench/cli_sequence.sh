#!/usr/bin/env bash
# End to end: plate sequences through `ferrowisp render`, files in and files
# out: frames per second and where the time went in several set-ups, then the
# thread and memory budgets (frames per second, CPU cores used, peak memory)
# at --threads 1, 4 and all, with the default --memory and unbounded, next to
# `oiiotool` copying the same frames with as many threads.
#   bench/cli_sequence.sh [BUILD_DIR]     (default: build/)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"
BUILD=${1:-$ROOT/build}

# oiiotool is the floor of reading and writing; /usr/bin/time measures cores and memory.
need_packages "${BUILD_PACKAGES[@]}" openimageio-tools time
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

# frames per second, cores (CPU time over wall time) and peak memory of a command.
measure() {
  local frames=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" "$@" >/dev/null
  read -r wall user sys peak <"$WORK/time"
  awk -v f="$frames" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" \
    'BEGIN { printf "%7.2f fps %5.1f cores %6.0f MB", f / w, (u + s) / w, p / 1024 }'
}
budget() {
  local label=$1 first=$2 last=$3 w=$4 h=$5
  local frames=$((last - first + 1)) all
  all=$(nproc)
  echo
  echo "$label: $frames frames, ferrowisp (Displace) with the default --memory and unbounded"
  echo "(as many frames in flight as the threads ask), next to oiiotool copying them"
  for threads in 1 4 "$all"; do
    for memory in default 64G; do
      printf '  --threads %-3s --memory %-7s ferrowisp ' "$threads" "$memory"
      local extra=()
      [ "$memory" = default ] || extra=(--memory "$memory")
      measure "$frames" "$BUILD/bin/ferrowisp" render "$WORK/$label.%04d.exr" "$WORK/out.%04d.exr" \
        --frames "$first-$last" --point-a "$((w / 20)),$((h * 45 / 100))" \
        --point-b "$((w * 19 / 20)),$((h * 61 / 100))" --thickness 4 --quiet --threads "$threads" \
        "${extra[@]}"
      rm -f "$WORK"/out.*
      echo
    done
    printf '  --threads %-3s oiiotool copy                 ' "$threads"
    measure "$frames" oiiotool --threads "$threads" --frames "$first-$last" \
      "$WORK/$label.#.exr" -o "$WORK/out.#.exr"
    rm -f "$WORK"/out.*
    echo
  done
}
budget plate 1001 1100 1920 1080
echo "Writing 20 plates, 3840x2160 half-float EXR (zip) ..."
"$BUILD/bin/ferrowisp_make_sequence" "$WORK/uhd.%04d.exr" 1001 1020 3840 2160
budget uhd 1001 1020 3840 2160
