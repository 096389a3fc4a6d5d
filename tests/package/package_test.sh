#!/bin/sh
# Unpacks the Debian packages into a scratch root (no root rights, nothing installed) and uses
# what they hold as a user would: a C program built with pkg-config and one with
# find_package(volmik) against libvolmik-dev, each run against the package's own volmik-sim;
# the volmik tool; the Python package; the program from its desktop entry; the library finding
# its dialog helper from the multiarch folder; the web lab with its service; the hardening of
# the packaged files; the desktop entry, the icon and the manual pages.
# usage: package_test.sh DEB_DIR SOURCE_DIR
set -eu
debs=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/volmik-package-XXXXXX")
sim=
serve=
cleanup() {
  [ -z "$serve" ] || { kill "$serve" 2>/dev/null; wait "$serve" 2>/dev/null || true; }
  [ -z "$sim" ] || { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run"
root=$scratch/root
for package in libvolmik1 libvolmik-dev python3-volmik vindrel volmik-tools volmik-serve; do
  set -- "$debs/${package}"_*.deb
  [ -e "$1" ] || fail "no package $package in $debs"
  dpkg-deb -x "$1" "$root"
done
usr=$root/usr
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$usr/lib/$multiarch
for f in "lib/$multiarch/libvolmik.so.1" include/volmik.h bin/volmik-sim bin/volmik bin/vindrel \
  libexec/volmik/volmik-dialog lib/python3/dist-packages/volmik/__init__.py \
  "lib/$multiarch/cmake/volmik/volmikConfig.cmake" share/man/man1/volmik.1.gz \
  share/man/man3/volmik.3.gz share/doc/libvolmik1/copyright bin/volmik-serve \
  share/man/man1/volmik-serve.1.gz lib/sysusers.d/volmik-serve.conf; do
  [ -e "$usr/$f" ] || fail "the packages lack /usr/$f"
done
desktop-file-validate "$usr/share/applications/vindrel.desktop"
[ -s "$usr/share/icons/hicolor/64x64/apps/vindrel.png" ] || fail "no icon"
# Built with the flags of dpkg-buildflags and the build's own: hardened, checked libc calls.
sh "$src/tests/hardened.sh" --fortify "$lib/libvolmik.so.1" "$usr"/bin/* \
  "$usr/libexec/volmik/volmik-dialog" || fail "a packaged file is not hardened"
for page in "$usr"/share/man/man*/*; do
  MANWIDTH=80 man -l "$page" >/dev/null 2>&1 || fail "$page does not render"
done

# pkg-config, with the .pc file wherever the package was unpacked.
export PKG_CONFIG_PATH="$lib/pkgconfig"
flags=$(pkg-config --cflags --libs volmik)
case $flags in *"$lib"*) ;; *) fail "pkg-config does not point into the package: $flags" ;; esac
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
export VOLMIK_PORTS="$scratch/ports" LD_LIBRARY_PATH="$lib"
"$scratch/pins" || fail "the pkg-config build of pins.c failed"
"$scratch/consumer/pins" >/dev/null || fail "the find_package build of pins.c failed"
"$usr/bin/volmik" ports | grep -q "COM1 .* opens" || fail "the package's volmik ports"

# The web lab from its package serves its page; its service runs as its own user in dialout,
# with its links, its lock and its limits, and waits for its ports to be named.
unit=$root/lib/systemd/system/volmik-serve.service
[ -e "$unit" ] || fail "no volmik-serve.service"
for line in User=volmik-serve SupplementaryGroups=dialout RuntimeDirectory=volmik-serve \
  StateDirectory=volmik-serve LimitNOFILE=4096 MemoryMax=256M EnvironmentFile=-/etc/default/volmik-serve; do
  grep -qx "$line" "$unit" || fail "volmik-serve.service lacks $line"
done
grep -q -- "--links-file /run/volmik-serve/links" "$unit" || fail "the links are not in /run"
grep -qx "m volmik-serve dialout" "$usr/lib/sysusers.d/volmik-serve.conf" ||
  fail "the service's user is not in dialout"
grep -q '^VOLMIK_SERVE_ARGS=' "$root/etc/default/volmik-serve" || fail "no /etc/default/volmik-serve"
XDG_STATE_HOME="$scratch/state" "$usr/bin/volmik-serve" --listen 127.0.0.1:0 COM1 >"$scratch/serve.out" 2>"$scratch/serve.err" &
serve=$!
i=0
until grep -q "^viewer link:" "$scratch/serve.out"; do
  i=$((i + 1))
  [ $i -lt 100 ] || fail "volmik-serve did not start: $(cat "$scratch/serve.err")"
  sleep 0.1
done
link=$(sed -n 's/^viewer link: *//p' "$scratch/serve.out" | head -n 1)
python3 -c "
import sys, urllib.request
assert urllib.request.urlopen(sys.argv[1], timeout=5).status == 200
" "$link" || fail "the package's volmik-serve does not serve its page"
kill "$serve"
wait "$serve" || fail "the package's volmik-serve did not end cleanly"
serve=
# The module beside no library finds the package's on the library path, as the installed one
# finds it on the system's.
PYTHONPATH="$usr/lib/python3/dist-packages" python3 -c "
import volmik
loaded = [l.split()[-1] for l in open('/proc/self/maps') if 'libvolmik.so' in l]
assert loaded and loaded[0].startswith('$lib/'), loaded
volmik.open_com('COM1:9600,N,8,1')
volmik.DTR(1)
assert volmik.DSR() == 1
" || fail "the package's Python module does not work"

# The menu's command from the package finds its library and pictures and keeps running.
grep -qx 'Exec=vindrel' "$usr/share/applications/vindrel.desktop" || fail "Exec is not vindrel"
status=0
(cd "$scratch" && QT_QPA_PLATFORM=offscreen timeout 3 "$usr/bin/vindrel") || status=$?
[ "$status" -eq 124 ] || fail "the package's vindrel ended with status $status"

# The library in /usr/lib/<multiarch> finds the helper in /usr/libexec/volmik: here a stand-in
# in its place records the box it was asked for.
helper=$usr/libexec/volmik/volmik-dialog
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s"\n' "$scratch/shown" >"$helper"
PYTHONPATH="$usr/lib/python3/dist-packages" DISPLAY=:97 python3 -c "
import volmik
assert volmik.VERSION(1) == 110
" || fail "VERSION(1) failed"
grep -qx "Version 1.10" "$scratch/shown" 2>/dev/null ||
  fail "the library did not find its dialog helper in /usr/libexec/volmik"

echo "package_test: the packages in $debs install, build and run"
