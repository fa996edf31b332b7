// The Preferences dialog on a private Xvfb, played with xdotool: what OK stores with no stored
// preferences at all, Cancel writing nothing, "Save..." storing the pages as they are shown, the
// readers seeing the result, and the Misc page's font and colour choosers.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "dlg_x11.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/tabctrl.h"
#include "prefs.h"
#include "prefsdlg.h"

using namespace nqpref;

namespace {

constexpr const char *kPrefsTitle = "Norvane Orvex - Preferences";

class PrefsDialogX11 : public DialogX11 {
 protected:
  INT_PTR run(const std::function<void()> &person, bool *played = nullptr) {
    INT_PTR result = -2;
    bool seen = play(kPrefsTitle, [&] { return prefs.Window(); },
                     [&] {
                       prefs.SetResourceModule(&module);
                       result = prefs.DoModal(nullptr);
                     },
                     person);
    if (played) *played = seen;
    EXPECT_TRUE(seen) << "the dialog was never shown";
    return result;
  }
  HWND page(int index) { return prefs.PageWindow(index); }
  void selectTab(int index) {
    HWND tabs = GetDlgItem(top, kTabs);
    RECT r{};
    SendMessage(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    clickAt(tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    EXPECT_TRUE(waitFor([&] { return page(index) && IsWindowVisible(page(index)); })) << "tab " << index;
  }
  // Clicks a button of a page and waits until it shows the state wanted.
  void setButton(int index, int id, bool on) {
    clickItem(page(index), id);
    EXPECT_TRUE(waitFor([&] { return checked(page(index), id) == on; })) << "control " << id;
  }
  void typeInto(int index, int id, const std::string &s) {
    clickItem(page(index), id);
    type(s);
    EXPECT_TRUE(waitFor([&] { return text(GetDlgItem(page(index), id)) == s; })) << "control " << id;
  }
  static std::wstring stored(const wchar_t *key, const wchar_t *name, bool *present = nullptr) {
    NqOrvex_StorageRegistry r;
    r.SetSection(key);
    std::wstring v;
    bool ok = r.GetString(name, v);
    if (present) *present = ok;
    return v;
  }
  static void store(const wchar_t *key, const wchar_t *name, const wchar_t *value) {
    NqOrvex_StorageRegistry r;
    r.SetSection(key);
    ASSERT_TRUE(r.SetString(name, value));
  }
  std::string registryFile() { return slurpFile(home->dir() / "registry.dat"); }

  NqDlgPrefMain prefs;
};

TEST_F(PrefsDialogX11, WithNothingStoredShowsTheDefaultsAndOkWritesEveryValue) {
  INT_PTR result = run([&] {
    // Defaults: both Layout boxes on, every other box off, the "keep" side of both collision
    // groups, empty edits; the spare pair of the Options page out of sight.
    EXPECT_TRUE(checked(page(0), kToolBar));
    EXPECT_TRUE(checked(page(0), kStatusBar));
    for (int id : {kWindowResize, kSaveDir, kSaveConf}) EXPECT_FALSE(checked(page(1), id)) << id;
    EXPECT_TRUE(checked(page(2), kLocalKeep));
    EXPECT_FALSE(checked(page(2), kLocalOverwrite));
    EXPECT_TRUE(checked(page(2), kRemoteRename));
    EXPECT_FALSE(checked(page(2), kRemoteOverwrite));
    EXPECT_FALSE(visible(page(2), kSpareOverwrite));
    EXPECT_FALSE(visible(page(2), kSpareRename));
    for (int id : {kLogFileEnabled, kMonitorEnabled, kDebugEnabled}) EXPECT_FALSE(checked(page(3), id)) << id;
    EXPECT_EQ(text(GetDlgItem(page(3), kLogFileName)), "");
    EXPECT_EQ(text(GetDlgItem(page(3), kTimeOut)), "");
    EXPECT_TRUE(IsWindowVisible(page(0)));
    EXPECT_FALSE(IsWindowVisible(page(1)));
    shot("orvex_prefs_layout");

    setButton(0, kToolBar, false);
    selectTab(1);
    EXPECT_FALSE(IsWindowVisible(page(0)));
    setButton(1, kWindowResize, true);
    selectTab(2);
    setButton(2, kRemoteOverwrite, true);
    EXPECT_FALSE(checked(page(2), kRemoteRename));
    EXPECT_TRUE(checked(page(2), kLocalKeep)) << "the two groups are apart";
    shot("orvex_prefs_options");
    selectTab(3);
    typeInto(3, kLogFileName, dir.string());
    typeInto(3, kTimeOut, "15");
    setButton(3, kLogFileEnabled, true);
    shot("orvex_prefs_misc");
    clickItem(top, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(prefs.Window(), nullptr);

  // Every value is written, changed or not, in its stored form.
  const struct {
    const wchar_t *key, *name, *value;
  } values[] = {{kPrefKeyLayout, L"ToolBar", L"0"},
                {kPrefKeyLayout, L"StatusBar", L"1"},
                {kPrefKeyStartup, L"PrefWindowResizeEnabled", L"1"},
                {kPrefKeyStartup, L"PrefSaveDirEnabled", L"0"},
                {kPrefKeyStartup, L"PrefSaveConfEnabled", L"0"},
                {kPrefKeyOptions, L"LocalNameCollision", L"0"},
                {kPrefKeyOptions, L"RemoteNameCollision", L"1"},
                {kPrefKeyMisc, L"PrefTimeOut", L"15"},
                {kPrefKeyMisc, L"PrefLogFileEnabled", L"1"},
                {kPrefKeyMisc, L"PrefMonitorEnabled", L"0"},
                {kPrefKeyMisc, L"PrefDebugEnabled", L"0"}};
  for (const auto &v : values) {
    bool present = false;
    EXPECT_EQ(stored(v.key, v.name, &present), v.value) << narrow(v.name);
    EXPECT_TRUE(present) << narrow(v.name);
  }
  EXPECT_EQ(stored(kPrefKeyMisc, L"PrefLogFileName"), widen(dir.string()));

  // What the program's readers make of it.
  EXPECT_FALSE(prefs.Layout().IsToolBarShown());
  EXPECT_TRUE(prefs.Layout().IsStatusBarShown());
  EXPECT_TRUE(prefs.Startup().IsWindowResizeEnabled());
  EXPECT_FALSE(prefs.Startup().IsSaveDirEnabled());
  EXPECT_FALSE(prefs.Options().GetLocalNameCollision());
  EXPECT_TRUE(prefs.Options().GetRemoteNameCollision());
  EXPECT_TRUE(prefs.Misc().IsLogFileEnabled());
  std::wstring timeOut;
  prefs.Misc().GetTimeOut(timeOut);
  EXPECT_EQ(timeOut, L"15");
  // The log goes to "Orvex.log" in the folder named, as the program takes it at start-up.
  EXPECT_EQ(getLogFileName(), widen(dir.string() + "/Orvex.log"));
  EXPECT_TRUE(TraceCapture::get().saw(L"Misc tab dialogue created"));
}

TEST_F(PrefsDialogX11, CancelWritesNothingAndTheNextOpeningShowsTheStoredValues) {
  store(kPrefKeyLayout, L"ToolBar", L"01");  // anything but "1" hides the toolbar
  store(kPrefKeyLayout, L"StatusBar", L"");  // empty shows the status bar
  store(kPrefKeyStartup, L"PrefSaveConfEnabled", L"1");
  store(kPrefKeyOptions, L"LocalNameCollision", L"1");
  store(kPrefKeyMisc, L"PrefTimeOut", L"7");
  store(kPrefKeyMisc, L"PrefDebugEnabled", L"yes");  // not "1": off
  const std::string before = registryFile();
  const std::wstring logBefore = getLogFileName();

  auto shownAsStored = [&] {
    EXPECT_FALSE(checked(page(0), kToolBar));
    EXPECT_TRUE(checked(page(0), kStatusBar));
    EXPECT_TRUE(checked(page(1), kSaveConf));
    EXPECT_TRUE(checked(page(2), kLocalOverwrite));
    EXPECT_FALSE(checked(page(2), kLocalKeep));
    EXPECT_EQ(text(GetDlgItem(page(3), kTimeOut)), "7");
    EXPECT_FALSE(checked(page(3), kDebugEnabled));
  };
  INT_PTR result = run([&] {
    shownAsStored();
    setButton(0, kToolBar, true);
    selectTab(2);
    setButton(2, kLocalKeep, true);
    selectTab(3);
    typeInto(3, kLogFileName, "/nowhere");
    clickItem(top, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(registryFile(), before) << "Cancel writes nothing";
  EXPECT_EQ(getLogFileName(), logBefore);
  EXPECT_NE(frame.status.find(L"Ready"), std::wstring::npos);

  // The same object again: its pages show the stored values, not the cancelled ones; the page
  // that was on show last is not the one it opens with.
  result = run([&] {
    EXPECT_TRUE(IsWindowVisible(page(0)));
    shownAsStored();
    clickItem(top, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(registryFile(), before);
}

TEST_F(PrefsDialogX11, SaveStoresEveryPageAsShownAndStaysOpen) {
  // "Save..." stores all four pages as they are shown, the Options page too; a Cancel after it
  // takes back nothing that was saved and stores nothing changed after it.
  INT_PTR result = run([&] {
    setButton(0, kStatusBar, false);
    selectTab(2);
    setButton(2, kLocalOverwrite, true);
    selectTab(3);
    typeInto(3, kTimeOut, "30");
    clickItem(top, kSave);
    EXPECT_TRUE(waitFor([&] { return stored(kPrefKeyMisc, L"PrefTimeOut") == L"30"; }));
    EXPECT_NE(prefs.Window(), nullptr) << "the dialog stays open";
    selectTab(2);
    setButton(2, kRemoteOverwrite, true);
    selectTab(0);
    setButton(0, kToolBar, false);
    clickItem(top, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(stored(kPrefKeyLayout, L"StatusBar"), L"0");
  EXPECT_EQ(stored(kPrefKeyLayout, L"ToolBar"), L"1");
  EXPECT_EQ(stored(kPrefKeyOptions, L"LocalNameCollision"), L"1");
  EXPECT_EQ(stored(kPrefKeyOptions, L"RemoteNameCollision"), L"0");
  EXPECT_TRUE(prefs.Options().GetLocalNameCollision());
  EXPECT_FALSE(prefs.Options().GetRemoteNameCollision());
}

TEST_F(PrefsDialogX11, MiscPageOpensTheFixedPitchFontAndTheColourChoosersAndKeepsNothing) {
  // The choosers are answered here, on the dialog's thread, as a person would answer them.
  std::mutex mu;
  std::vector<plat::FontRequest> fonts;
  std::vector<plat::ColourRequest> colours;
  std::vector<COLORREF> customSeen;
  plat::setFontAnswerer([&](const plat::FontRequest &r, plat::FontAnswer &a) {
    std::lock_guard<std::mutex> lock(mu);
    fonts.push_back(r);
    if (r.faces.empty()) return false;
    a.face = r.faces.front();
    a.pointSize = 12;
    return true;
  });
  plat::setColourAnswerer([&](const plat::ColourRequest &r, COLORREF &colour, COLORREF (&custom)[kCustomColours]) {
    std::lock_guard<std::mutex> lock(mu);
    colours.push_back(r);
    customSeen.push_back(custom[3]);
    colour = RGB(10, 200, 30);
    custom[3] = RGB(1, 2, colours.size());
    return true;
  });
  struct Reset {
    ~Reset() {
      plat::setFontAnswerer(nullptr);
      plat::setColourAnswerer(nullptr);
    }
  } reset;
  auto count = [&](auto &v) {
    std::lock_guard<std::mutex> lock(mu);
    return v.size();
  };
  // What OK stores without the choosers, to compare with.
  EXPECT_EQ(run([&] { clickItem(top, IDOK); }), IDOK);
  const std::string before = registryFile();
  HWND fontButton = nullptr;
  INT_PTR result = run([&] {
    selectTab(3);
    fontButton = GetDlgItem(page(3), kTextFont);
    clickItem(page(3), kTextFont);
    EXPECT_TRUE(waitFor([&] { return count(fonts) == 1; })) << "no font chooser";
    clickItem(page(3), kWindowColor);
    EXPECT_TRUE(waitFor([&] { return count(colours) == 1; })) << "no colour chooser";
    clickItem(page(3), kWindowColor);
    EXPECT_TRUE(waitFor([&] { return count(colours) == 2; })) << "no second colour chooser";
    // Unanswered, the platform's own chooser shows over the dialog; Escape closes it.
    plat::setColourAnswerer(nullptr);
    clickItem(page(3), kWindowColor);
    Window chooser = zeltest::findShownWindow(d, "Color", kWaitMs);
    EXPECT_NE(chooser, 0u) << "the colour chooser is not shown";
    zeltest::xdotool(xvfb.display(), "windowfocus --sync " + std::to_string(chooser));
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return FindWindow(nullptr, "Color") == nullptr; })) << "Escape left it open";
    clickItem(top, IDOK);
  });
  EXPECT_EQ(result, IDOK);

  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(fonts.size(), 1u);
  const plat::FontRequest &font = fonts.front();
  EXPECT_EQ(font.owner, fontButton);
  EXPECT_EQ(font.flags & (CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_EFFECTS | CF_NOVERTFONTS),
            CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_EFFECTS | CF_NOVERTFONTS);
  EXPECT_EQ(std::string(font.initial.lfFaceName), "");
  EXPECT_FALSE(font.faces.empty());
  EXPECT_EQ(std::find(font.faces.begin(), font.faces.end(), "DejaVu Sans"), font.faces.end())
      << "a proportional face is offered";
  ASSERT_EQ(colours.size(), 2u);
  for (const plat::ColourRequest &c : colours) {
    EXPECT_EQ(c.owner, nullptr);
    EXPECT_EQ(c.initial, RGB(128, 128, 128)) << "each use starts at grey, not at the last choice";
    EXPECT_TRUE(c.flags & CC_FULLOPEN);
  }
  EXPECT_EQ(customSeen[1], RGB(1, 2, 1)) << "the custom colours stay from one use to the next";

  // Neither choice is stored: OK writes the pages' values as they were, and nothing else.
  EXPECT_EQ(registryFile(), before);
}

}  // namespace
