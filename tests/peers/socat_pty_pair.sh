#!/bin/sh
# socat_pty_pair.sh LINK_A LINK_B: a pty pair whose two ends are linked at LINK_A and LINK_B
# (foreground; the caller stops it by pid).
exec socat PTY,raw,echo=0,link="$1" PTY,raw,echo=0,link="$2"
