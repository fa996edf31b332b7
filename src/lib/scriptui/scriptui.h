// wzkui: the dialog library that scripts load by name. Scripts open numbered dialog windows,
// place controls in them (the AT form objects), read the typed values back into script variables
// and get control events in a script function. The library reaches the script engine only
// through the hook table the engine hands over (jvqhook.h).
//
// Everything runs on the thread of the script that calls the exports; the state is plain globals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/jvqhook.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"

namespace scriptui {

// ---- calls into the engine (guarded: while no table was handed over reads give -1 or
// "uninitialized", writes fail and statements do not run) ----
void SetHookTable(const JVQHookTable *table);  // null forgets it (tests)
bool HasHookTable();
int32_t HookGetInt(const char *name);
int32_t HookGetXInt(const char *name, int32_t index);
std::string HookGetStr(const char *name);
std::string HookGetXStr(const char *name, int32_t index);
int32_t HookSetInt(const char *name, int32_t value);
int32_t HookSetStr(const char *name, const char *text, int32_t length);
int32_t HookSetXStr(const char *name, int32_t index, const char *text, int32_t length);
int32_t HookVarType(const char *name);
// True when the statement ran.
bool HookRun(const char *statement);

// Type codes of the engine's vartype.
constexpr int32_t kVarNumber = 1, kVarString = 2, kVarVector = 0x10;

// The failure convention: the trace line "%s:%d error %d\n" under the failure category, then the
// message through the error output. Returns id.
int32_t Fail(const char *routine, int line, int id, ...);

// Runs the body of an export: nothing thrown crosses into the script engine; a failed allocation
// ends the call with the export's no-memory report (id, and the detail its text takes when not 0).
template <typename Body>
int32_t Guarded(const char *routine, int id, int detail, Body &&body) {
  try {
    return body();
  } catch (...) {
    return detail ? Fail(routine, 99, id, detail) : Fail(routine, 99, id);
  }
}

// ---- object and class system ----
struct UIClass;
struct UIObject;
using ClassProc = intptr_t (*)(UIObject *obj, int msg, intptr_t a, intptr_t b);

// Object messages.
enum : int {
  UIM_CLASSINIT = 1,
  UIM_CLASSEND = 2,
  UIM_CREATE = 3,
  UIM_DESTROY = 4,
  UIM_CREATED = 1000,
  UIM_DESTROYED = 1001,
  UIM_COMMAND = 1004,
  UIM_DBLCLK = 1016,
  UIM_MOVED = 1023,
  UIM_SIZED = 1024,
  UIM_ERASE = 1029,
  UIM_PAINT = 1030,
  UIM_ACTIVATE = 1031,
  UIM_FIRSTSHOW = 1032,
  UIM_CTLCOLOR = 1033,
  UIM_MEASUREITEM = 1034,
  UIM_DRAWITEM = 1035,
  UIM_FOCUS = 1038,
  UIM_DRAGICON = 1042,
  UIM_MSG4032 = 1044,
  UIM_NCCLICK = 1046,
  UIM_LOADICON = 1101,
  UIM_MINIMIZE = 1102,
  UIM_MAXIMIZE = 1103,
  UIM_RESTORE = 1104,
  UIM_ENABLE = 1106,
  UIM_SETINT = 1107,
  UIM_GETINT = 1108,
  UIM_SETTEXT = 1109,
  UIM_GETTEXT = 1110,
  UIM_SETITEMS = 1115,
  UIM_SHOW = 1117,
  UIM_LASTID = 1118,
  UIM_FIRSTID = 1119,
  UIM_RIBBON = 1120,
  UIM_TAKEFOCUS = 1122,
  UIM_LIMIT = 1124,
  UIM_BACKCOLOUR = 1125,
  UIM_INSERTITEM = 1126,
  UIM_SETBITMAP = 1127,
  UIM_SETFONT = 1128,
  UIM_GROUPOF = 1129,
  UIM_REPAINT = 1130,
  UIM_ADDBUTTON = 1156,
  UIM_MENUBAR = 1161,
};

// Creation parameters of window objects (GUIWINDOW, FRAME, DIALOG and the controls).
struct UIParams {
  int x = -1, y = -1, width = -1, height = -1;
  int flags = 0;
  bool hasColour = false;
  COLORREF colour = 0;
  const char *extra = nullptr;  // CUSTOMCTL: the window class
};

// Creation parameters of a CALLBACK object.
using CallbackFn = intptr_t (*)(intptr_t user, int msg, intptr_t a, intptr_t b);
struct CallbackParams {
  int first = 0, last = 0;
  CallbackFn fn = nullptr;
  intptr_t user = 0;
};

// What window objects keep (GUIWINDOW and its subclasses).
struct WindowFields {
  HWND hwnd = nullptr, parentHwnd = nullptr;
  COLORREF background = 0;
  HBRUSH brush = nullptr;
  DWORD style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  HFONT font = nullptr;
  std::string windowClass;
  HICON icon = nullptr;
  HDC eraseDc = nullptr;
};

struct UIObject {
  std::string name;
  int id = 0;
  ClassProc proc = nullptr;
  UIClass *cls = nullptr;
  UIObject *parent = nullptr;
  std::vector<UIObject *> children;  // newest first
  std::vector<uint8_t> extra;        // the class's storage (its size is the class's cumulative amount)
  WindowFields w;
  // DIALOG: the value word radio groups take their id blocks from; shown-once flag.
  intptr_t valueWord = 0;
  bool shownOnce = false;
  // Controls.
  int flags = 0;
  std::string extraText;
  WNDPROC comboProc = nullptr;
  HMODULE library = nullptr;
  HBITMAP bitmap = nullptr;
  // RADIOBUTTONGROUP.
  int firstId = 0, buttons = 0;
  // CALLBACK.
  CallbackParams callback;
};

constexpr int kUIRegistered = 0, kUINameTaken = 512, kUINoBase = 513, kUIUnknown = 514, kUINoObject = 515;

int UIRegisterClass(const char *baseName, const char *className, ClassProc proc, int extra);
int UIUnregisterClass(const char *className);
UIObject *UICreateObject(const char *className, UIObject *parent, const char *name, int id,
                         const void *params);
int UIDestroyObject(UIObject *obj);
UIObject *UIFindObject(const char *className, int id);
UIObject *UIFindChildById(UIObject *parent, int id);
UIObject *UIFindChildByName(UIObject *parent, const char *name);
UIObject *UIFindDescendantById(UIObject *obj, int id);
UIObject *UIParentObject(UIObject *obj);
UIObject *UIFirstChild(UIObject *obj);
UIObject *UINextSibling(UIObject *obj);
intptr_t UISendMessage(UIObject *obj, int msg, intptr_t a, intptr_t b);
intptr_t UICallBaseClass(UIClass *cls, UIObject *obj, int msg, intptr_t a, intptr_t b);
intptr_t UIBroadcast(UIObject *obj, int msg, intptr_t a, intptr_t b);
// Cumulative extra storage of a class; -1 when unknown.
int UIClassExtra(const char *className);
bool UIClassExists(const char *className);

// Registers the nineteen classes (1), or none when the window set-up fails (0).
int InitUIClasses();
void FreeUIClasses();

// ---- script windows ----
// Sets up the window class "JV_MAIN_CLASS", the custom-controls library and the control classes.
bool winUIinit();
void winUIfree();
HMODULE OwnModule();
HMODULE ControlsLibrary();
// Dialog base units of the default dialog font.
int BaseUnitX();
int BaseUnitY();

struct ATObject;
struct WindowRecord {
  int number = 0;
  int kind = 0;
  int style = 0;
  int nextId = 0;
  std::vector<ATObject *> objects;
  std::string eventFunction;
  bool noWait = false, done = false;
  int result = 0;
  UIObject *dialog = nullptr;
};

WindowRecord *winfind(int number);
int CurrentWindow();
void SetCurrentWindow(int number);
UIObject *FindControlObject(int id, int window);
intptr_t SendControlMsg(int id, int window, int msg, intptr_t a, intptr_t b);
intptr_t SendDialogMsg(int window, int msg, intptr_t a, intptr_t b);
void CloseAllWindows();
// True while sl_objsetstr sets a text (the event relay ignores the notifications that causes).
bool &SettingText();

// ---- controls ----
UIObject *CreateControlObject(int id, int window, const char *className, const char *text, int x, int y,
                              int width, int height, int flags, const char *extra);

// ---- AT form ----
void FreeATObject(ATObject *o);
void ResetATForm();  // the pending record (library unload, tests)

// The class procedures (their registration table lives with the class system).
intptr_t GuiWindowProc(UIObject *, int, intptr_t, intptr_t);
intptr_t FrameProc(UIObject *, int, intptr_t, intptr_t);
intptr_t CallbackProc(UIObject *, int, intptr_t, intptr_t);
intptr_t DialogProc(UIObject *, int, intptr_t, intptr_t);
intptr_t ControlProc(UIObject *, int, intptr_t, intptr_t);
intptr_t PushButtonProc(UIObject *, int, intptr_t, intptr_t);
intptr_t RadioGroupProc(UIObject *, int, intptr_t, intptr_t);
intptr_t RadioButtonProc(UIObject *, int, intptr_t, intptr_t);
intptr_t CheckBoxProc(UIObject *, int, intptr_t, intptr_t);
intptr_t GroupBoxProc(UIObject *, int, intptr_t, intptr_t);
intptr_t StaticProc(UIObject *, int, intptr_t, intptr_t);
intptr_t PictureProc(UIObject *, int, intptr_t, intptr_t);
intptr_t EditProc(UIObject *, int, intptr_t, intptr_t);
intptr_t ListBoxProc(UIObject *, int, intptr_t, intptr_t);
intptr_t DDListBoxProc(UIObject *, int, intptr_t, intptr_t);
intptr_t EComboBoxProc(UIObject *, int, intptr_t, intptr_t);
intptr_t KeyInProc(UIObject *, int, intptr_t, intptr_t);
intptr_t CustomCtlProc(UIObject *, int, intptr_t, intptr_t);
intptr_t MeterProc(UIObject *, int, intptr_t, intptr_t);

}  // namespace scriptui

// The exports.
extern "C" {
int32_t sl_dlgopen(int32_t window, int32_t y, int32_t x, int32_t height, int32_t width, int32_t unused1,
                   int32_t unused2, int32_t style, const char *title, const char *unused);
int32_t sl_wclose(int32_t window);
int32_t sl_wselect(int32_t window);
int32_t sl_setfocus(int32_t window, int32_t id);
int32_t sl_objpaint(int32_t window);
int32_t sl_objsetflags(int32_t window, int32_t id, int32_t flags);
int32_t sl_objsetint(int32_t window, int32_t id, int32_t value);
int32_t sl_objsetstr(int32_t window, int32_t id, const char *text);
int32_t sl_atobjinit(void);
int32_t sl_atobjaddlist(const char *item);
int32_t sl_atobjdone(int32_t id, int32_t kind, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t flags, const char *text, const char *extra, int32_t maxLength, int32_t number,
                     int32_t hide, const char *variable, const char *hint);
int32_t sl_at_read(int32_t noWait, const char *eventFunction, int32_t unused);
int32_t sl_at_save(int32_t window);
int32_t Init(void);
int32_t _InitializeJVQHook(const JVQHookTable *table);
}
