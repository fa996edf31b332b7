// zelterm's 3270 mode (tn3270://host[:port]) on the 3270 control.
#pragma once

namespace zelterm3270 {
// True when the command line names a tn3270:// host.
bool Wanted(int argc, char **argv);
// Runs the 3270 session of the command line; the program's exit status.
int Run(int argc, char **argv);
}  // namespace zelterm3270
