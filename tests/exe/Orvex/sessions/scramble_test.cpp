/*
 * Checks that passwords survive scrambling and unscrambling, and that input the stored form cannot
 * hold or read gives an empty string. The two helpers copy the result into a std::wstring before
 * their scrambler goes away. They make a new scrambler per call, so a round trip cannot lean on
 * state left over from scrambling.
 */
#include <gtest/gtest.h>

#include <string>

#include "nqscramble.h"
#include "nqtypes.h"

namespace {

std::wstring scramble(const std::wstring &p) {
  NqPasswordScrambler s;
  return s.Scramble(p.c_str());
}
std::wstring unscramble(const std::wstring &p) {
  NqPasswordScrambler s;
  return s.Unscramble(p.c_str());
}

TEST(NqPasswordScrambler, EveryLengthComesBackUnchanged) {
  for (size_t n = 1; n <= NqPasswordScrambler::kMaxBytes; ++n) {
    // An ASCII password of n bytes.
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i == 0 ? 'A' : 'a' + (i * 7) % 26);
    std::wstring clear = widen(bytes);
    std::wstring stored = scramble(clear);
    // The form grows with n only up to a limit: n = 1 gives 4 + 2 * 31 = 66 digits, and from n =
    // 19 on it stays at 4 + 2 * 49 = 102.
    EXPECT_EQ(stored.size(), 4 + 2 * std::min<size_t>(n + 30, 49)) << n;
    EXPECT_EQ(stored.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
    EXPECT_EQ(unscramble(stored), clear) << n;
  }
  // Characters beyond ASCII are stored as several bytes above 127 and come back whole.
  for (const wchar_t *p : {L"p\u00e4ss\u00fc", L"\u00ff\u00ff", L"\u20ac uro", L"pass word", L"\u07ff\u07ff"})
    EXPECT_EQ(unscramble(scramble(p)), p);
  EXPECT_EQ(scramble(L"secret"), scramble(L"secret"));
  EXPECT_NE(scramble(L"secret"), scramble(L"secreu"));
}

TEST(NqPasswordScrambler, EmptyTooLongAndMalformedForms) {
  EXPECT_EQ(scramble(L""), L"");
  EXPECT_EQ(unscramble(L""), L"");
  NqPasswordScrambler s;
  EXPECT_STREQ(s.Scramble(nullptr), L"");
  EXPECT_STREQ(s.Unscramble(nullptr), L"");
  EXPECT_EQ(scramble(std::wstring(50, L'x')), L"");  // the form cannot hold it
  EXPECT_FALSE(NqPasswordScrambler::Fits(std::wstring(50, L'x')));
  EXPECT_TRUE(NqPasswordScrambler::Fits(std::wstring(49, L'x')));

  std::wstring good = scramble(L"abc");
  std::wstring lower = good;
  for (auto &c : lower) c = static_cast<wchar_t>(std::towlower(c));
  const std::wstring malformed[] = {
      L"Z", good.substr(0, 7), L"GG" + good.substr(2), good.substr(0, 4) + L"X" + good.substr(5), L"FFFF"};
  for (const auto &m : malformed) EXPECT_EQ(unscramble(m), L"") << std::string(m.begin(), m.end());
  // With no letter A to F in it, the lowered copy is the same valid form and would unscramble to
  // abc.
  if (lower != good) {
    EXPECT_EQ(unscramble(lower), L"");
  }
}

}  // namespace
