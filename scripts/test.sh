#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plain, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the Debian packages and the Windows
# download. Says at the end how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

times=()
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  times+=("$(printf '%-10s %4d s' "$name" $((SECONDS - start)))")
  echo "test.sh: stage ${times[-1]}"
}

# Every C and C++ source in the repository's own format, before anything is built.
format() {
  find app bench dialog lib serve sim tests tools examples -name node_modules -prune -o \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 clang-format --dry-run --Werror
}
stage format format

# Every parser's fuzzer (clang's libFuzzer), 35 s each; any crash fails the run.
stage fuzz scripts/fuzz.sh

# The builds are the presets of CMakePresets.json: dev in build/, asan in build-asan/.
plain() {
  cmake --preset dev
  cmake --build --preset dev -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
}
stage plain plain

asan() {
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300
}
stage asan asan

# The Debian packages: built with dpkg-buildpackage, lintian-clean, used from a scratch root.
stage debian scripts/test-debian.sh

# The Windows download: VOLMIK32.DLL cross-built for both Windows, zipped, and the DLLs from
# the zip tested under Wine against the Linux build above.
stage windows scripts/test-windows.sh

printf '%s\n' "Time by stage:" "${times[@]}"
