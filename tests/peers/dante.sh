#!/bin/bash
# Loopback SOCKS proxies for the tests (dante-server), on 127.0.0.1 only:
#   dante.sh start DIR OPEN_PORT AUTH_PORT   one proxy without and one with user/password
#   dante.sh stop DIR                        stops them by the pids kept in DIR
# Exit status 77: danted is not installed (the test skips).
set -u
cmd=$1 dir=$2

wait_port() {
  for _ in $(seq 600); do ss -ltn "sport = :$1" | grep -q LISTEN && return 0; sleep 0.1; done
  return 1
}

config() {  # port method
  cat <<CFG
logoutput: $dir/danted-$1.log
internal: 127.0.0.1 port = $1
external: 127.0.0.1
clientmethod: none
socksmethod: $2
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error }
socks pass  { from: 127.0.0.0/8 to: 127.0.0.0/8 log: connect error }
socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }
CFG
}

case $cmd in
start)
  open=$3 auth=$4
  command -v danted >/dev/null || exit 77
  # The proxy with user names checks the system's password file: the test user must exist.
  "$(dirname "$0")/peeruser.sh" || exit 1
  config "$open" none >"$dir/open.conf"
  config "$auth" username >"$dir/auth.conf"
  danted -V -f "$dir/open.conf" && danted -V -f "$dir/auth.conf" || exit 1
  danted -f "$dir/open.conf" -p "$dir/open.pid" >"$dir/open.out" 2>&1 &
  echo $! >"$dir/open.bgpid"
  danted -f "$dir/auth.conf" -p "$dir/auth.pid" >"$dir/auth.out" 2>&1 &
  echo $! >"$dir/auth.bgpid"
  wait_port "$open" && wait_port "$auth" || exit 1
  ;;
stop)
  for f in "$dir"/*.bgpid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null
    timeout 5 tail --pid="$pid" -f /dev/null
    rm -f "$f"
  done
  ;;
esac
