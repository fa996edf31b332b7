// The common dialogs headless through their answerers: the folder browser with its callback's
// selection, the font chooser over fontconfig's faces and its limits (and its fixed-pitch faces
// only, measured), the colour chooser's start, custom colours and result, the print dialog over the
// printer list (a file printer), the message box's buttons and default, the page-setup dialog
// played through its real dialog with a program's hook, and help files handed to xdg-open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/notify.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/keys.h"
#include "platform/ui/res.h"
#include "platform/utf.h"

namespace {

// Gives each test a scratch folder and clears the answerers afterwards. The answerers are set
// through free functions and mostly capture a test's locals by reference, so one left installed
// would point at dead variables in the next test. The notice presenter is not cleared here; the
// test that sets it resets it.
class CommonDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/commdlgXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    plat::setFolderAnswerer(nullptr);
    plat::setFontAnswerer(nullptr);
    plat::setColourAnswerer(nullptr);
    plat::setPrintAnswerer(nullptr);
    plat::setMessageBoxAnswerer(nullptr);
    plat::dlg::setModalObserver(nullptr);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

// Browse callback: data is the lParam of the BROWSEINFO, here a path. The TRUE in the message says
// that the selection is given as a path string and not as an item list.
int selectOnStart(HWND browser, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED) SendMessage(browser, BFFM_SETSELECTIONA, TRUE, data);
  return 0;
}

TEST_F(CommonDialogs, FolderBrowserHearsTheCallbacksSelectionAndGivesAFolder) {
  std::string start = dir + "/start";
  mkdir(start.c_str(), 0700);
  plat::FolderRequest seen{};
  // The answerer hands back the selection it was offered, so the final path equals start only if
  // the callback's message took effect before the answerer was asked.
  plat::setFolderAnswerer([&](const plat::FolderRequest &r, std::string &path) {
    seen = r;
    path = r.selection;
    return true;
  });
  char name[MAX_PATH] = "";
  BROWSEINFO bi{nullptr, nullptr, name, "Pick a folder", BIF_RETURNONLYFSDIRS, selectOnStart,
                reinterpret_cast<LPARAM>(start.c_str()), 0};
  PIDLIST_ABSOLUTE item = SHBrowseForFolder(&bi);
  ASSERT_TRUE(item);
  EXPECT_EQ(seen.title, "Pick a folder");
  EXPECT_EQ(seen.selection, start);
  char path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDList(item, path));
  EXPECT_EQ(std::string(path), start);
  // The display name is only the last component of the path, while SHGetPathFromIDList gives the
  // whole path.
  EXPECT_STREQ(name, "start");
  // The caller owns the returned item list and frees it.
  ILFree(item);
  // A file is no folder; a cancel gives nothing; so does a headless run without answerer.
  std::ofstream(dir + "/file") << "x";
  plat::setFolderAnswerer([&](const plat::FolderRequest &, std::string &p) {
    p = dir + "/file";
    return true;
  });
  EXPECT_FALSE(SHBrowseForFolder(&bi));
  plat::setFolderAnswerer([](const plat::FolderRequest &, std::string &) { return false; });
  EXPECT_FALSE(SHBrowseForFolder(&bi));
  plat::setFolderAnswerer(nullptr);
  EXPECT_FALSE(SHBrowseForFolder(&bi));
}

TEST_F(CommonDialogs, FontChooserOffersFontconfigFacesWithinItsLimits) {
  std::vector<std::string> faces;
  plat::FontAnswer answer;
  // answer is captured by reference, so the cases below change the reply by assigning to it
  // without installing a new answerer.
  plat::setFontAnswerer([&](const plat::FontRequest &r, plat::FontAnswer &a) {
    faces = r.faces;
    EXPECT_EQ(r.sizeMin, 3);
    EXPECT_EQ(r.sizeMax, 20);
    a = answer;
    return true;
  });
  LOGFONTA lf{};
  CHOOSEFONT cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_NOVERTFONTS | CF_LIMITSIZE;
  cf.nSizeMin = 3;
  cf.nSizeMax = 20;
  // The answerer returns true here, yet a face outside the offered list makes the chooser fail.
  // The call also fills faces, from which the cases below take a valid name.
  answer.face = "no such face";
  EXPECT_FALSE(ChooseFont(&cf));
  ASSERT_FALSE(faces.empty());
  // The faces are fontconfig's families.
  EXPECT_NE(std::find(faces.begin(), faces.end(), "DejaVu Sans"), faces.end());
  // The height is points * 96 / 72, rounded and negated: 12 gives -16, 3 gives -4, and 20 gives
  // 26.67 and so -27. The limits 3 and 20 are themselves allowed; 2 and 21 lie just outside and
  // are refused.
  struct Case {
    int points;
    bool ok;
    LONG height;
  } cases[] = {{12, true, -16}, {3, true, -4}, {20, true, -27}, {2, false, 0}, {21, false, 0}};
  for (const auto &c : cases) {
    answer = plat::FontAnswer{faces.front(), c.points, 700, true};
    // Cleared for each case so that values from an earlier success cannot satisfy the checks.
    lf = LOGFONTA{};
    EXPECT_EQ(ChooseFont(&cf) != FALSE, c.ok) << c.points;
    if (!c.ok) continue;
    EXPECT_EQ(lf.lfHeight, c.height) << c.points;
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(std::string(lf.lfFaceName), faces.front());
    // iPointSize counts tenths of a point, so 12 points read 120.
    EXPECT_EQ(cf.iPointSize, c.points * 10);
  }
}

// Fixed pitch only: every face offered sets "iiii" as wide as "WWWW" when drawn, and a face that
// does not (DejaVu Sans) is among the faces offered without the flag but not with it.
TEST_F(CommonDialogs, FontChooserWithFixedPitchOnlyOffersOnlyMonospacedFaces) {
  std::vector<std::string> offered;
  // Returning false cancels the chooser; the two calls serve only to record which faces are
  // offered.
  plat::setFontAnswerer([&](const plat::FontRequest &r, plat::FontAnswer &) {
    offered = r.faces;
    return false;
  });
  LOGFONTA lf{};
  CHOOSEFONT cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS;
  EXPECT_FALSE(ChooseFont(&cf));
  // Copied now because the next ChooseFont call overwrites offered.
  const std::vector<std::string> all = offered;
  cf.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY;
  EXPECT_FALSE(ChooseFont(&cf));
  const std::vector<std::string> fixed = offered;
  ASSERT_FALSE(fixed.empty()) << "fontconfig lists no monospaced family";
  EXPECT_LT(fixed.size(), all.size());

  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // Measures eight narrow and eight wide letters in the given face. The previous font goes back
  // into the device context before the new one is deleted, since a font must not be deleted while
  // it is selected.
  auto widths = [&](const std::string &face) {
    LOGFONTA f{};
    f.lfHeight = -20;
    snprintf(f.lfFaceName, sizeof f.lfFaceName, "%s", face.c_str());
    HFONT font = CreateFontIndirectA(&f);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE narrow{}, wide{};
    GetTextExtentPoint32A(dc, "iiiiiiii", 8, &narrow);
    GetTextExtentPoint32A(dc, "WWWWWWWW", 8, &wide);
    SelectObject(dc, old);
    DeleteObject(font);
    return std::make_pair(narrow.cx, wide.cx);
  };
  for (const std::string &face : fixed) {
    EXPECT_NE(std::find(all.begin(), all.end(), face), all.end()) << face;
    auto [narrow, wide] = widths(face);
    // Without this check a face that measures zero for both strings would pass as monospaced.
    EXPECT_GT(narrow, 0) << face;
    EXPECT_EQ(narrow, wide) << face << " is not monospaced";
  }
  // Skipped where DejaVu Sans is not installed. Where it is, its unequal widths show that the
  // measurement can tell a proportional face from a fixed one.
  if (std::find(all.begin(), all.end(), "DejaVu Sans") != all.end()) {
    auto [narrow, wide] = widths("DejaVu Sans");
    EXPECT_LT(narrow, wide);
    EXPECT_EQ(std::find(fixed.begin(), fixed.end(), "DejaVu Sans"), fixed.end());
  }
  DeleteDC(dc);
}

// The colour chooser hands its answerer the starting colour (black without CC_RGBINIT) and the
// record's custom colours; only OK writes the colour and the custom colours back.
TEST_F(CommonDialogs, ColourChooserStartsFromTheRecordAndOnlyOkWritesBack) {
  // start is what the record holds and seen is what the answerer must be given. They differ only
  // in the second case, where CC_RGBINIT is missing and RGB(10, 20, 30) must be ignored in favour
  // of black.
  struct Case {
    const char *what;
    DWORD flags;
    COLORREF start, seen;
    bool ok;
  } cases[] = {{"given start", CC_RGBINIT | CC_FULLOPEN, RGB(128, 128, 128), RGB(128, 128, 128), true},
               {"no start", CC_FULLOPEN, RGB(10, 20, 30), RGB(0, 0, 0), true},
               {"cancelled", CC_RGBINIT, RGB(1, 2, 3), RGB(1, 2, 3), false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    COLORREF custom[kCustomColours];
    // Each slot gets its own grey, so slot 5 arriving as RGB(5, 5, 5) shows that the custom
    // colours are passed in order.
    for (int i = 0; i < kCustomColours; ++i) custom[i] = RGB(i, i, i);
    plat::ColourRequest seen{};
    COLORREF seenCustom5 = 0;
    plat::setColourAnswerer([&](const plat::ColourRequest &r, COLORREF &colour, COLORREF (&cust)[kCustomColours]) {
      seen = r;
      seenCustom5 = cust[5];
      // The answerer changes both the colour and slot 0 even when it goes on to cancel. In that
      // case the record must still hold c.start and the original RGB(0, 0, 0).
      colour = RGB(200, 100, 50);
      cust[0] = RGB(9, 9, 9);
      return c.ok;
    });
    // No window stands behind this value; it is only compared with the owner that the request
    // carries.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    CHOOSECOLOR cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = owner;
    cc.rgbResult = c.start;
    cc.lpCustColors = custom;
    cc.Flags = c.flags;
    EXPECT_EQ(ChooseColor(&cc) != FALSE, c.ok);
    EXPECT_EQ(seen.initial, c.seen);
    EXPECT_EQ(seen.flags, c.flags);
    EXPECT_EQ(seen.owner, owner);
    EXPECT_EQ(seenCustom5, RGB(5, 5, 5));
    EXPECT_EQ(cc.rgbResult, c.ok ? RGB(200, 100, 50) : c.start);
    EXPECT_EQ(custom[0], c.ok ? RGB(9, 9, 9) : RGB(0, 0, 0));
    EXPECT_EQ(custom[5], RGB(5, 5, 5));
  }
  // Records that are not one are refused without asking anybody.
  bool asked = false;
  plat::setColourAnswerer([&](const plat::ColourRequest &, COLORREF &, COLORREF (&)[kCustomColours]) {
    asked = true;
    return true;
  });
  COLORREF custom[kCustomColours] = {};
  CHOOSECOLOR wrongSize{};
  // One byte short of the real size, which is enough for the record to be refused.
  wrongSize.lStructSize = sizeof wrongSize - 1;
  wrongSize.lpCustColors = custom;
  CHOOSECOLOR noCustom{};
  noCustom.lStructSize = sizeof noCustom;
  EXPECT_FALSE(ChooseColor(&wrongSize));
  EXPECT_FALSE(ChooseColor(&noCustom));
  EXPECT_FALSE(ChooseColor(nullptr));
  EXPECT_FALSE(asked);
  // Headless with nobody to answer, the chooser is cancelled.
  plat::setColourAnswerer(nullptr);
  CHOOSECOLOR headless{};
  headless.lStructSize = sizeof headless;
  headless.lpCustColors = custom;
  headless.rgbResult = RGB(7, 7, 7);
  headless.Flags = CC_RGBINIT;
  EXPECT_FALSE(ChooseColor(&headless));
  EXPECT_EQ(headless.rgbResult, RGB(7, 7, 7));
}

TEST_F(CommonDialogs, PrintDialogChoosesFromThePrinterListAndGivesItsDeviceContext) {
  // The printer is registered by name for this test and has to be removed again at the end, or it
  // would stay in the list for later tests.
  plat::addFilePrinter("commdlg-test-printer", dir);
  plat::PrintRequest seen{};
  plat::setPrintAnswerer([&](const plat::PrintRequest &r, plat::PrintAnswer &a) {
    seen = r;
    a.printer = "commdlg-test-printer";
    a.copies = 3;
    return true;
  });
  PRINTDLG pd{};
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_HIDEPRINTTOFILE;
  ASSERT_TRUE(PrintDlg(&pd));
  // The answerer may only choose from the list it is given, so the new printer must already be in
  // it.
  EXPECT_NE(std::find(seen.printers.begin(), seen.printers.end(), "commdlg-test-printer"), seen.printers.end());
  EXPECT_TRUE(pd.hDC);
  EXPECT_EQ(pd.nCopies, 3);
  EXPECT_EQ(devNamesDevice(pd.hDevNames), u"commdlg-test-printer");
  // PD_RETURNDC makes the caller the owner of the device context, and the names block must be
  // freed as well.
  DeleteDC(pd.hDC);
  GlobalFree(pd.hDevNames);
  // A printer that is not in the list is refused, and so is a cancel.
  plat::setPrintAnswerer([](const plat::PrintRequest &, plat::PrintAnswer &a) {
    a.printer = "not-a-printer";
    return true;
  });
  // Starts from an empty record, because the old one still holds the handles just released and the
  // hDC check below needs a null to begin with.
  pd = PRINTDLG{};
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_RETURNDC;
  EXPECT_FALSE(PrintDlg(&pd));
  EXPECT_FALSE(pd.hDC);
  plat::removeFilePrinter("commdlg-test-printer");
}

TEST_F(CommonDialogs, MessageBoxOffersTheButtonsOfItsKindAndAnswersTheUsersChoice) {
  // buttons and defaultButton are what the request must offer; chosen is the answerer's reply and
  // result is what MessageBoxA returns. They part in the MB_YESNO case: IDCANCEL is not among its
  // buttons, so the default IDYES comes back.
  struct Case {
    UINT type;
    std::vector<int> buttons;
    int defaultButton;
    int chosen, result;
  } cases[] = {
      {MB_OK, {IDOK}, IDOK, IDOK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, IDOK, IDCANCEL, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, {IDYES, IDNO, IDCANCEL}, IDNO, IDCANCEL, IDCANCEL},
      {MB_YESNO, {IDYES, IDNO}, IDYES, IDCANCEL, IDYES},  // not offered: the default
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE, IDRETRY, IDRETRY},
  };
  for (const auto &c : cases) {
    plat::MessageBoxRequest seen{};
    plat::setMessageBoxAnswerer([&](const plat::MessageBoxRequest &r) {
      seen = r;
      return c.chosen;
    });
    // MB_TASKMODAL is added to each type to show that a modality flag does not disturb how the
    // buttons and the default are worked out.
    EXPECT_EQ(MessageBoxA(nullptr, "Text", "Caption", c.type | MB_TASKMODAL), c.result) << c.type;
    EXPECT_EQ(seen.buttons, c.buttons) << c.type;
    EXPECT_EQ(seen.defaultButton, c.defaultButton) << c.type;
    EXPECT_EQ(seen.text, "Text");
  }
  // Headless without an answerer: the notice service shows it and the default button answers.
  plat::setMessageBoxAnswerer(nullptr);
  std::vector<plat::Notice> shown;
  plat::setNoticePresenter([&](const plat::Notice &n) { shown.push_back(n); });
  // MB_DEFBUTTON2 makes the second button of Yes/No the default, hence IDNO although nobody
  // answered.
  EXPECT_EQ(MessageBoxA(nullptr, "Saved", "Notes", MB_YESNO | MB_DEFBUTTON2), IDNO);
  // The notice may be shown after MessageBoxA has returned, so the test waits for it. It then
  // removes the presenter, which refers to the local vector, before reading what was collected.
  ASSERT_TRUE(plat::waitNoticesShown(20000));
  plat::setNoticePresenter(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Saved");
}

// What the page-setup hook saw, kept for the test to check after the dialog has closed.
struct HookLog {
  bool sawRecord = false;
  std::string readAtDestroy;
};
// The hook is a plain function and cannot capture anything, so it reaches the test's log through
// this pointer. It must be set before the dialog opens, and the log must outlive the dialog.
HookLog *g_hook;
// Runs inside the dialog. At WM_INITDIALOG the lParam is the caller's own record, recognised by
// its lCustData of 99, and the hook fills the program's field with "66". It returns 0 so that the
// dialog goes on with its normal handling.
UINT_PTR pageHook(HWND__ *h, UINT m, WPARAM, LPARAM l) {
  if (m == WM_INITDIALOG) {
    g_hook->sawRecord = reinterpret_cast<PAGESETUPDLGW *>(l)->lCustData == 99;
    SetDlgItemText(h, 300, "66");
  }
  // The child controls still exist while their parent handles WM_DESTROY, so this is the last
  // moment at which the field can be read.
  if (m == WM_DESTROY) {
    char buf[16];
    GetDlgItemText(h, 300, buf, sizeof buf);
    g_hook->readAtDestroy = buf;
  }
  return 0;
}

TEST_F(CommonDialogs, PageSetupRunsTheProgramsTemplateAndHookAndReadsTheMargins) {
  plat::addFilePrinter("commdlg-setup-printer", dir);
  // The program's template: the printer list, two margins and a field of its own.
  plat::dlg::Template t;
  t.style = WS_POPUP | WS_CAPTION | DS_SETFONT;
  t.cx = 200, t.cy = 100;
  t.pointSize = 8;
  t.face = "Sans";
  t.title = "Page Setup";
  // Items are tabbed through in the order they are added: printer list, left margin, top margin,
  // field 300, OK, Cancel. The key strokes below count on this order.
  auto add = [&](WORD cls, DWORD style, int id, short y) {
    plat::dlg::Item it;
    it.cls = plat::dlg::NameOrOrd{true, true, cls, {}};
    it.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | style;
    it.id = static_cast<DWORD>(id);
    it.x = 5, it.y = y, it.cx = 100, it.cy = 12;
    t.items.push_back(it);
  };
  add(0x85, CBS_DROPDOWNLIST, kPageSetupPrinter, 5);
  add(0x81, WS_BORDER, kPageSetupLeft, 20);
  add(0x81, WS_BORDER, kPageSetupTop, 35);
  add(0x81, WS_BORDER, 300, 50);
  add(0x80, BS_DEFPUSHBUTTON, IDOK, 70);
  add(0x80, BS_PUSHBUTTON, IDCANCEL, 85);
  // The template takes the route of a real resource: it is written to bytes, stored as dialog 1546
  // in a bundle, and registered under a module handle. That handle is only a made-up key, and the
  // record's hInstance and template name must repeat it and the number 1546.
  std::vector<uint8_t> tmpl = plat::dlg::writeTemplate(t);
  std::vector<plat::res::Entry> entries(1);
  entries[0].type = plat::res::Id{true, RT_DIALOG, {}};
  entries[0].name = plat::res::Id{true, 1546, {}};
  entries[0].data = tmpl;
  std::vector<uint8_t> image = plat::res::write(entries);
  HMODULE module = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7A11));
  ASSERT_TRUE(plat::res::registerBundle(module, image.data(), image.size()));

  HookLog log;
  g_hook = &log;
  // Called with the open dialog, this plays the person. The left margin must first read "0.50",
  // which is 500 thousandths of an inch.
  plat::dlg::setModalObserver([](HWND d) {
    char shown[16];
    GetDlgItemText(d, kPageSetupLeft, shown, sizeof shown);
    EXPECT_STREQ(shown, "0.50");
    // The person picks the test printer, types a new left margin, tabs on to the program's field
    // (tabbing into an edit selects its text, so the typing replaces it), then presses Enter.
    HWND list = GetDlgItem(d, kPageSetupPrinter);
    // The search gives the index of the printer with exactly this name, starting from the top of
    // the list because of the -1, and that index is then selected.
    SendMessage(list, CB_SETCURSEL, SendMessage(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                reinterpret_cast<LPARAM>("commdlg-setup-printer")),
                0);
    // With TRUE as the last argument, the first one is the control to focus and not a direction.
    SendMessage(d, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(d, kPageSetupLeft)), TRUE);
    std::vector<plat::dlg::KeyStroke> keys = plat::dlg::keysOfText("1.25");
    // Two tabs go from the left margin past the top margin to field 300. The top margin is passed
    // without typing, so it must come back as 400.
    keys.push_back({VK_TAB, '\t'});
    keys.push_back({VK_TAB, '\t'});
    for (auto k : plat::dlg::keysOfText("80")) keys.push_back(k);
    keys.push_back({VK_RETURN, '\r'});
    plat::dlg::typeKeys(keys);
  });
  PAGESETUPDLGW psd{sizeof(PAGESETUPDLGW), PSD_INTHOUSANDTHSOFINCHES | PSD_MARGINS | PSD_ENABLEPAGESETUPTEMPLATE |
                                               PSD_ENABLEPAGESETUPHOOK,
                    {0, 0}, {0, 0, 0, 0}, {500, 400, 500, 400}};
  psd.hInstance = module;
  psd.lCustData = 99;
  psd.lpfnPageSetupHook = pageHook;
  psd.lpPageSetupTemplateName = MAKEINTRESOURCE(1546);
  // Starts on a different printer, so the name checked afterwards can only come from the choice
  // made in the dialog.
  psd.hDevNames = makeDevNames(u"some-other-printer");
  ASSERT_TRUE(PageSetupDlgW(&psd));
  EXPECT_TRUE(log.sawRecord);
  // "80" and not the hook's "66" shows that the typing replaced the selected text and that the
  // hook read the field after it.
  EXPECT_EQ(log.readAtDestroy, "80");
  // The typed 1.25 inches come back as 1250, in the thousandths of an inch the flags ask for.
  EXPECT_EQ(psd.rtMargin.left, 1250);
  EXPECT_EQ(psd.rtMargin.top, 400);
  EXPECT_EQ(devNamesDevice(psd.hDevNames), u"commdlg-setup-printer");
  GlobalFree(psd.hDevNames);

  // Cancel leaves the record as it was.
  plat::dlg::setModalObserver([](HWND) { plat::dlg::typeKeys({{VK_ESCAPE, 27}}); });
  // A new names block is needed because the one from the first run has just been freed.
  psd.hDevNames = makeDevNames(u"commdlg-setup-printer");
  EXPECT_FALSE(PageSetupDlgW(&psd));
  EXPECT_EQ(psd.rtMargin.left, 1250);
  GlobalFree(psd.hDevNames);
  plat::res::unregisterBundle(module);
  plat::removeFilePrinter("commdlg-setup-printer");
}

TEST_F(CommonDialogs, HelpFilesGoToXdgOpenAsOneArgument) {
  std::string script = dir + "/xdg-open";
  {
    // The inner block closes the script before it is run; a file still open for writing could be
    // incomplete and cannot be executed. The script writes each argument it receives on a line of
    // its own.
    std::ofstream f(script);
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir << "/args\"\n";
  }
  chmod(script.c_str(), 0700);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // Putting the scratch folder first in PATH makes this script the xdg-open that is found. The old
  // value is kept at the end, so the script can still find its tools.
  setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  // A name with a space, a semicolon and a command substitution. If a shell ever read it, it would
  // be split into several words and the file "owned" would appear.
  std::string file = dir + "/my help; $(touch " + dir + "/owned).chm";
  // The part from "::" on names a page inside the help file and must not reach xdg-open, which
  // gets the file name alone.
  EXPECT_TRUE(HtmlHelpA(nullptr, (file + "::/cshelp.txt").c_str(), HH_DISPLAY_TEXT_POPUP, 0));
  setenv("PATH", oldPath.c_str(), 1);
  // Read straight after the call, so the test relies on HtmlHelpA returning only once the script
  // has written its arguments.
  std::ifstream in(dir + "/args");
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  EXPECT_EQ(args, std::vector<std::string>{file});
  EXPECT_FALSE(std::filesystem::exists(dir + "/owned"));
  EXPECT_FALSE(HtmlHelpA(nullptr, "", HH_DISPLAY_TOPIC, 0));
}

}  // namespace
