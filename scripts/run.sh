#!/usr/bin/env bash
# Sets up, builds, and runs the example against a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
/usr/bin/python3 examples/echo_pty.py build/lib/libvolmik.so.1
