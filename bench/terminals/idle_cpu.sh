#!/bin/bash
# CPU of an idle connected window: zelterm --window (and xterm beside it) on Xvfb, each connected
# to a host on 127.0.0.1 that sends one line and then stays quiet. After a settling time the
# process's user and system time (/proc/PID/stat, children included) is read over a window of
# SECONDS and printed as a share of one core.
#
# usage: bench/terminals/idle_cpu.sh ZELTERM [SECONDS]
# needs: xvfb, xterm, inetutils-telnet, python3
set -u
ZELTERM=${1:?usage: idle_cpu.sh ZELTERM [SECONDS]}
WINDOW=${2:-60}
SETTLE=5
T=$(mktemp -d)
PIDS=""
stop() { kill "$1" 2>/dev/null; timeout 5 tail --pid="$1" -f /dev/null 2>/dev/null; wait "$1" 2>/dev/null; }
trap 'for p in $PIDS; do stop $p; done; rm -rf "$T"' EXIT

cat > "$T/quiet_host.py" <<'PY'
# Accepts connections on 127.0.0.1, greets each once and then only reads (telnet option offers
# are read and left unanswered, which a client takes as a refusal).
import select, socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(4)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
conns = []
while True:
    ready, _, _ = select.select([s] + conns, [], [])
    for c in ready:
        if c is s:
            n, _ = s.accept()
            conns.append(n)
            n.sendall(b"quiet host: nothing more will come\r\n")
        elif not c.recv(4096):
            conns.remove(c)
            c.close()
PY
python3 "$T/quiet_host.py" "$T/port" &
PIDS="$PIDS $!"
DISP=:$((50 + RANDOM % 40))
Xvfb $DISP -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
PIDS="$PIDS $!"
for i in $(seq 100); do [ -e "/tmp/.X11-unix/X${DISP#:}" ] && [ -s "$T/port" ] && break; sleep 0.1; done
PORT=$(cat "$T/port")
export DISPLAY=$DISP

ticks() { awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat" 2>/dev/null; }
measure() {  # name command... -> prints the share of a core
  local name=$1
  shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$SETTLE"
  local hz a b
  hz=$(getconf CLK_TCK)
  a=$(ticks $pid)
  sleep "$WINDOW"
  b=$(ticks $pid)
  stop $pid
  if [ -z "$a" ] || [ -z "$b" ]; then
    printf "%-8s %s\n" "$name" "ended early"
    return
  fi
  awk -v n="$name" -v t=$((b - a)) -v hz="$hz" -v w="$WINDOW" \
    'BEGIN { printf "%-8s %6d ticks in %d s  %6.3f %% of a core\n", n, t, w, 100 * t / hz / w }'
}

measure zelterm "$ZELTERM" --window tcp://127.0.0.1:$PORT
measure xterm xterm -geometry 80x24 -e telnet 127.0.0.1 $PORT
