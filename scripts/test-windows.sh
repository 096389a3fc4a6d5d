#!/usr/bin/env bash
# Builds VOLMIK32.DLL for 32-bit and 64-bit Windows and runs its tests under Wine. Needs the
# Linux build in build/ (volmik-sim and libvolmik, which the tests compare against).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps-windows.sh
jobs=$(nproc)
for arch in i686:win32 x86_64:win64; do
  preset=${arch#*:}
  cmake --preset "$preset" >/dev/null
  cmake --build "build-$preset" -j "$jobs"
  python3 tests/win32/wine_test.py --bin "build-$preset/bin" --objdump "${arch%%:*}-w64-mingw32-objdump" \
    --linux-lib build/lib/libvolmik.so.1 --sim build/bin/volmik-sim
done
