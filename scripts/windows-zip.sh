#!/usr/bin/env bash
# Makes the download for Windows, build-zip/volmik-windows-<version>.zip: VOLMIK32.DLL for
# 32-bit (x86) and 64-bit (x64) Windows, stripped, each with its import library; the header;
# the BASIC module; a README and the licences. Builds the two Windows targets first (presets
# win32 and win64). Prints the zip's path.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VOLMIK_JOBS:-$(nproc)}
version=$(sed -n 's/^project(volmik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "windows-zip.sh: no version in CMakeLists.txt" >&2; exit 1; }
out=build-zip
stage=$out/volmik-windows-$version
zip=$PWD/$out/volmik-windows-$version.zip
rm -rf "$out"
mkdir -p "$stage/include" "$stage/basic"

for arch in i686:win32:x86 x86_64:win64:x64; do
  IFS=: read -r cpu preset folder <<<"$arch"
  cmake --preset "$preset" >/dev/null
  cmake --build "build-$preset" -j "$jobs" --target volmik >/dev/null
  mkdir -p "$stage/$folder"
  "$cpu-w64-mingw32-strip" -o "$stage/$folder/VOLMIK32.DLL" "build-$preset/bin/VOLMIK32.DLL"
  cp "build-$preset/lib/VOLMIK32.lib" "$stage/$folder/"
done
cp lib/include/volmik.h "$stage/include/"
python3 scripts/basic_module.py lib/volmik.map lib/include/volmik.h "$stage/basic/VOLMIK32.bas"
# Text files with Windows line ends.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' docs/windows/README.txt >"$stage/README.txt"
# The licence, and that of the one library of others in the tree: uPlot, which the web lab of
# the Linux build embeds (the download's sources are the whole tree's).
{
  cat LICENSE
  printf '\n\nserve/web/uplot/: uPlot 1.6.32, the web lab'"'"'s plotting library\n\n'
  cat serve/web/uplot/LICENSE
} | sed -e 's/$/\r/' >"$stage/LICENSE.txt"

# The time of the sources, not of the build; a fixed order; no extra fields.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)}
find "$stage" -exec touch -d "@$epoch" {} +
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | zip -X -q "$zip" -@)
echo "$zip"
