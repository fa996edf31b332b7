// UTF-8 <-> UTF-16 conversion shared by the platform areas.
#pragma once

#include <string>
#include <string_view>

namespace plat {
// Invalid sequences and lone surrogates become U+FFFD; nothing is dropped silently.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
}  // namespace plat
