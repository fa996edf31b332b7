/*
 * Checks a terminal link and splits it into scheme, host and port. ParseHelperUrl works from the
 * left: the scheme up to the first colon, the slashes, a host name or bracketed IPv6 address, then
 * the port. The first mismatch refuses the whole URL. The result is written only after the last
 * check, so a refused URL leaves the caller's struct as it was.
 */
#include "exe/JVQRun/shell/helperurl.h"

#include <cctype>

namespace bv {

namespace {

// ParseHelperUrl refuses a scheme of more than six characters, the longest here; a longer name
// needs that limit raised.
constexpr std::string_view kProtocols[] = {"telnet", "rlogin", "tn3270", "tn5250"};

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Labels of letters, digits and inner hyphens joined by single dots, 1-253 characters; a final
// dot (the root) is allowed.
bool validHostName(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c == '.') {
      // A nonzero label count also guarantees that h[i - 1] exists. "a..b" and "a-.b" both fail
      // here.
      if (label == 0 || h[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    if (c == '-') {
      if (label == 0) return false;
    } else if (!isAlnum(c)) {
      return false;
    }
    if (++label > 63) return false;
  }
  return h.back() != '-';
}

// Hex groups, colons and (for an embedded IPv4 tail) dots and digits; the address itself is
// checked no further: the connection fails cleanly on a nonsense address.
bool validIpv6(std::string_view h) {
  if (h.size() < 2 || h.size() > 45) return false;
  int colons = 0;
  for (char c : h) {
    if (c == ':') ++colons;
    else if (!isHex(c) && c != '.') return false;
  }
  return colons >= 2;
}

}  // namespace

bool IsHelperProtocol(std::string_view name) {
  for (auto p : kProtocols)
    if (name == p) return true;
  return false;
}

bool ParseHelperUrl(std::string_view url, HelperUrl *out) {
  if (url.empty() || url.size() > kMaxHelperUrl) return false;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 6) return false;
  std::string scheme;
  // The cast matters: tolower is undefined for negative char values.
  for (size_t i = 0; i < colon; ++i) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  if (!IsHelperProtocol(scheme)) return false;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::string_view host, port;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    if (!validIpv6(host)) return false;
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    size_t c = rest.find(':');
    host = rest.substr(0, c);
    if (!validHostName(host)) return false;
    if (c != std::string_view::npos) {
      port = rest.substr(c + 1);
      if (port.empty()) return false;
    }
  }
  int portValue = 0;
  if (!port.empty()) {
    // Five digits at most keep portValue within 99999, so it cannot overflow. "00023" gives 23;
    // "0" is refused, since 0 stands for no port.
    if (port.size() > 5) return false;
    for (char ch : port) {
      if (ch < '0' || ch > '9') return false;
      portValue = portValue * 10 + (ch - '0');
    }
    if (portValue < 1 || portValue > 65535) return false;
  }
  if (out) {
    out->scheme = scheme;
    out->host = std::string(host);
    out->port = portValue;
  }
  return true;
}

}  // namespace bv
