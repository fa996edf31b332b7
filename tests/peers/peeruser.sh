#!/bin/sh
# Creates the test login (peeruser / Peer-Pass-123) when it is missing. Idempotent.
U=peeruser PW=Peer-Pass-123
id "$U" >/dev/null 2>&1 || useradd -m -s /bin/bash "$U" || exit 1
echo "$U:$PW" | chpasswd
