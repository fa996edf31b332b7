#!/bin/bash
# Keystroke echo measured to the pixels: zelterm --window, xterm and st under Xvfb, each on a
# telnetd on 127.0.0.1 whose program is cat on a pty in cooked mode (the pty echoes each key at
# once). echo_probe types keys with XTest and times each until the window's pixels change.
# Rounds alternate between the programs; each line is one round of KEYS keys. A second zelterm
# (BASE, an earlier build) takes its turn in every round too, so a change is measured against
# what it changed in the same run.
#
# usage: bench/terminals/echo_latency.sh ZELTERM ECHO_PROBE [ROUNDS [KEYS [BASE]]]
# needs: xvfb, xterm, stterm, xdotool, inetutils-telnetd, inetutils-telnet, socat (run as root:
# telnetd starts the host program itself).
set -u
ZELTERM=${1:?usage: echo_latency.sh ZELTERM ECHO_PROBE [ROUNDS [KEYS]]}
PROBE=${2:?usage: echo_latency.sh ZELTERM ECHO_PROBE [ROUNDS [KEYS]]}
ROUNDS=${3:-3}
KEYS=${4:-40}
BASE=${5:-}
T=$(mktemp -d)
PIDS=""
stop() { kill "$1" 2>/dev/null; timeout 5 tail --pid="$1" -f /dev/null 2>/dev/null; wait "$1" 2>/dev/null; }
trap 'for p in $PIDS; do stop $p; done; rm -rf "$T"' EXIT

cat > "$T/host.sh" <<'HOST'
#!/bin/bash
# The host program telnetd runs instead of login: the pty echoes what is typed.
stty sane
exec cat >/dev/null
HOST
chmod +x "$T/host.sh"

PORT=$((20000 + RANDOM % 20000))
socat TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork EXEC:"/usr/sbin/telnetd -h -E $T/host.sh",nofork &
PIDS="$PIDS $!"
DISP=:$((50 + RANDOM % 40))
Xvfb $DISP -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
PIDS="$PIDS $!"
for i in $(seq 100); do [ -e "/tmp/.X11-unix/X${DISP#:}" ] && ss -ltn "sport = :$PORT" | grep -q LISTEN && break; sleep 0.1; done
export DISPLAY=$DISP

round() {  # program -> one line of figures
  local name=$1 pid wid
  case $1 in
    zelterm|base)
      local program=$ZELTERM
      [ "$1" = base ] && program=$BASE
      "$program" --window telnet://127.0.0.1:$PORT >/dev/null 2>&1 & pid=$!; wid=$(timeout 20 xdotool search --sync --name '^zelterm - 127.0.0.1$' | head -1) ;;
    xterm) xterm -T echo-xterm -geometry 80x24 -e telnet 127.0.0.1 $PORT >/dev/null 2>&1 & pid=$!; wid=$(timeout 20 xdotool search --sync --name '^echo-xterm$' | head -1) ;;
    st) stterm -t echo-st -g 80x24 -e telnet 127.0.0.1 $PORT >/dev/null 2>&1 & pid=$!; wid=$(timeout 20 xdotool search --sync --name '^echo-st$' | head -1) ;;
  esac
  # The session is up once the host's side has started (telnetd has run the program).
  for i in $(seq 100); do pgrep -f "$T/host.sh" >/dev/null && break; sleep 0.1; done
  sleep 1
  if [ -n "$wid" ]; then
    printf "%-8s %s\n" "$name" "$("$PROBE" "$wid" "$KEYS")"
  else
    printf "%-8s %s\n" "$name" "no window"
  fi
  stop $pid
  for i in $(seq 50); do pgrep -f "$T/host.sh" >/dev/null || break; sleep 0.1; done
}

# A first round of a few keys whose figures are dropped: the display server and the host's side
# are slower in their first minute, and the program measured first in a round paid for it (the
# same build measured first and second differed by 0.05-0.15 ms).
KEYS_WANTED=$KEYS
KEYS=10
for p in zelterm ${BASE:+base} xterm st; do round $p >/dev/null; done
KEYS=$KEYS_WANTED
for r in $(seq "$ROUNDS"); do
  for p in zelterm ${BASE:+base} xterm st; do round $p; done
done
