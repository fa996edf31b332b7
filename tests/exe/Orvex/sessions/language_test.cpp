/*
 * Checks the language library loader and the path and error-text helpers. The failures tested here
 * are mostly quiet ones, a false result or an untouched output, so the trace text is checked as
 * well, and each test installs the capture before its first call.
 */
#include <gtest/gtest.h>

#include "capture.h"
#include "nqlanguage.h"
#include "nqpath.h"

namespace {

TEST(NqLanguageResource, LoadsTheEnglishLibraryAndRefusesUnknownNames) {
  TraceCapture::get().install();
  {
    // Giving the name to the constructor is enough to load; the objects below set the name first
    // and call Load() themselves.
    NqLanguageResource english(L"English");
    EXPECT_EQ(english.GetFileName(), L"Orvex_English.dll");
    ASSERT_NE(english.GetMenu(), nullptr);
    EXPECT_NE(english.GetMenu()->menu, nullptr);
    EXPECT_NE(english.GetModule(), nullptr);
    const std::wstring *title = english.GetStringResource(128);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(*title, L"Norvane Software Orvex");
    EXPECT_TRUE(TraceCapture::get().saw(L"Loaded the language resource dll for language \"English\".\r\n"));
  }
  TraceCapture::get().clear();
  NqLanguageResource lower;
  // Names are matched with their case: "english" is unsupported and leaves the file name empty, so
  // the Load() below has nothing to open.
  lower.SetLanguage(L"english");
  EXPECT_TRUE(TraceCapture::get().saw(L"An unsupported language \"english\" was specified.\r\n"));
  EXPECT_EQ(lower.GetFileName(), L"");
  EXPECT_FALSE(lower.Load());
  EXPECT_TRUE(TraceCapture::get().saw(
      L"No language resource DLL was loaded since no resource name (or language) was specified!\r\n"));
  EXPECT_EQ(lower.GetModule(), nullptr);
  EXPECT_EQ(lower.GetStringResource(128), nullptr);

  NqLanguageResource german;
  german.SetLanguage(L"German");  // not built: reported, nothing bound
  EXPECT_FALSE(german.Load());
  EXPECT_TRUE(TraceCapture::get().saw(
      L"Could not load the language resource dll for language \"German\" with resource name \"Orvex_German.dll\".\r\n"));
  EXPECT_EQ(german.GetModule(), nullptr);
}

// Both helpers must split at the rightmost character of the separator set: "a/b\c" with both
// separators gives "c" and "a/b". A trailing separator still succeeds, with an empty tail.
TEST(PathUtilities, LastComponentsBySeparatorSet) {
  TraceCapture::get().install();
  struct Case {
    const wchar_t *path, *separators;
    bool ok;
    const wchar_t *tail, *head;
  } cases[] = {
      {L"/home/user/file.txt", L"/", true, L"file.txt", L"/home/user"},
      {L"file.txt", L"/", false, L"(kept)", L"file.txt"},
      {L"/dir/", L"/", true, L"", L"/dir"},
      {L"C:\\Program Files\\App\\app.exe", L"\\", true, L"app.exe", L"C:\\Program Files\\App"},
      {L"a/b\\c", L"/\\", true, L"c", L"a/b"},
      {L"a\\b/c", L"/\\", true, L"c", L"a\\b"},
      {L"", L"/", false, L"(kept)", L""},
  };
  for (const Case &c : cases) {
    // The marker shows that a failed call leaves its output alone; without a separator, head
    // likewise keeps the whole path.
    std::wstring tail = L"(kept)", head = c.path;
    EXPECT_EQ(getLastComponent(c.path, c.separators, tail), c.ok) << c.path;
    EXPECT_EQ(tail, c.tail) << c.path;
    EXPECT_EQ(stripLastComponent(head, c.separators), c.ok) << c.path;
    EXPECT_EQ(head, c.head) << c.path;
  }
  std::wstring text = L"before";
  getSystemErrorText(2, text);
  EXPECT_EQ(text, L"No such file or directory\r\n");
  text = L"before";
  // An unknown code must leave the text as it was and only be traced; 0x7FFFFFF0 is the 2147483632
  // in the message below.
  getSystemErrorText(0x7FFFFFF0u, text);
  EXPECT_EQ(text, L"before");
  EXPECT_TRUE(TraceCapture::get().saw(L"System error 2147483632 not expounded with error "));
}

}  // namespace
