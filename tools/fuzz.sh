#!/usr/bin/env bash
# Builds the fuzz targets (cmake --preset fuzz: clang, libFuzzer, ASan, UBSan) and runs each of
# them for a given time.
#
#   tools/fuzz.sh [SECONDS [PARALLEL [PATTERN]]]
#
# SECONDS   fuzzing time of each target (default 240)
# PARALLEL  targets run at once, one core each (default 3)
# PATTERN   an extended regular expression; only targets whose names match run (default all)
#
# Each target starts from its seeds (fuzz/corpus/NAME), its kept reproducers (fuzz/crashes/NAME)
# and the inputs it found on earlier runs (build/fuzz/work/NAME), with its dictionary when it has
# one. Logs go to build/fuzz/logs, findings to build/fuzz/findings/NAME. The exit status is 1
# when any target found something. Extra libFuzzer options can be given in FUZZ_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-240}"
parallel="${2:-3}"
pattern="${3:-.}"
root="$PWD"
out="$root/build/fuzz"

tools/install-deps.sh tools/packages-build.txt tools/packages-fuzz.txt
[ -f "$out/CMakeCache.txt" ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

mkdir -p "$out/logs" "$out/work" "$out/findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}"

# One target: name, program, corpus folders (comma-separated) and dictionary, as listed by the
# build in build/fuzz/fuzz-targets.tsv.
run_one() {
  local name="$1" program="$2" corpora="$3" dict="$4"
  local work="$out/work/$name" found="$out/findings/$name" log="$out/logs/$name.log"
  mkdir -p "$work" "$found"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$found/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  local dirs=("$work")
  IFS=',' read -r -a more <<<"$corpora"
  for d in "${more[@]}"; do [ -d "$d" ] && dirs+=("$d"); done
  # The run is bounded even if a target hangs in a way libFuzzer's own timer cannot catch.
  if timeout -k 30 $((seconds + 120)) "$program" "${args[@]}" ${FUZZ_ARGS:-} "${dirs[@]}" >"$log" 2>&1; then
    printf '%-28s clean   %s\n' "$name" "$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs"
  else
    printf '%-28s FINDING %s (log %s)\n' "$name" "$(ls "$found" | head -1)" "$log"
    return 1
  fi
}
mapfile -t selected < <(awk -F'\t' -v pat="$pattern" '$1 ~ pat' "$out/fuzz-targets.tsv")
[ "${#selected[@]}" -gt 0 ] || { echo "no fuzz target matches '$pattern'" >&2; exit 2; }
echo "fuzzing ${#selected[@]} targets for ${seconds}s each, $parallel at a time"
status=0
running=0
for line in "${selected[@]}"; do
  IFS=$'\t' read -r name program corpora dict <<<"$line"
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$name" "$program" "$corpora" "$dict" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
