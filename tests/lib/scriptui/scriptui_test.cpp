// The dialog library in process, headless: the class system, the script windows, the controls
// and the AT form, with a small variable store standing in for the script engine behind the
// hook table (it records the statements the library runs and can answer event calls).
#include "scriptui/scriptui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/keys.h"
#include "scriptui/atparse.h"
#include "util/keynames.h"
#include "util/scramble.h"
#include "util/strings.h"

using namespace scriptui;

namespace {

// ---- the variable store behind the hook table ----
struct Var {
  int type = 1;  // 1 number, 2 string, 17 vector of numbers, 18 vector of strings
  int number = 0;
  std::string text;
  std::vector<int> numbers;
  std::vector<std::string> texts;
};
// Tests must seed a name here before the library can store to it: the setters below refuse unknown
// names instead of creating them.
std::map<std::string, Var> g_vars;
std::vector<std::string> g_statements;
// Starts at -999, a value that no button in these tests delivers, so a read that handed over no
// result can be told from one that ended with 0.
int g_altret = -999;
// Called for a statement that calls a script function (the event relay): false = did not run.
std::function<bool(const std::string &, unsigned, unsigned, unsigned, unsigned)> g_onEvent;
// Called when the library hands a result to the script (a read's end, before it collects).
std::function<void(int)> g_onResult;

// A null name is looked up as the empty name. The pointer goes straight into the map, so it is
// good only until that entry is erased or the store is reassigned.
Var *var(const char *n) {
  auto it = g_vars.find(n ? n : "");
  return it == g_vars.end() ? nullptr : &it->second;
}
// The string getters return a fresh malloc block each time, even for a missing variable or a wrong
// type, where it holds just the terminator.
char *dup(const std::string &s) { return strdup(s.c_str()); }

// Types are not converted: a string variable reads as 0 here, just as a number reads as empty text
// through getStr.
int32_t getInt(const char *n) {
  Var *v = var(n);
  return v && v->type == 1 ? v->number : 0;
}
int32_t getXInt(const char *n, int32_t i) {
  Var *v = var(n);
  return v && v->type == 17 && i >= 0 && i < static_cast<int>(v->numbers.size()) ? v->numbers[i] : 0;
}
char *getStr(const char *n) {
  Var *v = var(n);
  return dup(v && v->type == 2 ? v->text : "");
}
char *getXStr(const char *n, int32_t i) {
  Var *v = var(n);
  return dup(v && v->type == 18 && i >= 0 && i < static_cast<int>(v->texts.size()) ? v->texts[i] : "");
}
// A known variable loses its former type and contents, so a string or a vector becomes a plain
// number. An unknown name is refused with 4118.
int32_t setInt(const char *n, int32_t value) {
  Var *v = var(n);
  if (!v) return 4118;
  *v = Var{};
  v->number = value;
  return 0;
}
int32_t setXInt(const char *, int32_t, int32_t) { return 4117; }
// A positive length takes exactly that many bytes; zero or a negative one reads up to the
// terminator. The type changes with the store, which is how a list variable seeded as the number 2
// ends up as the text "blue".
int32_t setStr(const char *n, const char *t, int32_t len) {
  Var *v = var(n);
  if (!v) return 4118;
  *v = Var{};
  v->type = 2;
  v->text = len > 0 ? std::string(t, static_cast<size_t>(len)) : std::string(t);
  return 0;
}
// Elements are replaced but never added. The three refusals differ: 4118 for an unknown name, 4117
// for a variable that is not a vector of strings, 1172 for an index outside it.
int32_t setXStr(const char *n, int32_t i, const char *t, int32_t len) {
  Var *v = var(n);
  if (!v) return 4118;
  if (v->type != 18) return 4117;
  if (i < 0 || i >= static_cast<int>(v->texts.size())) return 1172;
  v->texts[i] = len > 0 ? std::string(t, static_cast<size_t>(len)) : std::string(t);
  return 0;
}
int32_t varType(const char *n) {
  Var *v = var(n);
  return v ? v->type : 0;
}
// Records the statement first, then sorts it: a result for the script, a call with four unsigned
// arguments, or anything else, which counts as run. For example "OnEvent(2,1004,20,0);" is passed
// on as name OnEvent with 2, 1004, 20 and 0.
int32_t run(const char *s) {
  std::string st = s;
  g_statements.push_back(st);
  int n;
  if (std::sscanf(s, "sl_set_altretval(%d);", &n) == 1) {
    g_altret = n;
    // The callback runs inside the library's own call, after g_altret is set, so a test can change
    // variables or controls before the library goes on.
    if (g_onResult) g_onResult(n);
    return 1;
  }
  // The scan below takes at most 63 characters, which leaves room for the terminator. With no
  // handler set, or one that answers false, the call reports -1.
  char name[64];
  unsigned a, b, c, d;
  if (std::sscanf(s, "%63[A-Za-z_0-9](%u,%u,%u,%u);", name, &a, &b, &c, &d) == 5)
    return g_onEvent && g_onEvent(name, a, b, c, d) ? 1 : -1;
  return 1;
}
// The entries are matched by position. Several share a signature, such as getInt and varType, so
// swapping those two would still compile and quietly answer the wrong question.
const JVQHookTable kTable = {getInt,  getXInt, getStr,  getXStr, setInt,
                             setXInt, setStr,  setXStr, varType, run};

Var num(int n) {
  Var v;
  v.number = n;
  return v;
}
Var str(const std::string &s) {
  Var v;
  v.type = 2;
  v.text = s;
  return v;
}

// Gives each test registered classes, an empty store and the hook table, and closes its windows
// afterwards. The static helpers find windows and controls by their script numbers and queue user
// input for the read to take.
struct WzkuiTest : ::testing::Test {
  void SetUp() override {
    SetOutErrorMode(OUTERR_SILENT);
    ASSERT_EQ(InitUIClasses(), 1);
    g_vars.clear();
    g_statements.clear();
    g_altret = -999;
    g_onEvent = nullptr;
    g_onResult = nullptr;
    ASSERT_EQ(_InitializeJVQHook(&kTable), 0);
  }
  void TearDown() override {
    // The hook table goes last, so the windows close and the form is reset while the store can
    // still answer.
    CloseAllWindows();
    ResetATForm();
    SetHookTable(nullptr);
  }
  static HWND dialogOf(int window) {
    WindowRecord *r = winfind(window);
    return r && r->dialog ? r->dialog->w.hwnd : nullptr;
  }
  static HWND control(int window, int id) {
    // The lookup takes the control id first and the window second, the reverse of this helper's
    // own order.
    UIObject *o = FindControlObject(id, window);
    return o ? o->w.hwnd : nullptr;
  }
  // One AT object with the usual defaults.
  static int at(int id, int kind, const char *text, const char *variable, int flags = 0, int maxLength = 0,
                const char *extra = "") {
    // List items have to be added between the init and the done call, so an object with items
    // cannot be made through this helper; buildForm spells out the sequence for its list.
    sl_atobjinit();
    return sl_atobjdone(id, kind, 4, 4, 0, 0, flags, text, extra, maxLength, 0, -1, variable, "");
  }
  // What the user does during a read, queued before it starts.
  static void click(int window, int id) {
    // Posted, not sent: the message waits in the queue until the read's loop takes it, whereas a
    // sent one would be handled before the read began. The high word 0 is the notification code of
    // a plain button click.
    PostMessage(dialogOf(window), WM_COMMAND, MAKELONG(static_cast<WORD>(id), 0),
                reinterpret_cast<LPARAM>(control(window, id)));
  }
  // Typed at the end of the field's text (a field that takes the focus selects all of it).
  static void type(HWND h, const std::string &text) {
    PostMessage(h, WM_KEYDOWN, VK_END, 1);
    // The cast to unsigned char keeps a character above 127 from being sign-extended into a huge
    // WPARAM. Posted messages keep their order, so a click queued after this arrives once the text
    // is in.
    for (char c : text) PostMessage(h, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
  }
};

// ---- class system ----

int g_ends = 0;
// Accepts its creation with 0 and answers -1 to the rest, counting the class end messages on the
// way.
intptr_t countingProc(UIObject *, int msg, intptr_t, intptr_t) {
  if (msg == UIM_CLASSEND) ++g_ends;
  return msg == UIM_CREATE ? 0 : -1;
}
intptr_t refusingProc(UIObject *, int msg, intptr_t, intptr_t) { return msg == UIM_CREATE ? -1 : 0; }

TEST_F(WzkuiTest, ClassesRegisterOnceAccumulateStorageAndGoWithTheirBase) {
  // The codes checked here are 0 for success, 512 for a name already registered and 513 for a base
  // that does not exist.
  ASSERT_EQ(UIRegisterClass(nullptr, "TROOT", countingProc, 48), 0);
  EXPECT_EQ(UIRegisterClass(nullptr, "TROOT", countingProc, 8), 512);
  EXPECT_EQ(UIClassExtra("TROOT"), 48) << "the first registration stays";
  EXPECT_EQ(UIRegisterClass("NOBASE", "TX", countingProc, 4), 513);
  ASSERT_EQ(UIRegisterClass("TROOT", "TMID", countingProc, 4), 0);
  ASSERT_EQ(UIRegisterClass("TMID", "TLEAF", countingProc, 2), 0);
  // Storage adds up along the bases: 48 + 4 = 52 for the middle class, then 52 + 2 = 54 for the
  // leaf.
  EXPECT_EQ(UIClassExtra("TMID"), 52);
  EXPECT_EQ(UIClassExtra("TLEAF"), 54);

  UIObject *parent = UICreateObject("TROOT", nullptr, "p", 1, nullptr);
  ASSERT_NE(parent, nullptr);
  UIObject *older = UICreateObject("TLEAF", parent, "a", 7, nullptr);
  UIObject *newer = UICreateObject("TMID", parent, "b", 7, nullptr);
  EXPECT_EQ(older->extra.size(), 54u);
  EXPECT_EQ(UIFindChildById(parent, 7), newer) << "the newest child with the id";
  EXPECT_EQ(UIFindChildByName(parent, "a"), older);
  // The search includes the object it starts from: the parent itself has id 1.
  EXPECT_EQ(UIFindDescendantById(parent, 1), parent);

  g_ends = 0;
  // Removing the base takes both derived classes with it, which is why unregistering them
  // afterwards gives 514. The object pointers from above must not be used past this point.
  EXPECT_EQ(UIUnregisterClass("TROOT"), 0);
  EXPECT_EQ(g_ends, 1) << "only the named class hears of its end";
  EXPECT_EQ(UIUnregisterClass("TLEAF"), 514);
  EXPECT_EQ(UIUnregisterClass("TMID"), 514);
  EXPECT_EQ(UIFindObject("TMID", 7), nullptr);
  EXPECT_EQ(UIDestroyObject(nullptr), 515);
}

TEST_F(WzkuiTest, ACreateRefusedLeavesNoObject) {
  ASSERT_EQ(UIRegisterClass(nullptr, "TREFUSE", refusingProc, 0), 0);
  ASSERT_EQ(UIRegisterClass(nullptr, "TPARENT", countingProc, 0), 0);
  UIObject *p = UICreateObject("TPARENT", nullptr, "", 1, nullptr);
  EXPECT_EQ(UICreateObject("TREFUSE", p, "x", 5, nullptr), nullptr);
  // The refusal must also leave no trace in the parent, or the parent's child list would hold an
  // object that was never finished.
  EXPECT_EQ(UIFirstChild(p), nullptr);
  EXPECT_EQ(UIFindObject("TREFUSE", 5), nullptr);
  EXPECT_EQ(UISendMessage(nullptr, 1107, 0, 0), -1);
  // TearDown does not unregister classes, so the test removes the ones it added.
  UIUnregisterClass("TREFUSE");
  UIUnregisterClass("TPARENT");
}

TEST_F(WzkuiTest, UnloadingFreesTheBuiltInClassesInReverseOrder) {
  // Reverse table order finds every class: each unregistration removes one that still exists.
  FreeUIClasses();
  EXPECT_FALSE(UIClassExists("GUIWINDOW"));
  EXPECT_FALSE(UIClassExists("METER"));
  // Registers the classes again, both to check the storage sizes and to leave them in place as the
  // other tests find them.
  ASSERT_EQ(InitUIClasses(), 1);
  EXPECT_EQ(UIClassExtra("DIALOG"), 56);
  EXPECT_EQ(UIClassExtra("ECOMBOBOX"), 52);
}

TEST_F(WzkuiTest, WithoutTheControlsLibraryNoWindowOpens) {
  char text[128] = {};
  GetStringRes(410, text, sizeof text);  // the strings library is bound while it can be found
  FreeUIClasses();
  setenv("ZEL_INSTALL_DIR", "/nonexistent-wzkui-install", 1);
  // Cleared first, so that the 114 read below comes from this failed start and not from an earlier
  // error.
  SetLastErrorCode(0);
  EXPECT_EQ(InitUIClasses(), 0);
  // Must come before the second InitUIClasses below, which has to find the controls library again.
  unsetenv("ZEL_INSTALL_DIR");
  EXPECT_EQ(GetLastErrorMsg(text, sizeof text), 114);
  EXPECT_NE(std::string(text).find("wctl32.dll"), std::string::npos) << text;
  EXPECT_FALSE(UIClassExists("DIALOG"));
  // With no classes registered the open reports 1 and leaves no window record. The same call
  // succeeds at the end of the test, so the missing classes are what made the difference.
  EXPECT_EQ(sl_dlgopen(2, 1, 1, 50, 100, 0, 0, 0, "x", ""), 1);
  EXPECT_EQ(winfind(2), nullptr);
  EXPECT_EQ(InitUIClasses(), 1);
  EXPECT_EQ(sl_dlgopen(2, 1, 1, 50, 100, 0, 0, 0, "x", ""), 0);
}

// ---- script windows ----

TEST_F(WzkuiTest, WindowNumbersAreCheckedAndAWindowOpensOnce) {
  // The cases run in order and build on each other: window 3 has to be open before the second open
  // can give 1319, and the last case selects it for the checks after the loop. Closing a valid
  // number that is not open gives 0, while selecting it gives 1.
  struct Case {
    const char *what;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"open 0", [] { return sl_dlgopen(0, 1, 1, 50, 100, 0, 0, 0, "x", ""); }, 1},
      {"open 3", [] { return sl_dlgopen(3, 1, 1, 50, 100, 0, 0, 0, "first", ""); }, 0},
      {"open 3 again", [] { return sl_dlgopen(3, 1, 1, 50, 100, 0, 0, 0, "second", ""); }, 1319},
      {"select 9 (not open)", [] { return sl_wselect(9); }, 1},
      {"select -1", [] { return sl_wselect(-1); }, 1},
      {"close 9 (not open)", [] { return sl_wclose(9); }, 0},
      {"close 0", [] { return sl_wclose(0); }, 1},
      {"select 3", [] { return sl_wselect(3); }, 0},
  };
  for (auto &c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  char title[32] = {};
  GetWindowText(dialogOf(3), title, sizeof title);
  EXPECT_STREQ(title, "first") << "the first window stays";
  EXPECT_EQ(CurrentWindow(), 3);
  EXPECT_EQ(sl_wclose(3), 0);
  EXPECT_EQ(CurrentWindow(), 0);
  EXPECT_EQ(winfind(3), nullptr);
}

TEST_F(WzkuiTest, WindowsAreCentredWithMinusOneAndOwnedByWindowOne) {
  ASSERT_EQ(sl_dlgopen(1, -1, -1, 80, 160, 0, 0, 0, "main", ""), 0);
  RECT rc{};
  GetWindowRect(dialogOf(1), &rc);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // One pixel of tolerance covers the halves lost when odd sizes are divided by two.
  EXPECT_NEAR((rc.left + rc.right) / 2, sw / 2, 1);
  EXPECT_NEAR((rc.top + rc.bottom) / 2, sh / 2, 1);
  // Widths are given in dialog units, a quarter of the horizontal base unit each: with a base unit
  // of 8, 160 units are 320 pixels.
  EXPECT_EQ(rc.right - rc.left, 160 * BaseUnitX() / 4);
  EXPECT_TRUE(GetWindowLongPtr(dialogOf(1), GWL_STYLE) & DS_MODALFRAME);
  EXPECT_FALSE(IsWindowVisible(dialogOf(1))) << "created hidden: the read shows it";
  ASSERT_EQ(sl_dlgopen(2, 2, 2, 40, 80, 0, 0, 0, "second", ""), 0);
  EXPECT_EQ(GetWindow(dialogOf(2), GW_OWNER), dialogOf(1));
}

TEST_F(WzkuiTest, FocusGoesWhereTheScriptSaysAndBackToWindowOneOnClose) {
  ASSERT_EQ(sl_dlgopen(1, 1, 1, 80, 160, 0, 0, 0, "main", ""), 0);
  ASSERT_EQ(at(300, 6, "", "a"), 0);
  ASSERT_EQ(at(301, 6, "", "b"), 0);
  // Windows are created hidden and no read runs here to show them, so the test shows both itself
  // before it checks the focus.
  ShowWindow(dialogOf(1), SW_SHOW);
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 40, 80, 0, 0, 0, "second", ""), 0);
  ASSERT_EQ(at(10, 6, "", "c"), 0);
  ShowWindow(dialogOf(2), SW_SHOW);
  EXPECT_EQ(sl_setfocus(2, 10), 0);
  EXPECT_EQ(GetFocus(), control(2, 10));
  EXPECT_EQ(sl_setfocus(1, 301), 0);
  EXPECT_EQ(GetFocus(), control(1, 301));
  EXPECT_EQ(sl_setfocus(1, 999), 0) << "no such control: nothing happens";
  EXPECT_EQ(GetFocus(), control(1, 301));
  EXPECT_EQ(sl_wclose(2), 0);
  // The focus goes to the first field of window 1, not back to 301, which held it last.
  EXPECT_EQ(GetFocus(), control(1, 300));
}

TEST_F(WzkuiTest, RibbonWindowsDockAcrossWindowOne) {
  // Style 128 plus the 128 the open adds asks for a ribbon; it docks only inside window 1.
  ASSERT_EQ(sl_dlgopen(3, 1, 1, 20, 100, 0, 0, 128, "alone", ""), 0);
  // Window 1 is not open yet, so this one stays an ordinary top-level window despite the ribbon
  // style.
  EXPECT_FALSE(GetWindowLongPtr(dialogOf(3), GWL_STYLE) & WS_CHILD);
  ASSERT_EQ(sl_dlgopen(1, 1, 1, 100, 200, 0, 0, 0, "main", ""), 0);
  ASSERT_EQ(sl_dlgopen(4, 1, 1, 20, 100, 0, 0, 128, "band", ""), 0);
  HWND band = dialogOf(4);
  EXPECT_TRUE(GetWindowLongPtr(band, GWL_STYLE) & WS_CHILD);
  EXPECT_EQ(GetParent(band), dialogOf(1));
  RECT r{};
  GetClientRect(band, &r);
  // The band's width does not come from the 100 units passed to the open, but its height does: 20
  // units at an eighth of the vertical base unit, so 40 pixels for a base unit of 16.
  EXPECT_EQ(r.right - r.left, 1024);
  EXPECT_EQ(r.bottom - r.top, 20 * BaseUnitY() / 8);
  EXPECT_EQ(sl_wclose(4), 0);
  EXPECT_EQ(sl_wclose(1), 0);
}

TEST_F(WzkuiTest, DirectSettersReachTheControls) {
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  ASSERT_EQ(at(10, 6, "", "e"), 0);
  ASSERT_EQ(at(11, 11, "check", "c"), 0);
  HWND edit = control(2, 10);
  // A stored scrambled text shows in the clear.
  char form[64] = {};
  ScrambleText("secret", form, 6);
  // The leading \x05 marks the text as scrambled; without the mark the setter has no sign that it
  // should turn the text back.
  EXPECT_EQ(sl_objsetstr(2, 10, (std::string("\x05") + form).c_str()), 0);
  char shown[32] = {};
  GetWindowText(edit, shown, sizeof shown);
  EXPECT_STREQ(shown, "secret");
  EXPECT_EQ(sl_objsetint(2, 11, 1), 0);
  EXPECT_EQ(SendMessage(control(2, 11), BM_GETCHECK, 0, 0), BST_CHECKED);
  // The two low bits are independent: 2 makes the control visible and 1 enables it. So 2 shows a
  // disabled field, and 1 leaves a hidden one enabled.
  struct {
    int flags;
    bool visible, enabled;
  } flagCases[] = {{2, true, false}, {3, true, true}, {0, false, false}, {1, false, true}};
  for (auto &c : flagCases) {
    EXPECT_EQ(sl_objsetflags(2, 10, c.flags), 0);
    // The style bit is read directly because IsWindowVisible also looks at the parents, and the
    // dialog is still hidden here, so it would answer false for each case.
    EXPECT_EQ(static_cast<bool>(GetWindowLongPtr(edit, GWL_STYLE) & WS_VISIBLE), c.visible) << c.flags;
    EXPECT_EQ(static_cast<bool>(IsWindowEnabled(edit)), c.enabled) << c.flags;
  }
  // Controls that do not exist are ignored.
  EXPECT_EQ(sl_objsetstr(2, 99, "x"), 0);
  EXPECT_EQ(sl_objsetint(7, 99, 1), 0);
}

// ---- controls ----

TEST_F(WzkuiTest, RadioButtonsOfOneIdFormAGroupWithTheirOwnIdBlock) {
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  ASSERT_EQ(at(7, 12, "one", "r"), 0);
  ASSERT_EQ(at(7, 12, "two", "r"), 0);
  ASSERT_EQ(at(8, 12, "other", "q"), 0);
  UIObject *group = FindControlObject(7, 2);
  ASSERT_NE(group, nullptr);
  // Two buttons take 32768 and 32769, and the last id reported is 32770, one past the second. The
  // next group starts at 32800, 32 further on, so a group can grow without running into its
  // neighbour.
  EXPECT_EQ(UISendMessage(group, UIM_FIRSTID, 0, 0), 32768);
  EXPECT_EQ(UISendMessage(group, UIM_LASTID, 0, 0), 32770);
  EXPECT_EQ(UISendMessage(FindControlObject(8, 2), UIM_FIRSTID, 0, 0), 32800);
  HWND first = GetDlgItem(dialogOf(2), 32768), second = GetDlgItem(dialogOf(2), 32769);
  ASSERT_NE(second, nullptr);
  // The value is a zero-based index into the group, so 1 checks the second button and clears the
  // first.
  EXPECT_EQ(sl_objsetint(2, 7, 1), 0);
  EXPECT_EQ(SendMessage(second, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessage(first, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(UISendMessage(group, UIM_GETINT, 0, 0), 1);
  // Only the first AT object of the group reports events.
  WindowRecord *r = winfind(2);
  // Each radio button is an AT object of its own, although the two with id 7 share one group
  // control.
  ASSERT_EQ(r->objects.size(), 3u);
}

TEST_F(WzkuiTest, DigitFieldsBeepOnOtherCharacters) {
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  ASSERT_EQ(at(10, 6, "", "n", 0x1), 0);
  ASSERT_EQ(at(11, 6, "", "h", 0x2), 0);
  struct {
    int id;
    const char *typed, *kept;
    // In "a5\b7" the a beeps, 5 is taken, the backspace removes it without a beep and 7 stays. In
    // "fG1x" the G and the x beep, which leaves "f1".
    int beeps;
  } cases[] = {{10, "a5\b7", "7", 1}, {11, "fG1x", "f1", 2}};
  for (auto &c : cases) {
    HWND h = control(2, c.id);
    // The counter runs on across cases, so only the difference belongs to this one.
    int before = plat::beepCount();
    // Sent, not posted: no message loop runs in this test, so the characters have to be handled
    // before the text is read back.
    for (const char *p = c.typed; *p; ++p) SendMessage(h, WM_CHAR, static_cast<WPARAM>(*p), 1);
    char text[16] = {};
    GetWindowText(h, text, sizeof text);
    EXPECT_STREQ(text, c.kept) << c.typed;
    EXPECT_EQ(plat::beepCount() - before, c.beeps) << c.typed;
  }
}

TEST_F(WzkuiTest, ListItemsAndCustomControls) {
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  ASSERT_EQ(at(10, 9, "", "l"), 0);
  SendControlMsg(10, 2, UIM_SETITEMS, 0, reinterpret_cast<intptr_t>("a;b;;c;"));
  // The empty item between the two semicolons is dropped, which leaves a, b and c; that is why "c"
  // is found at index 2 below.
  EXPECT_EQ(SendMessage(control(2, 10), LB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(SendControlMsg(10, 2, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>("c")), 2);
  EXPECT_EQ(SendControlMsg(10, 2, UIM_GETINT, 0, 0), 2);
  EXPECT_EQ(SendControlMsg(10, 2, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>("zz")), -1);
  // A custom control of a class nobody registered still counts as made.
  EXPECT_EQ(at(11, 16, "", "", 0, 0, "noSuchWindowClass"), 0);
  EXPECT_NE(FindControlObject(11, 2), nullptr);
  EXPECT_EQ(winfind(2)->objects.size(), 2u);
  // Kind 15 and kinds outside 2-16 make nothing.
  EXPECT_EQ(at(12, 15, "", ""), 1);
  EXPECT_EQ(at(13, 40, "", ""), 1);
  // The count is still 2, so the refused kinds left no half-made object in the window's list.
  EXPECT_EQ(winfind(2)->objects.size(), 2u);
}

TEST_F(WzkuiTest, EveryKindMakesItsControlWindow) {
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 120, 200, 0, 0, 0, "w", ""), 0);
  struct {
    int kind;
    const char *windowClass, *extra;
  } kinds[] = {{2, "zelStatic", ""}, {3, "zelStatic", ""},
               {4, "zelStatic", ""}, {5, "BUTTON", ""},
               {6, "EDIT", ""},      {7, "COMBOBOX", ""},
               {8, "COMBOBOX", ""},  {9, "LISTBOX", ""},
               {10, "COMBOBOX", ""}, {11, "BUTTON", ""},
               {12, "BUTTON", ""},   {13, "zelButton", ""},
               {14, "zelMeter", ""}, {16, "zelEditBox", "zelEditBox"}};
  int id = 40;
  for (auto &k : kinds) {
    ASSERT_EQ(at(id, k.kind, "text", "", 0, 0, k.extra), 0) << k.kind;
    // A radio button's window is the first button of its group, not the group.
    HWND h = k.kind == 12
                 ? GetDlgItem(dialogOf(2), static_cast<int>(SendControlMsg(id, 2, UIM_FIRSTID, 0, 0)))
                 : control(2, id);
    ASSERT_NE(h, nullptr) << k.kind;
    char cls[64] = {};
    GetClassName(h, cls, sizeof cls);
    EXPECT_STREQ(cls, k.windowClass) << k.kind;
    ++id;
  }
  // The meter's value goes through the custom-controls library's meter.
  int meter = 40 + 12;
  // The ids follow the rows of the table from 40 on, and kind 14 stands at index 12, hence 52. A
  // row inserted before it would shift this id.
  EXPECT_EQ(sl_objsetint(2, meter, 40), 0);
  EXPECT_EQ(SendControlMsg(meter, 2, UIM_GETINT, 0, 0), 40);
}

TEST_F(WzkuiTest, KeyListsSelectTheNameOfOneKey) {
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  ASSERT_EQ(at(10, 7, "", "k", 0x800), 0);
  std::string f1 = KeyStringToText(KeyString(1, static_cast<char16_t>(460)));
  ASSERT_FALSE(f1.empty());
  // The places are first = 0, NONE = 1 and the key's name = 2; the expected selections below refer
  // to them.
  std::string items = "first;NONE;" + f1 + ";";
  SendControlMsg(10, 2, UIM_SETITEMS, 0, reinterpret_cast<intptr_t>(items.c_str()));
  struct {
    std::string text;
    int selected;
  } cases[] = {{f1, 2}, {"<F1>", 1}, {"a", -1}, {"ab", 0}, {"", 0}};  // F1 is below the named range
  for (auto &c : cases) {
    // Puts the selection on index 1 before each case, so that a result of 2, -1 or 0 must come
    // from the text set next and not from the case before.
    SendControlMsg(10, 2, UIM_SETINT, 1, 0);
    SendControlMsg(10, 2, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>(c.text.c_str()));
    EXPECT_EQ(SendControlMsg(10, 2, UIM_GETINT, 0, 0), c.selected) << c.text;
  }
}

// ---- AT form ----

TEST_F(WzkuiTest, AutomaticIdsCountFromTheWindowNumber) {
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(at(-1, 2, "label", ""), 0);
  // In window 2 the first automatic id is 1026, and each further object takes the next number.
  for (int id : {1026, 1027, 1028}) EXPECT_NE(control(2, id), nullptr) << id;
  EXPECT_EQ(control(2, 1029), nullptr);
}

TEST_F(WzkuiTest, FormOutsideADialogWindowIsRefused) {
  EXPECT_EQ(at(5, 2, "label", ""), 0) << "a label without a window is quietly dropped";
  EXPECT_EQ(at(5, 6, "", "e"), 410);
  EXPECT_EQ(sl_at_read(0, "", 0), 410);
  EXPECT_EQ(sl_at_save(4), 412);
  EXPECT_EQ(sl_atobjaddlist(nullptr), 4113);
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  // The window is open now but has no form objects, which is told apart from having no window: 413
  // instead of 410.
  EXPECT_EQ(sl_at_read(0, "", 0), 413);
}

// The form of the read tests: an edit field, a list, a check box, OK (id 1, a plain button) and
// Cancel (id 2).
void buildForm(bool withPushButton, int pushValue = 0) {
  // A failed ASSERT here returns only from this function, so the calling test would go on with an
  // incomplete form.
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 100, 200, 0, 0, 0, "form", ""), 0);
  ASSERT_EQ(WzkuiTest::at(10, 6, "", "name", 0, 20), 0);
  sl_atobjinit();
  // The items belong to the object begun by the init above and are collected until the done call
  // makes the list.
  sl_atobjaddlist("red");
  sl_atobjaddlist("green");
  sl_atobjaddlist("blue");
  ASSERT_EQ(sl_atobjdone(11, 8, 4, 20, 0, 0, 0, "", "", 0, 0, -1, "colour", ""), 0);
  ASSERT_EQ(WzkuiTest::at(12, 11, "check", "flag"), 0);
  ASSERT_EQ(WzkuiTest::at(1, 16, "OK", "", 0, 0, "BUTTON"), 0);
  ASSERT_EQ(WzkuiTest::at(2, 16, "Cancel", "", 0, 0, "BUTTON"), 0);
  if (withPushButton) {
    sl_atobjinit();
    // For a push button the argument that limits the length of an edit field carries the value
    // with which the button ends the read.
    ASSERT_EQ(sl_atobjdone(20, 13, 4, 60, 0, 0, 0, "Go", "", pushValue, 0, -1, "", ""), 0);
  }
}

TEST_F(WzkuiTest, OkStoresTheValuesAndCancelStoresNothing) {
  for (int button : {1, 2}) {
    SCOPED_TRACE(button);
    // Seeds all three variables anew in each round, since the first round changes them and the
    // store refuses names it does not know.
    g_vars = {{"name", str("Ann")}, {"colour", str("green")}, {"flag", num(0)}};
    buildForm(false);
    EXPECT_EQ(SendControlMsg(11, 2, UIM_GETINT, 0, 0), -1) << "not filled before the read";
    type(control(2, 10), "ie");
    // The queue is worked off in order: "Ann" grows to "Annie", the check box flips from 0 to 1,
    // and only then does the button end the read.
    PostMessage(control(2, 12), BM_CLICK, 0, 0);
    click(2, button);
    EXPECT_EQ(sl_at_read(0, "", 0), 0);
    EXPECT_EQ(g_altret, button == 1 ? 0 : 1);
    if (button == 1) {
      EXPECT_EQ(g_vars["name"].text, "Annie");
      EXPECT_EQ(g_vars["colour"].text, "green");
      EXPECT_EQ(g_vars["flag"].number, 1);
    } else {
      EXPECT_EQ(g_vars["name"].text, "Ann");
      EXPECT_EQ(g_vars["flag"].number, 0);
    }
    // Frees number 2 for the next round; opening it again while it is open would give 1319.
    sl_wclose(2);
  }
}

TEST_F(WzkuiTest, ClosingTheDialogFromItsFrameCancelsTheRead) {
  g_vars = {{"name", str("keep")}, {"colour", num(0)}, {"flag", num(0)}};
  buildForm(true, 4);
  type(control(2, 10), "x");
  PostMessage(dialogOf(2), WM_CLOSE, 0, 0);  // what the window manager's close button sends
  EXPECT_EQ(sl_at_read(0, "", 0), 0);
  // The result is that of Cancel, not the push button's 4, and the typed character is thrown away.
  EXPECT_EQ(g_altret, 1);
  EXPECT_EQ(g_vars["name"].text, "keep");
}

TEST_F(WzkuiTest, APushButtonsValueEndsTheReadAndEvenValuesStore) {
  for (int value : {4, 3}) {
    SCOPED_TRACE(value);
    g_vars = {{"name", str("")}, {"colour", num(2)}, {"flag", num(0)}};
    buildForm(true, value);
    type(control(2, 10), "x");
    click(2, 20);
    EXPECT_EQ(sl_at_read(0, "", 0), 0);
    EXPECT_EQ(g_altret, value);
    // The value 4 is even, so the typed text is stored; 3 is odd, so the read ends with 3 and the
    // variable stays empty.
    EXPECT_EQ(g_vars["name"].text, value == 4 ? "x" : "");
    if (value == 4) {
      EXPECT_EQ(g_vars["colour"].text, "blue") << "a number selects by index, the item text is stored";
    }
    sl_wclose(2);
  }
}

TEST_F(WzkuiTest, AListTextNotAmongTheItemsSelectsTheFirst) {
  g_vars = {{"name", str("")}, {"colour", str("purple")}, {"flag", num(0)}};
  buildForm(false);
  click(2, 1);
  EXPECT_EQ(sl_at_read(0, "", 0), 0);
  // Storing writes the text of the selected item, so "purple" is replaced even though the user
  // never touched the list.
  EXPECT_EQ(g_vars["colour"].text, "red");
}

TEST_F(WzkuiTest, SecretFieldsShowClearTextAndStoreScrambled) {
  char form[64] = {};
  ScrambleText("hunter2", form, 7);
  g_vars = {{"pw", str(std::string("\x05") + form)}};
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  ASSERT_EQ(at(10, 6, "", "pw", 0x8, 30), 0);
  ASSERT_EQ(at(1, 16, "OK", "", 0, 0, "BUTTON"), 0);
  EXPECT_TRUE(GetWindowLongPtr(control(2, 10), GWL_STYLE) & ES_PASSWORD);
  // The field shows "hunter2" in the clear, so typing makes "hunter29" plus two blanks, and the
  // blanks must be gone from the stored text.
  type(control(2, 10), "9  ");
  click(2, 1);
  ASSERT_EQ(sl_at_read(0, "", 0), 0);
  const std::string &stored = g_vars["pw"].text;
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored[0], '\x05');
  char plain[64] = {};
  // The mark in front is not part of the scrambled text, so both the pointer and the length skip
  // it.
  int n = UnscrambleText(stored.c_str() + 1, plain, static_cast<int>(stored.size() - 1));
  EXPECT_EQ(std::string(plain, n > 0 ? n : 0), "hunter29") << "trailing blanks go before scrambling";
}

TEST_F(WzkuiTest, EventsGoToTheScriptFunctionAndDoNotEndTheRead) {
  g_vars = {{"name", str("")}, {"colour", num(0)}, {"flag", num(0)}};
  buildForm(true, 4);
  sl_atobjinit();
  // A second button with the value 6, distinct from the first one's 4, so that the result shows
  // which of them ended the read.
  ASSERT_EQ(sl_atobjdone(21, 13, 60, 60, 0, 0, 0, "Stop", "", 6, 0, -1, "", ""), 0);
  std::vector<std::vector<unsigned>> events;
  g_onEvent = [&](const std::string &fn, unsigned w, unsigned m, unsigned id, unsigned code) {
    EXPECT_EQ(fn, "OnEvent");
    events.push_back({w, m, id, code});
    return id != 21;  // the function does not take "Stop": its button ends the read
  };
  // Both clicks are queued before the read starts. The second is reached only if the first, which
  // the function takes, leaves the read running.
  click(2, 20);
  click(2, 21);
  EXPECT_EQ(sl_at_read(0, "OnEvent", 0), 0);
  ASSERT_EQ(events.size(), 2u);
  // The arguments are the window, the message, the control id and the notification code, in the
  // order the lambda takes them.
  EXPECT_EQ(events.front(), (std::vector<unsigned>{2, 1004, 20, 0}));
  EXPECT_EQ(g_altret, 6) << "ended by the second button, not by the first one's 4";
}

TEST_F(WzkuiTest, ClosingTheWindowFromAnEventEndsTheReadWithoutStoring) {
  g_vars = {{"name", str("keep")}, {"colour", num(0)}, {"flag", num(0)}};
  buildForm(true, 4);
  g_onEvent = [](const std::string &, unsigned w, unsigned, unsigned, unsigned) {
    // Closes the window while its own read is still running. The read must notice this and end
    // with 1; the button's even value 4 would otherwise have stored the typed text.
    sl_wclose(static_cast<int>(w));
    return true;
  };
  type(control(2, 10), "zz");
  click(2, 20);
  EXPECT_EQ(sl_at_read(0, "OnEvent", 0), 0);
  EXPECT_EQ(g_altret, 1);
  EXPECT_EQ(g_vars["name"].text, "keep");
  EXPECT_EQ(winfind(2), nullptr);
}

TEST_F(WzkuiTest, NoWaitReadLeavesTheFormOpenAndSaveStores) {
  g_vars = {{"name", str("a")}, {"colour", num(1)}, {"flag", num(1)}};
  buildForm(false);
  EXPECT_EQ(sl_at_read(1, "", 0), 0);
  EXPECT_EQ(g_altret, 0);
  // The form stays on the screen but is no longer the current window, so the save below names it
  // by number.
  EXPECT_EQ(CurrentWindow(), 0);
  EXPECT_TRUE(IsWindowVisible(dialogOf(2)));
  // Set directly, because no read loop is running that would take typed characters.
  SetWindowText(control(2, 10), "typed");
  EXPECT_EQ(sl_at_save(2), 0);
  EXPECT_EQ(g_vars["name"].text, "typed");
  EXPECT_EQ(g_vars["colour"].text, "green");
  // A variable that cannot be set stops the storing with 1.
  g_vars.erase("colour");
  // The list's store now fails with 4118 inside the hook, but the caller sees only the general
  // result 1.
  EXPECT_EQ(sl_at_save(2), 1);
}

TEST_F(WzkuiTest, WithoutTheHookTableNothingIsFilledOrStored) {
  SetHookTable(nullptr);
  // Drops whatever was recorded up to here, so the check at the end covers the form and its read
  // alone.
  g_statements.clear();
  g_vars = {{"name", str("Ann")}, {"colour", str("green")}, {"flag", num(1)}};
  buildForm(false);
  click(2, 1);
  EXPECT_EQ(sl_at_read(0, "", 0), 0);
  EXPECT_EQ(SendControlMsg(11, 2, UIM_GETINT, 0, 0), 0) << "the list selects its first item";
  char text[16] = {};
  GetWindowText(control(2, 10), text, sizeof text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(g_altret, -999) << "no result reaches the script";
  EXPECT_EQ(g_vars["name"].text, "Ann");
  EXPECT_TRUE(g_statements.empty());
}

TEST_F(WzkuiTest, VectorControlsExchangeElementsOnlyThroughTheLibrarysCopy) {
  for (bool forged : {false, true}) {
    SCOPED_TRACE(forged);
    Var v;
    v.type = 18;
    v.texts = {"alpha", "beta", "gamma"};
    // The control's own variable names the vector, the number of elements to exchange and a
    // further number: here the first two elements of "items".
    g_vars = {{"spec", str("items;2;7")}, {"items", v}};
    ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
    ASSERT_EQ(at(5000, 16, "", "spec", 0, 0, "zelEditBox"), 0);
    ASSERT_EQ(at(1, 16, "OK", "", 0, 0, "BUTTON"), 0);
    HWND box = control(2, 5000);
    ASSERT_NE(box, nullptr);
    // Between the read and the collection the script's vector changes; a control that hands
    // back another address than it was given is not believed.
    bool once = false;
    g_onResult = [box, forged, &once](int) {
      if (once) return;  // the first result comes before the collection, the second after it
      once = true;
      // In the plain round the collection writes the copy back, so "changed" becomes "alpha"
      // again. In the forged round the control returns 4096, an address it was not given, so
      // nothing is written and "changed" stays. "gamma" lies beyond the count of 2 in both rounds.
      g_vars["items"].texts[0] = "changed";
      if (forged) SetWindowText(box, "items;2;7;4096");
    };
    click(2, 1);
    ASSERT_EQ(sl_at_read(0, "", 0), 0);
    char shown[80] = {};
    GetWindowText(box, shown, sizeof shown);
    // rfind from position 0 tests for a prefix, since the address that follows the third semicolon
    // in the plain round differs from run to run.
    EXPECT_EQ(std::string(shown).rfind(forged ? "items;2;7;4096" : "items;2;7;", 0), 0u)
        << "[" << shown << "]";
    // The address handed to the control must not leak into the script's variable, which keeps its
    // three fields.
    EXPECT_EQ(g_vars["spec"].text, "items;2;7");
    EXPECT_EQ(g_vars["items"].texts,
              (std::vector<std::string>{forged ? "changed" : "alpha", "beta", "gamma"}))
        << "the first two elements come back from the element text (not at all for a forged address)";
    // The callback refers to the local flag of this round, so it is removed before that flag goes
    // out of scope.
    g_onResult = nullptr;
    sl_wclose(2);
  }
  // A name that is no vector.
  g_vars = {{"spec", str("plain;1;0")}, {"plain", str("x")}};
  ASSERT_EQ(sl_dlgopen(2, 1, 1, 80, 160, 0, 0, 0, "w", ""), 0);
  ASSERT_EQ(at(5000, 16, "", "spec", 0, 0, "zelEditBox"), 0);
  EXPECT_EQ(sl_at_read(0, "", 0), 1100);
}

// ---- texts of the form ----

TEST(WzkuiTexts, ItemsAndVectorFields) {
  EXPECT_EQ(SplitItems("a;b;;c;"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitItems("last"), (std::vector<std::string>{"last"}));
  // An item is cut to 255 characters rather than refused.
  EXPECT_EQ(SplitItems(std::string(300, 'x')).front().size(), 255u);
  struct {
    const char *text;
    bool ok;
    int count, number;
  } requests[] = {{"v;3;9", true, 3, 9},       {"v;3", false, 0, 0},    {";1;2", false, 0, 0},
                  {"v;x;2", false, 0, 0},      {"v;-1;2", false, 0, 0}, {"v;5000;1", false, 0, 0},
                  {"v;2;-4;junk", true, 2, -4}};
  // A request needs a name, a count in range and a number: -1 and 5000 fail as counts, while the
  // number may be negative. Further text after a third semicolon is ignored, so "v;2;-4;junk"
  // still gives 2 and -4.
  for (auto &c : requests) {
    VectorRequest r;
    EXPECT_EQ(ParseVectorRequest(c.text, r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::make_pair(r.count, r.number), std::make_pair(c.count, c.number)) << c.text;
    }
  }
  VectorAnswer a;
  EXPECT_TRUE(ParseVectorAnswer("v;1;2;140000", a));
  EXPECT_EQ(a.address, 140000u);
  EXPECT_FALSE(ParseVectorAnswer("v;1;2;", a));
  // The number is too large for 64 bits and must be refused, not wrapped or clamped to some other
  // address.
  EXPECT_FALSE(ParseVectorAnswer("v;1;2;99999999999999999999999", a));
  // Leading blanks and a sign are accepted and reading stops at the first character that is no
  // digit; text without digits gives 0.
  EXPECT_EQ(DecimalValue("  -12x"), -12);
  EXPECT_EQ(DecimalValue("abc"), 0);
}

}  // namespace
