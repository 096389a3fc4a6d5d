#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plain, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

# Every C and C++ source in the repository's own format, before anything is built.
find app dialog lib sim tests tools examples \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

# The receive-path fuzzer (clang's libFuzzer), for a bounded time; any crash fails the run.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOLMIK_FUZZ=ON -DVOLMIK_BUILD_APP=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_rfc2217
mkdir -p build-fuzz/corpus-rfc2217
if ! build-fuzz/bin/fuzz_rfc2217 -max_total_time=60 -print_final_stats=1 \
  -dict=tests/lib/platform/serial/rfc2217.dict build-fuzz/corpus-rfc2217 >build-fuzz/fuzz.log 2>&1; then
  tail -n 60 build-fuzz/fuzz.log
  echo "fuzz_rfc2217 failed: see build-fuzz/fuzz.log"
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/fuzz.log || true

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOLMIK_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

# VOLMIK32.DLL, cross-built for Windows and tested under Wine against the Linux build above.
scripts/test-windows.sh
