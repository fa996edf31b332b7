// The stored form of the passwords in session files: a reversible substitution written as
// upper-case hexadecimal text. It keeps a password from being read at a glance; it is not
// encryption (anyone with this program's constants can turn it back).
#pragma once

#include <string>

class NqPasswordScrambler {
 public:
  // The stored form holds at most this many bytes of a password (8-bit text).
  static constexpr size_t kMaxBytes = 49;

  // The stored form of a clear password; empty for an empty password and for one longer than
  // kMaxBytes bytes (the form cannot hold it: callers refuse such a password).
  const wchar_t *Scramble(const wchar_t *clear);
  // The clear password of a stored form; empty for an empty form and for a malformed one (a
  // digit that is not 0-9 or A-F, fewer digits than the length announces, a length beyond
  // kMaxBytes).
  const wchar_t *Unscramble(const wchar_t *stored);

  // Whether a clear password fits the stored form.
  static bool Fits(const std::wstring &clear);

 private:
  std::wstring result_;
};
