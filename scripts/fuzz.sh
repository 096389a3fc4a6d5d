#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) in build-fuzz and runs each on its corpus; any crash fails.
#   scripts/fuzz.sh                    each for 35 s (what scripts/test.sh runs)
#   scripts/fuzz.sh --time 600         each for 10 minutes
#   scripts/fuzz.sh --runs 10000000    each for ten million executions, however long it takes
#   scripts/fuzz.sh ... fuzz_port_map  only the ones named
# The corpus in the tree (fuzz_corpus/<name> beside each fuzzer's source) seeds the run; what a
# run adds goes to build-fuzz/corpus/<name>, outside the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=(-max_total_time=35)
while (($#)); do
  case "$1" in
    --time) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    *) break ;;
  esac
done
# Each fuzzer with the folder of its source.
declare -A home=(
  [fuzz_rfc2217]=tests/lib/protocol
  [fuzz_rfc2217_target]=tests/lib/protocol
  [fuzz_config_string]=tests/lib/protocol
  [fuzz_port_map]=tests/lib/platform/linux
  [fuzz_sim_command_line]=tests/sim
  [fuzz_sim_server]=tests/sim
  [fuzz_serve_requests]=tests/serve
)
names=("$@")
((${#names[@]})) || names=(fuzz_rfc2217 fuzz_rfc2217_target fuzz_config_string fuzz_port_map
  fuzz_sim_command_line fuzz_sim_server fuzz_serve_requests)

# The preset fuzz of CMakePresets.json: clang, the fuzzers on, the program off, in build-fuzz/.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${names[@]}"
for name in "${names[@]}"; do
  dir=${home[$name]:?unknown fuzzer $name}
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  dict=()
  [ "$name" = fuzz_rfc2217 ] && dict=(-dict="$dir/rfc2217.dict")
  log=build-fuzz/$name.log
  # A failing input is written to build-fuzz/<name>-crash-..., not into the tree.
  if ! build-fuzz/bin/"$name" "${limit[@]}" -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="build-fuzz/$name-" "$work" "$dir/fuzz_corpus/$name" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$name failed: see $log"
    exit 1
  fi
  echo "$name: $(grep -E '^stat::number_of_executed_units' "$log" | grep -oE '[0-9]+$') runs"
done
