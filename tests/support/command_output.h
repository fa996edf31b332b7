#pragma once
// The standard output of a shell command (the tests' own fixed commands), empty when it could
// not be started.

#include <cstdio>
#include <string>

inline std::string commandOutput(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
