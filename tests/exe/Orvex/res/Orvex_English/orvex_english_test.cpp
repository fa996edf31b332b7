// The English language library loaded by name as the client loads it, and the trace routines
// and variants it carries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvexres.h"
#include "orvextrace.h"
#include "platform/dynlib.h"

namespace {

using GetModuleFn = HMODULE (*)();
using GetMenuFn = OrvexMenu *(*)();
using GetStringFn = std::wstring &(*)(UINT);

// Holds the loaded library together with the pointers looked up in it, so a test must keep this
// object in scope while it uses any of them. When the load fails the pointers stay null, which is
// why the tests assert them before calling.
struct LoadedLibrary {
  plat::Library lib;
  std::string log;  // what the library wrote while it loaded
  GetModuleFn module = nullptr;
  GetMenuFn menu = nullptr;
  GetStringFn string = nullptr;
  const OrvexResources *res = nullptr;

  explicit LoadedLibrary(const std::string &path) {
    // The capture has to start before the load, because the library writes its report while it is
    // being attached. It ends right after, so later output of a test is not mixed into log.
    testing::internal::CaptureStderr();
    std::string error;
    lib = plat::loadLibraryFrom("", path, &error);
    log = testing::internal::GetCapturedStderr();
    // A fatal ASSERT cannot be used in a constructor, so a failed load is recorded here with its
    // error text and the return below skips the lookups.
    EXPECT_TRUE(lib) << error;
    if (!lib) return;
    module = lib.function<GetModuleFn>("GetDLLModuleHandle");
    menu = lib.function<GetMenuFn>("GetMenuResource");
    string = lib.function<GetStringFn>("GetStringResource");
    // The symbol comes back as an untyped address and the cast checks nothing: the test and the
    // library must be built with the same OrvexResources layout.
    res = static_cast<const OrvexResources *>(lib.symbol(kOrvexResourceSymbol));
  }
};

std::string binLibrary() { return std::string(ZEL_BIN_DIR) + "/Orvex_English.so"; }

// Matches the exact text, ampersand included, at one menu level only; a nested item is reached by
// calling again on the popup found. The result points into the menu given, and is null when
// nothing matches, so callers assert it before following popup.
const OrvexMenuEntry *findEntry(const OrvexMenu &menu, const std::wstring &text) {
  for (const auto &e : menu.entries)
    if (e.text == text) return &e;
  return nullptr;
}

TEST(OrvexEnglish, LoadsItsMenuAtAttachAndHandsOutItsModule) {
  LoadedLibrary l(binLibrary());
  ASSERT_TRUE(l.module && l.menu && l.string && l.res);
  EXPECT_NE(l.log.find("\"English\" menu resource loaded.\r\n"), std::string::npos) << l.log;
  HMODULE module = l.module();
  ASSERT_NE(module, nullptr);
  // The module handle reaches the same resource table the client loads dialogs from.
  EXPECT_EQ(plat::symbolOf(module, kOrvexResourceSymbol), l.res);

  OrvexMenu *menu = l.menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu, l.menu());  // loaded once, owned by the library
  // Fatal on purpose: the loop below indexes six entries and must not run on a shorter menu.
  ASSERT_EQ(menu->entries.size(), 6u);
  const wchar_t *bar[] = {L"&File", L"&Edit", L"&Connection", L"&View", L"&Options", L"&Help"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(menu->entries[i].text, bar[i]);

  const OrvexMenuEntry *edit = findEntry(*menu, L"&Edit");
  ASSERT_TRUE(edit && edit->popup);
  const OrvexMenuEntry *dir = findEntry(*edit->popup, L"&Directory");
  ASSERT_TRUE(dir && dir->popup);
  ASSERT_EQ(dir->popup->entries.size(), 4u);
  EXPECT_EQ(dir->popup->entries[3].id, 32846u);

  const OrvexMenuEntry *view = findEntry(*menu, L"&View");
  ASSERT_TRUE(view && view->popup);
  const OrvexMenuEntry *lang = findEntry(*view->popup, L"&Language");
  ASSERT_TRUE(lang && lang->popup);
  ASSERT_EQ(lang->popup->entries.size(), 5u);
  // Masked, so other flags on the item do not matter. The separator further down is compared whole
  // and may carry no other flag.
  EXPECT_EQ(lang->popup->entries[0].flags & kMenuChecked, kMenuChecked);
  EXPECT_EQ(lang->popup->entries[1].text, L"French");
  EXPECT_EQ(lang->popup->entries[1].flags & kMenuGrayed, kMenuGrayed);
  // The separator and the two checked items that end the View popup.
  const auto &v = view->popup->entries;
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[3].flags, kMenuSeparator);
  EXPECT_EQ(v[4].id, 32847u);
  EXPECT_EQ(v[5].flags & kMenuChecked, kMenuChecked);

  const OrvexMenuEntry *file = findEntry(*menu, L"&File");
  ASSERT_TRUE(file && file->popup);
  EXPECT_EQ(file->popup->entries.back().id, 57665u);
  EXPECT_EQ(file->popup->entries.back().text, L"E&xit");
}

TEST(OrvexEnglish, StringsLoadIntoOneReusedStringAndMissingOnesAreEmptyAndLogged) {
  LoadedLibrary l(binLibrary());
  ASSERT_TRUE(l.string);
  // Bound by reference, not copied, so that the effect of the next call can be seen through it.
  // Code that needs a text beyond the next call has to copy it.
  std::wstring &first = l.string(3000);
  EXPECT_EQ(first, L"Set connection and user information");
  std::wstring &second = l.string(4002);
  EXPECT_EQ(&first, &second);  // the same string, overwritten by the next call
  EXPECT_EQ(first, L"Host Key has changed!  The new RSA fingerprint is:");
  // Escapes of the table are real control characters.
  EXPECT_EQ(l.string(3097), L"\r\n\r\n--- file log reset at %s");
  EXPECT_EQ(l.string(59401), L"Refresh directory");
  EXPECT_EQ(l.string(3112), L"Need drive specification for path:\n\n    '%s'");
  EXPECT_EQ(l.string(1), L"Error registering window class");

  testing::internal::CaptureStderr();
  // The call before this one returned a text, so an empty result also shows that a failed lookup
  // does not leave the previous string behind.
  std::wstring &missing = l.string(3017);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(log, "Could not load string resource 3017 with system error 1814.\r\n");
}

TEST(OrvexEnglish, DialogsAndAcceleratorsLoadByIdAndByName) {
  LoadedLibrary l(binLibrary());
  ASSERT_TRUE(l.res);
  // Refers to the table inside the library, so it is valid only while l is.
  const OrvexResources &res = *l.res;
  EXPECT_EQ(res.language, 1033u);
  EXPECT_STREQ(res.fontName, "MS Sans Serif");
  EXPECT_EQ(res.pointSize, 8);
  EXPECT_EQ(res.dialogCount, 52);

  struct Case {
    int id;
    const char *name;
    int cx, cy, controls;
    const char *caption;
  };
  const Case cases[] = {
      {221, nullptr, 235, 167, 37, "Norvane Orvex - File Properties"},
      {222, nullptr, 312, 91, 6, "SSH Connection Error"},
      {18147, nullptr, 280, 260, 16, "Norvane Orvex - Transfer Progress"},
      {7000, nullptr, 257, 171, 20, ""},
      {0, "DLGSYFHELP", 65, 10, 1, ""},
      {0, "IDR_ABOUTDLG", 235, 77, 5, "About Norvane Orvex"},
  };
  for (const Case &c : cases) {
    // A row with a name uses the lookup by name and its id of 0 is ignored; a row with a null name
    // uses the number. So 222 is found by id and DLGSYFHELP by text.
    const OrvexResDialog *d = c.name ? OrvexFindDialog(res, c.name) : OrvexFindDialog(res, c.id);
    ASSERT_NE(d, nullptr) << c.id << (c.name ? c.name : "");
    EXPECT_EQ(d->cx, c.cx);
    EXPECT_EQ(d->cy, c.cy);
    EXPECT_EQ(d->controlCount, c.controls);
    EXPECT_STREQ(d->caption, c.caption);
  }
  EXPECT_EQ(OrvexFindDialog(res, 9999), nullptr);
  EXPECT_EQ(OrvexFindDialog(res, "DLGNOSUCH"), nullptr);

  const OrvexResDialog *bubble = OrvexFindDialog(res, "DLGSYFHELP");
  ASSERT_NE(bubble, nullptr);
  EXPECT_STREQ(bubble->className, "TOOLBARBUBBLEHELP");
  EXPECT_STREQ(bubble->controls[0].kind, "CTEXT");
  EXPECT_STREQ(bubble->controls[0].text, "Sync");

  const OrvexResDialog *ssh = OrvexFindDialog(res, 222);
  ASSERT_NE(ssh, nullptr);
  EXPECT_EQ(ssh->controls[4].id, 32833);
  EXPECT_STREQ(ssh->controls[4].kind, "EDITTEXT");
  const OrvexResDialog *detail = OrvexFindDialog(res, 10000);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->controls[3].id, 10004);
  // Compared whole: this control has both bits and no others, while the second control of the same
  // dialog has none.
  EXPECT_EQ(detail->controls[3].state, kResHidden | kResDisabled);
  EXPECT_EQ(detail->controls[1].state, 0u);

  ASSERT_EQ(res.acceleratorsId, 2013u);
  // Guards the index 5 used below.
  ASSERT_EQ(res.acceleratorCount, 8);
  EXPECT_EQ(res.accelerators[5].key, kVkDelete);
  EXPECT_EQ(res.accelerators[5].flags, kAccelVirtKey | kAccelAlt);
  EXPECT_EQ(res.accelerators[5].command, 32772u);
}

TEST(OrvexEnglish, CopyUnderAnotherNameHasNoModuleOrMenuButStillGivesStrings) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("orvex_copy_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto copy = dir / "Orvex_Other.so";
  // Without overwrite_existing, copy_file would throw if a copy were already at this path.
  std::filesystem::copy_file(binLibrary(), copy, std::filesystem::copy_options::overwrite_existing);
  {
    // The inner block ends the life of l before the directory holding its file is removed.
    LoadedLibrary l(copy.string());
    // The exported functions themselves are present under any file name; it is their results that
    // are null below.
    ASSERT_TRUE(l.module && l.menu && l.string);
    EXPECT_NE(
        l.log.find("Could not obtain a module handle for the language resource dll within the dll itself!"),
        std::string::npos);
    EXPECT_EQ(l.module(), nullptr);
    EXPECT_EQ(l.menu(), nullptr);
    EXPECT_EQ(l.string(128), L"Norvane Software Orvex");
  }
  std::filesystem::remove_all(dir);
}

TEST(OrvexTrace, VariantsFormatByTheirOwnKind) {
  struct Case {
    const wchar_t *format;
    OrvexVariant *a, *b;
    const wchar_t *expected;
  };
  // Each variant is made for one row and passed to one trace call. In the second row 4000000000
  // would print as -294967296 if taken as a signed 32-bit value. The width in %5d is dropped,
  // giving a plain 3. A null string prints as empty, but a conversion with no argument left, like
  // the third in the fifth row, stays in the text as written, as does a lone % at the end.
  Case cases[] = {
      {L"id %d err %d.", newVariantInt(-5), newVariantInt(1814), L"id -5 err 1814."},
      {L"%u of %s", newVariantUInt(4000000000u), newVariantString(L"x"), L"4000000000 of x"},
      // A conversion that names another type prints the argument as what it is.
      {L"[%s] [%d]", newVariantInt(7), newVariantString(L"text"), L"[7] [text]"},
      {L"100%% %5d", newVariantInt(3), nullptr, L"100% 3"},
      {L"%s|%s|%d", newVariantString(L""), newVariantString(nullptr), L"||%d"},
      {L"end %", newVariantInt(1), nullptr, L"end %"},
  };
  for (Case &c : cases) {
    testing::internal::CaptureStderr();
    traceMessage2(kOrvexRouteDebugger, c.format, c.a, c.b);
    std::string out = testing::internal::GetCapturedStderr();
    std::wstring expected = std::wstring(c.expected) + L"\r\n";
    // Narrows one character at a time, which is enough only while the expected texts are plain
    // ASCII.
    EXPECT_EQ(out, std::string(expected.begin(), expected.end())) << out;
  }
}

TEST(OrvexTrace, RoutesSelectTheOutput) {
  testing::internal::CaptureStderr();
  traceMessage(0, newVariantString(L"nowhere"));
  traceMessage1(0x4, L"log file %d", newVariantInt(1));  // no log-file route in this build
  traceMessage(kOrvexRouteDebugger, newVariantString(L"hello"));
  traceMessage1(kOrvexRouteMessageBox, L"box %u", newVariantUInt(2));
  traceMessage(kOrvexRouteDebugger, nullptr);
  // One capture spans all five calls, so the exact match also proves that route 0, route 0x4 and
  // the null message write nothing, not even a line end. The message box route puts its title and
  // a colon before the text.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hello\r\nNorvane Software Orvex: box 2\r\n");
}

}  // namespace
