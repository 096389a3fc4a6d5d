#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where they are missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config clang-format
  libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev
  python3 python3-serial python3-matplotlib ser2net
  # volmik trace's files read back as a logic-analyser viewer reads them.
  sigrok-cli
  # readelf, for the test that the built files are hardened.
  binutils
  xvfb xauth xdotool x11-apps imagemagick
  # Keys from X: the library loads libxcb, its XInput part and its X-Resource part (who owns
  # a window) at run time; the test makes its windows with libxcb, Tk (python3-tk) and Qt,
  # and another program's with xmessage (x11-utils). The GLib pump test binds the GLib that
  # Qt brings along.
  libxcb1 libxcb-xinput0 libxcb-res0 libxcb1-dev libglib2.0-0 python3-tk x11-utils
  # The Debian packages: dpkg-buildpackage, debhelper with its Python part, lintian; the
  # package check: the desktop entry's validator. pytest for the Python package, the Gambas
  # scripter for the Gambas example.
  dpkg-dev debhelper dh-python lintian desktop-file-utils python3-pytest gambas3-scripter
  # `pip install ./python` into a fresh venv, as the package test does it.
  python3-venv python3-pip python3-setuptools python3-wheel
  # The web lab: Qt's WebSockets (its HTTP is its own); node and npm for its browser tests,
  # which drive Debian's chromium.
  qt6-websockets-dev nodejs chromium
  # The class hub's test puts each bench in a network namespace of its own, joined by veth
  # pairs on a bridge (ip; unshare and nsenter are util-linux's).
  iproute2
)
# Debian's npm, unless a node from elsewhere brought its own.
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  # Installing ser2net would start its system service, whose stock configuration drives the
  # machine's /dev/ttyS0; the tests run their own ser2net in the foreground instead.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
    own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" || status=$?
  [ -z "$own_policy" ] || $sudo rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
  if [[ " ${missing[*]} " == *" ser2net "* ]] && command -v systemctl >/dev/null &&
    [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now ser2net >/dev/null 2>&1 || true
  fi
fi

# The npm packages for the web lab's tests, exactly as their lock file says: puppeteer-core and
# ws (no browser download: Debian's chromium). The lab itself needs none.
here="$(cd "$(dirname "$0")/.." && pwd)/tests/serve"
if [ ! -d "$here/node_modules" ] || [ "$here/package-lock.json" -nt "$here/node_modules" ]; then
  (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts)
fi
