#!/usr/bin/env bash
# Runs the suite's main program from an installed bin folder on its built-in default.
set -euo pipefail
bin="$1"
if [ -x "$bin/zelrun" ]; then
  exec "$bin/zelrun" -debugmask 0xFFFF -debugroute 2
fi
echo "no main program installed in $bin" >&2
exit 1
