#!/bin/bash
# Whole-process comparison: `cat` of generated corpora in zelterm --window, xterm and st under
# Xvfb, each connected to a telnetd on 127.0.0.1 (80x24). The host side sends the corpus, then
# asks the terminal for its attributes (ESC [ c) and stops the clock at the answer: a terminal
# answers only once it has taken in everything before the question. Runs alternate between the
# programs; the median of each is printed with the ratios.
#
# usage: bench/terminals/compare.sh ZELTERM [RUNS] [MiB_ASCII MiB_SGR MiB_MIXED]
# needs: xvfb, xterm, stterm, inetutils-telnetd, inetutils-telnet, socat, python3 (run as root:
# telnetd starts the host program itself).
set -u
ZELTERM=${1:?usage: compare.sh ZELTERM [RUNS] [MiB_ASCII MiB_SGR MiB_MIXED]}
RUNS=${2:-3}
SIZES=("${3:-50}" "${4:-20}" "${5:-20}")
CORPORA=(ascii sgr mixed)
T=$(mktemp -d)
PIDS=""
stop() { kill "$1" 2>/dev/null; timeout 5 tail --pid="$1" -f /dev/null 2>/dev/null; wait "$1" 2>/dev/null; }
trap 'for p in $PIDS; do stop $p; done; rm -rf "$T"' EXIT

python3 - "$T" "${SIZES[@]}" <<'PY'
import random, sys
d, sizes = sys.argv[1], [int(x) * 1024 * 1024 for x in sys.argv[2:]]
random.seed(7)
words = "the quick brown fox jumps over lazy dog terminal output listing file size date".split()
def line(n):
    return " ".join(random.choice(words) for _ in range(n))
def fill(path, size, make):
    out, total = [], 0
    while total < size:
        s = make()
        out.append(s)
        total += len(s)
    open(path, "wb").write("".join(out).encode()[:size])
fill(d + "/ascii", sizes[0], lambda: line(random.randint(3, 13)) + "\r\n")
fill(d + "/sgr", sizes[1], lambda: "".join("\x1b[%d;%dm%s\x1b[0m " % (random.choice([0, 1]), 31 + random.randint(0, 6),
                                            random.choice(words)) for _ in range(random.randint(3, 9))) + "\r\n")
def mixed():
    k = random.random()
    if k < 0.5:
        return "\x1b[3%dm%s\x1b[m\r\n" % (random.randint(1, 7), line(random.randint(2, 10)))
    if k < 0.7:
        return "\x1b[%d;%dH\x1b[K%s" % (random.randint(1, 24), random.randint(1, 60), line(3))
    if k < 0.8:
        return "caf\u00e9 \u2500\u2500\u2502 \u00fcber %s\r\n" % line(4)
    if k < 0.9:
        return "\x1b[1;23r\x1b[23;1H\n%s\x1b[r\x1b[24;1H" % line(5)
    return "\x1b[7m %s \x1b[27m\r\n" % line(6)
fill(d + "/mixed", sizes[2], mixed)
PY

cat > "$T/host.sh" <<HOST
#!/bin/bash
# The host program telnetd runs instead of login.
stty raw -echo 2>/dev/null
corpus=\$(cat "$T/current")
start=\$(date +%s%N)
cat "$T/\$corpus"
printf '\033[c'
IFS= read -r -d c -t 900 reply
end=\$(date +%s%N)
echo \$(( (end - start) / 1000000 )) > "$T/result"
sleep 1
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

run() {  # program corpus -> milliseconds (or "fail")
  echo "$2" > "$T/current"
  rm -f "$T/result"
  case $1 in
    zelterm) "$ZELTERM" --window --rows 24 --cols 80 telnet://127.0.0.1:$PORT >/dev/null 2>&1 & ;;
    xterm) xterm -geometry 80x24 -e telnet 127.0.0.1 $PORT >/dev/null 2>&1 & ;;
    st) stterm -g 80x24 -e telnet 127.0.0.1 $PORT >/dev/null 2>&1 & ;;
  esac
  local pid=$!
  for i in $(seq 9000); do [ -s "$T/result" ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  stop $pid
  [ -s "$T/result" ] && cat "$T/result" || echo fail
}

declare -A times
for c in "${CORPORA[@]}"; do
  for r in $(seq "$RUNS"); do
    for p in zelterm xterm st; do times[$p,$c]+="$(run $p $c) "; done
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {if (NR == 0 || a[1] == "fail") print "fail"; else print a[int((NR + 1) / 2)]}'; }
printf "%-8s %6s %12s %12s %12s %10s %10s\n" corpus MiB "zelterm s" "xterm s" "st s" "xterm/zel" "st/zel"
for i in 0 1 2; do
  c=${CORPORA[$i]}
  z=$(echo ${times[zelterm,$c]} | median); x=$(echo ${times[xterm,$c]} | median); s=$(echo ${times[st,$c]} | median)
  awk -v c=$c -v m=${SIZES[$i]} -v z=$z -v x=$x -v s=$s 'BEGIN {
    if (z == "fail" || x == "fail" || s == "fail") { printf "%-8s %6d %12s %12s %12s\n", c, m, z, x, s; exit }
    printf "%-8s %6d %12.2f %12.2f %12.2f %10.2f %10.2f\n", c, m, z / 1000, x / 1000, s / 1000, x / z, s / z }'
  echo "  runs (ms): zelterm ${times[zelterm,$c]}| xterm ${times[xterm,$c]}| st ${times[st,$c]}"
done
