#!/bin/bash
# Keystroke echo measured to the pixels: zelterm --window, xterm and st under Xvfb, each on a
# telnetd on 127.0.0.1 whose program is cat on a pty in cooked mode (the pty echoes each key at
# once). echo_probe types keys with XTest and times each until the window's pixels change.
# In a round every program runs at once, each window beside the others, and the keys take turns
# between the windows: the machine's load (other work on it comes and goes by the second) falls
# on all of them alike, and no program is the one measured first. Each line is one program's
# KEYS keys of a round. A second zelterm (BASE, an earlier build) takes its turns in every round
# too, so a change is measured against what it changed in the same run.
#
# The last lines sum the run up: each program's median over all its keys, and the rounds won.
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
Xvfb $DISP -screen 0 1400x1024x24 -nolisten tcp >/dev/null 2>&1 &
PIDS="$PIDS $!"
for i in $(seq 100); do [ -e "/tmp/.X11-unix/X${DISP#:}" ] && ss -ltn "sport = :$PORT" | grep -q LISTEN && break; sleep 0.1; done
export DISPLAY=$DISP

# Starts one program on the host; its window goes into WID (empty when none came).
launch() {  # name x y
  local name=$1 x=$2 y=$3 pid wid="" known i w
  case $name in
    zelterm|base)
      local program=$ZELTERM
      [ "$name" = base ] && program=$BASE
      known=$(xdotool search --name '^zelterm - 127.0.0.1$' 2>/dev/null | tr '\n' ' ')
      "$program" --window telnet://127.0.0.1:$PORT >/dev/null 2>&1 & pid=$!
      # Both builds have the same title: the new window is the one not seen before.
      for i in $(seq 200); do
        for w in $(xdotool search --name '^zelterm - 127.0.0.1$' 2>/dev/null); do
          case " $known " in *" $w "*) ;; *) wid=$w; break ;; esac
        done
        [ -n "$wid" ] && break
        sleep 0.1
      done ;;
    xterm) xterm -T echo-xterm -geometry 80x24 -e telnet 127.0.0.1 $PORT >/dev/null 2>&1 & pid=$!; wid=$(timeout 20 xdotool search --sync --name '^echo-xterm$' | head -1) ;;
    st) stterm -t echo-st -g 80x24 -e telnet 127.0.0.1 $PORT >/dev/null 2>&1 & pid=$!; wid=$(timeout 20 xdotool search --sync --name '^echo-st$' | head -1) ;;
  esac
  RPIDS="$RPIDS $pid"
  # Side by side, none covering another: each window's pixels are its own.
  [ -n "$wid" ] && xdotool windowmove "$wid" "$x" "$y" >/dev/null 2>&1
  WID=$wid
}

PROGRAMS="zelterm ${BASE:+base} xterm st"
PLACES=("0 0" "0 420" "820 0" "820 420")
for r in $(seq 0 "$ROUNDS"); do
  # Every program runs at once, on a session of its own, and the keys take turns between the
  # windows: all are measured in the same moments of the machine's load, none first. Round 0
  # is a few keys whose figures are dropped (the display's and the host's first minute is slower).
  RPIDS=""
  WIDS=""
  names=()
  i=0
  # Each round starts the programs (and gives them their places and key turns) one further
  # along the list: with the same build in two windows the first one measured slower by a
  # little in every round, which must not fall on the same program every round.
  all=($PROGRAMS)
  order=("${all[@]:$((r % ${#all[@]}))}" "${all[@]:0:$((r % ${#all[@]}))}")
  for p in "${order[@]}"; do
    WID=""
    launch $p ${PLACES[$i]}
    i=$((i + 1))
    names+=("$p")
    WIDS="$WIDS${WIDS:+,}${WID:-0}"
  done
  PIDS="$PIDS $RPIDS"
  # The sessions are up once the host's side has started for each (telnetd has run the program).
  for i in $(seq 100); do [ "$(pgrep -fc "$T/host.sh")" -ge "${#names[@]}" ] && break; sleep 0.1; done
  sleep 1
  keys=$KEYS
  [ "$r" = 0 ] && keys=10
  [ -n "${ECHO_DEBUG:-}" ] && echo "windows $WIDS" >&2
  if [[ ",$WIDS," == *",0,"* ]]; then
    out=$(for p in "${names[@]}"; do echo "no window"; done)
  else
    rm -f "$T/times"
    out=$(ECHO_PROBE_TIMES="$T/times" "$PROBE" "$WIDS" "$keys")
  fi
  if [ "$r" != 0 ]; then
    j=0
    while IFS= read -r line; do
      printf "%-8s %s\n" "${names[$j]}" "$line"
      j=$((j + 1))
    done <<< "$out"
    # Each program's key times of the round, for the run's summary.
    j=0
    [ -f "$T/times" ] && while IFS= read -r line; do
      echo "$r ${names[$j]} $line" >> "$T/run"
      j=$((j + 1))
    done < "$T/times"
  fi
  for p in $RPIDS; do stop $p; done
  for i in $(seq 50); do pgrep -f "$T/host.sh" >/dev/null || break; sleep 0.1; done
done

# The run as a whole: each program's median over every key of every round, and in how many
# rounds zelterm's median was no slower than each other program's.
[ -f "$T/run" ] && python3 - "$T/run" <<'PY'
import statistics, sys
rounds, pooled = {}, {}
for line in open(sys.argv[1]):
    r, name, *times = line.split()
    if not times:
        continue
    t = [float(x) for x in times]
    rounds.setdefault(r, {})[name] = statistics.median(t)
    pooled.setdefault(name, []).extend(t)
print("run: median over all keys of all rounds (ms)")
for name, t in pooled.items():
    print("  %-8s %.3f  (%d keys)" % (name, statistics.median(t), len(t)))
for other in pooled:
    if other == "zelterm":
        continue
    won = sum(1 for m in rounds.values() if "zelterm" in m and other in m and m["zelterm"] <= m[other])
    both = sum(1 for m in rounds.values() if "zelterm" in m and other in m)
    print("  zelterm no slower than %s in %d of %d rounds" % (other, won, both))
PY
