#!/bin/bash
# A loopback rlogin host for the tests (in.rlogind of rsh-redone-server under socat), on
# 127.0.0.1 only. The test user may log in from 127.0.0.1 through its .rhosts, without a
# password; the file is removed again on stop.
#   rlogind.sh start DIR PORT
#   rlogind.sh stop DIR
# Exit status 77: the daemon or socat is not installed (the test skips).
set -u
cmd=$1 dir=$2
U=peeruser

wait_port() {
  for _ in $(seq 600); do ss -ltn "sport = :$1" | grep -q LISTEN && return 0; sleep 0.1; done
  return 1
}

case $cmd in
start)
  port=$3
  [ -x /usr/sbin/in.rlogind ] && command -v socat >/dev/null || exit 77
  "$(dirname "$0")/peeruser.sh" || exit 1
  home=$(getent passwd "$U" | cut -d: -f6)
  if [ ! -e "$home/.rhosts" ]; then
    echo "127.0.0.1 $U" >"$home/.rhosts"
    chown "$U:" "$home/.rhosts"
    chmod 600 "$home/.rhosts"
    echo "$home/.rhosts" >"$dir/rhosts.created"
  fi
  socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork EXEC:/usr/sbin/in.rlogind,nofork \
    >"$dir/socat.out" 2>&1 &
  echo $! >"$dir/socat.bgpid"
  wait_port "$port" || exit 1
  ;;
stop)
  if [ -f "$dir/socat.bgpid" ]; then
    pid=$(cat "$dir/socat.bgpid")
    kill "$pid" 2>/dev/null
    timeout 5 tail --pid="$pid" -f /dev/null
    rm -f "$dir/socat.bgpid"
  fi
  if [ -f "$dir/rhosts.created" ]; then
    rm -f "$(cat "$dir/rhosts.created")" "$dir/rhosts.created"
  fi
  ;;
esac
