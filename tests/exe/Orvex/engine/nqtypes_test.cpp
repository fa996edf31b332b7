// The engine's conversion between wide texts and UTF-8.
#include <gtest/gtest.h>

#include "nqtypes.h"

namespace {

TEST(EngineText, NarrowWritesUtf8AndReplacesWhatIsNoCharacter) {
  // One character for each UTF-8 length from one to four bytes, then a lone surrogate and a value
  // above 0x10FFFF, which both become U+FFFD.
  struct Case {
    std::wstring in;
    std::string want;
  } cases[] = {
      {L"abc", "abc"},
      {std::wstring(1, wchar_t(0xE9)), "\xC3\xA9"},
      {std::wstring(1, wchar_t(0x20AC)), "\xE2\x82\xAC"},
      {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
      {std::wstring(1, wchar_t(0xD800)), "\xEF\xBF\xBD"},
      {std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(narrow(c.in), c.want);
    // A replaced character cannot be turned back, so only the others make the round trip.
    if (c.want != "\xEF\xBF\xBD") {
      EXPECT_EQ(widen(c.want), c.in);
    }
  }
}

}  // namespace
