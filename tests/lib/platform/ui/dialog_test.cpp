// Dialogs headless: templates of both layouts read back as written and refused when cut short,
// controls made by class name and by atom at the size their dialog units give in the template's
// font, WM_INITDIALOG and the focus, the modal loop with the owner's enabled state, and the keys
// of the dialog manager (Tab, Shift-Tab, arrows in groups, Enter, Escape, mnemonics).
#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/keys.h"
#include "painted.h"

namespace {

using plat::dlg::Item;
using plat::dlg::NameOrOrd;
using plat::dlg::Template;

NameOrOrd ord(WORD n) { return NameOrOrd{true, true, n, {}}; }
NameOrOrd name(const std::string &t) { return NameOrOrd{true, false, 0, t}; }

Item item(NameOrOrd cls, const std::string &text, DWORD style, DWORD id, short x, short y, short cx, short cy) {
  Item it;
  it.cls = std::move(cls);
  it.text = name(text);
  it.style = style | WS_CHILD | WS_VISIBLE;
  it.id = id;
  it.x = x, it.y = y, it.cx = cx, it.cy = cy;
  return it;
}

// A form: a label with a mnemonic and its edit, a second edit that is not a tab stop, a
// disabled edit, a group of three automatic radio buttons, a check box, OK (default) and Cancel.
enum : DWORD { kLabel = 100, kName = 101, kNoTab = 102, kDisabled = 103, kRadio1 = 110, kRadio2, kRadio3,
               kCheck = 120, kMulti = 130 };
Template form(bool extended) {
  Template t;
  t.extended = extended;
  t.style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_MODALFRAME;
  t.x = 10, t.y = 10, t.cx = 200, t.cy = 140;
  t.title = "Form";
  t.pointSize = 8;
  t.face = "Sans";
  t.items = {
      item(ord(0x82), "&Name:", SS_LEFT, kLabel, 5, 5, 40, 10),
      item(ord(0x81), "", WS_TABSTOP | WS_BORDER, kName, 50, 5, 100, 12),
      item(name("Edit"), "", WS_BORDER, kNoTab, 50, 20, 100, 12),
      item(ord(0x81), "", WS_TABSTOP | WS_DISABLED, kDisabled, 50, 35, 100, 12),
      item(ord(0x80), "One", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, kRadio1, 5, 50, 60, 10),
      item(ord(0x80), "Two", BS_AUTORADIOBUTTON, kRadio2, 5, 62, 60, 10),
      item(ord(0x80), "Three", BS_AUTORADIOBUTTON, kRadio3, 5, 74, 60, 10),
      item(ord(0x80), "&Keep", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, kCheck, 80, 50, 60, 10),
      item(ord(0x81), "", ES_MULTILINE | ES_WANTRETURN | WS_TABSTOP, kMulti, 80, 62, 100, 30),
      item(ord(0x80), "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, IDOK, 40, 120, 50, 14),
      item(ord(0x80), "Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 100, 120, 50, 14),
  };
  return t;
}

struct Log {
  std::vector<int> commands;
  HWND initFocus = nullptr;
  LPARAM initParam = 0;
  bool endOnCommand = true;
};
Log *g_log = nullptr;

INT_PTR logProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_INITDIALOG) {
    g_log->initFocus = reinterpret_cast<HWND>(w);
    g_log->initParam = l;
    return TRUE;
  }
  if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
    g_log->commands.push_back(LOWORD(w));
    if (g_log->endOnCommand && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) EndDialog(h, LOWORD(w));
    return TRUE;
  }
  return FALSE;
}

// Handles what waits in the queue through the dialog manager, as a modeless dialog's loop does.
void pump(HWND dlg) {
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
    if (!IsDialogMessage(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
}

RECT childRect(HWND dlg, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dlg, id), &r);  // a child's rectangle is in its parent's client area here
  return r;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    log = Log{};
    g_log = &log;
  }
  void TearDown() override {
    plat::dlg::setModalObserver(nullptr);
    if (dlg && IsWindow(dlg)) DestroyWindow(dlg);
    g_log = nullptr;
  }
  HWND open(const Template &t, LPARAM param = 0) {
    bytes = plat::dlg::writeTemplate(t);
    dlg = plat::dlg::createDialog(nullptr, bytes.data(), bytes.size(), nullptr, logProc, param);
    return dlg;
  }
  int focusId() { return GetDlgCtrlID(GetFocus()); }
  Log log;
  std::vector<uint8_t> bytes;
  HWND dlg = nullptr;
};

TEST_F(Dialogs, TemplatesOfBothLayoutsReadBackAsWritten) {
  for (bool extended : {false, true}) {
    Template t = form(extended);
    t.items[1].creationData = {1, 2, 3};
    t.items[1].helpId = extended ? 77 : 0;
    t.menu = ord(5);
    t.weight = extended ? 700 : 0;
    std::vector<uint8_t> b = plat::dlg::writeTemplate(t);
    Template back;
    std::string error;
    ASSERT_TRUE(plat::dlg::parseTemplate(b.data(), b.size(), back, &error)) << error;
    EXPECT_EQ(back.extended, extended);
    EXPECT_EQ(back.style, t.style);
    EXPECT_EQ(back.title, "Form");
    EXPECT_EQ(back.face, "Sans");
    EXPECT_EQ(back.weight, t.weight);
    EXPECT_TRUE(back.menu.ordinal);
    EXPECT_EQ(back.menu.ord, 5);
    ASSERT_EQ(back.items.size(), t.items.size());
    for (size_t i = 0; i < t.items.size(); ++i) {
      EXPECT_EQ(back.items[i].id, t.items[i].id) << i;
      EXPECT_EQ(back.items[i].style, t.items[i].style) << i;
      EXPECT_EQ(back.items[i].text.text, t.items[i].text.text) << i;
      EXPECT_EQ(back.items[i].x, t.items[i].x);
      EXPECT_EQ(back.items[i].cy, t.items[i].cy);
    }
    EXPECT_EQ(back.items[1].creationData, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(back.items[1].helpId, t.items[1].helpId);
    EXPECT_EQ(back.items[2].cls.text, "Edit");
    EXPECT_EQ(back.items[0].cls.ord, 0x82);
  }
}

TEST_F(Dialogs, TemplatesCutShortOrOverCountedAreRefused) {
  for (bool extended : {false, true}) {
    std::vector<uint8_t> b = plat::dlg::writeTemplate(form(extended));
    // Every cut inside the last item's fields fails; only the whole template (or one that lacks
    // just the final padding) reads.
    for (size_t n = 0; n + 1 < b.size(); ++n) {
      Template t;
      EXPECT_FALSE(plat::dlg::parseTemplate(b.data(), n, t)) << "extended " << extended << " cut at " << n;
    }
    // An item count far beyond what the bytes hold is refused before anything is made of it.
    std::vector<uint8_t> many = b;
    size_t countAt = extended ? 16 : 8;
    many[countAt] = 0xFF;
    many[countAt + 1] = 0xFF;
    Template t;
    std::string error;
    EXPECT_FALSE(plat::dlg::parseTemplate(many.data(), many.size(), t, &error));
    EXPECT_NE(error, "");
    // Refused templates make no window.
    EXPECT_EQ(plat::dlg::createDialog(nullptr, b.data(), b.size() / 2, nullptr, logProc, 0), nullptr);
  }
}

TEST_F(Dialogs, ControlsComeByClassNameOrAtomSizedInTheFontsDialogUnits) {
  Template small = form(false);
  ASSERT_TRUE(open(small, 1234));
  EXPECT_EQ(log.initParam, 1234);
  for (int id : {int{kLabel}, int{kName}, int{kNoTab}, IDOK}) ASSERT_TRUE(GetDlgItem(dlg, id)) << id;
  EXPECT_EQ(strcasecmp(plat::detail::windowClassName(GetDlgItem(dlg, kNoTab)).c_str(), "EDIT"), 0);
  EXPECT_EQ(plat::detail::windowClassName(GetDlgItem(dlg, kLabel)), "STATIC");
  // Each control's rectangle is its template rectangle mapped with the dialog's base units.
  RECT want{50, 5, 150, 17};
  MapDialogRect(dlg, &want);
  RECT got = childRect(dlg, kName);
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.right, want.right);
  EXPECT_EQ(got.bottom, want.bottom);
  RECT client;
  GetClientRect(dlg, &client);
  RECT whole{0, 0, 200, 140};
  MapDialogRect(dlg, &whole);
  EXPECT_EQ(client.right, whole.right);
  DestroyWindow(dlg);

  // A larger font makes a larger dialog of the same template.
  Template big = form(true);
  big.pointSize = 16;
  ASSERT_TRUE(open(big));
  RECT bigClient;
  GetClientRect(dlg, &bigClient);
  EXPECT_GT(bigClient.right, client.right);
  EXPECT_GT(bigClient.bottom, client.bottom);
}

TEST_F(Dialogs, AControlNamedByTheAtomOfARegisteredClassIsOfThatClass) {
  WNDCLASS wc{0, DefWindowProc, 0, nullptr, "DialogTestAtomClass"};
  ATOM a = RegisterClass(&wc);
  ASSERT_NE(a, 0);
  Template t = form(true);
  t.items.push_back(item(ord(a), "", 0, 300, 0, 0, 10, 10));
  ASSERT_TRUE(open(t));
  ASSERT_TRUE(GetDlgItem(dlg, 300));
  EXPECT_EQ(plat::detail::windowClassName(GetDlgItem(dlg, 300)), "DialogTestAtomClass");
}

TEST_F(Dialogs, AClassThatIsNotRegisteredFailsTheDialogUnlessNoFailCreate) {
  Template t = form(false);
  t.items.push_back(item(name("NoSuchClassAnywhere"), "", 0, 300, 0, 0, 10, 10));
  EXPECT_FALSE(open(t));
  t.style |= DS_NOFAILCREATE;
  ASSERT_TRUE(open(t));
  EXPECT_TRUE(GetDlgItem(dlg, kName));
  EXPECT_FALSE(GetDlgItem(dlg, 300));
}

TEST_F(Dialogs, ATemplateClassMustBeADialogClass) {
  // A control's class has no room for the dialog's words: such a template is refused (it made a
  // window whose procedure never freed the dialog's state).
  Template t = form(false);
  t.cls = ord(0x80);
  EXPECT_FALSE(open(t));
  t.cls = name("Button");
  EXPECT_FALSE(open(t));
  WNDCLASS small{0, DefDlgProc, 0, nullptr, "DialogTestSmallClass"};
  ASSERT_NE(RegisterClass(&small), 0);
  t.cls = name("DialogTestSmallClass");
  EXPECT_FALSE(open(t));
  // A private dialog class with the dialog's window memory is one.
  WNDCLASSEX own{};
  own.cbSize = sizeof own;
  own.lpfnWndProc = DefDlgProc;
  own.cbWndExtra = DLGWINDOWEXTRA;
  own.lpszClassName = "DialogTestOwnClass";
  ASSERT_NE(RegisterClassEx(&own), 0);
  t.cls = name("DialogTestOwnClass");
  ASSERT_TRUE(open(t));
  EXPECT_EQ(plat::detail::windowClassName(dlg), "DialogTestOwnClass");
  EXPECT_TRUE(GetDlgItem(dlg, kName));
}

TEST_F(Dialogs, InitDialogGetsTheFirstTabStopWhichTakesTheFocus) {
  ASSERT_TRUE(open(form(false)));
  EXPECT_EQ(log.initFocus, GetDlgItem(dlg, kName));
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kName));
  EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  EXPECT_EQ(SendDlgItemMessage(dlg, kName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), TRUE);
}

// Key sequences through the dialog manager: where the focus ends and which commands came.
struct KeyCase {
  const char *what;
  std::vector<plat::dlg::KeyStroke> keys;
  int focus;                   // control id with the focus afterwards (0: not checked)
  std::vector<int> commands;   // BN_CLICKED commands the dialog received
  int checkedRadio;            // 0: not checked
};

TEST_F(Dialogs, KeysMoveTheFocusAndPressButtonsAsADialogDoes) {
  using K = plat::dlg::KeyStroke;
  K tab{VK_TAB, '\t'}, backTab{VK_TAB, '\t', true}, down{VK_DOWN}, up{VK_UP}, enter{VK_RETURN, '\r'},
      escape{VK_ESCAPE, 27};
  const std::vector<KeyCase> cases = {
      {"Tab skips controls without WS_TABSTOP and disabled ones", {tab}, kRadio1, {}, 0},
      {"Tab goes on to the next group's tab stop", {tab, tab}, kCheck, {}, 0},
      {"Tab wraps from the last tab stop to the first", {tab, tab, tab, tab, tab, tab}, kName, {}, 0},
      {"Shift-Tab goes back, wrapping", {backTab}, IDCANCEL, {}, 0},
      {"arrows move within the radio group and check automatic radios", {tab, down, down}, kRadio3, {kRadio2, kRadio3}, kRadio3},
      {"arrows wrap within the group", {tab, down, down, down}, kRadio1, {kRadio2, kRadio3, kRadio1}, kRadio1},
      {"up goes back within the group", {tab, up}, kRadio3, {kRadio3}, kRadio3},
      {"Enter in an edit presses the default button", {enter}, 0, {IDOK}, 0},
      {"Escape presses Cancel", {escape}, 0, {IDCANCEL}, 0},
      {"Enter on a focused push button presses it", {backTab, enter}, 0, {IDCANCEL}, 0},
      {"Enter in a multi-line edit that wants it stays there", {tab, tab, tab, enter}, kMulti, {}, 0},
      {"Alt and a label's mnemonic focus the control after the label", {tab, {'N', 'n', false, true}}, kName, {}, 0},
      {"a button's mnemonic from a control without characters clicks it", {tab, tab, {'K', 'k'}}, kCheck, {kCheck}, 0},
      {"typed letters go to the edit, not to mnemonics", {{'K', 'k'}}, kName, {}, 0},
  };
  for (const auto &c : cases) {
    log = Log{};
    log.endOnCommand = false;
    ASSERT_TRUE(open(form(false))) << c.what;
    plat::dlg::typeKeys(c.keys);
    pump(dlg);
    if (c.focus) {
      EXPECT_EQ(focusId(), c.focus) << c.what;
    }
    EXPECT_EQ(log.commands, c.commands) << c.what;
    if (c.checkedRadio) {
      for (int id : {kRadio1, kRadio2, kRadio3}) {
        EXPECT_EQ(IsDlgButtonChecked(dlg, id), id == c.checkedRadio ? BST_CHECKED : BST_UNCHECKED) << c.what;
      }
    }
    DestroyWindow(dlg);
  }
  // The check box's mnemonic clicked it, and typed text reached the edit.
  log = Log{};
  log.endOnCommand = false;
  ASSERT_TRUE(open(form(false)));
  plat::dlg::typeKeys({{'K', 'k'}, tab, tab, {'K', 'k'}});
  pump(dlg);
  char text[16];
  GetDlgItemText(dlg, kName, text, sizeof text);
  EXPECT_STREQ(text, "k");
  EXPECT_EQ(IsDlgButtonChecked(dlg, kCheck), BST_CHECKED);
}

// Items of a template with characters beyond ASCII (UTF-16 in the template, UTF-8 in the window
// text): drawn as those characters, as the same characters set in Latin-1 draw, with the
// mnemonic's underline under the whole character, and the mnemonic answering its key.
TEST_F(Dialogs, ItemsWithNonAsciiTextShowAndAnswerTheirCharacters) {
  Template t = form(false);
  t.title = "Caf\xC3\xA9";
  t.items[0].text = name("&\xC3\x9C" "ber:");                     // label of the name edit
  t.items[7].text = name("Gr\xC3\xBC\xC3\x9F" "e");                 // check box
  t.items[10].text = name("&\xC3\x89" "tat");                      // Cancel
  ASSERT_TRUE(open(t));
  char title[32];
  GetWindowText(dlg, title, sizeof title);
  EXPECT_STREQ(title, "Caf\xC3\xA9");
  const struct {
    int id;
    const char *latin1;
  } cases[] = {{kLabel, "&\xDC" "ber:"}, {kCheck, "Gr\xFC\xDF" "e"}, {IDCANCEL, "&\xC9" "tat"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    HWND h = GetDlgItem(dlg, c.id);
    const auto fromTemplate = paintedPixels(h);
    SetWindowText(h, c.latin1);
    EXPECT_EQ(paintedPixels(h), fromTemplate);
  }
  DestroyWindow(dlg);

  log = Log{};
  log.endOnCommand = false;
  ASSERT_TRUE(open(t));
  using K = plat::dlg::KeyStroke;
  plat::dlg::typeKeys({K{VK_TAB, '\t'}, K{0, u'\u00DC', false, true}});  // Alt+\u00DC: the label's edit
  pump(dlg);
  EXPECT_EQ(focusId(), kName);
  plat::dlg::typeKeys({K{0, u'\u00C9', false, true}});  // Alt+\u00C9 presses Cancel
  pump(dlg);
  EXPECT_EQ(log.commands, std::vector<int>{IDCANCEL});
  DestroyWindow(dlg);

  // The small letters find the capitals' mnemonics (and the other way round in Latin-1 text).
  log = Log{};
  log.endOnCommand = false;
  ASSERT_TRUE(open(t));
  SetWindowText(GetDlgItem(dlg, kCheck), "&\xF6l");  // Latin-1 U+00F6
  plat::dlg::typeKeys({K{VK_TAB, '\t'}, K{0, u'\u00FC', false, true}});  // Alt+\u00FC: "&\u00DCber:"
  pump(dlg);
  EXPECT_EQ(focusId(), kName);
  plat::dlg::typeKeys({K{0, u'\u00D6', false, true}});  // Alt+\u00D6: the check box "&\u00F6l"
  pump(dlg);
  EXPECT_EQ(IsDlgButtonChecked(dlg, kCheck), BST_CHECKED);
  plat::dlg::typeKeys({K{0, u'\u00E9', false, true}});  // Alt+\u00E9: "&\u00C9tat"
  pump(dlg);
  EXPECT_EQ(log.commands, (std::vector<int>{kCheck, IDCANCEL}));
}

TEST_F(Dialogs, SetDefIdMovesWhatEnterPressesAndTheDefaultLook) {
  log.endOnCommand = false;
  ASSERT_TRUE(open(form(true)));
  SendMessage(dlg, DM_SETDEFID, IDCANCEL, 0);
  EXPECT_EQ(LOWORD(SendMessage(dlg, DM_GETDEFID, 0, 0)), IDCANCEL);
  EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  plat::dlg::typeKeys({{VK_RETURN, '\r'}});
  pump(dlg);
  EXPECT_EQ(log.commands, std::vector<int>{IDCANCEL});
  // A disabled default button is not pressed.
  EnableWindow(GetDlgItem(dlg, IDCANCEL), FALSE);
  log.commands.clear();
  plat::dlg::typeKeys({{VK_RETURN, '\r'}});
  pump(dlg);
  EXPECT_TRUE(log.commands.empty());
}

class ModalDialogs : public Dialogs {
 protected:
  void SetUp() override {
    Dialogs::SetUp();
    WNDCLASS wc{0, DefWindowProc, 0, nullptr, "DialogTestOwner"};
    RegisterClass(&wc);
    owner = CreateWindow("DialogTestOwner", "owner", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr);
    ownerChild = CreateWindow("DialogTestOwner", "", WS_CHILD | WS_VISIBLE, 0, 0, 30, 20, owner, nullptr);
  }
  void TearDown() override {
    DestroyWindow(owner);
    Dialogs::TearDown();
  }
  INT_PTR run(HWND from, std::vector<plat::dlg::KeyStroke> keys) {
    plat::dlg::setModalObserver([this, keys](HWND d) {
      ownerEnabledDuring = IsWindowEnabled(owner);
      shown = IsWindowVisible(d);
      plat::dlg::typeKeys(keys);
    });
    bytes = plat::dlg::writeTemplate(form(false));
    return plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), from, logProc, 0);
  }
  HWND owner = nullptr, ownerChild = nullptr;
  BOOL ownerEnabledDuring = TRUE;
  bool shown = false;
};

TEST_F(ModalDialogs, EndDialogResultComesBackAndTheOwnerIsEnabledAgain) {
  EXPECT_EQ(run(ownerChild, {{'a', 'a'}, {VK_ESCAPE, 27}}), IDCANCEL);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(ownerEnabledDuring);  // the top-level owner of the child was disabled
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(run(owner, {{VK_RETURN, '\r'}}), IDOK);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ModalDialogs, AnOwnerDisabledBeforeStaysDisabled) {
  EnableWindow(owner, FALSE);
  EXPECT_EQ(run(owner, {{VK_RETURN, '\r'}}), IDOK);
  EXPECT_FALSE(IsWindowEnabled(owner));
}

TEST_F(ModalDialogs, QuitEndsTheLoopAndIsPostedAgain) {
  plat::dlg::setModalObserver([](HWND) { PostQuitMessage(7); });
  bytes = plat::dlg::writeTemplate(form(false));
  EXPECT_EQ(plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), owner, logProc, 0), -1);
  EXPECT_TRUE(IsWindowEnabled(owner));
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 7u);
}

INT_PTR endAtStart(HWND h, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) EndDialog(h, 9);
  return m == WM_INITDIALOG;
}

TEST_F(ModalDialogs, ADialogEndedInItsStartIsNeverShown) {
  int observed = 0;
  plat::dlg::setModalObserver([&](HWND) { ++observed; });
  bytes = plat::dlg::writeTemplate(form(false));
  EXPECT_EQ(plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), owner, endAtStart, 0), 9);
  EXPECT_EQ(observed, 0);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ModalDialogs, TheCloseMessageBecomesCancel) {
  plat::dlg::setModalObserver([](HWND d) { PostMessage(d, WM_CLOSE, 0, 0); });
  bytes = plat::dlg::writeTemplate(form(false));
  EXPECT_EQ(plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), owner, logProc, 0), IDCANCEL);
}

TEST_F(ModalDialogs, TemplatePointersReadWithinRegisteredMemory) {
  bytes = plat::dlg::writeTemplate(form(false));
  plat::dlg::TemplateMemory held(bytes.data(), bytes.size());
  EXPECT_EQ(plat::dlg::boundOfTemplate(bytes.data() + 4), bytes.size() - 4);
  plat::dlg::setModalObserver([](HWND d) { EndDialog(d, 42); });
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, reinterpret_cast<const DLGTEMPLATE *>(bytes.data()), owner, logProc, 0),
            42);
  // Registered memory that holds only part of a template is read no further.
  plat::dlg::TemplateMemory part(bytes.data(), bytes.size() / 2);
  EXPECT_EQ(CreateDialogIndirectParam(nullptr, reinterpret_cast<const DLGTEMPLATE *>(bytes.data()), owner, logProc, 0),
            nullptr);
}

}  // namespace
