#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plain, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

# Every C and C++ source in the repository's own format, before anything is built.
find app bench dialog lib serve sim tests tools examples -name node_modules -prune -o \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

# Every parser's fuzzer (clang's libFuzzer), 35 s each; any crash fails the run.
scripts/fuzz.sh

# The builds are the presets of CMakePresets.json: dev in build/, asan in build-asan/.
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

# VOLMIK32.DLL, cross-built for Windows and tested under Wine against the Linux build above.
scripts/test-windows.sh
