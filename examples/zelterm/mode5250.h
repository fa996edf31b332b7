// zelterm's 5250 mode (tn5250://host[:port]).
#pragma once

#include <string>

struct Tn5250Options {
  std::string url;
  bool window = false;
  std::string png = "zelterm.png";
  int timeoutSec = -1;
  bool wide = false;  // the 27 x 132 display (IBM-3477-FC)
  bool tls = false;   // START-TLS required
};

// The exit status: 0 the session ran, 1 it could not be opened, 2 a bad host.
int runTn5250(const Tn5250Options &options);
