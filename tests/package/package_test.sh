#!/bin/sh
# Builds the Debian package from a build tree, unpacks it into a scratch root, and uses what
# it installed as a user would: a C program built with pkg-config and one with
# find_package(volmik), each run against the package's own volmik-sim; the Python package; the
# desktop entry, the icon and the manual pages.
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/volmik-package-XXXXXX")
sim=
cleanup() {
  [ -z "$sim" ] || { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/cpack/*.deb)
dpkg-deb --field "$deb" Package Version Depends
root=$scratch/root
dpkg -x "$deb" "$root"
usr=$root/usr
for f in lib/libvolmik.so.1 include/volmik.h bin/volmik-sim bin/volmik share/man/man1/volmik.1 \
  share/man/man3/volmik.3 lib/python3/dist-packages/volmik/__init__.py \
  share/doc/volmik/copyright lib/cmake/volmik/volmikConfig.cmake; do
  [ -e "$usr/$f" ] || fail "the package lacks /usr/$f"
done
if [ -e "$usr/bin/vindrel" ]; then
  desktop-file-validate "$usr/share/applications/vindrel.desktop"
  [ -s "$usr/share/icons/hicolor/64x64/apps/vindrel.png" ] || fail "no icon"
fi
for page in "$usr"/share/man/man*/*; do
  MANWIDTH=80 man -l "$page" >/dev/null 2>&1 || fail "$page does not render"
done

# pkg-config, with the .pc file wherever the package was unpacked.
export PKG_CONFIG_PATH="$usr/lib/pkgconfig"
flags=$(pkg-config --cflags --libs volmik)
case $flags in *"$root"*) ;; *) fail "pkg-config does not point into the package: $flags" ;; esac
# shellcheck disable=SC2086
cc -Wall -Wextra -Werror -o "$scratch/pins" "$src/examples/c/pins.c" $flags

cmake -S "$src/tests/package/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$usr" \
  -DEXAMPLE="$src/examples/c/pins.c" >"$scratch/consumer.log" 2>&1 &&
  cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; fail "find_package(volmik) did not build the program"; }

"$usr/bin/volmik-sim" --port-map "$scratch/ports" COM1=loopback >"$scratch/sim.out" &
sim=$!
i=0
until grep -q ready "$scratch/sim.out"; do
  i=$((i + 1))
  [ $i -lt 100 ] || fail "volmik-sim did not get ready"
  sleep 0.1
done
export VOLMIK_PORTS="$scratch/ports" LD_LIBRARY_PATH="$usr/lib"
"$scratch/pins" || fail "the pkg-config build of pins.c failed"
"$scratch/consumer/pins" >/dev/null || fail "the find_package build of pins.c failed"
"$usr/bin/volmik" ports | grep -q "COM1 .* opens" || fail "the package's volmik ports"
PYTHONPATH="$usr/lib/python3/dist-packages" LD_LIBRARY_PATH= python3 -c "
import volmik
assert volmik.library_path == '$usr/lib/libvolmik.so.1', volmik.library_path
volmik.open_com('COM1:9600,N,8,1')
volmik.DTR(1)
assert volmik.DSR() == 1
" || fail "the package's Python module does not work"
if [ -e "$usr/bin/vindrel" ]; then
  # The menu's command from the package finds its library and pictures and keeps running.
  grep -qx 'Exec=vindrel' "$usr/share/applications/vindrel.desktop" || fail "Exec is not vindrel"
  status=0
  (cd "$scratch" && QT_QPA_PLATFORM=offscreen timeout 3 "$usr/bin/vindrel") || status=$?
  [ "$status" -eq 124 ] || fail "the package's vindrel ended with status $status"
fi
echo "package_test: $(basename "$deb") installs and builds"
