#!/usr/bin/env bash
# Runs the suite's main program from an installed bin folder on its built-in default: the
# terminal container zelterm plays its recorded session through the terminal control and the
# communications server, prints the final screen and saves it as zelterm.png beside the bin folder.
set -euo pipefail
bin="$1"
if [ -x "$bin/zelterm" ]; then
  exec "$bin/zelterm" --png "$bin/../zelterm.png"
fi
echo "no main program installed in $bin" >&2
exit 1
