// The session configuration dialog on a real X server (a private Xvfb), played with xdotool:
// a new session filled in on all three pages and taken with OK, an edited session cancelled,
// and the checks that keep the dialog open. The dialog runs on the test's thread; a second
// thread is the person at the keyboard and mouse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "nqdlgconfig.h"
#include "nqlanguage.h"
#include "nqscramble.h"
#include "nqsession.h"
#include "nqtrace.h"
#include "nqtypes.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/controls.h"
#include "platform/ui/tabctrl.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

namespace {

constexpr const char *kTitle = "Norvane Orvex - Edit Configuration";
constexpr int kWaitMs = 30000;

class ConfigDialogX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    char t[] = "/tmp/orvexdlgXXXXXX";
    dir = mkdtemp(t);
    setLogFileName(widen(dir + "/Orvex.log"));
    TraceCapture::get().install();
    setMainFrame(&frame);
    ASSERT_TRUE(english.Load());
    module = english.GetModule();
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    if (dir.empty()) return;
    clearMainFrame();
    plat::x11::disable();
    std::filesystem::remove_all(dir);
  }

  // Runs the dialog on this thread while `person` plays it from another; the person gets the
  // dialog's window and its X window once both are shown.
  INT_PTR run(NqDlgConfig &dlg, int start, const std::function<void(Display *, Window)> &person) {
    std::string display = xvfb.display();
    std::thread user([&, display] {
      Display *d = XOpenDisplay(display.c_str());
      if (!d) return;
      Window w = zeltest::findShownWindow(d, kTitle, kWaitMs);
      if (w && zeltest::waitUntil([&] { return dlg.Window() != nullptr; }, kWaitMs)) {
        x = w;
        this->d = d;
        person(d, w);
      }
      // Whatever happened, the dialog must end for the test to go on.
      if (HWND h = dlg.Window()) PostMessage(h, WM_CLOSE, 0, 0);
      XCloseDisplay(d);
    });
    INT_PTR result = dlg.DoModal(module, nullptr, start);
    user.join();
    return result;
  }

  // Clicks at a point of a window of the dialog (in that window's client coordinates).
  void clickAt(HWND ctl, POINT pt) {
    ClientToScreen(ctl, &pt);
    RECT top{};
    GetWindowRect(dialog(), &top);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, x, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    zeltest::xdotool(xvfb.display(), "mousemove --sync " + std::to_string(rx + pt.x - top.left) + " " +
                                         std::to_string(ry + pt.y - top.top) + " click 1");
  }
  void click(HWND ctl) {
    RECT r{};
    GetClientRect(ctl, &r);
    clickAt(ctl, POINT{r.right / 2, r.bottom / 2});
  }
  void clickItem(HWND parent, int id) { click(GetDlgItem(parent, id)); }
  void type(const std::string &text) { zeltest::xdotool(xvfb.display(), "type --delay 40 '" + text + "'"); }
  void key(const std::string &keys) { zeltest::xdotool(xvfb.display(), "key --delay 40 " + keys); }
  // Empties the focused edit with the keyboard.
  void clearField(size_t chars) {
    key("End");
    std::string keys;
    for (size_t i = 0; i < chars; ++i) keys += " BackSpace";
    key(keys);
  }
  void selectTab(int index) {
    HWND tabs = GetDlgItem(dialog(), nqcfg::kTabs);
    RECT r{};
    SendMessage(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    clickAt(tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  }
  static std::string text(HWND h) {
    char buf[400] = {};
    GetWindowText(h, buf, sizeof buf);
    return buf;
  }
  // Waits until the button is up again and the dialog has handled what came before.
  void settle(HWND button) {
    waitFor([&] { return (SendMessage(button, BM_GETSTATE, 0, 0) & BST_PUSHED) == 0; });
    SendMessage(dialog(), WM_NULL, 0, 0);
  }
  bool waitFor(const std::function<bool()> &ready) { return zeltest::waitUntil(ready, kWaitMs); }
  void shot(const std::string &name) {
    zeltest::screenshot(d, x, std::string(ZEL_BIN_DIR) + "/" + name + ".png");
  }
  HWND dialog() const { return current->Window(); }
  // The dialog on the session saved at path, loaded as the program loads it.
  void openSaved(NqDlgConfig &dlg, const std::wstring &path, const NqSessionSettings &s) {
    ASSERT_TRUE(saveSessionFile(path, s));
    current = &dlg;
    dlg.SetSessionFile(path);
    dlg.LoadSession();
  }
  static bool enabled(HWND h) { return IsWindowEnabled(h) != FALSE; }
  static bool checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

  Xvfb xvfb;
  std::string dir;
  FakeFrame frame;
  NqLanguageResource english{L"English"};
  HMODULE module = nullptr;
  NqDlgConfig *current = nullptr;
  Display *d = nullptr;
  Window x = 0;
};

TEST_F(ConfigDialogX11, NewSessionFilledOnEveryPageIsTakenWithOkAndSavedScrambled) {
  std::wstring path = widen(dir + "/new.orx");
  NqDlgConfig dlg;
  current = &dlg;
  dlg.SetSessionFile(path);
  std::atomic<bool> played{false};
  INT_PTR result = run(dlg, nqcfg::kNewSession, [&](Display *, Window) {
    HWND server = dlg.GetServerPage().Window();
    HWND ok = GetDlgItem(dialog(), IDOK);
    // The new session's defaults; no host yet, so OK waits.
    EXPECT_EQ(text(GetDlgItem(dialog(), nqcfg::kDescription)), "My new session");
    EXPECT_TRUE(checked(server, nqcfg::kFtp));
    EXPECT_TRUE(checked(server, nqcfg::kSourceLocal));
    EXPECT_TRUE(checked(server, nqcfg::kDestRemote));
    EXPECT_EQ(text(GetDlgItem(server, nqcfg::kSource)), "C:\\");
    EXPECT_EQ(text(GetDlgItem(server, nqcfg::kDestination)), "/home/user");
    EXPECT_FALSE(enabled(ok));

    clickItem(server, nqcfg::kHost);
    type("files.example");
    EXPECT_TRUE(waitFor([&] { return enabled(ok); })) << "a host and a description enable OK";
    clickItem(server, nqcfg::kUser);
    clearField(text(GetDlgItem(server, nqcfg::kUser)).size());
    type("alice");
    clickItem(server, nqcfg::kPassword);
    type("s3cret");
    HWND password = GetDlgItem(server, nqcfg::kPassword);
    EXPECT_TRUE(GetWindowLongPtr(password, GWL_STYLE) & ES_PASSWORD);

    // Anonymous: the user is locked as "Anonymous", the password shows in clear; unticking
    // brings back what was typed, masked again.
    clickItem(server, nqcfg::kAnonymous);
    EXPECT_TRUE(waitFor([&] { return text(GetDlgItem(server, nqcfg::kUser)) == "Anonymous"; }));
    EXPECT_FALSE(enabled(GetDlgItem(server, nqcfg::kUser)));
    EXPECT_EQ(text(password), narrow(NqSessionSettings::NewSession().userName.empty()
                                         ? std::wstring(L"Guest")
                                         : NqSessionSettings::NewSession().userName) + "@");
    EXPECT_FALSE(GetWindowLongPtr(password, GWL_STYLE) & ES_PASSWORD);
    shot("orvex_config_anonymous");
    clickItem(server, nqcfg::kAnonymous);
    EXPECT_TRUE(waitFor([&] { return text(GetDlgItem(server, nqcfg::kUser)) == "alice"; }));
    EXPECT_TRUE(enabled(GetDlgItem(server, nqcfg::kUser)));
    EXPECT_EQ(text(password), "s3cret");
    EXPECT_TRUE(GetWindowLongPtr(password, GWL_STYLE) & ES_PASSWORD);

    clickItem(server, nqcfg::kSecureSftp);
    EXPECT_TRUE(waitFor([&] { return checked(server, nqcfg::kSecureSftp) && !checked(server, nqcfg::kFtp); }));
    EXPECT_TRUE(checked(server, nqcfg::kDestRemote)) << "the protocol buttons are a group of their own";
    shot("orvex_config_server");

    selectTab(1);
    HWND transfer = dlg.GetTransferPage().Window();
    EXPECT_TRUE(waitFor([&] { return IsWindowVisible(transfer) && !IsWindowVisible(server); }));
    EXPECT_TRUE(checked(transfer, nqcfg::kBinary));
    clickItem(transfer, nqcfg::kText);
    clickItem(transfer, nqcfg::kPromptDrag);
    EXPECT_TRUE(waitFor([&] { return checked(transfer, nqcfg::kText) && checked(transfer, nqcfg::kPromptDrag); }));
    shot("orvex_config_transfer");

    selectTab(2);
    HWND viewSort = dlg.GetViewSortPage().Window();
    EXPECT_TRUE(waitFor([&] { return IsWindowVisible(viewSort); }));
    EXPECT_TRUE(checked(viewSort, nqcfg::kMixed));
    clickItem(viewSort, nqcfg::kSortDate);
    clickItem(viewSort, nqcfg::kReverse);
    clickItem(viewSort, nqcfg::kDirStructure);
    clearField(text(GetDlgItem(viewSort, nqcfg::kDirStructure)).size());
    type("NAME");
    clickItem(viewSort, nqcfg::kSetDefault);
    EXPECT_TRUE(waitFor([&] {
      return text(GetDlgItem(viewSort, nqcfg::kDirStructure)) == narrow(kDefaultDirStructure) &&
             checked(viewSort, nqcfg::kSortDate) && checked(viewSort, nqcfg::kReverse);
    }));
    shot("orvex_config_viewsort");
    click(ok);
    played = true;
  });
  ASSERT_TRUE(played);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(std::filesystem::exists(narrow(path))) << "OK saves nothing";
  EXPECT_EQ(dlg.GetServerPage().GetHostName(), L"files.example");
  EXPECT_EQ(dlg.GetServerPage().GetPassword(), L"s3cret");

  ASSERT_TRUE(dlg.SaveSession());
  NqSessionSettings back;
  loadSessionFile(path, back);
  EXPECT_EQ(back.description, L"My new session");
  EXPECT_EQ(back.protocol, 4);
  EXPECT_EQ(back.hostName, L"files.example");
  EXPECT_EQ(back.userName, L"alice");
  EXPECT_EQ(back.password, L"s3cret");
  EXPECT_FALSE(back.anonymous);
  EXPECT_FALSE(back.sourceRemote);
  EXPECT_TRUE(back.destinationRemote);
  EXPECT_EQ(back.source, L"C:\\");
  EXPECT_EQ(back.destination, L"/home/user");
  EXPECT_FALSE(back.binaryMode);
  EXPECT_TRUE(back.promptDrag);
  EXPECT_EQ(back.sorting, 3);
  EXPECT_TRUE(back.reverse);
  EXPECT_EQ(back.sortingExt, 2);
  EXPECT_EQ(back.dirStructure, kDefaultDirStructure);
  // The clear password is nowhere but in the dialog: not in the file, the traces or the log.
  std::string file = slurpFile(narrow(path));
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  EXPECT_NE(file.find("Password="), std::string::npos);
  EXPECT_EQ(TraceCapture::get().debuggerOut().find(L"s3cret"), std::wstring::npos);
  EXPECT_EQ(slurpFile(dir + "/Orvex.log").find("s3cret"), std::string::npos);
  EXPECT_TRUE(TraceCapture::get().saw(L"Server tab dialogue created"));
  EXPECT_TRUE(TraceCapture::get().saw(L"View/Sort tab dialogue created"));

  // Saved, the pages are ordinary again: the next load reads the file.
  EXPECT_FALSE(dlg.GetServerPage().IsNewSession());
}

TEST_F(ConfigDialogX11, CancelLeavesTheFileAndTheNextLoadBringsItBack) {
  std::wstring path = widen(dir + "/edit.orx");
  NqSessionSettings s = NqSessionSettings::NewSession();
  s.description = L"Build host";
  s.hostName = L"build.example";
  s.password = L"pw";
  NqDlgConfig dlg;
  ASSERT_NO_FATAL_FAILURE(openSaved(dlg, path, s));
  std::string before = slurpFile(narrow(path));
  std::atomic<bool> played{false};
  INT_PTR result = run(dlg, 0, [&](Display *, Window) {
    HWND server = dlg.GetServerPage().Window();
    HWND ok = GetDlgItem(dialog(), IDOK);
    HWND description = GetDlgItem(dialog(), nqcfg::kDescription);
    EXPECT_TRUE(enabled(ok));
    EXPECT_EQ(text(GetDlgItem(server, nqcfg::kHost)), "build.example");
    // Emptying the host or the description with the keyboard disables OK; text again enables it.
    clickItem(server, nqcfg::kHost);
    clearField(std::string("build.example").size());
    EXPECT_TRUE(waitFor([&] { return !enabled(ok); }));
    type("other.example");
    EXPECT_TRUE(waitFor([&] { return enabled(ok); }));
    click(description);
    clearField(std::string("Build host").size());
    EXPECT_TRUE(waitFor([&] { return !enabled(ok); }));
    type("Renamed");
    EXPECT_TRUE(waitFor([&] { return enabled(ok); }));
    shot("orvex_config_edit");
    clickItem(dialog(), IDCANCEL);
    played = true;
  });
  ASSERT_TRUE(played);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(slurpFile(narrow(path)), before);
  // The page keeps what its controls showed until the next load.
  EXPECT_EQ(dlg.GetServerPage().GetHostName(), L"build.example") << "Cancel reads no control";
  dlg.LoadSession();
  EXPECT_EQ(dlg.GetServerPage().GetHostName(), L"build.example");
  EXPECT_EQ(dlg.GetSessionDescription(), L"Build host");
}

// FTP over SSH has no button of its own: the session shows none checked, and OK with no other
// picked keeps the kind, which the save writes back as it was read (not as plain FTP, which would
// send the login in the clear).
TEST_F(ConfigDialogX11, FtpOverSshTakenWithOkKeepsItsKind) {
  std::wstring path = widen(dir + "/tunnel.orx");
  NqSessionSettings s = NqSessionSettings::NewSession();
  s.description = L"Through the tunnel";
  s.hostName = L"tunnel.example";
  s.protocol = 2;
  NqDlgConfig dlg;
  ASSERT_NO_FATAL_FAILURE(openSaved(dlg, path, s));
  std::atomic<bool> played{false};
  INT_PTR result = run(dlg, 0, [&](Display *, Window) {
    HWND server = dlg.GetServerPage().Window();
    EXPECT_FALSE(checked(server, nqcfg::kFtp) || checked(server, nqcfg::kSecureScp) ||
                 checked(server, nqcfg::kSecureSftp));
    clickItem(dialog(), IDOK);
    played = true;
  });
  ASSERT_TRUE(played);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(dlg.GetServerPage().GetProtocolKind(), 2);
  ASSERT_TRUE(dlg.SaveSession());
  EXPECT_NE(slurpFile(narrow(path)).find("TransferProtocol=FTPSSH\r\n"), std::string::npos);
}

TEST_F(ConfigDialogX11, ChecksKeepTheDialogOpenWithTheirMessages) {
  struct Case {
    const char *name;
    std::wstring fireHost;
    std::string typedFirePassword;
    const wchar_t *message;
  };
  const Case cases[] = {
      {"a firewall method that needs a host", L"", "", L"Firewall host name is empty."},
      // The stored form cannot hold it: refused here rather than lost at the save.
      {"a firewall password too long to store", L"gate.example", std::string(60, 'p'),
       L"Firewall password is too long."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture::get().clear();
    std::wstring path = widen(dir + "/firewall.orx");
    NqSessionSettings s = NqSessionSettings::NewSession();
    s.description = L"Behind a firewall";
    s.hostName = L"inner.example";
    s.fireHostName = c.fireHost;
    s.firewallType = L"open with account";  // stored in another letter case
    NqDlgConfig dlg;
    ASSERT_NO_FATAL_FAILURE(openSaved(dlg, path, s));
    std::atomic<bool> refused{false};
    INT_PTR result = run(dlg, 1, [&](Display *, Window) {
      HWND transfer = dlg.GetTransferPage().Window();
      EXPECT_TRUE(waitFor([&] { return IsWindowVisible(transfer); })) << "start parameter 1 opens on Transfer";
      EXPECT_EQ(text(GetDlgItem(transfer, nqcfg::kFireType)), "OPEN with account");
      if (!c.typedFirePassword.empty()) {
        clickItem(transfer, nqcfg::kFirePassword);
        type(c.typedFirePassword);
        // Well past what the stored form holds, a lost keystroke or two aside.
        EXPECT_TRUE(waitFor([&] { return text(GetDlgItem(transfer, nqcfg::kFirePassword)).size() >= 55; }));
      }
      clickItem(dialog(), IDOK);
      refused = waitFor([&] { return !TraceCapture::get().boxesShown().empty(); });
      settle(GetDlgItem(dialog(), IDOK));
      EXPECT_NE(dlg.Window(), nullptr) << "the dialog stays open";
      shot("orvex_config_refused");
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(result, 2) << "closed by the person afterwards";
    std::vector<std::wstring> boxes = TraceCapture::get().boxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.message), std::wstring::npos);
    EXPECT_NE(frame.status.find(c.message), std::wstring::npos);
    // The page holds what the controls showed, for the next run until the next load.
    EXPECT_EQ(dlg.GetTransferPage().GetFirewallPassword().empty(), c.typedFirePassword.empty());
    EXPECT_FALSE(NqPasswordScrambler::Fits(dlg.GetTransferPage().GetFirewallPassword()) && !c.typedFirePassword.empty());
  }
}

// A refused check's message box shown for real, modal on the dialog's thread; the texts shown
// are kept for the test.
std::mutex gBoxLock;
std::vector<std::wstring> gBoxTexts;
void realBox(const std::wstring &text) {
  {
    std::lock_guard<std::mutex> g(gBoxLock);
    gBoxTexts.push_back(text);
  }
  MessageBoxA(GetActiveWindow(), narrow(text).c_str(), "Norvane Software Orvex", MB_OK);
}

// Once the box of a refused OK has gone, the field the check names has the keyboard focus, on
// its page, wherever OK was clicked from, with its text selected: what the user types next
// replaces the refused value.
TEST_F(ConfigDialogX11, ARefusedOkLeavesTheFocusInTheRefusedFieldForWhatIsTypedNext) {
  struct Case {
    const char *name;
    int clickedOn;     // the page shown when OK is clicked
    int page, field;   // where the refused value is
    std::wstring fireHost;
    std::string password;  // typed into the Server page's field before OK
    const wchar_t *message;
  };
  const Case cases[] = {
      {"a password too long to store, OK clicked on the View/Sort page", 2, 0, nqcfg::kPassword, L"gate.example",
       std::string(60, 'p'), L"Password is too long."},
      {"an empty firewall host, OK clicked on the Server page", 0, 1, nqcfg::kFireHost, L"", "",
       L"Firewall host name is empty."},
  };
  setMessageBoxSink(&realBox);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(gBoxLock);
      gBoxTexts.clear();
    }
    std::wstring path = widen(dir + "/refused.orx");
    NqSessionSettings s = NqSessionSettings::NewSession();
    s.description = L"Behind a firewall";
    s.hostName = L"inner.example";
    s.fireHostName = c.fireHost;
    s.firewallType = L"OPEN with account";
    NqDlgConfig dlg;
    ASSERT_NO_FATAL_FAILURE(openSaved(dlg, path, s));
    std::string afterTyping;
    INT_PTR result = run(dlg, 0, [&](Display *d, Window) {
      HWND pages[3] = {dlg.GetServerPage().Window(), dlg.GetTransferPage().Window(), dlg.GetViewSortPage().Window()};
      HWND field = GetDlgItem(pages[c.page], c.field);
      if (!c.password.empty()) {
        HWND password = GetDlgItem(pages[0], nqcfg::kPassword);
        clickItem(pages[0], nqcfg::kPassword);
        type(c.password);
        ASSERT_TRUE(waitFor([&] { return text(password).size() == c.password.size(); })) << "the typed password";
      }
      if (c.clickedOn != 0) {
        selectTab(c.clickedOn);
        EXPECT_TRUE(waitFor([&] { return IsWindowVisible(pages[c.clickedOn]) != FALSE; }));
      }
      clickItem(dialog(), IDOK);
      Window box = zeltest::findShownWindow(d, "Norvane Software Orvex", kWaitMs);
      ASSERT_NE(box, 0u) << "the refusal's message box";
      // The person turns to the box, as a window manager would give it the keyboard, and
      // takes its OK with the keyboard.
      zeltest::xdotool(xvfb.display(), "windowfocus --sync " + std::to_string(box));
      key("Return");
      ASSERT_TRUE(waitFor([&] { return !zeltest::isViewable(d, box); }));
      type("xyz");
      waitFor([&] { return text(field) == "xyz"; });
      afterTyping = text(field);
      EXPECT_TRUE(IsWindowVisible(pages[c.page])) << "the refused field's page is shown";
      shot("orvex_config_refused_focus");
    });
    EXPECT_EQ(result, 2) << "closed by the person afterwards";
    {
      std::lock_guard<std::mutex> g(gBoxLock);
      ASSERT_EQ(gBoxTexts.size(), 1u);
      EXPECT_NE(gBoxTexts[0].find(c.message), std::wstring::npos);
    }
    EXPECT_EQ(afterTyping, "xyz") << "what was typed after the box replaced the refused value";
  }
  TraceCapture::get().install();
}

}  // namespace
