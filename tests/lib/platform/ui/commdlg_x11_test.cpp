// The common dialogs that show on a display when no answerer plays the user (folder browser,
// font chooser, colour chooser, print dialog, message box), on a private Xvfb: a person thread finds each
// dialog by its title, photographs it, answers it with xdotool keys, and the caller checks
// what the dialog gave back. The print dialog lists the queues of a private CUPS scheduler.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/commdlg.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/x11.h"
#include "platform/utf.h"
#include "support/cupsd.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>

namespace {

using zeltest::haveXdotool;
using zeltest::xdotool;

// A person at the display: waits for the dialog with the title, photographs it once its texts
// show, then does the xdotool steps in order.
class Person {
 public:
  // look runs once the dialog is photographed, before the steps (it may ask the window layer,
  // which answers any thread).
  Person(const std::string &display, const std::string &title, const std::string &png,
         std::vector<std::string> steps, std::function<void()> look = nullptr) {
    thread_ = std::thread([this, display, title, png, steps, look] {
      Display *d = XOpenDisplay(display.c_str());
      if (!d) return;
      if (Window w = zeltest::findShownWindow(d, title, 20000)) {
        shown = true;
        // Painted: mostly the dialog's face, with the dark strokes of its labels and buttons, and
        // the same in two pictures in a row (the painting has ended).
        uint32_t face = plat::pixelFromColour(GetSysColor(COLOR_BTNFACE));
        int lastDark = -1;
        photographed = zeltest::waitUntil([&] {
          plat::Pixmap shot = zeltest::screenshot(d, w, std::string(ZEL_BIN_DIR) + "/" + png);
          int faced = 0;
          for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) faced += shot.at(x, y) == face;
          int dark = zeltest::darkPixels(shot, 0, 0, shot.width, shot.height);
          bool settled = dark == lastDark;
          lastDark = dark;
          return settled && faced > shot.width * shot.height / 5 && dark > 40;
        }, 20000);
        if (look) look();
        xdotool(display, "windowfocus --sync " + std::to_string(w));
        for (const std::string &s : steps) xdotool(display, s);
      }
      XCloseDisplay(d);
    });
  }
  ~Person() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> shown{false}, photographed{false};

 private:
  std::thread thread_;
};

class CommonDialogsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
  }
  void TearDown() override {
    plat::x11::disable();
    cups.stop();
  }
  Xvfb xvfb;
  zeltest::PrivateCups cups;
};

int selectStart(HWND browser, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED) SendMessage(browser, BFFM_SETSELECTIONA, TRUE, data);
  return 0;
}

TEST_F(CommonDialogsX11, EachDialogShowsAndGivesBackWhatThePersonChose) {
  const std::string display = xvfb.display();

  // Folder browser: it opens on the folder the callback selected; the person tabs to the folder
  // field, types another folder over it and presses Enter.
  {
    SCOPED_TRACE("folder");
    std::string dir = "/tmp/commdlg-x11-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    Person person(display, "Pick a folder", "commdlg_folder.png",
                  {"key --delay 40 Tab", "type --delay 20 " + dir, "key --delay 40 Return"});
    char name[MAX_PATH] = "";
    BROWSEINFO bi{};
    bi.pszDisplayName = name;
    bi.lpszTitle = "Pick a folder";
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    bi.lpfn = selectStart;
    bi.lParam = reinterpret_cast<LPARAM>("/tmp");
    PIDLIST_ABSOLUTE item = SHBrowseForFolder(&bi);
    person.join();
    EXPECT_TRUE(person.shown);
    EXPECT_TRUE(person.photographed);
    char path[MAX_PATH] = "";
    EXPECT_TRUE(SHGetPathFromIDList(item, path));
    EXPECT_EQ(std::string(path), dir);
    EXPECT_EQ(std::string(name), std::filesystem::path(dir).filename().string());
    ILFree(item);
    std::filesystem::remove_all(dir);
  }

  // Font chooser: the faces fontconfig knows; End picks the last, Tab goes to the size, 14 is
  // typed over the size offered, Enter.
  {
    SCOPED_TRACE("font");
    std::vector<std::string> faces;
    EnumFontFamiliesEx(
        nullptr, nullptr,
        [](const LOGFONTA *lf, const TEXTMETRICW *, DWORD, LPARAM p) {
          reinterpret_cast<std::vector<std::string> *>(p)->push_back(lf->lfFaceName);
          return 1;
        },
        reinterpret_cast<LPARAM>(&faces), 0);
    ASSERT_FALSE(faces.empty()) << "fontconfig lists no faces";
    Person person(display, "Font", "commdlg_font.png",
                  {"key --delay 40 End", "key --delay 40 Tab", "type --delay 30 14", "key --delay 40 Return"});
    LOGFONTA lf{};
    CHOOSEFONT cf{};
    cf.lStructSize = sizeof cf;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_NOVERTFONTS | CF_LIMITSIZE;
    cf.nSizeMin = 3;
    cf.nSizeMax = 20;
    BOOL ok = ChooseFont(&cf);
    person.join();
    EXPECT_TRUE(person.shown);
    EXPECT_TRUE(person.photographed);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(lf.lfFaceName), faces.back());
    EXPECT_EQ(lf.lfHeight, -19);  // 14 points at 96 dots per inch
    EXPECT_EQ(cf.iPointSize, 140);
  }

  // Font chooser with fixed pitch only: its list holds the monospaced families and no other.
  {
    SCOPED_TRACE("fixed-pitch font");
    std::vector<std::pair<std::string, bool>> families;
    EnumFontFamiliesEx(
        nullptr, nullptr,
        [](const LOGFONTA *lf, const TEXTMETRICW *, DWORD, LPARAM p) {
          reinterpret_cast<std::vector<std::pair<std::string, bool>> *>(p)->emplace_back(
              lf->lfFaceName, (lf->lfPitchAndFamily & 3) == FIXED_PITCH);
          return 1;
        },
        reinterpret_cast<LPARAM>(&families), 0);
    std::vector<std::string> fixed, listed;
    for (const auto &[face, isFixed] : families)
      if (isFixed) fixed.push_back(face);
    ASSERT_FALSE(fixed.empty()) << "fontconfig lists no monospaced family";
    ASSERT_LT(fixed.size(), families.size());
    Person person(display, "Font", "commdlg_font_fixed.png", {"key --delay 40 Escape"}, [&] {
      HWND box = FindWindow(nullptr, "Font");
      HWND list = nullptr;
      for (HWND c = GetWindow(box, GW_CHILD); c && !list; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32] = "";
        GetClassName(c, cls, sizeof cls);
        if (strcasecmp(cls, "ListBox") == 0) list = c;
      }
      int n = list ? static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0)) : 0;
      for (int i = 0; i < n; ++i) {
        char face[LF_FACESIZE] = "";
        SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(face));
        listed.push_back(face);
      }
    });
    LOGFONTA lf{};
    CHOOSEFONT cf{};
    cf.lStructSize = sizeof cf;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_EFFECTS | CF_NOVERTFONTS | CF_INITTOLOGFONTSTRUCT;
    EXPECT_FALSE(ChooseFont(&cf));
    person.join();
    EXPECT_TRUE(person.photographed);
    EXPECT_EQ(listed, fixed);
  }

  // Colour chooser, fully open at grey: the person types 200, 100 and 50 into the red, green and
  // blue fields, adds the colour to the custom colours and presses OK; then a second chooser,
  // started at that colour, is cancelled with Escape after a change and gives back nothing.
  {
    SCOPED_TRACE("colour");
    COLORREF custom[kCustomColours];
    for (int i = 0; i < kCustomColours; ++i) custom[i] = RGB(255, 255, 255);
    std::atomic<bool> fieldsShown{false};
    Person person(display, "Color", "commdlg_colour.png",
                  {"key --delay 40 Tab", "type --delay 30 200", "key --delay 40 Tab", "type --delay 30 100",
                   "key --delay 40 Tab", "type --delay 30 50", "key --delay 40 Tab", "key --delay 40 space",
                   "key --delay 40 Tab", "key --delay 40 Return"},
                  [&] {
                    HWND box = FindWindow(nullptr, "Color");
                    char red[8] = "";
                    GetDlgItemText(box, kColourRed, red, sizeof red);
                    fieldsShown = IsWindowVisible(GetDlgItem(box, kColourRed)) && std::string(red) == "128" &&
                                  !IsWindowEnabled(GetDlgItem(box, kColourDefine));
                  });
    CHOOSECOLOR cc{};
    cc.lStructSize = sizeof cc;
    cc.rgbResult = RGB(128, 128, 128);
    cc.lpCustColors = custom;
    cc.Flags = CC_FULLOPEN | CC_RGBINIT;
    BOOL ok = ChooseColor(&cc);
    person.join();
    EXPECT_TRUE(person.photographed);
    EXPECT_TRUE(fieldsShown) << "fully open at the starting colour";
    EXPECT_TRUE(ok);
    EXPECT_EQ(cc.rgbResult, RGB(200, 100, 50));
    EXPECT_EQ(custom[0], RGB(200, 100, 50));
    EXPECT_EQ(custom[1], RGB(255, 255, 255));

    // Not fully open: the fields wait behind "Define Custom Colors >>"; Escape cancels.
    std::atomic<bool> fieldsHidden{false};
    Person cancel(display, "Color", "commdlg_colour_cancel.png",
                  {"key --delay 40 Down", "key --delay 40 Escape"}, [&] {
                    HWND box = FindWindow(nullptr, "Color");
                    fieldsHidden = !IsWindowVisible(GetDlgItem(box, kColourRed)) &&
                                   IsWindowEnabled(GetDlgItem(box, kColourDefine));
                  });
    cc.Flags = CC_RGBINIT;
    EXPECT_FALSE(ChooseColor(&cc));
    cancel.join();
    EXPECT_TRUE(cancel.shown);
    EXPECT_TRUE(fieldsHidden);
    EXPECT_EQ(cc.rgbResult, RGB(200, 100, 50));
    EXPECT_EQ(custom[0], RGB(200, 100, 50));
  }

  // Message box: "n" presses No of a Yes/No/Cancel box; Escape cancels an OK/Cancel box.
  {
    SCOPED_TRACE("message box");
    // A short text with three buttons: the box is as wide as its row of buttons.
    std::atomic<bool> buttonsInside{false};
    Person no(display, "Save changes?", "commdlg_msgbox.png", {"key --delay 40 n"}, [&] {
      HWND box = FindWindow(nullptr, "Save changes?");
      HWND yes = GetDlgItem(box, IDYES), cancel = GetDlgItem(box, IDCANCEL);
      RECT b = plat::screenRect(box), y = plat::screenRect(yes), c = plat::screenRect(cancel);
      buttonsInside = yes && cancel && y.left >= b.left && c.right <= b.right;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "The text was changed.", "Save changes?", 0x3 /* Yes, No, Cancel */ | 0x20), IDNO);
    no.join();
    EXPECT_TRUE(buttonsInside);
    EXPECT_TRUE(no.shown);
    EXPECT_TRUE(no.photographed);
    Person escape(display, "Go on?", "commdlg_msgbox_cancel.png", {"key --delay 40 Escape"});
    EXPECT_EQ(MessageBoxA(nullptr, "Send the file now?", "Go on?", 0x1 /* OK, Cancel */), IDCANCEL);
    escape.join();
    EXPECT_TRUE(escape.shown);
  }

  // Print dialog: the scheduler's queues with the default one selected; Down picks the next,
  // Tab goes to the copies, 2 is typed, Enter. The dialog gives the chosen printer's device
  // context and names.
  {
    SCOPED_TRACE("print");
    cups.start("commdlg-cups", {"zelFirst", "zelSecond"}, "zelFirst");
    if (!cups.skip.empty()) {
      std::cout << "print dialog not shown: " << cups.skip << "\n";
      return;
    }
    Person person(display, "Print", "commdlg_print.png",
                  {"key --delay 40 Down", "key --delay 40 Tab", "type --delay 30 2", "key --delay 40 Return"});
    PRINTDLG pd{};
    pd.lStructSize = sizeof pd;
    pd.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_HIDEPRINTTOFILE;
    BOOL ok = PrintDlg(&pd);
    person.join();
    EXPECT_TRUE(person.shown);
    EXPECT_TRUE(person.photographed);
    ASSERT_TRUE(ok);
    EXPECT_NE(pd.hDC, nullptr);
    EXPECT_EQ(plat::utf16ToUtf8(devNamesDevice(pd.hDevNames)), "zelSecond");
    EXPECT_EQ(pd.nCopies, 2);
    if (pd.hDC) DeleteDC(pd.hDC);
    GlobalFree(pd.hDevNames);
  }
}

}  // namespace
