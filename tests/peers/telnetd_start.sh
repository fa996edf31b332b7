#!/bin/sh
# telnetd_start.sh PORT: inetutils telnetd behind socat on 127.0.0.1:PORT (foreground; the
# caller stops it by pid). Each connection gets its own telnetd on the real socket.
"$(dirname "$0")/peeruser.sh" || exit 1
exec socat TCP-LISTEN:"$1",bind=127.0.0.1,reuseaddr,fork EXEC:"/usr/sbin/telnetd -h",nofork
