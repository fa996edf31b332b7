// The engine's reader of text lines from a C file: lines of at most 255 characters, CR dropped,
// LF or Ctrl-Z ending a line. Shared with the translator, which reads old scripts through it.
#pragma once

#include <cstdio>

namespace jvq {

constexpr int kReadLineMax = 255;

// Reads one line into buffer, which holds kReadLineMax + 1 bytes; the line ends at LF or Ctrl-Z
// (neither is stored), after kReadLineMax characters (the rest comes with the next call) or at
// the end of the file. Returns buffer, or null when the end of the file or a Ctrl-Z comes before
// the first character of the line (and for a null file or buffer).
char *freadline(char *buffer, FILE *file);

}  // namespace jvq
