# Installs the Debian packages a step needs, skipping what is already there.
# Sourced by the other scripts: `need_packages pkg...`.

need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(g++ cmake ninja-build make pkg-config libgtest-dev libbenchmark-dev libopenimageio-dev libcli11-dev)

# The fit's quality bench compares with OpenCV's inpainting.
FIT_BENCH_PACKAGES=(libopencv-photo-dev)

# BUILD_JOBS caps the parallel jobs on a shared machine; default all cores.
build_jobs() { echo "${BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

configure_and_build() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$(build_jobs)"
}
