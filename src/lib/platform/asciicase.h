// Name comparison that ignores ASCII case only: bytes outside A-Z compare as they are, whatever
// the locale, so a name in UTF-8 matches only itself apart from its ASCII letters.
#pragma once

#include <string_view>

namespace plat {

inline bool sameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace plat
