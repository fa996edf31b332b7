#!/bin/sh
# Wake-ups of an idle run engine: bv runs a start module whose main returns 0 (the program then
# lives in its message loop with nothing to do); after it settles, the voluntary context switches
# of each of its threads are counted over 10 seconds. The goal: it wakes only for its heartbeat
# (the heartbeat thread every 2 s, the user-interface thread not at all while no hidden frame
# exists). Usage: bench/bv/idle_wakeups.sh [build-dir] (default build/release).
set -eu
build=${1:-build/release}
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$build/bin/bv" "$build/bin/ZELSTR32.so" "$build/bin/wctl32.so" "$dir/"
printf 'function main() { return 0; }\n' > "$dir/bv.SRC"
cd "$dir"
env -u DISPLAY ./bv 2>/dev/null &
pid=$!
# Settle: wait until the main thread blocks in the loop's poll.
for i in $(seq 1 100); do
  nr=$(cut -d' ' -f1 "/proc/$pid/syscall" 2>/dev/null || echo x)
  [ "$nr" = 7 ] || [ "$nr" = 271 ] && break
  sleep 0.1
done
count() {
  for t in /proc/$pid/task/*; do
    printf '%s %s %s\n' "$(basename "$t")" "$(cat "$t/comm")" "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")"
  done
}
# The splash goes once its minimum time is over; what follows is the idle program.
sleep 2
count > before
sleep 10
count > after
echo "thread name wake-ups-in-10s"
paste before after | awk '{print $1, $2, $6 - $3}'
