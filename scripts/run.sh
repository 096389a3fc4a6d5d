#!/usr/bin/env bash
# Sets up, builds, and starts the pin-test program vindrel against a simulated loop-back plug
# on COM1 (DTR to DSR and DCD, RTS to CTS and RI). Without a display it runs under Xvfb, saves
# a screenshot of the window, prints its path and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build="${VOLMIK_BUILD_DIR:-build}"  # where to build (default build/)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vindrel volmik-sim

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 seconds for file $1 to hold a line matching $3.
wait_for_line() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run.sh: timed out waiting for '$3' in $1" >&2
  return 1
}

"$build"/bin/volmik-sim --port-map "$work/ports" COM1=loopback >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for_line "$work/sim.out" 10 '^ready'
export VOLMIK_PORTS="$work/ports"
echo "simulator: COM1 = loopback plug (port map $VOLMIK_PORTS)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$build"/bin/vindrel
  exit
fi

# No display: a virtual one, a screenshot, and stop.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
wait_for_line "$work/display" 10 '^[0-9]'
export DISPLAY=":$(head -n1 "$work/display")"
"$build"/bin/vindrel &
pids+=($!)
window=$(timeout 20 xdotool search --sync --name "Set serial pins" | head -n1) || true
if [ -z "$window" ]; then
  echo "run.sh: the window \"Set serial pins\" did not appear" >&2
  exit 1
fi
sleep 1  # the first monitor ticks and the paint
shot="$(cd "$build" && pwd)/vindrel-screenshot.png"  # $build may be absolute
import -window "$window" "$shot"
echo "screenshot: $shot"
