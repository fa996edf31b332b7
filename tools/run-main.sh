#!/usr/bin/env bash
# Runs the suite's main program from an installed bin folder on its built-in default: the run
# engine bv runs its demonstration, which plays the recorded session (session.rec) into a hosted
# terminal control and saves the final screen as demo.txt and demo.png beside the bin folder;
# the text is printed here. Needs no display.
set -euo pipefail
bin="$1"
if [ -x "$bin/bv" ]; then
  base="$(cd "$bin/.." && pwd)/demo"
  status=0
  "$bin/bv" demo "$base" || status=$?
  if [ "$status" -eq 0 ] && [ -f "$base.txt" ]; then
    cat "$base.txt"
    echo
  fi
  exit "$status"
fi
echo "no main program installed in $bin" >&2
exit 1
