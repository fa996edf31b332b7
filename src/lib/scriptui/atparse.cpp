/*
 * Cuts texts at ";" with string_views that shrink from the front, copying a piece once it is
 * accepted. Both vector parsers share one reader for name, count and number; the answer parser
 * then takes the address from what that reader leaves over. DecimalValue stands apart and accepts
 * loose text, stopping at the first character that is no digit.
 */
#include "scriptui/atparse.h"

#include <charconv>

namespace scriptui {

namespace {
constexpr size_t kItemMax = 255, kNameMax = 63;
constexpr int kCountMax = 4096;

// The next field up to ";" (or the end); advances past the separator.
std::string_view field(std::string_view &rest) {
  size_t at = rest.find(';');
  std::string_view f = rest.substr(0, at);
  // Without a separator the rest becomes empty, so the next field reads as empty and counts as
  // missing.
  rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
  return f;
}

template <typename T>
bool number(std::string_view f, T &out) {
  if (f.empty()) return false;
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), out);
  // The whole field must be used up: "12" passes, "12x" and " 12" fail.
  return ec == std::errc() && p == f.data() + f.size();
}

bool request(std::string_view &rest, VectorRequest &out) {
  std::string_view name = field(rest);
  if (name.empty() || name.size() > kNameMax) return false;
  std::string_view count = field(rest);
  std::string_view num = field(rest);
  int c = 0, n = 0;
  if (!number(count, c) || c < 0 || c > kCountMax || !number(num, n)) return false;
  // Written after the checks, so a refused request leaves out unchanged.
  out.name.assign(name);
  out.count = c;
  out.number = n;
  return true;
}
}  // namespace

std::vector<std::string> SplitItems(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    size_t at = text.find(';');
    std::string_view piece = text.substr(0, at);
    if (!piece.empty()) items.emplace_back(piece.substr(0, kItemMax));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return items;
}

bool ParseVectorRequest(std::string_view text, VectorRequest &out) {
  std::string_view rest = text;
  return request(rest, out);
}

bool ParseVectorAnswer(std::string_view text, VectorAnswer &out) {
  std::string_view rest = text;
  if (!request(rest, out.request)) return false;
  std::string_view addr = field(rest);
  // On a bad address out.request is already filled.
  return number(addr, out.address);
}

long DecimalValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before multiplying, so v stays at or below 1000000009 and fits a 32-bit long.
    if (v > 100000000L) break;  // enough to tell zero from not zero
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

}  // namespace scriptui
