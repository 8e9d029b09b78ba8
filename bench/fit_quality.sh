#!/usr/bin/env bash
# The repair's quality on real photographs, by hand (not in CI): wires drawn
# into photographs from Debian packages at their own size (straight, over
# their finest texture, of their own brightness in another hue, coloured,
# sagging cables), clicked roughly, fitted as `render --fit` fits them and
# repaired through the module, against OpenCV's Navier-Stokes inpainting
# given the compositor's mask and the exact-touch mask; prints band PSNR per
# case and the medians by kind.
#   bench/fit_quality.sh [BUILD_DIR] [--held-out | --held-out-only]
#                        [ferrowisp_fit_quality options: --grid, --only KIND...]
# `--held-out` also measures a second set the fit was never tuned on, the
# photographs of lomiri-wallpapers (BUILD_DIR/fit-photos-extra), reported
# after the first; `--held-out-only` that set alone, without tracking.
# The packages are fetched with `apt-get download` into BUILD_DIR/fit-photos
# and unpacked there; nothing is installed but OpenCV's development files.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"
BUILD=${1:-$ROOT/build}
shift || true
SETS=main
case ${1:-} in
  --held-out) SETS="main held-out"; shift ;;
  --held-out-only) SETS=held-out; shift ;;
esac

# OpenCV's CMake files come with libopencv-dev.
need_packages "${BUILD_PACKAGES[@]}" "${FIT_BENCH_PACKAGES[@]}" libopencv-dev
configure_and_build "$BUILD" >/dev/null
# fetch DIR PACKAGE...: the packages unpacked under DIR/root, once.
fetch() {
  local dir=$1
  shift
  if [ ! -d "$dir/root" ]; then
    mkdir -p "$dir/debs"
    (cd "$dir/debs" && apt-get download "$@" >/dev/null)
    for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
  fi
}
if [[ " $SETS " == *" held-out "* ]]; then
  # Photographs only, none of the packages' drawn or rendered art.
  EXTRA="$BUILD/fit-photos-extra"
  fetch "$EXTRA" lomiri-wallpapers-16.04 lomiri-wallpapers-20.04
  HELD=()
  for name in Bridge_by_Sander_Klootwijk Dragonfly_by_Bolly Kleiber_by_Lukas_Baubkus \
    Picture_0B_by_freespace Picture_1A_by_freespace Wine_by_Jakkub_Mede \
    aitzgorri_by_Aitzol_Berasategi analogpattern_by_Peter_Nerlich free_by_Peter_Nerlich \
    friends_by_Aitzol_Berasategi greentock_by_Peter_Nerlich life_by_Aitzol_Berasategi \
    picosdeeuropa_by_Aitzol_Berasategi seeding_by_Clements_Engelhardt \
    sunset_by_Aitzol_Berasategi; do
    HELD+=("$EXTRA/root/usr/share/backgrounds/$name.jpg")
  done
fi
PHOTOS="$BUILD/fit-photos"
fetch "$PHOTOS" python3-skimage mate-backgrounds
SK="$PHOTOS/root/usr/lib/python3/dist-packages/skimage/data"
MATE="$PHOTOS/root/usr/share/backgrounds/mate/nature"
if [[ " $SETS " == *" main "* ]]; then
  "$BUILD/bin/ferrowisp_fit_quality" "$BUILD/bin/Ferrowisp.so" \
    "$SK/astronaut.png" "$SK/chelsea.png" "$SK/coffee.png" "$SK/motorcycle_left.png" \
    "$SK/rocket.jpg" "$MATE"/*.jpg "$@"
fi
if [[ " $SETS " == *" held-out "* ]]; then
  echo
  echo "Held-out photographs (lomiri-wallpapers):"
  "$BUILD/bin/ferrowisp_fit_quality" "$BUILD/bin/Ferrowisp.so" "${HELD[@]}" "$@"
fi
[[ " $SETS " == *" main "* ]] || exit 0
# Tracking: a panning, accelerating shot made from each of these photographs.
for name in Storm Wood Dune LadyBird Aqua TwoWings Garden YellowFlower; do
  printf '%-13s ' "$name:"
  "$BUILD/bin/ferrowisp_track_quality" "$MATE/$name.jpg" | tail -2 | head -1
done
# The same shots with a sagging cable, clicked at 5 points and followed as a curve.
for name in Storm Wood Dune LadyBird Aqua TwoWings Garden YellowFlower; do
  printf '%-13s ' "$name:"
  "$BUILD/bin/ferrowisp_track_quality" "$MATE/$name.jpg" --sag | tail -2 | head -1
done
