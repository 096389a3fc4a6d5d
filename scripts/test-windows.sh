#!/usr/bin/env bash
# Builds the download for Windows (scripts/windows-zip.sh), checks what it holds, and runs the
# Windows tests under Wine against the 32-bit and the 64-bit VOLMIK32.DLL taken out of it.
# Needs the Linux build in build/ (volmik-sim and libvolmik, which the tests compare against).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps-windows.sh
jobs=${VOLMIK_JOBS:-$(nproc)}
zip=$(VOLMIK_JOBS=$jobs scripts/windows-zip.sh)

fail() {
  echo "test-windows.sh: $*" >&2
  exit 1
}
listing=$(unzip -Z1 "$zip" | LC_ALL=C sort)
expected="LICENSE.txt
README.txt
basic/VOLMIK32.bas
include/volmik.h
x64/VOLMIK32.DLL
x64/VOLMIK32.lib
x86/VOLMIK32.DLL
x86/VOLMIK32.lib"
[ "$listing" = "$expected" ] || fail "the zip holds"$'\n'"$listing"$'\n'"not"$'\n'"$expected"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/volmik-zip-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch"

# A C caller linked against the zip's header and import library, beside the DLL: with
# mingw-w64, and with clang and lld-link under Microsoft's linking rules and no C runtime.
link_callers() {
  local cpu=$1 dir=$2
  "$cpu-w64-mingw32-gcc" -Wall -Wextra -Werror -I "$scratch/include" tests/win32/caller.c \
    "$dir/VOLMIK32.lib" -o "$dir/caller-mingw.exe"
  clang --target="$cpu-pc-windows-msvc" -ffreestanding -Wall -Wextra -Werror \
    -I "$scratch/include" -c tests/win32/caller.c -o "$dir/caller.obj"
  lld-link /nologo /entry:caller_start /subsystem:console /nodefaultlib \
    /out:"$dir/caller-msvc.exe" "$dir/caller.obj" "$dir/VOLMIK32.lib"
}

for arch in i686:win32:x86 x86_64:win64:x64; do
  IFS=: read -r cpu preset folder <<<"$arch"
  cmake --build "build-$preset" -j "$jobs" >/dev/null  # the test program beside the DLL
  dll=$scratch/$folder/VOLMIK32.DLL
  built=build-$preset/bin/VOLMIK32.DLL
  # Stripped: no debug sections, and smaller than the build's own.
  ! "$cpu-w64-mingw32-objdump" -h "$dll" | grep -q '\.debug' || fail "$folder/VOLMIK32.DLL has debug sections"
  [ "$(stat -c %s "$dll")" -lt "$(stat -c %s "$built")" ] || fail "$folder/VOLMIK32.DLL is not stripped"
  echo "$folder/VOLMIK32.DLL: $(stat -c %s "$dll") bytes (built: $(stat -c %s "$built"))"
  cp "build-$preset/bin/wintest.exe" "$scratch/$folder/"
  link_callers "$cpu" "$scratch/$folder" || fail "a C caller does not link against $folder/VOLMIK32.lib"
  python3 tests/win32/wine_test.py --bin "$scratch/$folder" --objdump "$cpu-w64-mingw32-objdump" \
    --linux-lib build/lib/libvolmik.so.1 --sim build/bin/volmik-sim \
    --callers caller-mingw.exe caller-msvc.exe
done
