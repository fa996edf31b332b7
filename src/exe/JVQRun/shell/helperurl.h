// The URLs that the desktop hands to the program as a helper application (telnet, rlogin, tn3270
// and tn5250 links). A URL comes from any web page, so it is checked strictly before a script sees
// it: the scheme is one of the four, then "//", a host name (letters, digits, "-" and "." in
// labels) or a bracketed IPv6 address, an optional port 1-65535 and at most one trailing "/".
// Anything else (a user part, a path, a query, blanks, control characters) is refused.
#pragma once

#include <string>
#include <string_view>

namespace bv {

constexpr size_t kMaxHelperUrl = 1024;

struct HelperUrl {
  std::string scheme;  // lower case
  std::string host;    // as typed (IPv6 without brackets)
  int port = 0;        // 0 when none was given
};

// True when the URL has the form above; *out (when given) receives its parts.
bool ParseHelperUrl(std::string_view url, HelperUrl *out = nullptr);

// Whether the name is one of the four protocols that the program handles (exact, lower case).
bool IsHelperProtocol(std::string_view name);

}  // namespace bv
