#!/usr/bin/env bash
# The repair's quality on real photographs, by hand (not in CI): wires drawn
# into photographs from Debian packages at their own size (straight, over
# their finest texture, of their own brightness in another hue, coloured,
# sagging cables), clicked roughly, fitted as `render --fit` fits them and
# repaired through the module, against OpenCV's Navier-Stokes inpainting
# given the compositor's mask and the exact-touch mask; prints band PSNR per
# case and the medians by kind.
#   bench/fit_quality.sh [BUILD_DIR] [ferrowisp_fit_quality options: --grid, --only KIND...]
# The packages are fetched with `apt-get download` into BUILD_DIR/fit-photos
# and unpacked there; nothing is installed but OpenCV's development files.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"
BUILD=${1:-$ROOT/build}
shift || true

# OpenCV's CMake files come with libopencv-dev.
need_packages "${BUILD_PACKAGES[@]}" "${FIT_BENCH_PACKAGES[@]}" libopencv-dev
configure_and_build "$BUILD" >/dev/null
PHOTOS="$BUILD/fit-photos"
if [ ! -d "$PHOTOS/root" ]; then
  mkdir -p "$PHOTOS/debs"
  (cd "$PHOTOS/debs" && apt-get download python3-skimage mate-backgrounds >/dev/null)
  for deb in "$PHOTOS"/debs/*.deb; do dpkg-deb -x "$deb" "$PHOTOS/root"; done
fi
SK="$PHOTOS/root/usr/lib/python3/dist-packages/skimage/data"
MATE="$PHOTOS/root/usr/share/backgrounds/mate/nature"
"$BUILD/bin/ferrowisp_fit_quality" "$BUILD/bin/Ferrowisp.so" \
  "$SK/astronaut.png" "$SK/chelsea.png" "$SK/coffee.png" "$SK/motorcycle_left.png" \
  "$SK/rocket.jpg" "$MATE"/*.jpg "$@"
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
