#!/usr/bin/env bash
# Sets up, builds, and starts the pin-test program vindrel against a simulated loop-back plug
# on COM1 (DTR to DSR and DCD, RTS to CTS and RI). Without a display it runs under Xvfb, saves
# a screenshot of the window, prints its path and stops; when the window does not appear it
# says why: another program holds the library (and which), no port opens, or the display did
# not start. With --no-build it starts what is built already.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VOLMIK_BUILD_DIR:-build}"  # where to build (default build/)
if [ "${1:-}" != "--no-build" ]; then
  scripts/deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vindrel volmik-sim
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 seconds for file $1 to hold a line matching $3, while process $4 runs.
wait_for_line() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q "$3" "$1" 2>/dev/null && return 0
    kill -0 "$4" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

"$build"/bin/volmik-sim --port-map "$work/ports" COM1=loopback >"$work/sim.out" 2>&1 &
pids+=($!)
if ! wait_for_line "$work/sim.out" 10 '^ready' "$!"; then
  echo "run.sh: the simulator did not start:" >&2
  cat "$work/sim.out" >&2
  exit 1
fi
export VOLMIK_PORTS="$work/ports"
echo "simulator: COM1 = loopback plug (port map $VOLMIK_PORTS)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$build"/bin/vindrel
  exit
fi

# The process that holds the library's one-process lock, as "PID (command line)": found by
# the lock file's inode in /proc/locks, else by the pid the holder wrote into the file.
lock_holder() {
  local file inode pid line files
  # The places the library takes it, in its order (VOLMIK_LOCK_DIR alone where it is set);
  # they follow lock_places() in lib/platform/linux/process_lock.cpp.
  if [ -n "${VOLMIK_LOCK_DIR:-}" ]; then
    files=("$VOLMIK_LOCK_DIR/volmik32.lock")
  else
    files=("$(getent passwd "$(id -u)" | cut -d: -f6)/.local/state/volmik/volmik32.lock"
      "/run/user/$(id -u)/volmik32.lock"
      "/tmp/volmik32-$(id -u).lock")
  fi
  for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    inode=$(stat -c %i "$file")
    pid=""
    while read -r line; do
      set -- $line
      [ "${2:-}" = FLOCK ] && [ "${6:-}" ] && [ "${6##*:}" = "$inode" ] && pid=$5 && break
    done </proc/locks
    [ -n "$pid" ] || pid=$(head -c 20 "$file" | tr -cd '0-9')
    [ -n "$pid" ] && [ -d "/proc/$pid" ] || continue
    echo "$pid ($(tr '\0\n' '  ' <"/proc/$pid/cmdline" | sed 's/ $//'))"
    return 0
  done
  return 1
}

# The text of a message box that the library's dialog helper shows for process $1.
box_text() {
  local child args i
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    mapfile -d '' args <"/proc/$child/cmdline" 2>/dev/null || continue
    [[ "${args[0]:-}" == *volmik-dialog ]] && [ "${args[1]:-}" = message ] || continue
    for ((i = 2; i + 1 < ${#args[@]}; i++)); do
      [ "${args[i]}" = --text ] && printf '%s\n' "${args[i + 1]}" && return 0
    done
  done
  return 1
}

# Says why the window did not appear, from what the program and its boxes said.
explain() {
  local text
  echo "run.sh: the window \"Set serial pins\" did not appear" >&2
  text=$(box_text "$1" || true)
  if [ -n "$text" ]; then
    echo "  a message box says:" >&2
    sed 's/^/    /' <<<"$text" >&2
  fi
  [ -s "$work/vindrel.err" ] && sed 's/^/  /' "$work/vindrel.err" >&2
  if grep -q "bereits von einem anderen Programm" <<<"$text$(cat "$work/vindrel.err")"; then
    local holder
    if holder=$(lock_holder); then
      echo "  the library is held by process $holder; end it and run this again" >&2
    fi
  fi
}

# No display: a virtual one, a screenshot, and stop.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
if ! wait_for_line "$work/display" 10 '^[0-9]' "$!"; then
  echo "run.sh: the virtual display (Xvfb) did not start:" >&2
  sed 's/^/  /' "$work/xvfb.err" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
"$build"/bin/vindrel 2>"$work/vindrel.err" &
vindrel=$!
pids+=("$vindrel")
# The program's own error box has the window's title too: its message on stderr tells them
# apart.
window=""
for ((i = 0; i < 200; i++)); do
  if ! kill -0 "$vindrel" 2>/dev/null || grep -q '^vindrel: ' "$work/vindrel.err"; then break; fi
  if box_text "$vindrel" >/dev/null; then break; fi
  window=$(xdotool search --name "^Set serial pins$" 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ] || grep -q '^vindrel: ' "$work/vindrel.err"; then
  sleep 0.2  # what the program still writes on its way
  explain "$vindrel"
  exit 1
fi
sleep 1  # the first monitor ticks and the paint
shot="$(cd "$build" && pwd)/vindrel-screenshot.png"  # $build may be absolute
import -window "$window" "$shot"
echo "screenshot: $shot"
