#!/usr/bin/env bash
# Makes the release's two packages in dist/:
#   Ferrowisp-VERSION-win64.zip   the Windows module, its install text, the
#                                 licence, the notices and SHA256SUMS
#   ferrowisp_VERSION_amd64.deb   the program and module for farm nodes
# `--check` then proves them: the .aex and the zip are the same bytes when
# built again elsewhere, and the .deb's files run from a throwaway root.
# `--clean-debian` instead installs the .deb with apt-get on a minimal Debian
# 12 made for the purpose (mmdebstrap; it fetches the system and the
# package's dependencies, so it is for release time, not for every CI run).
#
# Both reuse the build trees the other scripts make (build/, build-windows/).
# The zip's timestamps are the commit's (SOURCE_DATE_EPOCH when set), so two
# builds of one commit give the same archive.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

MODE=${1:-}
case "$MODE" in
"" | --check | --clean-debian) ;;
*)
  echo "usage: scripts/package.sh [--check | --clean-debian]" >&2
  exit 2
  ;;
esac

need_packages "${BUILD_PACKAGES[@]}" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  zip unzip dpkg-dev file
VERSION=$(sed -n 's/^set(FERROWISP_VERSION \([0-9.]*\))$/\1/p' "$ROOT/cmake/version.cmake")
[ -n "$VERSION" ] || { echo "package.sh: no version in cmake/version.cmake" >&2; exit 1; }
EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct)}
DIST="$ROOT/dist"
mkdir -p "$DIST"

# ---- Windows: Ferrowisp-VERSION-win64.zip ----------------------------------
build_aex() {  # build dir
  (cd "$ROOT" && cmake --preset windows-cross -B "$1" -DFERROWISP_WERROR=ON >/dev/null)
  cmake --build "$1" --target Ferrowisp -j "$(build_jobs)" >/dev/null
}

# Text for Windows: CRLF line ends.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }

make_zip() {  # aex, output zip
  local stage name="Ferrowisp-$VERSION-win64"
  stage=$(mktemp -d)
  mkdir "$stage/$name"
  cp "$1" "$stage/$name/Ferrowisp.aex"
  sed -e "s/@VERSION@/$VERSION/g" -e "s/@VERSION_SHORT@/${VERSION%.*}/g" \
    "$ROOT/packaging/INSTALL-windows.txt.in" >"$stage/install.txt"
  crlf "$stage/install.txt" "$stage/$name/INSTALL.txt"
  crlf "$ROOT/LICENSE" "$stage/$name/LICENSE.txt"
  crlf "$ROOT/packaging/THIRD-PARTY-NOTICES-windows.txt" "$stage/$name/THIRD-PARTY-NOTICES.txt"
  (cd "$stage/$name" && LC_ALL=C sha256sum Ferrowisp.aex INSTALL.txt LICENSE.txt \
    THIRD-PARTY-NOTICES.txt >SHA256SUMS)
  # Fixed modes and times, sorted names, no extra fields: the same bytes from
  # every build of one commit, whatever the umask, clock or zone.
  find "$stage/$name" -type f -exec chmod 0644 {} +
  find "$stage/$name" -exec touch -h -d "@$EPOCH" {} +
  rm -f "$2"
  (cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$2" -@)
  rm -rf "$stage"
}

WINDOWS_BUILD="$ROOT/build-windows"
build_aex "$WINDOWS_BUILD"
ZIP="$DIST/Ferrowisp-$VERSION-win64.zip"
make_zip "$WINDOWS_BUILD/bin/Ferrowisp.aex" "$ZIP"
echo "package.sh: $ZIP"

# ---- Debian: ferrowisp_VERSION_amd64.deb -----------------------------------
LINUX_BUILD="$ROOT/build"
configure_and_build "$LINUX_BUILD" -DFERROWISP_WERROR=ON >/dev/null
DEB="$DIST/ferrowisp_${VERSION}_amd64.deb"
rm -f "$DEB"
(cd "$LINUX_BUILD" && SOURCE_DATE_EPOCH=$EPOCH cpack -G DEB -B "$LINUX_BUILD/cpack" >/dev/null)
mv "$LINUX_BUILD/cpack/ferrowisp_${VERSION}_amd64.deb" "$DEB"
echo "package.sh: $DEB"

if [ "$MODE" = --clean-debian ]; then
  need_packages mmdebstrap
  CLEAN=$(mktemp -d)
  trap 'rm -rf "$CLEAN"' EXIT
  mmdebstrap --variant=apt --quiet bookworm "$CLEAN/root" >/dev/null
  cp "$DEB" "$CLEAN/root/tmp/"
  mkdir "$CLEAN/root/tmp/plates"
  "$LINUX_BUILD/bin/ferrowisp_make_sequence" "$CLEAN/root/tmp/plates/plate.%04d.exr" 1001 1003 96 64
  cp /etc/resolv.conf "$CLEAN/root/etc/resolv.conf"
  # /proc, for the program to find its own path.
  unshare --mount --propagation private bash -c "mount -t proc proc '$CLEAN/root/proc' &&
    chroot '$CLEAN/root' bash -euc '
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq
      apt-get install -y -qq ./tmp/$(basename "$DEB") >/dev/null
      cd /tmp
      ferrowisp --version
      ferrowisp demo --threads 2 >/dev/null
      ferrowisp render plates/plate.%04d.exr out.%04d.exr --frames 1001-1003 -q
      ls out.1001.exr out.1002.exr out.1003.exr ferrowisp-demo/before.png >/dev/null
      apt-get remove -y -qq ferrowisp >/dev/null
      [ ! -e /usr/lib/ferrowisp ]'" ||
    { echo "package.sh: FAILED: the .deb on a clean Debian 12" >&2; exit 1; }
  echo "package.sh: the .deb installs, runs and is removed on a clean Debian 12"
  exit 0
fi
[ "$MODE" = --check ] || exit 0

# ---- Checks ----------------------------------------------------------------
fail() {
  echo "package.sh: FAILED: $*" >&2
  exit 1
}
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

# The zip holds what a studio needs, and its checksums hold.
NAME="Ferrowisp-$VERSION-win64"
listed=$(unzip -Z1 "$ZIP" | tr '\n' ' ')
[ "$listed" = "$NAME/Ferrowisp.aex $NAME/INSTALL.txt $NAME/LICENSE.txt $NAME/SHA256SUMS $NAME/THIRD-PARTY-NOTICES.txt " ] ||
  fail "the zip holds: $listed"
unzip -q "$ZIP" -d "$SCRATCH/zip"
(cd "$SCRATCH/zip/$NAME" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not hold"
grep -q "$VERSION" "$SCRATCH/zip/$NAME/INSTALL.txt" || fail "INSTALL.txt names no version $VERSION"
unzip -Zv "$ZIP" | grep -q "file last modified on (DOS date/time): *$(TZ=UTC date -d "@$EPOCH" +%Y\ %b\ %e)" ||
  fail "the zip's entries are not dated by the commit"

# Reproducible: the module built again in another folder is the same bytes,
# and so is the zip made from it at another moment under another umask.
AGAIN="$ROOT/build-windows-again"
build_aex "$AGAIN"
cmp "$WINDOWS_BUILD/bin/Ferrowisp.aex" "$AGAIN/bin/Ferrowisp.aex" ||
  fail "Ferrowisp.aex differs between two builds of one commit"
sleep 2
(umask 077 && make_zip "$AGAIN/bin/Ferrowisp.aex" "$SCRATCH/again.zip")
cmp "$ZIP" "$SCRATCH/again.zip" || fail "the zip differs between two builds of one commit"
echo "package.sh: the module and the zip are the same bytes when built again"

# The unpacked module under the Windows suite, on wine, as the host loads it
# (the suite is built already when scripts/windows.sh ran first).
need_packages googletest wine64
cmake --build "$WINDOWS_BUILD" -j "$(build_jobs)" >/dev/null
mkdir "$SCRATCH/win"
cp "$WINDOWS_BUILD/bin/ferrowisp_tests.exe" "$WINDOWS_BUILD/bin/Ferrowisp_pipl.bin" "$SCRATCH/win/"
cp "$SCRATCH/zip/$NAME/Ferrowisp.aex" "$SCRATCH/win/"
WINE=$(sed -n 's/^FERROWISP_WINE:FILEPATH=//p' "$WINDOWS_BUILD/CMakeCache.txt")
WINEPREFIX="$WINDOWS_BUILD/wineprefix" WINEDEBUG=-all "$WINE" "$SCRATCH/win/ferrowisp_tests.exe" \
  --gtest_brief=1 >"$SCRATCH/wine.log" 2>&1 || {
  cat "$SCRATCH/wine.log" >&2
  fail "the zip's Ferrowisp.aex fails the suite under wine"
}
echo "package.sh: the zip's Ferrowisp.aex passes the suite under wine"

# The .deb: its name, control fields and dependencies.
[ "$(dpkg-deb -f "$DEB" Package)" = ferrowisp ] || fail "the package is not named ferrowisp"
[ "$(dpkg-deb -f "$DEB" Version)" = "$VERSION" ] || fail "the package's version is not $VERSION"
[ "$(dpkg-deb -f "$DEB" Architecture)" = amd64 ] || fail "the package is not amd64"
depends=$(dpkg-deb -f "$DEB" Depends)
case "$depends" in *libopenimageio*) ;; *) fail "Depends misses OpenImageIO: $depends" ;; esac
case "$depends" in *-dev*) fail "Depends names a -dev package: $depends" ;; esac
contents=$(dpkg-deb -c "$DEB")
for f in usr/bin/ferrowisp usr/lib/ferrowisp/Ferrowisp.so usr/lib/ferrowisp/ferrowisp_demo.jpg \
  usr/share/ferrowisp/ferrowisp_demo.jpg usr/share/man/man1/ferrowisp.1.gz \
  usr/share/bash-completion/completions/ferrowisp usr/share/doc/ferrowisp/copyright; do
  grep -q " \./$f\( \|$\)" <<<"$contents" || fail "the package holds no /$f"
done

# Its files run from a throwaway root, unpacked with dpkg -x: nothing is
# installed on this machine, and the tree's own files (the build's module,
# the photograph in the sources) are hidden under an empty folder while the
# installed program runs, so it can only find what the package holds.
INSTALLED="$SCRATCH/root"
dpkg-deb -x "$DEB" "$INSTALLED"
bash -n "$INSTALLED/usr/share/bash-completion/completions/ferrowisp" ||
  fail "the bash completion does not parse"
zcat "$INSTALLED/usr/share/man/man1/ferrowisp.1.gz" | grep -q '^\.TH FERROWISP 1 .*"ferrowisp '"$VERSION"'"' ||
  fail "the manual page names no version $VERSION"
mkdir "$SCRATCH/plates"
"$LINUX_BUILD/bin/ferrowisp_make_sequence" "$SCRATCH/plates/plate.%04d.exr" 1001 1004 96 64
RENDER=(render "$SCRATCH/plates/plate.%04d.exr" --frames 1001-1004 --point-a 4,50 --point-b 92,14
  --thickness 4 --style frame-offset --frame-offset 1 -q)
"$LINUX_BUILD/bin/ferrowisp" "${RENDER[@]}" "$SCRATCH/reference.%04d.exr"
cat >"$SCRATCH/installed.sh" <<CHECKS
set -euo pipefail
[ ! -e "$ROOT/cli/demo/coffee.jpg" ] && [ ! -e "$LINUX_BUILD/bin/Ferrowisp.so" ] || exit 9
program="$INSTALLED/usr/bin/ferrowisp"
"\$program" --version >"$SCRATCH/version.txt"
"\$program" demo --out "$SCRATCH/demo" >"$SCRATCH/demo.txt"
"\$program" $(printf '%q ' "${RENDER[@]}") "$SCRATCH/installed.%04d.exr"
"\$program" --version --module "$SCRATCH/none.so" >"$SCRATCH/missing.txt" 2>&1 && exit 8
exit 0
CHECKS
if unshare --mount --propagation private true 2>/dev/null; then
  unshare --mount --propagation private bash -c \
    "mount -t tmpfs none '$ROOT' && bash '$SCRATCH/installed.sh'" || fail "the installed program (exit $?)"
else
  echo "package.sh: note: no mount namespace here; the tree stays visible to the installed program" >&2
  sed -i '/exit 9$/d' "$SCRATCH/installed.sh"
  bash "$SCRATCH/installed.sh" || fail "the installed program (exit $?)"
fi
[ "$(sed -n 1p "$SCRATCH/version.txt")" = "ferrowisp $VERSION" ] || fail "--version: $(cat "$SCRATCH/version.txt")"
sed -n 2p "$SCRATCH/version.txt" | grep -q "^module $INSTALLED/usr/lib/ferrowisp/Ferrowisp.so $VERSION release" ||
  fail "the installed program did not load the installed module: $(cat "$SCRATCH/version.txt")"
ls "$SCRATCH/demo" | grep -q . || fail "the installed demo wrote nothing"
for f in 1001 1002 1003 1004; do
  cmp "$SCRATCH/reference.$f.exr" "$SCRATCH/installed.$f.exr" ||
    fail "frame $f rendered by the installed files differs from the build tree's"
done
echo "package.sh: the .deb's program, module, demo and a sequence render work from its files alone"
