// The custom-controls library: its exports and tables (against a reviewed golden listing), the
// generic accessors over real controls through a fake object record, the window services and the
// small services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/keys.h"
#include "platform/ui/menu.h"
#include "platform/ui/res.h"
#include "util/inifile.h"
#include <unistd.h>
#include <strings.h>
#include <algorithm>
#include "winio/winio.h"

namespace {

// Turns both exported tables into text, so that a change to a size, style, default or property
// shows as a line of difference against the golden file.
std::string listing() {
  std::ostringstream o;
  // The export fills the array without being told its size, so the array must have exactly as many
  // rows as the count it returns. A control added to the library changes the 23 here and in the
  // tests below.
  CCINFOA rows[23];
  EXPECT_EQ(CustomControlInfoA(rows), 23);
  for (auto &c : rows)
    o << "control " << c.szClass << " \"" << c.szDesc << "\" " << c.cxDefault << "x" << c.cyDefault << " style 0x"
      << std::hex << c.flStyleDefault << std::dec << " \"" << c.szTextDefault << "\"\n";
  const ObjClassEntry *classes[17];
  EXPECT_EQ(ObjPropertyInfoA(classes, nullptr), 17);
  for (auto *e : classes) {
    o << "class " << e->name << " " << e->scriptClass << "\n";
    // The property list has no count; a row of type 0 ends it.
    for (const ObjPropEntry *r = e->props; r->type; ++r) {
      o << "  " << r->name << " 0x" << std::hex << r->type << std::dec;
      // The default is a plain integer field. Method and text rows keep the address of a string in
      // it, so the type bits have to be tested before it is printed.
      if (r->type & OBJ_METHOD)
        o << " \"" << reinterpret_cast<const char *>(r->def) << "\"";
      else if (r->type & OBJ_TEXT)
        o << " \"" << reinterpret_cast<const char *>(r->def) << "\"";
      else
        o << " " << r->def;
      // The set field packs two numbers: the low 16 bits, and a cap in the bits above. For example
      // 0x00200003 prints as "3 cap 32".
      o << " " << r->get << " " << (r->set & 0xFFFF);
      if (r->set >> 16) o << " cap " << (r->set >> 16);
      // Only the presence of the accessors is listed, since their addresses differ from build to
      // build.
      o << (r->getter ? " get" : "") << (r->setter ? " set" : "") << "\n";
    }
  }
  return o.str();
}

TEST(WinioEntry, ExportsAnswerWithNullArraysAndKeepTheHostTable) {
  EXPECT_EQ(CustomControlInfoA(nullptr), 23);
  ObjHostTable host{};
  EXPECT_EQ(ObjPropertyInfoA(nullptr, &host), 17);
  EXPECT_EQ(ObjGetHostTable(), &host);
  // The library keeps the pointer it is given, and host is a local of this test, so it is replaced
  // by null before the test ends.
  ObjPropertyInfoA(nullptr, nullptr);
  EXPECT_EQ(ObjGetHostTable(), nullptr);
  // Every class of the control table is registered at load, and the superclasses answer as
  // their system classes do.
  for (int i = 0; i < 23; ++i) {
    WNDCLASSEX wc{};
    EXPECT_TRUE(GetClassInfoEx(nullptr, winio::controlTable()[i].szClass, &wc)) << winio::controlTable()[i].szClass;
  }
}

TEST(WinioEntry, LibraryLoadsByNameAndAnswersBothExports) {
  std::string err;
  // Takes the route a host program takes: the library is loaded from the build directory and its
  // exports are found by name, which also proves that they are visible outside it.
  plat::Library lib = plat::loadLibraryFrom(ZEL_BIN_DIR, "wctl32", &err);
  ASSERT_TRUE(lib) << err;
  auto info = lib.function<int (*)(CCINFOA *)>("CustomControlInfoA");
  auto props = lib.function<int (*)(const ObjClassEntry **, const ObjHostTable *)>("ObjPropertyInfoA");
  ASSERT_TRUE(info && props);
  EXPECT_EQ(info(nullptr), 23);
  const ObjClassEntry *out[17] = {};
  EXPECT_EQ(props(out, nullptr), 17);
  // The last entry is checked, so the array was filled to its end.
  EXPECT_STREQ(out[16]->name, "zelHCombo");
}

TEST(WinioEntry, TablesMatchTheReviewedListing) {
  std::ifstream f(ZEL_TEST_DATA_DIR "/tables.golden");
  std::stringstream want;
  want << f.rdbuf();
  std::string got = listing();
  // The old listing has already been read into want, so a run that writes the golden file still
  // fails if the tables changed; the next run compares with the new text.
  if (getenv("WINIO_WRITE_GOLDEN")) std::ofstream(ZEL_TEST_DATA_DIR "/tables.golden") << got;
  EXPECT_EQ(got, want.str());
}

// A form and one control of each kind the accessors reach, with object records as the forms
// runtime keeps them.
class Accessors : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "WinioTestForm"};
    RegisterClass(&wc);
    form = CreateWindow("WinioTestForm", "form", WS_VISIBLE, 100, 50, 400, 300, nullptr, nullptr);
    list = make("zelFontList", 0);
    combo = make("zelWCSCombo", CBS_DROPDOWNLIST);
    button = make("zelButton", 0);
  }
  void TearDown() override { DestroyWindow(form); }
  // Each control gets the same place, 20,30 with a size of 120 x 80, in the form; the geometry
  // test relies on the 20.
  HWND make(const char *cls, DWORD style) {
    HWND h = CreateWindow(cls, "", WS_CHILD | WS_VISIBLE | style, 20, 30, 120, 80, form, nullptr);
    EXPECT_TRUE(h) << cls;
    return h;
  }
  // The record starts zeroed and one byte less than the field is copied, so a long name is cut and
  // still ends in a zero. Accessors are given the address of the caller's copy, which must outlive
  // the call.
  ObjRecord rec(HWND h, const char *name = "ctl") {
    ObjRecord r{};
    r.tag = 0x4F50;
    r.hwnd = h;
    r.id = 7;
    strncpy(r.name, name, sizeof r.name - 1);
    return r;
  }
  // Class names must match exactly, property names without regard to case. A missing row gives
  // null, which the callers use directly, so a misspelt name crashes the test instead of failing
  // it.
  static const ObjPropEntry *row(const char *cls, const char *name) {
    for (int i = 0; i < 17; ++i)
      if (strcmp(winio::classList()[i]->name, cls) == 0)
        for (const ObjPropEntry *r = winio::classList()[i]->props; r->type; ++r)
          if (strcasecmp(r->name, name) == 0) return r;
    return nullptr;
  }
  // The table stores accessors as untyped values, so they are cast back to their signature here. A
  // getter is told the size of the destination.
  static int getInt(ObjRecord &o, const ObjPropEntry *r, int *v) {
    return reinterpret_cast<ObjGetter>(r->getter)(&o, r, v, sizeof *v);
  }
  static int set(ObjRecord &o, const ObjPropEntry *r, intptr_t v) { return reinterpret_cast<ObjSetter>(r->setter)(&o, r, v); }
  // "<failed>" sets a getter that refused apart from one that returned an empty text. The size can
  // be made small on purpose to test the limit.
  static std::string getText(ObjRecord &o, const ObjPropEntry *r, int size = 256, int *ok = nullptr) {
    std::string buf(static_cast<size_t>(size), '\0');
    int res = reinterpret_cast<ObjGetter>(r->getter)(&o, r, buf.data(), size);
    if (ok) *ok = res;
    return res ? std::string(buf.c_str()) : std::string("<failed>");
  }
  HWND form = nullptr, list = nullptr, combo = nullptr, button = nullptr;
};

TEST_F(Accessors, ListsJoinAndSplitOnBars) {
  ObjRecord lr = rec(list), cr = rec(combo);
  SendMessage(list, LB_RESETCONTENT, 0, 0);  // the font list starts with the installed families
  SendMessage(combo, CB_RESETCONTENT, 0, 0);
  for (auto *r : {&lr, &cr}) {
    const char *cls = r == &lr ? "zelFontList" : "zelWCSCombo";
    const ObjPropEntry *lst = row(cls, "List");
    EXPECT_EQ(getText(*r, lst), "");
    // Empty pieces are dropped: "a||b|" becomes the two items "a" and "b", read back as "a|b".
    EXPECT_TRUE(set(*r, lst, reinterpret_cast<intptr_t>("a||b|")));
    EXPECT_EQ(getText(*r, lst), "a|b") << cls;
    int n = 0;
    EXPECT_TRUE(getInt(*r, row(cls, "Count"), &n));
    EXPECT_EQ(n, 2);
    int ok = 1;
    // The text takes three characters and a closing zero, four bytes in all, so a room of 3 must
    // fail and not return a shortened list.
    getText(*r, lst, 3, &ok);  // "a|b" needs room for the last item and its end
    EXPECT_EQ(ok, 0);
    std::string longItem(1000, 'x');
    set(*r, lst, reinterpret_cast<intptr_t>((longItem + "|y").c_str()));
    EXPECT_EQ(getText(*r, lst, 2000), longItem + "|y");  // long pieces are kept whole
  }
  // Methods of both families.
  lbSetItem(list, 0, "first");
  EXPECT_STREQ(lbGetItem(list, 0), "first");
  // After the loop each control holds the long item and "y". Setting item 5 of such a list is
  // refused and must not append, as the count of 2 on the next line shows.
  EXPECT_EQ(lbSetItem(list, 5, "past"), 0);
  EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 2);
  // The search starts before the first item and ignores case, so "Y" finds "y" at index 1.
  EXPECT_EQ(lbFindString(list, -1, "Y"), 1);
  EXPECT_STREQ(lbGetItem(list, 9), "");
  EXPECT_EQ(cbAddItem(combo, "z"), 1);
  // The result is a success flag and not a position: inserting at index 0 also gives 1.
  EXPECT_EQ(cbInsertItem(combo, 0, "zero"), 1);
  EXPECT_EQ(cbDeleteItem(combo, 7), 0);
  EXPECT_STREQ(cbGetItem(combo, 0), "zero");
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  ObjRecord c2 = rec(combo);
  EXPECT_EQ(getText(c2, row("zelWCSCombo", "Value")), "zero");
}

TEST_F(Accessors, GeometryOfChildrenAndNestedFrames) {
  ObjRecord br = rec(button);
  int v = 0;
  EXPECT_TRUE(getInt(br, row("zelButton", "X"), &v));
  EXPECT_EQ(v, 20);  // in the parent's client area
  EXPECT_TRUE(set(br, row("zelButton", "Width"), 55));
  RECT r;
  GetWindowRect(button, &r);
  EXPECT_EQ(r.right - r.left, 55);
  // The form stands at x 100, yet the answer is 20: for a child this GetWindowRect gives a
  // position within the parent. Changing the width has not moved it.
  EXPECT_EQ(r.left, 20);

  WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "zelFrame"};
  RegisterClass(&wc);
  // Two frames deep, with offsets 3 and 5 on the way up to the form at x 100. The accessor returns
  // the form's 100 and not a sum of the offsets.
  HWND inner = CreateWindow("zelFrame", "", WS_CHILD, 5, 5, 50, 50, form, nullptr);
  HWND nested = CreateWindow("zelFrame", "", WS_CHILD, 3, 3, 20, 20, inner, nullptr);
  ObjRecord fr = rec(nested);
  EXPECT_TRUE(getInt(fr, row("zelButton", "X"), &v));
  EXPECT_EQ(v, 100);  // the screen position of the first ancestor that is no child
}

TEST_F(Accessors, VisibilityTextsAndNames) {
  ObjRecord br = rec(button, "OkButton");
  HWND active = GetActiveWindow();
  EXPECT_TRUE(set(br, row("zelButton", "Visible"), 0));
  EXPECT_FALSE(IsWindowVisible(button));
  // Any value but zero shows the window, not just 1.
  EXPECT_TRUE(set(br, row("zelButton", "Visible"), 5));
  EXPECT_TRUE(IsWindowVisible(button));
  EXPECT_EQ(GetActiveWindow(), active);  // shown without activation
  EXPECT_EQ(getText(br, row("zelButton", "CtlName")), "OkButton");
  EXPECT_TRUE(set(br, row("zelButton", "Caption"), reinterpret_cast<intptr_t>("Go")));
  EXPECT_EQ(getText(br, row("zelButton", "Caption")), "Go");

  // Window-data texts: without a block the accessors fail; with one they keep each field's room.
  FreeWinData(button, nullptr);  // the button's own block
  EXPECT_EQ(set(br, row("zelButton", "Tooltips"), reinterpret_cast<intptr_t>("x")), 0);
  // The accessors write into fields at fixed places in this block, so it has to be allocated large
  // enough for all of them before a text is set.
  ASSERT_TRUE(AllocWinData(button, 64 + 128, nullptr));
  std::string forty(40, 'c');
  EXPECT_TRUE(set(br, row("zelButton", "CallBackProc"), reinterpret_cast<intptr_t>(forty.c_str())));
  EXPECT_TRUE(set(br, row("zelButton", "Tooltips"), reinterpret_cast<intptr_t>(forty.c_str())));
  // The callback field holds 31 characters and a closing zero, so nine of the forty are cut; the
  // tooltip field has room for the whole text.
  EXPECT_EQ(getText(br, row("zelButton", "CallBackProc")), std::string(31, 'c'));
  EXPECT_EQ(getText(br, row("zelButton", "Tooltips")), forty);
  FreeWinData(button, nullptr);

  int v = 0;
  ObjRecord none = rec(nullptr);
  EXPECT_EQ(getInt(none, row("zelButton", "Visible"), &v), 0);  // no window: every accessor fails
  // A copy of the table row is changed, so the library's own table stays as it is. The accessor is
  // called directly with a selector it does not handle and must return 0.
  ObjPropEntry bad = *row("zelButton", "X");
  bad.get = 10;
  EXPECT_EQ(propGetWindow(&br, &bad, &v, 4), 0);
}

TEST(WinioWindowData, SharedBlocksAreFreedByTheLastWindow) {
  HWND a = CreateWindow("zelStatic", "", 0, 0, 0, 10, 10, nullptr, nullptr);
  HWND b = CreateWindow("zelStatic", "", 0, 0, 0, 10, 10, nullptr, nullptr);
  auto *blk = static_cast<int *>(AllocWinData(a, 16, "probe"));
  ASSERT_TRUE(blk);
  // Copying shares the block instead of duplicating it: both windows hold the same address, and
  // the block lives until the second of them lets go.
  EXPECT_EQ(CopyWinData(b, a, "probe"), blk);
  FreeWinData(a, "probe");
  *blk = 5;  // still b's block (under ASan a freed block would be caught here)
  EXPECT_EQ(GetWinData(b, "probe"), blk);
  FreeWinData(b, "probe");
  // The name is part of the key, so each call in this test has to use the same "probe".
  EXPECT_EQ(GetWinData(b, "probe"), nullptr);
  DestroyWindow(a);
  DestroyWindow(b);
}

int g_hookCalls = 0;
// Counts one private message and forwards everything to the procedure that was hooked; without
// that the window would stop working while hooked.
LRESULT countingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 77) ++g_hookCalls;
  return CallHookedProc(h, m, w, l);
}

TEST(WinioServices, HookTwiceInstallsOnceAndTheSecondUnhookRemoves) {
  g_hookCalls = 0;  // (a repeated run counts afresh)
  HWND h = CreateWindow("zelTimer", "", 0, 0, 0, 10, 10, nullptr, nullptr);
  // Read before hooking, since afterwards the window's procedure is the hook itself.
  WNDPROC orig = reinterpret_cast<WNDPROC>(GetWindowLongPtr(h, GWLP_WNDPROC));
  EXPECT_EQ(HookWindowProc(h, countingProc), orig);
  // The second call returns the original procedure again and not countingProc. Had the hook been
  // stored as its own predecessor, forwarding would never end.
  EXPECT_EQ(HookWindowProc(h, countingProc), orig);
  SendMessage(h, WM_USER + 77, 0, 0);
  EXPECT_EQ(g_hookCalls, 1);  // installed once
  UnhookWindowProc(h);
  // The first unhook only takes back one of the two calls, so the hook is still in place; the
  // second restores the original procedure.
  EXPECT_EQ(GetHookedProc(h), orig);
  UnhookWindowProc(h);
  EXPECT_EQ(GetHookedProc(h), nullptr);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(h, GWLP_WNDPROC)), orig);
  DestroyWindow(h);
}

std::vector<UINT> g_parentSaw;
LRESULT formProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DRAWITEM) g_parentSaw.push_back(m);
  // Answers the request for a tip's text, code 999, by storing a pointer in the window's extra
  // bytes at offset 0. A class using this procedure therefore needs 8 bytes of cbWndExtra, and the
  // text must outlive the call, as a literal does.
  if (m == WM_COMMAND && HIWORD(w) == 999) SetWindowLongPtr(h, 0, reinterpret_cast<LONG_PTR>("Tip text"));
  return DefWindowProc(h, m, w, l);
}
std::vector<UINT> g_listSaw;
WNDPROC g_listBase;
// Notes the draw requests that reach the list box and passes everything on to the procedure it
// replaced, which must be in g_listBase by then.
LRESULT listSpy(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DRAWITEM) g_listSaw.push_back(m);
  return CallWindowProc(g_listBase, h, m, w, l);
}

TEST(WinioServices, OwnerDrawIsReflectedToTheMarkedControl) {
  g_parentSaw.clear();
  g_listSaw.clear();
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = formProc;
  wc.cbWndExtra = 8;
  wc.lpszClassName = "WinioReflectForm";
  RegisterClassEx(&wc);
  HWND f = CreateWindow("WinioReflectForm", "", WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr);
  HWND lb = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 0, 0, 100, 100, f,
                         nullptr);
  // The spy is installed before reflection is switched on, so the reflected message passes through
  // it on its way to the list box.
  g_listBase = reinterpret_cast<WNDPROC>(SetWindowLongPtr(lb, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(listSpy)));
  SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("row"));
  ASSERT_TRUE(EnableReflect(lb));
  // UpdateWindow paints before it returns, so the counts can be checked at once without a message
  // loop. The list has one row, hence one draw request.
  UpdateWindow(lb);
  EXPECT_EQ(g_listSaw.size(), 1u);
  EXPECT_TRUE(g_parentSaw.empty());  // the form's own procedure never saw it
  DisableReflect(lb);
  // Reflection works by hooking the parent; with its last marked control gone the hook must be
  // gone too.
  EXPECT_EQ(GetHookedProc(f), nullptr);
  // UpdateWindow paints only what is marked invalid, so the second drawing has to be asked for.
  InvalidateRect(lb, nullptr, TRUE);
  UpdateWindow(lb);
  EXPECT_EQ(g_parentSaw.size(), 1u);
  DestroyWindow(f);
}

TEST(WinioServices, TooltipDelaysAndScreenEdge) {
  plat::TestClock clock;
  // Kept as a string of its own because the setting is about to be replaced; it is restored at the
  // end for the tests that follow.
  std::string oldIni = GetIniFile();
  std::string ini = "/tmp/winio-tips-" + std::to_string(getpid()) + ".ini";
  unlink(ini.c_str());
  SetIniFile(ini.c_str());
  WriteIniString(nullptr, nullptr, nullptr, nullptr);  // no copy cached by an earlier run
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = formProc;
  wc.cbWndExtra = 8;
  wc.lpszClassName = "WinioTipForm";
  RegisterClassEx(&wc);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // The form fills the bottom right corner of the screen, so a tip below the pointer has no room
  // and must be shifted.
  HWND f = CreateWindow("WinioTipForm", "", WS_VISIBLE, sw - 100, sh - 60, 100, 60, nullptr, nullptr);
  HWND b = CreateWindow("BUTTON", "b", WS_CHILD | WS_VISIBLE, 10, 10, 50, 30, f, nullptr);
  // This is 55,35 in the form, inside the button, which covers 10 to 60 across and 10 to 40 down.
  plat::setCursorPos(sw - 45, sh - 25);
  ToolTipFilter(f, WM_SETCURSOR, reinterpret_cast<WPARAM>(b), 0);
  // One millisecond before the default delay is over nothing may show; the single step that
  // follows reaches exactly 750.
  clock.advance(749);
  plat::pumpPending();
  EXPECT_EQ(winio::toolTipWindow(), nullptr);
  clock.advance(1);
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    // The filter does not see messages by itself: the program's loop hands them over, as here for
    // the form's timer.
    if (m.message == WM_TIMER && m.hwnd == f) ToolTipFilter(f, WM_TIMER, m.wParam, m.lParam);
    DispatchMessage(&m);
  }
  HWND tip = winio::toolTipWindow();
  ASSERT_TRUE(tip);  // the default delay is 750 ms
  RECT r;
  GetWindowRect(tip, &r);
  EXPECT_EQ(r.right, sw);  // shifted back to end at the screen's edges
  EXPECT_EQ(r.bottom, sh);
  char text[32];
  GetWindowText(tip, text, sizeof text);
  EXPECT_STREQ(text, "Tip text");
  // A message that has nothing to do with tips also takes the tip down.
  ToolTipFilter(f, WM_USER, 0, 0);
  EXPECT_EQ(winio::toolTipWindow(), nullptr);

  // A delay setting of 0 switches tips off.
  std::ofstream(ini) << "[settings]\ntooltips=0\n";
  WriteIniString(nullptr, nullptr, nullptr, nullptr);  // drop the cached copy
  // The pointer is reported over the form first and then over the button, so the button counts as
  // newly entered and the setting is looked at again.
  ToolTipFilter(f, WM_SETCURSOR, reinterpret_cast<WPARAM>(f), 0);
  ToolTipFilter(f, WM_SETCURSOR, reinterpret_cast<WPARAM>(b), 0);
  // Far beyond the default 750 ms, so a timer started in spite of the setting would have fired.
  clock.advance(5000);
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_TIMER && m.hwnd == f) ToolTipFilter(f, WM_TIMER, m.wParam, m.lParam);
    DispatchMessage(&m);
  }
  EXPECT_EQ(winio::toolTipWindow(), nullptr);
  SetIniFile(oldIni.c_str());
  unlink(ini.c_str());
  DestroyWindow(f);
}

TEST(WinioServices, DissolveDrawsEveryCellOnceRandomFirst) {
  // 20 x 10 pixels: 10 columns of 2 x 2 cells by 5 rows.
  int order[50];
  int randomCount = 0;
  winio::dissolveOrder(50, 12345, order, &randomCount);
  // The last ten cells are left out of the random phase: 50 - 10 = 40.
  EXPECT_EQ(randomCount, 40);
  std::vector<int> seen(50, 0);
  for (int c : order) ++seen[static_cast<size_t>(c)];
  // One of each index makes the order a permutation: no cell is drawn twice and none is left out.
  EXPECT_EQ(seen, std::vector<int>(50, 1));
  for (int i = 41; i < 50; ++i) EXPECT_LT(order[i - 1], order[i]);  // the last ten in index order
  // A seed whose successor is -1 repeats at once: everything is drawn in order.
  winio::dissolveOrder(50, -1, order, &randomCount);
  EXPECT_EQ(randomCount, 0);
  EXPECT_EQ(order[0], 0);
  // More cells than the generator has values: the random phase ends, every cell is still drawn.
  std::vector<int> big(70000);
  winio::dissolveOrder(70000, 1, big.data(), &randomCount);
  // A generator that reached every cell would give 69990 here; the smaller number shows that the
  // random phase stopped early and the rest was drawn in order.
  EXPECT_LT(randomCount, 70000 - 10);
  std::vector<char> hit(70000, 0);
  for (int c : big) hit[static_cast<size_t>(c)] = 1;
  EXPECT_EQ(std::count(hit.begin(), hit.end(), 1), 70000);

  // The window is 19 x 9 while a cell is 2 x 2, so the last column and row are only partly inside
  // it. The number of cells must be rounded up; the bitmap is one pixel larger to show that
  // corner.
  HWND h = CreateWindow("zelStatic", "", 0, 0, 0, 19, 9, nullptr, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(20, 10, 1, 32, nullptr);
  SelectObject(dc, bmp);
  EXPECT_EQ(FxDissolve(h, dc, RGB(255, 0, 0), nullptr), 1);
  EXPECT_EQ(GetPixel(dc, 19, 9), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(FxDissolve(nullptr, dc, 0, nullptr), 0);
  // A bitmap cannot be deleted while a device context has it selected, so the context goes first.
  DeleteDC(dc);
  DeleteObject(bmp);
  DestroyWindow(h);
}

TEST(WinioServices, SizeHandlesHitCodes) {
  HWND h = CreateWindow("zelStatic", "", WS_VISIBLE, 100, 100, 80, 60, nullptr, nullptr);
  // WM_NCHITTEST carries screen coordinates packed into lParam, so the window's position of
  // 100,100 is added to points given relative to it.
  auto hit = [&](int x, int y) {
    return SizeHandlesProc(h, WM_NCHITTEST, 0, MAKELONG(static_cast<WORD>(100 + x), static_cast<WORD>(100 + y)));
  };
  EXPECT_EQ(hit(1, 30), HTLEFT);
  EXPECT_EQ(hit(79, 30), HTRIGHT);
  EXPECT_EQ(hit(1, 1), HTTOPLEFT);
  EXPECT_EQ(hit(79, 59), HTBOTTOMRIGHT);
  // Away from the edges the window answers as its own title bar, so dragging its inside moves it.
  // A point outside, as in the next check, gives 0.
  EXPECT_EQ(hit(40, 30), HTCAPTION);
  EXPECT_EQ(hit(200, 30), 0);
  DestroyWindow(h);
}

TEST(WinioSmall, ProgramManagerCommandQuoting) {
  for (int s : {-1, 0, 9, 10}) EXPECT_EQ(DDEExecute(s, "x", 1), -1) << s;  // free or outside slots
  char cmd[1024];
  // The group name tries to close its quotes and start a second command. With the quote doubled,
  // all of it stays inside the text. The negative icon number -3 is sent as 0.
  winio::progmanAddItemCommand("G\"])][Delete", "N\"ame", "C:\\apps\\run.exe -x", nullptr, nullptr, -3, cmd, sizeof cmd);
  EXPECT_STREQ(cmd,
               "[ShowGroup(\"G\"\"])][Delete\",2)]\n[ShowGroup(\"G\"\"])][Delete\",1)]\n"
               "[AddItem(\"C:\\apps\\run.exe -x\",\"N\"\"ame\",\"C:\\apps\\run.exe\",0,-1,-1,\"C:\\apps\")]");
}

TEST(WinioSmall, FileNameSettingsListsLineEndsAndPaths) {
  plat::FileDialogRequest seen;
  // Stands in for the user at the file dialog: it keeps the request for the checks below and
  // answers with a fixed path.
  plat::setFileDialogAnswerer([&](const plat::FileDialogRequest &r, std::string &path) {
    seen = r;
    path = "/tmp/picked.txt";
    return true;
  });
  char out[300];
  // The starting path is split into a directory and a name, and the filter text into pairs of
  // description and pattern at its bars; the trailing bar adds no empty pair.
  EXPECT_TRUE(GetFileName(out, "/tmp/start.txt", "Text (*.txt)|*.txt|", "Pick", 0));
  EXPECT_STREQ(out, "/tmp/picked.txt");
  ASSERT_EQ(seen.filters.size(), 1u);
  EXPECT_EQ(seen.filters[0], (std::pair<std::string, std::string>{"Text (*.txt)", "*.txt"}));
  EXPECT_EQ(seen.initialDir, "/tmp");
  EXPECT_EQ(seen.initialName, "start.txt");
  EXPECT_EQ(seen.filterIndex, 1);
  // The answerer refers to locals of this test, so it is removed here. Without one the next call
  // reports that nothing was picked.
  plat::setFileDialogAnswerer(nullptr);
  EXPECT_FALSE(GetOpenFileName1(out, nullptr, nullptr, nullptr));

  EXPECT_EQ(GetConfInt("noSuchKeyHere", 42), 42);

  ListHead head{};
  ListNode a{}, b{}, c{};
  ListAppend(&head, &a);
  ListAppend(&head, &b);
  ListAppend(&head, &c);
  // Taking out the middle node joins its neighbours in both directions and clears its own link.
  // The list only links nodes that the caller owns, here on the stack.
  ListUnlink(&head, &b);
  EXPECT_EQ(a.next, &c);
  EXPECT_EQ(c.prev, &a);
  EXPECT_EQ(b.next, nullptr);
  ListUnlink(&head, &a);
  ListUnlink(&head, &c);
  EXPECT_EQ(head.first, nullptr);
  EXPECT_EQ(head.last, nullptr);
  ListNode *first = nullptr;
  // This form has only a pointer to the first node and adds at the front. The nodes can be used
  // again because they were unlinked above.
  ListPush(&first, &a);
  ListPush(&first, &b);
  EXPECT_EQ(first, &b);
  EXPECT_EQ(a.prev, &b);

  char text[] = "one\r\ntwo\rthree\nfour";
  // -1 as the character to replace stands for any line end, and "\r\n" counts as one. The text is
  // edited in place, and 19 characters become 18, so the returned length has to be used.
  int n = ConvertLineEnds(text, static_cast<int>(strlen(text)), -1, '|');
  EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "one|two|three|four");
  char t2[] = "a;b;c";
  // -1 as the replacement writes a newline.
  ConvertLineEnds(t2, 5, ';', -1);
  EXPECT_STREQ(t2, "a\nb\nc");

  char p[64];
  EXPECT_STREQ(PathWithoutExtension("/a.b/file.txt", p), "/a.b/file");
  // The dot in the directory "a.b" is not taken for the start of an extension.
  EXPECT_STREQ(PathWithoutExtension("/a.b/file", p), "/a.b/file");
}

LRESULT paintRed(HWND h, UINT m, WPARAM w, LPARAM l) {
  // A paint message with a device context in wParam asks the window to draw into that context and
  // not on the screen, which is how it gets into the rendered bitmap. Without one the default
  // procedure handles it.
  if (m == WM_PAINT && w) {
    RECT r;
    GetClientRect(h, &r);
    HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(reinterpret_cast<HDC>(w), &r, b);
    DeleteObject(b);
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

TEST(WinioSmall, RenderWindowBitmapPaintsTheChildrenInPlace) {
  WNDCLASS wc{0, paintRed, 0xFFFFFF, nullptr, "WinioRedChild"};
  RegisterClass(&wc);
  WNDCLASS pc{0, DefWindowProc, RGB(0, 0, 255), nullptr, "WinioBlueParent"};
  RegisterClass(&pc);
  HWND p = CreateWindow("WinioBlueParent", "", WS_VISIBLE, 0, 0, 60, 40, nullptr, nullptr);
  HWND c = CreateWindow("WinioRedChild", "", WS_CHILD | WS_VISIBLE, 10, 5, 20, 10, p, nullptr);
  CreateWindow("WinioRedChild", "", WS_CHILD, 40, 5, 10, 10, p, nullptr);  // hidden: not drawn
  HBITMAP bmp = RenderWindowBitmap(p);
  ASSERT_TRUE(bmp);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bmp);
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 15, 8), RGB(255, 0, 0));
  // The child covers x 10 to 29 and y 5 to 14, so this is its last pixel and x 30 in the next
  // check is the parent again.
  EXPECT_EQ(GetPixel(dc, 29, 14), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 30, 8), RGB(0, 0, 255));
  // This point lies in the hidden child, so the parent's blue must show through.
  EXPECT_EQ(GetPixel(dc, 45, 8), RGB(0, 0, 255));
  DeleteDC(dc);
  DeleteObject(bmp);
  (void)c;
  DestroyWindow(p);
}

}  // namespace

namespace {

// A 40 x 20 window and a bitmap of the same size selected into a memory context. The effects draw
// into the bitmap, where each of the 800 pixels can be read back.
struct EffectCanvas {
  HWND h;
  HDC dc;
  HBITMAP bmp;
  EffectCanvas() {
    h = CreateWindow("zelStatic", "", WS_VISIBLE, 0, 0, 40, 20, nullptr, nullptr);
    dc = CreateCompatibleDC(nullptr);
    bmp = CreateBitmap(40, 20, 1, 32, nullptr);
    SelectObject(dc, bmp);
  }
  ~EffectCanvas() {
    // The context is deleted before the bitmap, which cannot be deleted while it is still
    // selected.
    DeleteDC(dc);
    DeleteObject(bmp);
    DestroyWindow(h);
  }
  int count(COLORREF c) {
    int n = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) n += GetPixel(dc, x, y) == c;
    return n;
  }
};

using Effect = int (*)(HWND, HDC, COLORREF, int, int);

TEST(WinioEffects, AKeyEndsAnEffectAtOnceInItsFinalState) {
  for (Effect fx : {FxIrisOpen, FxIrisClose, FxWipeDown, FxWipeUp, FxWipeRight, FxWipeLeft}) {
    EffectCanvas c;
    // Posted before the effect starts, so the key is already waiting in the queue. With steps of
    // 1000 ms an effect that ignored it would take seconds.
    PostMessage(c.h, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(fx(c.h, c.dc, RGB(0, 0, 255), 4, 1000), 1);
    // 40 * 20 = 800: the whole picture has the final colour, although the effect was cut short.
    EXPECT_EQ(c.count(RGB(0, 0, 255)), 800);
    EXPECT_FALSE(KillTimer(c.h, 99));  // the effect's timer is gone
    EXPECT_EQ(fx(nullptr, c.dc, 0, 4, 10), 0);
    EXPECT_EQ(fx(c.h, nullptr, 0, 4, 10), 0);
  }
}

TEST(WinioEffects, WipesRunTheirTicksUnderTheTestClock) {
  plat::TestClock clock;
  EffectCanvas c;
  std::atomic<bool> done{false};
  // The wipes block this thread until they are finished, so another thread has to move the test
  // clock on. Each 50 ms step matches the tick length given to FxWipeAll.
  std::thread ticker([&] {
    while (!done) {
      clock.advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_EQ(FxWipeAll(c.h, c.dc, RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(9, 9, 9), 4, 50), 1);
  // The ticker uses the clock and the flag by reference, so it must have ended before those locals
  // are destroyed.
  done = true;
  ticker.join();
  EXPECT_EQ(c.count(RGB(9, 9, 9)), 800);  // the last wipe leaves its colour everywhere
}

TEST(WinioServices, GeometryHelpersStayOnTheScreen) {
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  HWND over = CreateWindow("zelStatic", "", WS_VISIBLE, sw - 50, sh - 40, 40, 30, nullptr, nullptr);
  HWND h = CreateWindow("zelStatic", "", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr);
  // Centred on a window whose middle is 30 pixels from the right edge, a width of 300 would reach
  // 120 pixels beyond the screen, so the window is pushed back to end at the edge.
  MoveToMiddle(h, over);
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r.right, sw);
  EXPECT_EQ(r.bottom, sh);
  EXPECT_EQ(r.right - r.left, 300);
  MoveToMiddle(h, nullptr);
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, (sw - 300) / 2);

  HDC dc = CreateCompatibleDC(nullptr);
  char out[600];
  FitTextEllipsis(dc, 1000, "short", out);
  EXPECT_STREQ(out, "short");
  FitTextEllipsis(dc, 40, "a text far too wide for forty pixels", out);
  std::string cut = out;
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  // Even the dots do not fit into one pixel, but they are returned all the same and not an empty
  // text.
  FitTextEllipsis(dc, 1, "wide", out);
  EXPECT_STREQ(out, "...");
  DeleteDC(dc);

  HMENU m = CreatePopupMenu();
  AppendMenu(m, MF_STRING, 1, "a");
  AppendMenu(m, MF_SEPARATOR, 0, nullptr);
  int row = GetSystemMetrics(SM_CYMENU) - 2;
  // A fixed 6, one full row for the item, and half a row plus 1 for the separator. With a row of
  // 18 that is 6 + 18 + 9 + 1 = 34.
  EXPECT_EQ(MenuHeight(m), 6 + row + row / 2 + 1);
  DestroyMenu(m);
  DestroyWindow(h);
  DestroyWindow(over);
}

TEST(WinioServices, RightDragMovesAChildByThePointersDistance) {
  HWND parent = CreateWindow("zelStatic", "", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr);
  HWND child = CreateWindow("zelStatic", "", WS_CHILD | WS_VISIBLE, 20, 30, 50, 40, parent, nullptr);
  EXPECT_TRUE(AutoMoveProc(child, WM_RBUTTONDOWN, MK_RBUTTON, MAKELONG(5, 5)));
  EXPECT_TRUE(GetCursor() != nullptr && GetCursor() != LoadCursor(nullptr, IDC_ARROW));  // the library's drag cursor
  AutoMoveProc(child, WM_MOUSEMOVE, MK_RBUTTON, MAKELONG(15, 9));
  // The distance counts from the press at 5,5 to the release at 25,12, which is 20,7: the child
  // goes from 20,30 to 40,37. The move in between does not add to it.
  AutoMoveProc(child, WM_RBUTTONUP, 0, MAKELONG(25, 12));
  RECT r;
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 37);
  EXPECT_EQ(r.right - r.left, 50);
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
  EXPECT_EQ(plat::captureWindow(), nullptr);
  DestroyWindow(parent);
}

TEST(WinioEntry, LibraryPicturesLoadFromItsOwnBundle) {
  // Names are looked up in the module passed in, so the library's own handle is used; a name
  // missing from its bundle gives null and fails by that name.
  HMODULE self = static_cast<HMODULE>(GetDllInstance());
  for (const char *name : {"autoclose1", "autoclose2", "dial1", "dial2", "slider", "audmeter", "digits"}) {
    HBITMAP b = LoadBitmap(self, name);
    EXPECT_TRUE(b) << name;
    if (b) DeleteObject(b);
  }
  for (const char *name : {"hand", "automove", "split"}) {
    HCURSOR c = LoadCursor(self, name);
    EXPECT_TRUE(c) << name;
    if (c) DestroyCursor(c);
  }
}

}  // namespace

namespace {

TEST(WinioServices, MenusOpenWherePlacedAndThePopupWaitsForAPress) {
  HWND h = CreateWindow("zelStatic", "", WS_VISIBLE, 100, 200, 80, 30, nullptr, nullptr);
  HMENU m = CreatePopupMenu();
  AppendMenu(m, MF_STRING, 5, "item");
  std::vector<POINT> at;
  // Takes the place of the open menu: it notes where the menu would appear and returns 0, no
  // choice, so the test does not wait for a user.
  plat::setMenuChooser([&](HMENU, POINT p) -> UINT {
    at.push_back(p);
    return 0;
  });
  TrackMenuAt(h, m, TPM_RIGHTBUTTON, 10, 12);  // at a point of the client area
  // Without the flag the point 0,0 is not used: the menu hangs from the window's lower left
  // corner, at 100 - 1 = 99 and 200 + 30 = 230.
  TrackMenuAt(h, m, 0, 0, 0);                  // under the window, one pixel to the left
  int sh = GetSystemMetrics(SM_CYSCREEN);
  // The window now touches the lower edge of the screen, so the menu has to end where the window
  // begins, a full menu height higher.
  MoveWindow(h, 100, sh - 10, 80, 10, FALSE);
  TrackMenuAt(h, m, 0, 0, 0);  // no room below: above the window
  // The chooser writes to a vector of this test, so it is removed before that goes away.
  plat::setMenuChooser(nullptr);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0].x, 110);
  EXPECT_EQ(at[0].y, 212);
  EXPECT_EQ(at[1].x, 99);
  EXPECT_EQ(at[1].y, 230);
  EXPECT_EQ(at[2].y, sh - 10 - MenuHeight(m));
  DestroyMenu(m);

  // The popup with a shadow returns at the first key, with its owner enabled again.
  PostThreadMessage(GetWindowThreadProcessId(h, nullptr), WM_KEYDOWN, VK_RETURN, 0);
  // The call blocks until a press, so the key has to be in the thread's queue beforehand.
  EXPECT_EQ(FxShowPopupShadow(h, 5, 5, "A message in a popup"), 1);
  EXPECT_TRUE(IsWindowEnabled(h));
  // The popup's window must be destroyed, not merely hidden, when the call returns.
  EXPECT_EQ(FindWindow("FxPopupShadow", nullptr), nullptr);
  DestroyWindow(h);
}

}  // namespace
