// The toolkit headless: properties and extra bytes, class information for superclassing, the
// window tree, the standard controls driven by messages with their notifications, menus and the
// thread's message hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"
#include "platform/ui/menu.h"
#include "platform/ui/toolkit.h"
#include "painted.h"

namespace {

// Checks the toolkit without a display by sending messages to controls and reading back their
// state, their painted pixels and what they told their parent. The fixture creates a top-level
// parent whose procedure stores commands, owner-draw messages and context menu requests in global
// lists; tests add child controls with ids and then count the notices by code and id. The lists
// are emptied before each fixture test, and some tests empty them again between rounds.
// Superclassing, the mouse hook and drag lists use their own callbacks, which record into further
// globals in the same way.
struct Notice {
  int id;
  UINT code;
  HWND from;
};
std::vector<Notice> g_notices;
// Messages noted by kind only, in order of arrival: pop-up menu openings and the owner-draw
// family.
std::vector<UINT> g_other;
struct MenuAsk {
  HWND clicked;
  LPARAM at;
};
std::vector<MenuAsk> g_menuAsks;

// A WM_COMMAND carries the id in the low word of w, the notice code in the high word and the
// control in l. The messages put in g_other are noted in passing and still reach the default
// procedure, while commands and context menu requests end here.
LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_COMMAND) {
    g_notices.push_back({LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l)});
    return 0;
  }
  if (msg == WM_INITMENUPOPUP || msg == WM_DRAWITEM || msg == WM_MEASUREITEM || msg == WM_DELETEITEM)
    g_other.push_back(msg);
  if (msg == WM_CONTEXTMENU) {
    g_menuAsks.push_back({reinterpret_cast<HWND>(w), l});
    return 0;
  }
  return DefWindowProc(h, msg, w, l);
}

class Toolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notices.clear();
    g_other.clear();
    g_menuAsks.clear();
    WNDCLASS wc{0, parentProc, 0xC0C0C0, nullptr, "ToolkitTestParent"};
    RegisterClass(&wc);
    parent = CreateWindow("ToolkitTestParent", "parent", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr);
    ASSERT_TRUE(parent);
  }
  void TearDown() override { DestroyWindow(parent); }
  // The id is set only after the window exists, so a notice sent during creation would not be
  // counted under it.
  HWND child(const char *cls, const char *text, DWORD style, int id, int x = 10, int y = 10, int w = 100, int h = 20) {
    HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, nullptr);
    SetWindowLongPtr(c, GWLP_ID, id);
    return c;
  }
  // Counts how often one control sent one code. Commands chosen from a menu are counted the same
  // way with code 0.
  int count(UINT code, int id) {
    int n = 0;
    for (auto &x : g_notices) n += x.code == code && x.id == id;
    return n;
  }
  // The casts keep the low 16 bits of each coordinate, so negative positions survive the packing
  // as two's complement.
  static LPARAM at(int x, int y) { return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)); }
  HWND parent = nullptr;
};

TEST_F(Toolkit, PropertiesByNameAndAtomAndExtraBytes) {
  ATOM a = GlobalAddAtom("toolkitTestAtom");
  // Atoms for strings start at 0xC000; smaller values are plain integers.
  ASSERT_GE(a, 0xC000);
  int v1 = 1, v2 = 2;
  EXPECT_TRUE(SetProp(parent, "first", &v1));
  EXPECT_TRUE(SetProp(parent, MAKEINTATOM(a), &v2));
  EXPECT_EQ(GetProp(parent, "FIRST"), &v1);  // names without regard to case
  EXPECT_EQ(GetProp(parent, "toolkitTestAtom"), &v2);  // a name in the atom table is its atom
  std::vector<std::string> seen;
  // The enumeration stops at the first FALSE and answers the last result, so TRUE means that each
  // property with a text name was "first". Properties set by atom arrive as integers in place of a
  // name and must not be handed to strcmp.
  EXPECT_TRUE(EnumProps(parent, [](HWND, const char *name, HANDLE) -> BOOL {
    return IS_INTRESOURCE(name) ? TRUE : (strcmp(name, "first") == 0);
  }));
  EXPECT_EQ(RemoveProp(parent, "first"), &v1);
  EXPECT_EQ(GetProp(parent, "first"), nullptr);
  EXPECT_EQ(GlobalDeleteAtom(a), 0);

  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProc;
  wc.cbWndExtra = 16;
  wc.lpszClassName = "ToolkitExtraBytes";
  ASSERT_TRUE(RegisterClassEx(&wc));
  HWND h = CreateWindow("ToolkitExtraBytes", "", 0, 0, 0, 10, 10, nullptr, nullptr);
  // Eight bytes at offset 8 are the last that fit into the 16 extra bytes; at offset 12 the value
  // would end at byte 20, so the read below gives 0.
  EXPECT_EQ(SetWindowLongPtr(h, 8, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtr(h, 8), 0x1234);
  EXPECT_EQ(SetWindowLong(h, 0, 77), 0);
  EXPECT_EQ(GetWindowLong(h, 0), 77);
  EXPECT_EQ(GetWindowLongPtr(h, 12), 0);  // past the bytes: nothing
  DestroyWindow(h);
}

LRESULT superEdit(HWND h, UINT m, WPARAM w, LPARAM l);
// Has to be set before a window of the derived class exists, because superEdit passes each message
// on to it.
WNDPROC g_baseEdit = nullptr;
int g_superChars = 0;
LRESULT superEdit(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CHAR) ++g_superChars;
  return CallWindowProc(g_baseEdit, h, m, w, l);
}

TEST_F(Toolkit, SystemClassesCanBeSuperclassed) {
  WNDCLASSEX base{};
  ASSERT_TRUE(GetClassInfoEx(nullptr, "EDIT", &base));
  // The EDIT class's own procedure is saved before the structure is changed and registered under a
  // new name. The other class settings, the extra bytes among them, carry over, so the base
  // procedure finds its windows built as it expects.
  g_baseEdit = base.lpfnWndProc;
  base.lpfnWndProc = superEdit;
  base.lpszClassName = "ToolkitSuperEdit";
  base.style |= CS_GLOBALCLASS;
  ASSERT_TRUE(RegisterClassEx(&base));
  HWND e = child("ToolkitSuperEdit", "", 0, 5);
  // The character passes through superEdit, which counts it, and then reaches the base procedure,
  // which inserts it and sends EN_CHANGE.
  SendMessage(e, WM_CHAR, 'x', 0);
  char buf[8];
  GetWindowText(e, buf, sizeof buf);
  EXPECT_STREQ(buf, "x");
  EXPECT_EQ(g_superChars, 1);
  EXPECT_EQ(count(EN_CHANGE, 5), 1);
  WNDCLASSEX none{};
  EXPECT_FALSE(GetClassInfoEx(nullptr, "NoSuchClass", &none));
}

TEST_F(Toolkit, WindowTreeOrderWalksAndHitTests) {
  HWND a = child("STATIC", "a", 0, 1, 0, 0, 50, 50);
  HWND b = child("STATIC", "b", 0, 2, 25, 25, 50, 50);
  HWND c = child("BUTTON", "c", 0, 3, 200, 0, 50, 50);
  // Children keep their creation order from the top.
  EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(c, GW_HWNDPREV), b);
  EXPECT_EQ(GetWindow(a, GW_HWNDLAST), c);
  // Where a and b overlap the upper one wins; moving b to the top changes that.
  RECT pr;
  GetWindowRect(parent, &pr);
  // The first window spans 0 to 50 and the second 25 to 75 in both directions, so (30, 30) lies in
  // both and the order alone decides.
  EXPECT_EQ(WindowFromPoint(POINT{pr.left + 30, pr.top + 30}), a);
  ASSERT_TRUE(SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetWindow(parent, GW_CHILD), b);
  EXPECT_EQ(WindowFromPoint(POINT{pr.left + 30, pr.top + 30}), b);
  // The second argument names the window to go behind, so the order becomes a, c, b. The
  // enumeration further down relies on it.
  ASSERT_TRUE(SetWindowPos(b, c, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
  EXPECT_EQ(WindowFromPoint(POINT{pr.left + 300, pr.top + 200}), parent);

  EXPECT_EQ(FindWindowEx(parent, nullptr, "button", nullptr), c);
  EXPECT_EQ(FindWindowEx(parent, nullptr, nullptr, "b"), b);
  EXPECT_EQ(FindWindow("ToolkitTestParent", "parent"), parent);
  HWND grand = CreateWindow("STATIC", "g", WS_CHILD, 0, 0, 5, 5, a, nullptr);
  std::vector<HWND> all;
  // The callback is a plain function pointer and cannot capture, so the list travels through the
  // LPARAM.
  EnumChildWindows(parent, [](HWND h, LPARAM l) -> BOOL {
    reinterpret_cast<std::vector<HWND> *>(l)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{a, grand, c, b}));  // each window, then its own children
  EXPECT_TRUE(IsChild(parent, grand));

  EXPECT_TRUE(IsWindowEnabled(c));
  // EnableWindow answers whether the window was disabled before, not whether the call worked:
  // FALSE here, TRUE when it is enabled again.
  EXPECT_FALSE(EnableWindow(c, FALSE));
  EXPECT_FALSE(IsWindowEnabled(c));
  SendMessage(c, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
  SendMessage(c, WM_LBUTTONUP, 0, at(5, 5));
  EXPECT_EQ(count(BN_CLICKED, 3), 0);  // a disabled button takes no clicks
  EXPECT_TRUE(EnableWindow(c, TRUE));

  RECT clip{10, 10, 20, 20};
  ClipCursor(&clip);
  SetCursorPos(100, 0);
  POINT cur;
  GetCursorPos(&cur);
  // The right and bottom edges of the clip are outside it, so x = 100 is held at 19, while y = 0
  // is lifted to the top edge at 10.
  EXPECT_EQ(cur.x, 19);
  EXPECT_EQ(cur.y, 10);
  // The clip is not tied to a window, so it is lifted here to leave the cursor free for later
  // tests.
  ClipCursor(nullptr);
}

TEST_F(Toolkit, ARightClickAsksTheParentForTheClickedWindowsContextMenu) {
  // A static and a button leave right clicks to the default procedure: the parent is asked, with
  // the clicked window and the click's place on the screen.
  for (const char *cls : {"STATIC", "BUTTON"}) {
    g_menuAsks.clear();
    HWND c = child(cls, "c", 0, 7, 30, 40, 100, 20);
    SendMessage(c, WM_RBUTTONDOWN, MK_RBUTTON, at(5, 6));
    SendMessage(c, WM_RBUTTONUP, 0, at(5, 6));
    ASSERT_EQ(g_menuAsks.size(), 1u) << cls;
    EXPECT_EQ(g_menuAsks[0].clicked, c) << cls;
    POINT expect{5, 6};
    ClientToScreen(c, &expect);
    // Each half is widened as a signed 16-bit value, because screen coordinates can be negative.
    EXPECT_EQ(static_cast<SHORT>(LOWORD(static_cast<DWORD>(g_menuAsks[0].at))), expect.x) << cls;
    EXPECT_EQ(static_cast<SHORT>(HIWORD(static_cast<DWORD>(g_menuAsks[0].at))), expect.y) << cls;
    DestroyWindow(c);
  }
  // A top-level window's own request goes nowhere further.
  EXPECT_EQ(DefWindowProc(parent, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(parent), 0), 0);
}

TEST_F(Toolkit, ButtonsNotifyAndKeepTheirCheck) {
  HWND push = child("BUTTON", "&OK", BS_PUSHBUTTON, 10);
  SendMessage(push, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
  // Between press and release the button reports itself as pushed; the click is only told on
  // release.
  EXPECT_EQ(SendMessage(push, BM_GETSTATE, 0, 0) & BST_PUSHED, static_cast<LRESULT>(BST_PUSHED));
  SendMessage(push, WM_LBUTTONUP, 0, at(5, 5));
  EXPECT_EQ(count(BN_CLICKED, 10), 1);
  // Released outside: no click.
  SendMessage(push, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 5));
  // The button is 100 wide, so x = 500 is outside it and the count stays at the one earlier click.
  SendMessage(push, WM_LBUTTONUP, 0, at(500, 5));
  EXPECT_EQ(count(BN_CLICKED, 10), 1);

  HWND check = child("BUTTON", "check", BS_AUTOCHECKBOX, 11);
  SendMessage(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  SendMessage(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  EXPECT_EQ(count(BN_CLICKED, 11), 2);

  // Both share a parent and neither starts a new group, so checking the second clears the first.
  HWND r1 = child("BUTTON", "one", BS_AUTORADIOBUTTON, 12), r2 = child("BUTTON", "two", BS_AUTORADIOBUTTON, 13);
  SendMessage(r1, BM_CLICK, 0, 0);
  SendMessage(r2, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessage(r1, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  EXPECT_EQ(SendMessage(r2, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));

  HWND owner = child("BUTTON", "", BS_OWNERDRAW, 14);
  // Painting is forced now; an owner-drawn button paints by sending its parent WM_DRAWITEM, which
  // parentProc notes.
  UpdateWindow(owner);
  EXPECT_NE(std::find(g_other.begin(), g_other.end(), WM_DRAWITEM), g_other.end());
  SendMessage(owner, BM_SETSTYLE, BS_PUSHBUTTON, FALSE);
  EXPECT_EQ(GetWindowLongPtr(owner, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG_PTR>(BS_PUSHBUTTON));
}

TEST_F(Toolkit, EditsLimitFilterAndNotify) {
  HWND e = child("EDIT", "", ES_NUMBER, 20);
  SendMessage(e, EM_LIMITTEXT, 3, 0);
  // The 1, 2 and 3 go in, the letter is refused by ES_NUMBER, and 4 and 5 meet the limit of 3.
  // That makes three EN_CHANGE notices and at least one EN_MAXTEXT.
  for (char c : std::string("1a2345")) SendMessage(e, WM_CHAR, static_cast<WPARAM>(c), 0);
  char buf[16];
  GetWindowText(e, buf, sizeof buf);
  EXPECT_STREQ(buf, "123");  // the letter is refused, the limit holds
  EXPECT_EQ(count(EN_CHANGE, 20), 3);
  EXPECT_GE(count(EN_MAXTEXT, 20), 1);
  SendMessage(e, WM_CHAR, '\b', 0);
  GetWindowText(e, buf, sizeof buf);
  EXPECT_STREQ(buf, "12");

  HWND m = child("EDIT", "", ES_MULTILINE, 21);
  SendMessage(m, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("a\r\nb\r\nc"));
  EXPECT_EQ(SendMessage(m, EM_GETLINECOUNT, 0, 0), 3);
  // Line ends count as two characters each: 3 letters + 2 * 2 = 7.
  EXPECT_EQ(SendMessage(m, WM_GETTEXTLENGTH, 0, 0), 7);
  // From 0 to -1 selects the whole text, so the replacement leaves only what it brings.
  SendMessage(m, EM_SETSEL, 0, -1);
  SendMessage(m, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("z"));
  GetWindowText(m, buf, sizeof buf);
  EXPECT_STREQ(buf, "z");
}

// An edit longer than a few kilobytes keeps all of its text through further edits.
// A progress bar keeps its position within its range, however it is moved.
TEST_F(Toolkit, ProgressBarPositionStaysInRange) {
  HWND p = child(PROGRESS_CLASS, "", 0, 23);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(SendMessage(p, PBM_GETPOS, 0, 0), 0);
  SendMessage(p, PBM_SETRANGE32, 1, 1000);
  EXPECT_EQ(SendMessage(p, PBM_GETPOS, 0, 0), 1) << "a position below the new range is lifted into it";
  PBRANGE r{};
  SendMessage(p, PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.iLow, 1);
  EXPECT_EQ(r.iHigh, 1000);
  EXPECT_EQ(SendMessage(p, PBM_SETPOS, 500, 0), 1);  // the previous position
  // Answers the position before the call, 500, while the new one is cut to the upper end, 1000, as
  // the next line shows.
  EXPECT_EQ(SendMessage(p, PBM_SETPOS, 5000, 0), 500);
  EXPECT_EQ(SendMessage(p, PBM_GETPOS, 0, 0), 1000);
  SendMessage(p, PBM_SETPOS, 0, 0);
  EXPECT_EQ(SendMessage(p, PBM_GETPOS, 0, 0), 1);
  // From position 1, one step of 250 gives 251 and the delta of 100 gives 351.
  SendMessage(p, PBM_SETSTEP, 250, 0);
  SendMessage(p, PBM_STEPIT, 0, 0);
  SendMessage(p, PBM_DELTAPOS, 100, 0);
  EXPECT_EQ(SendMessage(p, PBM_GETPOS, 0, 0), 351);
}

TEST_F(Toolkit, EditKeepsLongTextWhenEdited) {
  HWND m = child("EDIT", "", ES_MULTILINE, 22);
  std::string text(10000, 'x');
  // A different first letter tells the start of the text from the rest, so a text shifted by a
  // character would not compare equal.
  text[0] = 'A';
  SendMessage(m, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessage(m, EM_SETSEL, 10000, 10000);
  SendMessage(m, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("END"));
  EXPECT_EQ(SendMessage(m, WM_GETTEXTLENGTH, 0, 0), 10003);
  // Room for the 10003 characters and the closing zero; the count returned by GetWindowText then
  // trims the string to what was copied.
  std::string got(10010, '\0');
  got.resize(static_cast<size_t>(GetWindowText(m, got.data(), static_cast<int>(got.size()))));
  EXPECT_EQ(got, text + "END");
  // Replacing the first character with nothing deletes it, which leaves 10002.
  SendMessage(m, EM_SETSEL, 0, 1);
  SendMessage(m, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(""));
  EXPECT_EQ(SendMessage(m, WM_GETTEXTLENGTH, 0, 0), 10002);
}

// The caret moves and deletes whole characters: a UTF-8 sequence (text from resources) is one
// character, a Latin-1 byte (text from scripts) is one, side by side too.
TEST_F(Toolkit, EditCaretMovesAndDeletesByCharacters) {
  // Eight bytes: a at 0, the two-byte sequence at 1, the three-byte one at 3, z at 6 and the
  // Latin-1 byte at 7. Going left from the end, the caret stops at 7, 6, 3, 1 and 0, which gives
  // the positions below.
  const std::string mixed = "a\xC3\xA9\xE2\x82\xACz\xE9";  // a, U+00E9 and U+20AC in UTF-8, z, U+00E9 in Latin-1
  struct Case {
    const char *what;
    std::vector<WPARAM> keys;  // VK_ codes; '\b' is sent as a character
    std::string text;
    DWORD caret;
  };
  const Case cases[] = {
      {"left from the end over the Latin-1 byte", {VK_END, VK_LEFT}, mixed, 7},
      {"left again over z, then over the three bytes", {VK_END, VK_LEFT, VK_LEFT, VK_LEFT}, mixed, 3},
      {"left down to the start", {VK_END, VK_LEFT, VK_LEFT, VK_LEFT, VK_LEFT, VK_LEFT}, mixed, 0},
      {"right over a and the two bytes", {VK_HOME, VK_RIGHT, VK_RIGHT}, mixed, 3},
      {"backspace takes the three bytes", {VK_END, VK_LEFT, VK_LEFT, '\b'}, "a\xC3\xA9z\xE9", 3},
      {"backspace takes the Latin-1 byte alone", {VK_END, '\b'}, "a\xC3\xA9\xE2\x82\xACz", 7},
      {"delete takes the two bytes", {VK_HOME, VK_RIGHT, VK_DELETE}, "a\xE2\x82\xACz\xE9", 1},
  };
  HWND e = child("EDIT", "", 0, 22, 10, 10, 200, 20);
  for (const Case &c : cases) {
    SetWindowText(e, mixed.c_str());
    // Backspace acts as a character and goes in as WM_CHAR; the other keys are key presses.
    for (WPARAM k : c.keys)
      SendMessage(e, k == '\b' ? WM_CHAR : WM_KEYDOWN, k, 0);
    char buf[32];
    GetWindowText(e, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.text) << c.what;
    DWORD a = 0, b = 0;
    SendMessage(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    // With nothing selected, both ends of the selection are the caret's position, so both must
    // match.
    EXPECT_EQ(a, c.caret) << c.what;
    EXPECT_EQ(b, c.caret) << c.what;
  }
  // The caret after "caf\u00E9" stands where it stands after the same text in Latin-1.
  auto paintedWithCaret = [&](const char *text) {
    SetWindowText(e, text);
    SendMessage(e, WM_SETFOCUS, 0, 0);
    SendMessage(e, WM_KEYDOWN, VK_END, 0);
    return paintedPixels(e);
  };
  EXPECT_EQ(paintedWithCaret("caf\xC3\xA9"), paintedWithCaret("caf\xE9"));
}

// EM_SETSEL takes byte positions; one that falls inside a character of several bytes never
// splits it: a selection takes in the whole character, a caret goes before it; what replaces
// the selection then leaves well-formed text.
TEST_F(Toolkit, EditSelectionByBytesNeverSplitsACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xACz";  // a, U+00E9 (bytes 1-2), U+20AC (bytes 3-5), z
  struct Case {
    const char *what;
    long from, to;
    DWORD selFrom, selTo;
    std::string afterReplace;  // the selection replaced by "-"
  };
  // Of the seven bytes, position 4 lies inside the euro sign (3 to 5), so as an end it moves out
  // to 6. Position 2 lies inside the two-byte letter and as a start moves back to 1. Equal
  // positions are a caret: 5 goes back to 3.
  const Case cases[] = {
      {"on character boundaries as given", 1, 3, 1, 3, "a-\xE2\x82\xACz"},
      {"an end inside the euro sign takes all of it", 1, 4, 1, 6, "a-z"},
      {"a start inside the e takes all of it", 2, 3, 1, 3, "a-\xE2\x82\xACz"},
      {"a caret inside the euro sign goes before it", 5, 5, 3, 3, "a\xC3\xA9-\xE2\x82\xACz"},
      {"reversed, inside both", 4, 2, 6, 1, "a-z"},
      {"to the end", 2, -1, 1, 7, "a-"},
  };
  HWND e = child("EDIT", "", 0, 24, 10, 10, 200, 20);
  for (const Case &c : cases) {
    SetWindowText(e, text.c_str());
    SendMessage(e, EM_SETSEL, static_cast<WPARAM>(c.from), static_cast<LPARAM>(c.to));
    DWORD a = 0, b = 0;
    SendMessage(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    // EM_GETSEL gives the lower end first even for a selection made backwards, while the table
    // keeps the order in which the ends were passed.
    EXPECT_EQ(a, std::min(c.selFrom, c.selTo)) << c.what;
    EXPECT_EQ(b, std::max(c.selFrom, c.selTo)) << c.what;
    SendMessage(e, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("-"));
    char buf[32];
    GetWindowText(e, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.afterReplace) << c.what;
  }
  // Latin-1 text is a byte a character: every position is a boundary.
  SetWindowText(e, "caf\xE9s");
  // The byte at 3 is a character by itself here, so only that byte is replaced.
  SendMessage(e, EM_SETSEL, 3, 4);
  SendMessage(e, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("e"));
  char buf[32];
  GetWindowText(e, buf, sizeof buf);
  EXPECT_STREQ(buf, "cafes");
}

// Typed characters are UTF-16 units: Latin-1 ones go in as their byte (as scripts hold text),
// the others in UTF-8; none goes in as a part of itself, not even at the text limit.
TEST_F(Toolkit, EditTakesTypedCharactersBeyondLatin1Whole) {
  struct Case {
    const char *what;
    std::vector<WPARAM> units;
    size_t limit;
    std::string text;
  };
  // A plain char holding 0xE9 is negative where char is signed and arrives with its high bits set,
  // yet has to give the same byte. The pair D83C DF7A makes U+1F37A, four bytes in UTF-8. With a
  // limit of 4, "caf" leaves room for one byte, so the three-byte euro sign stays out altogether.
  const Case cases[] = {
      {"Latin-1 as its byte", {0xE9}, 100, "caf\xE9"},
      {"a char passed sign-extended", {static_cast<WPARAM>(static_cast<char>(0xE9))}, 100, "caf\xE9"},
      {"the euro sign in UTF-8", {0x20AC}, 100, "caf\xE2\x82\xAC"},
      {"a surrogate pair as one character", {0xD83C, 0xDF7A}, 100, "caf\xF0\x9F\x8D\xBA"},
      {"a lone second half is dropped", {0xDF7A, 'x'}, 100, "cafx"},
      {"a lone first half is dropped", {0xD83C, 'x'}, 100, "cafx"},
      {"no room for the whole character", {0x20AC}, 4, "caf"},
  };
  HWND e = child("EDIT", "", 0, 23);
  for (const Case &c : cases) {
    // The control is shared by the cases, so the limit and the text are set anew each time.
    SendMessage(e, EM_LIMITTEXT, c.limit, 0);
    SetWindowText(e, "caf");
    SendMessage(e, WM_KEYDOWN, VK_END, 0);
    // A surrogate pair comes as two messages: the first half has to wait in the control until the
    // next unit shows whether it completes a character.
    for (WPARAM u : c.units) SendMessage(e, WM_CHAR, u, 0);
    char buf[32];
    GetWindowText(e, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.text) << c.what;
  }
}

TEST_F(Toolkit, ListBoxItemsSelectionAndNotices) {
  HWND lb = child("LISTBOX", "", LBS_NOTIFY | LBS_SORT, 30, 10, 10, 100, 80);
  for (const char *t : {"pear", "Apple", "fig"}) SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  char buf[32];
  SendMessage(lb, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "Apple");  // sorted without regard to case
  // The start index is the item before the first one looked at, so -1 begins at the top. The
  // sorted order is Apple, fig, pear.
  EXPECT_EQ(SendMessage(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("FIG")), 1);
  EXPECT_EQ(SendMessage(lb, LB_FINDSTRINGEXACT, 1, reinterpret_cast<LPARAM>("fig")), 1);  // wraps round
  EXPECT_EQ(SendMessage(lb, LB_FINDSTRINGEXACT, 0, reinterpret_cast<LPARAM>("fi")), LB_ERR);
  EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), LB_ERR);
  SendMessage(lb, LB_SETCURSEL, 1, 0);
  EXPECT_EQ(count(LBN_SELCHANGE, 30), 0);  // a program's selection is not a notice
  // At 16 pixels a row, y = 35 falls in the third row, index 2.
  SendMessage(lb, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 2 * 16 + 3));
  EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(count(LBN_SELCHANGE, 30), 1);
  SendMessage(lb, WM_KEYDOWN, VK_UP, 0);
  // The arrow key moves from 2 to 1 and, being the user's doing, sends a second notice.
  EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(count(LBN_SELCHANGE, 30), 2);
  EXPECT_EQ(SendMessage(lb, LB_DELETESTRING, 5, 0), LB_ERR);
  EXPECT_EQ(SendMessage(lb, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), LB_ERR);
  // Answers the number of items left. The deleted item was the selected one, so nothing is
  // selected afterwards.
  EXPECT_EQ(SendMessage(lb, LB_DELETESTRING, 1, 0), 2);
  EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), LB_ERR);

  HWND od = child("LISTBOX", "", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 31, 10, 100, 100, 80);
  SendMessage(od, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
  // The forced paint brings WM_DRAWITEM, and emptying the list brings WM_DELETEITEM for the item.
  UpdateWindow(od);
  SendMessage(od, LB_RESETCONTENT, 0, 0);
  for (UINT m : {WM_MEASUREITEM, WM_DRAWITEM, WM_DELETEITEM})
    EXPECT_NE(std::find(g_other.begin(), g_other.end(), m), g_other.end()) << m;
}

// Sorting and searching go by characters without regard to case, beyond ASCII too: "\u00F6de"
// sorts before "\u00D6lig" (UTF-8, as resources give them: by their bytes the capital came
// first), "\u00F6l" before "\u00DCBER", "\u00FCber" finds "\u00DCBER", and a Latin-1 text finds
// the UTF-8 item of the same letters. List boxes and combo boxes alike.
TEST_F(Toolkit, ListsSortAndFindByCharactersWithoutRegardToCase) {
  // The literals are split where the next letter, such as B, d or b, would be read as part of the
  // hex escape.
  const char *kUberUtf8 = "\xC3\x9C" "BER";  // U+00DC B E R
  const char *kWords[] = {"zebra", "\xC3\x96lig", "\xC3\xA4rmel", kUberUtf8, "Apfel", "\xC3\xB6" "de"};
  // U+00C4/U+00E4 fold to U+00E4, U+00D6/U+00F6 to U+00F6, U+00DC to U+00FC: all after z.
  const std::vector<std::string> sorted = {"Apfel", "zebra", "\xC3\xA4rmel", "\xC3\xB6" "de", "\xC3\x96lig", kUberUtf8};
  // One table serves both controls, with the message for each beside the other. A prefix search
  // for U+00D6 followed by L skips index 3, whose second letter is d, and finds index 4. The same
  // prefix idea fails under the exact messages, which want the whole text.
  const struct Find {
    const char *what;
    UINT lb, cb;
    const char *text;
    LRESULT index;
  } finds[] = {
      {"exact, other case, UTF-8", LB_FINDSTRINGEXACT, CB_FINDSTRINGEXACT, "\xC3\xBC" "ber", 5},
      {"exact, Latin-1 for the UTF-8 item", LB_FINDSTRINGEXACT, CB_FINDSTRINGEXACT, "\xFC" "ber", 5},
      {"prefix, other case", LB_FINDSTRING, CB_FINDSTRING, "\xC3\xA4R", 2},
      {"prefix, Latin-1", LB_FINDSTRING, CB_FINDSTRING, "\xD6L", 4},
      {"a prefix is not an exact match", LB_FINDSTRINGEXACT, CB_FINDSTRINGEXACT, "\xC3\xBC" "be", LB_ERR},
      {"ASCII as before", LB_FINDSTRING, CB_FINDSTRING, "ZEB", 1},
  };
  HWND lb = child("LISTBOX", "", LBS_SORT, 32, 10, 10, 100, 80);
  HWND cb = child("COMBOBOX", "", CBS_DROPDOWNLIST | CBS_SORT, 41, 120, 10, 100, 100);
  for (const char *w : kWords) {
    SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w));
    SendMessage(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w));
  }
  for (size_t i = 0; i < sorted.size(); ++i) {
    char buf[32];
    SendMessage(lb, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(std::string(buf), sorted[i]) << i;
    SendMessage(cb, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(std::string(buf), sorted[i]) << i;
  }
  for (const Find &f : finds) {
    // Searching from -1 covers the list from its first item, so an index below is the first match.
    EXPECT_EQ(SendMessage(lb, f.lb, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(f.text)), f.index) << f.what;
    EXPECT_EQ(SendMessage(cb, f.cb, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(f.text)), f.index) << f.what;
  }
}

TEST_F(Toolkit, ComboBoxesOfEveryKind) {
  for (DWORD kind : {CBS_SIMPLE, CBS_DROPDOWN, CBS_DROPDOWNLIST}) {
    // Each kind of combo box reuses id 40, so the notices of the round before must go first.
    g_notices.clear();
    HWND cb = child("COMBOBOX", "", kind, 40, 10, 10, 120, 100);
    for (const char *t : {"red", "green", "blue"}) SendMessage(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    EXPECT_EQ(SendMessage(cb, CB_GETCOUNT, 0, 0), 3);
    SendMessage(cb, CB_SETCURSEL, 1, 0);
    char buf[32];
    GetWindowText(cb, buf, sizeof buf);
    EXPECT_STREQ(buf, "green") << kind;
    SendMessage(cb, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessage(cb, CB_GETCURSEL, 0, 0), 2);
    // Exactly one notice, from the key: the selection set by CB_SETCURSEL before it sent none.
    EXPECT_EQ(count(CBN_SELCHANGE, 40), 1) << kind;
    if (kind != CBS_SIMPLE) {
      SendMessage(cb, CB_SHOWDROPDOWN, TRUE, 0);
      EXPECT_TRUE(SendMessage(cb, CB_GETDROPPEDSTATE, 0, 0));
      EXPECT_EQ(count(CBN_DROPDOWN, 40), 1);
      // A click on the first row of the dropped list chooses it and closes the list.
      HWND list = FindWindow("ComboLBox", nullptr);
      ASSERT_TRUE(list);
      SendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, at(5, 3));
      EXPECT_FALSE(SendMessage(cb, CB_GETDROPPEDSTATE, 0, 0));
      EXPECT_EQ(SendMessage(cb, CB_GETCURSEL, 0, 0), 0);
      // Choosing by click adds a second selection notice to the one from the arrow key, and
      // closing adds one CBN_CLOSEUP.
      EXPECT_EQ(count(CBN_SELCHANGE, 40), 2);
      EXPECT_EQ(count(CBN_CLOSEUP, 40), 1);
    }
    if (kind == CBS_DROPDOWN) {
      // The edit inside the combo box has a fixed child id. Typing into it is told to the parent
      // under the combo box's id, not the edit's.
      HWND edit = GetDlgItem(cb, kComboEditId);
      ASSERT_TRUE(edit);
      SendMessage(edit, WM_CHAR, 'q', 0);
      EXPECT_GE(count(CBN_EDITCHANGE, 40), 1);
    }
    DestroyWindow(cb);
  }
}

TEST_F(Toolkit, StatusBarPartsAndScrollBarNotices) {
  HWND sb = child("msctls_statusbar32", "", 0, 50, 0, 280, 400, 20);
  // The numbers are the right edges of the panes; -1 runs the last one to the end of the bar.
  // Three panes are numbered 0 to 2, so pane 3 is refused below.
  int edges[] = {100, 200, -1};
  EXPECT_TRUE(SendMessage(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges)));
  EXPECT_TRUE(SendMessage(sb, SB_SETTEXTA, 2, reinterpret_cast<LPARAM>("third")));
  EXPECT_FALSE(SendMessage(sb, SB_SETTEXTA, 3, reinterpret_cast<LPARAM>("none")));
  char buf[32] = {};
  // Answers the length of the text, 5 for "third", without its closing zero.
  EXPECT_EQ(SendMessage(sb, SB_GETTEXTA, 2, reinterpret_cast<LPARAM>(buf)), 5);
  EXPECT_STREQ(buf, "third");
  EXPECT_EQ(SendMessage(sb, SB_GETPARTS, 0, 0), 3);

  HWND bar = child("SCROLLBAR", "", SBS_HORZ, 51, 0, 200, 200, 16);
  SendMessage(bar, SBM_SETRANGE, 0, 10);
  // The range ends at 10, so a position of 50 is held there.
  SendMessage(bar, SBM_SETPOS, 50, FALSE);
  EXPECT_EQ(SendMessage(bar, SBM_GETPOS, 0, 0), 10);
}

// A pane's icon shows in that pane only, and goes with SB_SETICON null; pane tips are kept per
// pane, read back cut to the caller's buffer, and refused for panes the bar does not have.
TEST_F(Toolkit, StatusBarPaneIconsAndTips) {
  HWND sb = child("msctls_statusbar32", "", 0, 52, 0, 280, 300, 22);
  int edges[] = {100, 200, -1};
  ASSERT_TRUE(SendMessage(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges)));
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP color = CreateBitmap(16, 16, 1, 32, nullptr), mask = CreateBitmap(16, 16, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(dc, color);
  RECT all{0, 0, 16, 16};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  SelectObject(dc, mask);
  // Black in the mask marks a pixel as opaque, so the whole 16 by 16 square of the icon is
  // painted.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // Takes the mask out of the context, so neither bitmap is still selected when the icon is built
  // from them.
  SelectObject(dc, old);
  DeleteObject(red);
  DeleteDC(dc);
  ICONINFO ii{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&ii);
  ASSERT_TRUE(icon);
  // Counts pure red pixels between two columns over the bar's full height. The index assumes rows
  // of 300 pixels, the width the bar was created with.
  auto redIn = [&](int x0, int x1) {
    std::vector<COLORREF> px = paintedPixels(sb);
    int n = 0;
    for (int y = 0; y < 22; ++y)
      for (int x = x0; x < x1; ++x) n += px[static_cast<size_t>(y * 300 + x)] == RGB(255, 0, 0);
    return n;
  };
  EXPECT_TRUE(SendMessage(sb, SB_SETICON, 1, reinterpret_cast<LPARAM>(icon)));
  EXPECT_FALSE(SendMessage(sb, SB_SETICON, 3, reinterpret_cast<LPARAM>(icon)));
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessage(sb, SB_GETICON, 1, 0)), icon);
  EXPECT_EQ(SendMessage(sb, SB_GETICON, 0, 0), 0);
  // The icon has 256 red pixels; asking for 100 leaves room for the bar to draw it smaller or cut
  // it. The other panes must show none.
  EXPECT_GE(redIn(100, 200), 100);
  EXPECT_EQ(redIn(0, 100) + redIn(200, 300), 0);
  EXPECT_TRUE(SendMessage(sb, SB_SETICON, 1, 0));
  EXPECT_EQ(redIn(0, 300), 0);

  EXPECT_TRUE(SendMessage(sb, SB_SETTIPTEXTA, 2, reinterpret_cast<LPARAM>("Elapsed connection time")));
  EXPECT_FALSE(SendMessage(sb, SB_SETTIPTEXTA, 3, reinterpret_cast<LPARAM>("none")));
  struct Case {
    // Pane and buffer size share one parameter, pane low and size high. Size 8 holds the seven
    // letters of "Elapsed" and the zero; size 1 holds the zero alone. A pane without a tip and a
    // pane that does not exist both read as empty.
    WORD pane, size;
    const char *text;
  } const cases[] = {{2, 64, "Elapsed connection time"}, {2, 8, "Elapsed"}, {2, 1, ""}, {0, 64, ""}, {3, 64, ""}};
  for (const Case &c : cases) {
    char buf[65];
    // The buffer has one byte more than the largest size and is filled with a marker, so a write
    // at index size would be seen.
    memset(buf, 'x', sizeof buf);
    SendMessage(sb, SB_GETTIPTEXTA, static_cast<WPARAM>(c.pane | (c.size << 16)), reinterpret_cast<LPARAM>(buf));
    EXPECT_STREQ(buf, c.text) << c.pane << " " << c.size;
    EXPECT_EQ(buf[c.size], 'x') << "wrote past the buffer, pane " << c.pane << " size " << c.size;
  }
  // The icon was made from copies, so the two bitmaps still belong to the test and are deleted
  // separately.
  DestroyIcon(icon);
  DeleteObject(color);
  DeleteObject(mask);
}

// Tools that are rectangles of a window: named by window and id, found under a point, given new
// flags, rectangle and text, and shown for a relayed move only inside their rectangle; a centred
// tip sits in the middle below the tool, or above it where the screen ends.
TEST_F(Toolkit, TooltipRectangleToolsHitTestUpdateAndCentreTheirTip) {
  HWND bar = child("STATIC", "", 0, 60, 0, 280, 400, 20);
  HWND tip = CreateWindowEx(WS_EX_TOOLWINDOW, TOOLTIPS_CLASS, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(tip);
  // Builds the description of a tool on the bar. Window and id together name the tool, so calls
  // that only look one up pass an empty rectangle and no text.
  auto info = [&](UINT_PTR id, UINT flags, RECT r, char *text) {
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = flags;
    ti.hwnd = bar;
    ti.uId = id;
    ti.rect = r;
    ti.lpszText = text;
    return ti;
  };
  char leftText[] = "left half", rightText[] = "right half", changedText[] = "changed";
  // The buffer starts out zeroed, so asking for a tool that does not exist reads as an empty
  // string.
  auto textOf = [&](UINT_PTR id) {
    char buf[64] = {};
    TOOLINFO ti = info(id, 0, {}, nullptr);
    ti.lpszText = buf;
    SendMessage(tip, TTM_GETTEXTA, sizeof buf, reinterpret_cast<LPARAM>(&ti));
    return std::string(buf);
  };
  // Answers the id of the tool under a point of the bar, or -1 for none, and hands out the whole
  // result when a caller wants the tool's details.
  auto hit = [&](int x, int y, TTHITTESTINFO *out = nullptr) {
    TTHITTESTINFO h{};
    h.hwnd = bar;
    h.pt = POINT{x, y};
    BOOL found = static_cast<BOOL>(SendMessage(tip, TTM_HITTESTA, 0, reinterpret_cast<LPARAM>(&h)));
    if (out) *out = h;
    return found ? static_cast<int>(h.ti.uId) : -1;
  };
  // Hands the tip a mouse move as a message loop would and answers whether the tip is visible
  // straight afterwards.
  auto move = [&](int x) {
    MSG m{bar, WM_MOUSEMOVE, 0, at(x, 5), 0, {0, 0}};
    SendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    return IsWindowVisible(tip) != 0;
  };
  TOOLINFO left = info(7, TTF_CENTERTIP, {0, 0, 200, 20}, leftText);
  TOOLINFO right = info(8, 0, {200, 0, 400, 20}, rightText);
  ASSERT_TRUE(SendMessage(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&left)));
  ASSERT_TRUE(SendMessage(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&right)));
  EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 2) << "the same window, two ids: two tools";
  EXPECT_EQ(textOf(7), "left half");
  EXPECT_EQ(textOf(8), "right half");
  EXPECT_EQ(textOf(9), "");
  // Right and bottom edges lie outside a tool: x = 199 is still in the left one, x = 200 already
  // in the right one, and y = 20 in neither.
  const struct {
    int x, y, id;
  } points[] = {{0, 0, 7}, {199, 19, 7}, {200, 0, 8}, {399, 10, 8}, {400, 10, -1}, {10, 20, -1}, {-1, 5, -1}};
  for (const auto &p : points) EXPECT_EQ(hit(p.x, p.y), p.id) << p.x << "," << p.y;
  TTHITTESTINFO found{};
  ASSERT_EQ(hit(50, 5, &found), 7);
  EXPECT_EQ(found.ti.hwnd, bar);
  EXPECT_EQ(found.ti.uFlags, TTF_CENTERTIP);
  EXPECT_EQ(found.ti.rect.right, 200);

  // Shown centred below the left half, on the text it has now.
  TOOLINFO changed = info(7, TTF_CENTERTIP, {0, 0, 200, 20}, changedText);
  SendMessage(tip, TTM_SETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&changed));
  EXPECT_EQ(textOf(7), "changed");
  ASSERT_TRUE(move(50));
  char shownText[64] = {};
  GetWindowText(tip, shownText, sizeof shownText);
  EXPECT_STREQ(shownText, "changed");
  RECT barOnScreen = plat::screenRect(bar), shown{};
  GetWindowRect(tip, &shown);
  // The tool is 200 wide, so its middle is 100 from the bar's left edge; the tolerance of 1 covers
  // the rounding of an odd tip width.
  EXPECT_NEAR((shown.left + shown.right) / 2, barOnScreen.left + 100, 1);
  EXPECT_EQ(shown.top, barOnScreen.bottom + 2);
  RECT before = shown;
  // Position 190 is still inside the left tool, so the tip stays up and only its place is
  // compared.
  ASSERT_TRUE(move(190));
  GetWindowRect(tip, &shown);
  EXPECT_EQ(shown.left, before.left) << "a centred tip does not follow the mouse";
  // The right half shows its own text; a tool whose rectangle grew takes the pointer there.
  ASSERT_TRUE(move(300));
  GetWindowText(tip, shownText, sizeof shownText);
  EXPECT_STREQ(shownText, "right half");
  TOOLINFO gone = info(8, 0, {}, nullptr);
  SendMessage(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&gone));
  // With its tool deleted, the point at 300 belongs to no tool and the tip disappears.
  EXPECT_FALSE(move(300));
  // Only the rectangle is taken from this structure. The text stays although null is passed, and
  // the tip is still centred although the flags are 0, now on the whole width of the bar.
  TOOLINFO wider = info(7, 0, {0, 0, 400, 20}, nullptr);
  SendMessage(tip, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&wider));
  EXPECT_TRUE(move(300));
  EXPECT_EQ(textOf(7), "changed") << "a new rectangle keeps the text";
  EXPECT_NEAR((barOnScreen.left + barOnScreen.right) / 2,
              [&] {
                RECT r{};
                GetWindowRect(tip, &r);
                return (r.left + r.right) / 2;
              }(),
              1);
  // Where the screen ends below the tool, the tip goes above it.
  MoveWindow(parent, 0, GetSystemMetrics(SM_CYSCREEN) - 300, 400, 300, TRUE);
  ASSERT_TRUE(move(50));
  // The bar moved with its parent, so its place on the screen is read again before comparing.
  barOnScreen = plat::screenRect(bar);
  GetWindowRect(tip, &shown);
  EXPECT_EQ(shown.bottom, barOnScreen.top - 2);
  DestroyWindow(tip);
}

TEST_F(Toolkit, MenusEditQueryAndTrack) {
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  AppendMenu(file, MF_STRING, 100, "&Open");
  AppendMenu(file, MF_SEPARATOR, 0, nullptr);
  AppendMenu(file, MF_STRING | MF_GRAYED, 101, "&Save");
  // From here on the pop-up belongs to the bar: destroying the bar at the end destroys it too, as
  // the last check shows.
  ASSERT_TRUE(AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File"));
  EXPECT_EQ(GetMenuItemCount(file), 3);
  // Answers the state before the call, so 0 means that the item was not checked yet.
  EXPECT_EQ(CheckMenuItem(bar, 100, MF_CHECKED), 0u);  // found inside the pop-up
  EXPECT_EQ(GetMenuState(file, 100, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  // For an item that opens a pop-up, the bits above the low byte hold the number of items in that
  // pop-up.
  EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) >> 8, 3u);
  EXPECT_EQ(GetMenuItemID(file, 1), 0u);
  // An item that opens a pop-up has no command id and answers -1, while a separator answers 0.
  EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1));
  EXPECT_TRUE(InsertMenu(file, 101, MF_BYCOMMAND, 102, "Save &As"));
  // The new item goes in front of the one named, so the order is 100, separator, 102, 101.
  EXPECT_EQ(GetMenuItemID(file, 2), 102u);
  EXPECT_TRUE(ModifyMenu(file, 102, MF_BYCOMMAND, 103, "Export"));
  char buf[32];
  GetMenuString(file, 103, buf, sizeof buf, MF_BYCOMMAND);
  EXPECT_STREQ(buf, "Export");
  EXPECT_TRUE(RemoveMenu(file, 103, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuState(file, 103, MF_BYCOMMAND), static_cast<UINT>(-1));

  // Tracking: the chooser answers after WM_INITMENUPOPUP; a greyed item cannot be chosen.
  std::vector<UINT> asked;
  // Stands in for the user: it picks 100 the first time and the greyed 101 the second. The greyed
  // choice has to come back as 0, the same answer as a cancelled menu.
  plat::setMenuChooser([&](HMENU m, POINT) -> UINT {
    asked.push_back(static_cast<UINT>(g_other.size()));
    return m == file ? (asked.size() == 1 ? 100u : 101u) : 0u;
  });
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 10, 10, 0, parent, nullptr), 100);
  EXPECT_EQ(std::count(g_other.begin(), g_other.end(), WM_INITMENUPOPUP), 1);
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 10, 10, 0, parent, nullptr), 0);
  plat::setMenuChooser([](HMENU, POINT) -> UINT { return 100; });
  // Without TPM_RETURNCMD the result only says that the call worked. The choice itself is posted
  // to the parent, so it is counted after the queue has been pumped.
  EXPECT_TRUE(TrackPopupMenu(file, 0, 10, 10, 0, parent, nullptr));
  plat::pumpPending();
  EXPECT_EQ(count(0, 100), 1);  // posted as WM_COMMAND
  // The chooser is global, so it is removed before other tests track menus.
  plat::setMenuChooser(nullptr);
  EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 10, 10, 0, parent, nullptr), 0);  // headless: cancelled

  HMENU sys = GetSystemMenu(parent, FALSE);
  EXPECT_NE(GetMenuState(sys, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  DestroyMenu(bar);
  EXPECT_FALSE(IsMenu(file));
}

// A destroyed menu's handle stays dead when the next menus are made (their memory may well be
// the old menu's): it names none of them, and calls with it leave them alone.
TEST_F(Toolkit, AStaleMenuHandleReachesNoMenuMadeAfterIt) {
  // Several rounds give the allocator repeated chances to hand the freed memory to the new menu,
  // the case in which a handle that was a bare address would come alive again.
  for (int round = 0; round < 8; ++round) {
    HMENU old = CreatePopupMenu();
    ASSERT_TRUE(AppendMenu(old, MF_STRING, 1, "Old"));
    ASSERT_TRUE(DestroyMenu(old));
    HMENU made = CreatePopupMenu();
    ASSERT_TRUE(AppendMenu(made, MF_STRING, 2, "New"));
    EXPECT_NE(made, old);
    EXPECT_FALSE(IsMenu(old));
    EXPECT_FALSE(AppendMenu(old, MF_STRING, 3, "Lost"));
    EXPECT_FALSE(DestroyMenu(old));
    EXPECT_TRUE(IsMenu(made));
    // One item shows that the append through the old handle did not land in the new menu.
    EXPECT_EQ(GetMenuItemCount(made), 1);
    EXPECT_TRUE(DestroyMenu(made));
  }
}

TEST_F(Toolkit, MenuTemplatesLoadAndMalformedOnesAreRefused) {
  // Writes a 16-bit value with its low byte first, the order a menu template uses.
  auto w = [](std::vector<uint8_t> &v, uint16_t x) { v.push_back(x & 0xFF), v.push_back(x >> 8); };
  auto s = [&](std::vector<uint8_t> &v, const char *t) {
    for (; *t; ++t) w(v, static_cast<uint16_t>(*t));
    w(v, 0);
  };
  std::vector<uint8_t> t;
  // Two zero words make the header. A pop-up item follows with flags and text but no id, whereas a
  // plain item has an id between the two.
  w(t, 0), w(t, 0);
  w(t, MF_POPUP | MF_END), s(t, "Edit");
  w(t, 0), w(t, 7), s(t, "Copy");
  // MF_END marks the last item of its level; it stands on the pop-up for the bar and on this item
  // for the pop-up's own list.
  w(t, MF_END), w(t, 8), s(t, "Paste");
  HMENU m = LoadMenuIndirect(t.data(), t.size());
  ASSERT_TRUE(m);
  HMENU edit = GetSubMenu(m, 0);
  EXPECT_EQ(GetMenuItemCount(edit), 2);
  EXPECT_EQ(GetMenuItemID(edit, 1), 8u);
  DestroyMenu(m);
  // The only good length is the full one. Cut after "Copy", for instance, the template holds whole
  // items but lacks the one with MF_END, and must be refused too.
  for (size_t cut = 0; cut < t.size(); ++cut) EXPECT_EQ(LoadMenuIndirect(t.data(), cut), nullptr) << cut;
}

std::vector<UINT> g_hooked;
HHOOK g_mouseHook = nullptr;
// Notes the mouse message and then decides its fate: a result other than 0 drops it before it
// reaches the window, while passing it to the next hook lets it through.
LRESULT mouseHook(int code, WPARAM w, LPARAM l) {
  g_hooked.push_back(static_cast<UINT>(w));
  if (w == WM_RBUTTONDOWN) return 1;  // eats right clicks
  return CallNextHookEx(g_mouseHook, code, w, l);
}

TEST_F(Toolkit, ThreadHooksSeeAndDropQueuedInput) {
  g_mouseHook = SetWindowsHookEx(WH_MOUSE, mouseHook, nullptr, 0);
  ASSERT_TRUE(g_mouseHook);
  EXPECT_EQ(SetWindowsHookEx(WH_MOUSE, mouseHook, nullptr, 0xFFFFFF), nullptr);  // no other thread's input
  HWND b = child("BUTTON", "b", 0, 60);
  // The input is posted and not sent, because the hook sees messages as they are taken from the
  // queue.
  PostMessage(b, WM_RBUTTONDOWN, 0, at(1, 1));
  PostMessage(b, WM_LBUTTONDOWN, MK_LBUTTON, at(1, 1));
  PostMessage(b, WM_LBUTTONUP, 0, at(1, 1));
  plat::pumpPending();
  EXPECT_EQ(g_hooked, (std::vector<UINT>{WM_RBUTTONDOWN, WM_LBUTTONDOWN, WM_LBUTTONUP}));
  // The left press and release got through the hook, so the button still clicked.
  EXPECT_EQ(count(BN_CLICKED, 60), 1);
  EXPECT_TRUE(UnhookWindowsHookEx(g_mouseHook));
  PostMessage(b, WM_LBUTTONDOWN, MK_LBUTTON, at(1, 1));
  plat::pumpPending();
  // Still three: the press posted after the hook was removed is no longer noted.
  EXPECT_EQ(g_hooked.size(), 3u);
}

TEST(DrawHelpers, TextEllipsisAndHls) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(200, 40, 1, 32, nullptr);
  SelectObject(dc, bmp);
  char text[] = "a rather long line of text that will not fit";
  RECT r{0, 0, 60, 20};
  RECT calc = r;
  // DT_CALCRECT only measures and writes the size into the rectangle, so a copy is used and the
  // original stays 60 wide for the real drawing. The first check makes sure that the text does
  // need cutting.
  DrawText(dc, text, -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_GT(calc.right, 60);
  // DT_MODIFYSTRING writes the shortened text back into the buffer, which is why the text is an
  // array and not a literal.
  DrawText(dc, text, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  std::string cut = text;
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  SIZE sz;
  GetTextExtentPoint32A(dc, cut.c_str(), static_cast<int>(cut.size()), &sz);
  EXPECT_LE(sz.cx, 60);
  DeleteDC(dc);
  DeleteObject(bmp);

  // The HLS values are whole numbers on a small scale, so converting there and back may lose a
  // little; 3 steps per channel are allowed.
  for (COLORREF c : {RGB(255, 0, 0), RGB(0, 128, 255), RGB(12, 200, 90), RGB(128, 128, 128), RGB(255, 255, 255)}) {
    WORD h, l, s;
    ColorRGBToHLS(c, &h, &l, &s);
    COLORREF back = ColorHLSToRGB(h, l, s);
    EXPECT_NEAR(GetRValue(back), GetRValue(c), 3);
    EXPECT_NEAR(GetGValue(back), GetGValue(c), 3);
    EXPECT_NEAR(GetBValue(back), GetBValue(c), 3);
  }
  WORD h, l, s;
  ColorRGBToHLS(RGB(255, 0, 0), &h, &l, &s);
  // Pure red has hue 0, and on a scale up to 240 half lightness is 120 and full saturation 240.
  EXPECT_EQ(h, 0);
  EXPECT_EQ(l, 120);
  EXPECT_EQ(s, 240);
}

// Text drawn in a rectangle measures, expands tabs, cuts with an ellipsis and underlines by
// characters: a UTF-8 sequence is one character, never split.
TEST(DrawHelpers, TextOfSeveralBytesACharacterIsMeasuredAndCutWhole) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(400, 40, 1, 32, nullptr);
  SelectObject(dc, bmp);
  // The rectangle starts at 0, so its right edge after measuring is the width of the text.
  auto calc = [&](const char *text, UINT format) {
    RECT r{0, 0, 400, 40};
    DrawText(dc, text, -1, &r, DT_CALCRECT | DT_SINGLELINE | format);
    return r.right;
  };
  SIZE wide{};
  GetTextExtentPoint32W(dc, u"Gr\u00FC\u00DFe", 5, &wide);
  // The UTF-8 text has seven bytes but five characters, and must be as wide as the same five
  // UTF-16 units.
  EXPECT_EQ(calc("Gr\xC3\xBC\xC3\x9F" "e", DT_NOPREFIX), wide.cx);
  EXPECT_EQ(calc("Gr\xC3\xBC\xC3\x9F" "e", DT_NOPREFIX), calc("Gr\xFC\xDF" "e", DT_NOPREFIX));
  // Tab stops count characters.
  EXPECT_EQ(calc("\xC3\xA9\tx", DT_EXPANDTABS | DT_NOPREFIX), calc("\xE9\tx", DT_EXPANDTABS | DT_NOPREFIX));

  // Cut at many widths: what is left before the "..." is always whole characters of the text.
  const std::string text = "\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC\xC3\xA9";
  for (int width = 10; width < calc(text.c_str(), DT_NOPREFIX); width += 3) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", text.c_str());
    RECT r{0, 0, width, 20};
    DrawText(dc, buf, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING | DT_NOPREFIX);
    std::string cut = buf;
    ASSERT_GE(cut.size(), 3u) << width;
    EXPECT_EQ(cut.substr(cut.size() - 3), "...") << width;
    std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << width;
    // A byte of the form 10xxxxxx continues a character, so the first byte dropped must not be
    // one. Keeping 3 bytes is right, as the next is 0xC3; keeping 4 would leave 0xA9 behind and
    // fail.
    EXPECT_TRUE(kept.size() == text.size() || (static_cast<unsigned char>(text[kept.size()]) & 0xC0) != 0x80)
        << "cut inside a character at width " << width << ": " << testing::PrintToString(kept);
  }
  DeleteDC(dc);
  DeleteObject(bmp);
}

std::vector<UINT> g_drag;
LRESULT dragParent(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The drag list message has no fixed number. Registering the same name gives the same number
  // each time, so the parent can ask for it here.
  if (m == RegisterWindowMessage(DRAGLISTMSGSTRING)) {
    g_drag.push_back(reinterpret_cast<DRAGLISTINFO *>(l)->uNotification);
    return TRUE;  // the drag may begin
  }
  return DefWindowProc(h, m, w, l);
}

TEST(ToolkitMore, DragListNoticesFontFamiliesAndClipboardBitmaps) {
  WNDCLASS wc{0, dragParent, 0xFFFFFF, nullptr, "ToolkitDragParent"};
  RegisterClass(&wc);
  HWND p = CreateWindow("ToolkitDragParent", "", WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr);
  HWND lb = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, p, nullptr);
  for (const char *t : {"a", "b", "c"}) SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  ASSERT_TRUE(MakeDragList(lb));
  // At 16 pixels a row, the press at y = 20 is on item 1 and the move to y = 40 on item 2.
  SendMessage(lb, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(5, 20));
  SendMessage(lb, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(5, 40));
  SendMessage(lb, WM_LBUTTONUP, 0, MAKELONG(5, 40));
  EXPECT_EQ(g_drag, (std::vector<UINT>{DL_BEGINDRAG, DL_DRAGGING, DL_DROPPED}));
  // The point is in screen coordinates, which equal those of the list here because parent and list
  // both sit at 0, 0. The list is 100 wide, so x = 150 misses it.
  EXPECT_EQ(LBItemFromPt(lb, POINT{5, 40}, FALSE), 2);
  EXPECT_EQ(LBItemFromPt(lb, POINT{150, 40}, FALSE), -1);

  std::vector<std::string> families;
  EnumFontFamiliesEx(nullptr, nullptr, [](const LOGFONTA *lf, const TEXTMETRICW *, DWORD, LPARAM l) -> int {
    reinterpret_cast<std::vector<std::string> *>(l)->push_back(lf->lfFaceName);
    // A result other than 0 keeps the enumeration going.
    return 1;
  }, reinterpret_cast<LPARAM>(&families), 0);
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));

  HBITMAP b = CreateBitmap(3, 2, 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, b);
  SetPixel(dc, 2, 1, RGB(10, 20, 30));
  // Deleting the context releases the bitmap, so it is no longer selected when it goes to the
  // clipboard.
  DeleteDC(dc);
  ASSERT_TRUE(OpenClipboard(p));
  EmptyClipboard();
  EXPECT_TRUE(plat::setClipboardBitmap(b));
  HBITMAP back = plat::clipboardBitmap();
  CloseClipboard();
  ASSERT_TRUE(back);
  dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, back);
  EXPECT_EQ(GetPixel(dc, 2, 1), RGB(10, 20, 30));
  DeleteDC(dc);
  // The bitmap read back and the one handed in are deleted separately, so reading gives the caller
  // a bitmap of its own.
  DeleteObject(back);
  DeleteObject(b);
  DestroyWindow(p);
}

}  // namespace
