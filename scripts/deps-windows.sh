#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need, where it is missing: the
# mingw-w64 cross compilers and Wine, 32-bit part included (which needs the i386 architecture),
# zip and unzip for the download, llvm-dlltool (llvm) for the import libraries, and clang and
# lld for the test that links a C caller under Microsoft's linking rules.
set -euo pipefail
packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 zip unzip llvm clang lld)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
added=""
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  added=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})) || [ -n "$added" ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  # Wine's recommendations (fonts, sound, graphics drivers) are not needed without a display.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
