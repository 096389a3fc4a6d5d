#!/usr/bin/env bash
# Makes docs/trace.png: PulseView showing what `volmik trace` recorded of the simulator's
# square wave (12.4 ms on, 7.6 ms off on DSR), with DTR switched by its key half-way.
#   scripts/trace-screenshot.sh [BUILD_DIR]     (default build/)
# Needs pulseview, Xvfb, xdotool and ImageMagick's import (pulseview is not in scripts/deps.sh:
# apt-get install pulseview). Not part of CI: the picture is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shot=docs/trace.png
for tool in pulseview Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "trace-screenshot.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/volmik-trace-shot-XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 s for file $1 to hold a line matching $3.
wait_for_line() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The trace: this build's simulator and tool, with a lock place, a port map and a home of
# their own (PulseView keeps its settings there).
export VOLMIK_LOCK_DIR="$work" VOLMIK_PORTS="$work/ports" HOME="$work" XDG_CONFIG_HOME="$work/config"
"$build"/bin/volmik-sim --port-map "$work/ports" COM1=squarewave,high=12.4,low=7.6 >"$work/sim.out" &
pids+=($!)
wait_for_line "$work/sim.out" 10 '^ready$' || { echo "trace-screenshot.sh: no simulator" >&2; exit 1; }
# The keys come on stdin: d switches DTR 100 ms in.
(sleep 0.1; printf d; sleep 1) | "$build"/bin/volmik trace COM1 --seconds 0.2 --vcd "$work/trace.vcd"

Xvfb -displayfd 1 -screen 0 1000x500x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
wait_for_line "$work/display" 10 '^[0-9]' || { cat "$work/xvfb.err" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
XDG_RUNTIME_DIR="$work" pulseview --clean --dont-scan -I vcd -i "$work/trace.vcd" \
  >"$work/pulseview.log" 2>&1 &
pids+=($!)
window=""
for ((i = 0; i < 200; i++)); do
  window=$(xdotool search --onlyvisible --name "PulseView" 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "trace-screenshot.sh: no PulseView window" >&2; cat "$work/pulseview.log" >&2; exit 1; }
xdotool windowmove "$window" 0 0 windowsize "$window" 1000 500
sleep 3  # the file read, zoomed to fit and painted
import -window "$window" "$shot"
echo "screenshot: $shot"
