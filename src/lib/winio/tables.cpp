// The library entry, the dialog-editor control records and the property tables of the
// scriptable classes.
#include <dlfcn.h>

#include <cstring>

#include "util/trace.h"
#include "winio/winio.h"

namespace {

// ---- control records ----

struct ControlRow {
  // One row of source data for a dialog-editor record. The strings are copied into the fixed
  // arrays of a CCINFOA by buildControlTable.
  const char *cls, *desc;
  UINT cx, cy;
  DWORD style;
  const char *text;
};
// The number of rows must match kControlCount. A missing row would be filled with null pointers,
// which buildControlTable would then hand to strncpy.
constexpr ControlRow kControls[winio::kControlCount] = {
    {"zelAudMeter", "Audio Meter", 96, 66, 0x50000000, "Audio Meter"},
    {"zelStatic", "Static Control", 40, 8, 0x50000040, "Static Text"},
    {"zelDial", "Input Knob", 20, 20, 0x50000000, "Sample Dial Control"},
    {"zelDigLED", "Digital LED", 56, 30, 0x50000000, "Sample DigLED Control"},
    {"zelSlider", "Input Slider", 84, 20, 0x50000000, "Sample Slider Control"},
    {"zelEdit", "Edit Control", 56, 12, 0x50000000, ""},
    {"zelPicture", "Picture Control", 42, 40, 0x50000002, "#zel.gif"},
    {"zelIcon", "Icon w/text", 32, 38, 0x50000000, "#1000;0;Sample Text"},
    {"zelIconList", "Icon Listbox", 64, 64, 0x50000000, ";1"},
    {"zelFontList", "Font Listbox", 128, 64, 0x50200000, ""},
    {"zelLister", "Properties Listbox", 128, 64, 0x50200000, "Button"},
    {"zelTitle", "Title Bar", 64, 8, 0x50000000, ""},
    {"zelButton", "Button Control", 50, 14, 0x50018000, "&OK"},
    {"zelStatus", "Status Line", 100, 16, 0x50000000, "Status Message"},
    {"zelFieldListbox", "Field Listbox", 128, 64, 0x50200000, ""},
    {"zelColor", "Color Control", 128, 64, 0x50000000, ""},
    {"zelMeter", "Progress Meter", 56, 12, 0x50000003, ""},
    {"zelCPEdit", "Code Page Editor", 128, 64, 0x50200000, ""},
    {"zelWCSCombo", "WCS Combo", 64, 100, 0x50000000, "<577>"},
    {"zelAVI", "AVI Player Control", 42, 40, 0x50800001, ""},
    {"zelTimer", "Timer Control", 40, 8, 0x50000000, ""},
    {"zelWav", "Sound Player", 10, 10, 0x50000001, "chimes.wav"},
    {"zelHCombo", "History Combo Control", 128, 64, 0x50000000, ""},
};

// Fills a static array, so the pointer it returns stays valid after the call and the caller must
// not free it.
const CCINFOA *buildControlTable() {
  static CCINFOA table[winio::kControlCount];
  for (int i = 0; i < winio::kControlCount; ++i) {
    CCINFOA &c = table[i];
    // Clearing the record first gives the fields not set below a zero value. It also supplies the
    // terminators: each strncpy copies at most one character less than its array holds, so a text
    // that is too long is cut and still ends in a zero.
    memset(&c, 0, sizeof c);
    strncpy(c.szClass, kControls[i].cls, sizeof c.szClass - 1);
    strncpy(c.szDesc, kControls[i].desc, sizeof c.szDesc - 1);
    c.cxDefault = kControls[i].cx;
    c.cyDefault = kControls[i].cy;
    c.flStyleDefault = kControls[i].style;
    strncpy(c.szTextDefault, kControls[i].text, sizeof c.szTextDefault - 1);
  }
  return table;
}

// ---- property rows ----

template <typename F>
constexpr ObjFn fn(F f) {
  // Getters, setters and methods have different parameter lists but share one column type. The
  // cast drops the real signature, so whoever calls through the row must call with the signature
  // the procedure really has.
  return reinterpret_cast<ObjFn>(f);
}

// The kind of a row has to agree with its procedure columns. The R_ rows in these tables have no
// setter, the W_ row has no getter, and the method rows keep their procedure in the setter column
// with the getter null.
constexpr DWORD RW_NUM = 0x170000, RW_TEXT = 0x1B0000, R_NUM_FIXED = 0x350000, RW_NUM_FIXED = 0x370000,
                R_TEXT_FIXED = 0x390000, W_NUM = 0x160000, METHOD = 0x1000000, METHOD_TAIL = 0x9000000;
// Capacities of the two window-data texts, carried in the rows' set fields.
constexpr int32_t kCallBackCap = 32 << 16, kTooltipsCap = 128 << 16;

// The default column is an integer that holds either a number or a text pointer, so texts must be
// cast. Method rows use the same column for their signature string.
#define TEXT(s) reinterpret_cast<intptr_t>(s)
// The rows that every class table starts with. The two arguments place CallBackProc and Tooltips
// in the window data, and in each table tip is cb + 32, the capacity of the first text: with
// COMMON(16, 48) the second begins where the first ends. Change one capacity and these pairs must
// change with it. For the window rows the get and set fields carry a code that picks the property,
// such as 5 for Width.
#define COMMON(cb, tip)                                                                                  \
  {"CtlName", R_TEXT_FIXED, TEXT(""), 10, 0, fn(propGetCtlName), nullptr},                               \
      {"Caption", RW_TEXT, TEXT(""), 13, 12, fn(propGetText), fn(propSetText)},                          \
      {"CallBackProc", RW_TEXT, TEXT(""), cb, kCallBackCap, fn(propGetWinDataStr), fn(propSetWinDataStr)}, \
      {"Visible", RW_NUM, 1, 1, 1, fn(propGetWindow), fn(propSetWindow)},                                \
      {"Enabled", RW_NUM, 1, 2, 2, fn(propGetWindow), fn(propSetWindow)},                                \
      {"Tooltips", RW_TEXT, TEXT(""), tip, kTooltipsCap, fn(propGetWinDataStr), fn(propSetWinDataStr)},  \
      {"hWnd", R_NUM_FIXED, 0, 7, 0, fn(propGetWindow), nullptr},                                        \
      {"Id", R_NUM_FIXED, 0, 8, 0, fn(propGetWindow), nullptr},                                          \
      {"Parent", R_NUM_FIXED, 0, 11, 0, fn(propGetWindow), nullptr},                                     \
      {"X", RW_NUM_FIXED, 0, 3, 3, fn(propGetWindow), fn(propSetWindow)},                                \
      {"Y", RW_NUM_FIXED, 0, 4, 4, fn(propGetWindow), fn(propSetWindow)},                                \
      {"Width", RW_NUM_FIXED, 0, 5, 5, fn(propGetWindow), fn(propSetWindow)},                            \
      {"Height", RW_NUM_FIXED, 0, 6, 6, fn(propGetWindow), fn(propSetWindow)}
// The getter's message number comes before the setter's. The order matters because the classes
// differ: "Value" is read with 1025 and written with 1024 in the audio meter, but the other way
// round in the progress meter.
#define MSGNUM(name, def, get, set) {name, RW_NUM, def, get, set, fn(propGetMsg), fn(propSetMsg)}
// The signature lists the result first and then the parameters: i for an integer, h for the window
// and s for a string. "ihisi" on SetText matches int statusSetText(HWND, int, const char *, int).
// A changed procedure needs its string changed too, since the cast in fn hides a mismatch from the
// compiler.
#define METHOD_ROW(name, sig, proc) {name, METHOD, TEXT(sig), 0, 0, nullptr, fn(proc)}
// The tables are passed on as bare pointers without a length, so the null name is what marks their
// end. Each table must finish with this row.
#define END_ROW {nullptr, 0, 0, 0, 0, nullptr, nullptr}
// Rows for the classes driven by list box messages. "List" has 0 in its set field here and 1 in
// COMBO_ROWS, which is the only difference between the two rows as both use propGetList and
// propSetList.
#define LIST_ROWS                                                                          \
  {"Index", RW_NUM, 0, LB_GETCURSEL, LB_SETCURSEL, fn(propGetMsg), fn(propSetMsg)},        \
      {"List", RW_TEXT, TEXT(""), 0, 0, fn(propGetList), fn(propSetList)},                 \
      {"Count", R_NUM_FIXED, 0, LB_GETCOUNT, 0, fn(propGetMsg), nullptr},                  \
      {"Value", R_TEXT_FIXED, TEXT(""), 0, 0, fn(lbGetValue), nullptr},                    \
      METHOD_ROW("GetItem", "shi", lbGetItem), METHOD_ROW("SetItem", "ihis", lbSetItem),   \
      METHOD_ROW("AddItem", "ihs", lbAddItem), METHOD_ROW("InsertItem", "ihis", lbInsertItem), \
      METHOD_ROW("DeleteItem", "ihi", lbDeleteItem), METHOD_ROW("FindString", "ihis", lbFindString)
// The combo box counterpart of LIST_ROWS. It has no "Value" row, because the two combo classes
// define their own: read-only in zelWCSCombo and writable in zelHCombo.
#define COMBO_ROWS                                                                         \
  {"Index", RW_NUM, 0, CB_GETCURSEL, CB_SETCURSEL, fn(propGetMsg), fn(propSetMsg)},        \
      {"List", RW_TEXT, TEXT(""), 0, 1, fn(propGetList), fn(propSetList)},                 \
      {"Count", R_NUM_FIXED, 0, CB_GETCOUNT, 0, fn(propGetMsg), nullptr},                  \
      METHOD_ROW("GetItem", "shi", cbGetItem), METHOD_ROW("SetItem", "ihis", cbSetItem),   \
      METHOD_ROW("AddItem", "ihs", cbAddItem), METHOD_ROW("InsertItem", "ihis", cbInsertItem), \
      METHOD_ROW("DeleteItem", "ihi", cbDeleteItem), METHOD_ROW("FindString", "ihis", cbFindString)

// Method procedures: the calls reach the window as its private messages.
int picStart(HWND h) { return static_cast<int>(SendMessage(h, WM_USER + 0, 0, 0)); }
// These four procedures serve the AVI table as well as the picture table, so both window classes
// have to give WM_USER + 0 to + 3 the same meaning.
int picPause(HWND h) { return static_cast<int>(SendMessage(h, WM_USER + 1, 0, 0)); }
int picUnpause(HWND h) { return static_cast<int>(SendMessage(h, WM_USER + 2, 0, 0)); }
int picStop(HWND h) { return static_cast<int>(SendMessage(h, WM_USER + 3, 0, 0)); }
int statusSetText(HWND h, int part, const char *text, int flags) {
  // The part index goes in the low byte of wParam and the drawing flags in the next one, with
  // stray bits of either masked off. Part 2 with flags 0x100 sends 0x102.
  return static_cast<int>(
      SendMessage(h, SB_SETTEXTA, static_cast<WPARAM>((part & 0xFF) | (flags & 0xFF00)), reinterpret_cast<LPARAM>(text)));
}
// Declared ahead because the kStatus table needs its address; the body follows further down.
int statusSetParts(HWND h, int count, ...);
int meterSetCylon(HWND h, int on) { return static_cast<int>(SendMessage(h, WM_USER + 4, static_cast<WPARAM>(on), 0)); }
// Private message numbers have a meaning only within one window class: WM_USER + 0 sets this
// timer, but starts a picture and plays a sound in other classes.
int timerSet(HWND h, int ms) { return static_cast<int>(SendMessage(h, WM_USER + 0, static_cast<WPARAM>(ms), 0)); }
int timerReset(HWND h) { return static_cast<int>(SendMessage(h, WM_USER + 1, 0, 0)); }
int timerPause(HWND h) { return static_cast<int>(SendMessage(h, WM_USER + 2, 0, 0)); }
int timerUnpause(HWND h) { return static_cast<int>(SendMessage(h, WM_USER + 3, 0, 0)); }
int wavPlay(HWND h, const char *file) { return static_cast<int>(SendMessage(h, WM_USER + 0, 0, reinterpret_cast<LPARAM>(file))); }
int hcomboAddHistory(HWND h, const char *text) {
  return static_cast<int>(SendMessage(h, WM_USER + 100, 0, reinterpret_cast<LPARAM>(text)));
}

const ObjPropEntry kAudMeter[] = {COMMON(16, 48), MSGNUM("Value", 0, 1025, 1024), END_ROW};
const ObjPropEntry kDial[] = {COMMON(20, 52), MSGNUM("Value", 0, 1025, 1024), END_ROW};
const ObjPropEntry kPicture[] = {COMMON(16, 48),
                                 MSGNUM("Animate", 1, 1028, 1029),
                                 MSGNUM("ContextMenuID", 0, 1030, 1031),
                                 METHOD_ROW("Start", "ih", picStart),
                                 METHOD_ROW("Pause", "ih", picPause),
                                 METHOD_ROW("Unpause", "ih", picUnpause),
                                 METHOD_ROW("Stop", "ih", picStop),
                                 END_ROW};
const ObjPropEntry kStatic[] = {COMMON(0, 32), END_ROW};
const ObjPropEntry kIcon[] = {COMMON(0, 32), END_ROW};
// "SetParts" is the one row with METHOD_TAIL, and the Z in its signature stands where the variable
// arguments of statusSetParts begin.
const ObjPropEntry kStatus[] = {COMMON(4, 36),
                                {"Simple", RW_NUM, 0, 0, 0, fn(statusGetSimple), fn(statusSetSimple)},
                                METHOD_ROW("SetText", "ihisi", statusSetText),
                                {"SetParts", METHOD_TAIL, TEXT("ihiZ"), 0, 0, nullptr, fn(statusSetParts)},
                                END_ROW};
// "Picture" uses the same text procedures as "Caption" but with messages 1024 and 1025 in place of
// WM_GETTEXT and WM_SETTEXT. "Style" can only be written, so its getter is null.
const ObjPropEntry kButton[] = {COMMON(32, 64),
                                {"Picture", RW_TEXT, TEXT(""), 1024, 1025, fn(propGetText), fn(propSetText)},
                                MSGNUM("ContextMenuID", 0, 1026, 1027),
                                MSGNUM("Value", 0, BM_GETSTATE, BM_SETSTATE),
                                {"Style", W_NUM, 0, 0, BM_SETSTYLE, nullptr, fn(propSetMsg)},
                                END_ROW};
const ObjPropEntry kColor[] = {COMMON(12, 44), MSGNUM("Value", 0, 1025, 1024), END_ROW};
// The default of "Value" is -1 rather than 0, which keeps it apart from a meter set to the start
// of its range.
const ObjPropEntry kMeter[] = {COMMON(16, 48), MSGNUM("Value", -1, 1024, 1025), MSGNUM("Limit", 100, 1026, 1027),
                               METHOD_ROW("SetCylon", "ihi", meterSetCylon), END_ROW};
const ObjPropEntry kFontList[] = {COMMON(8, 40), LIST_ROWS, END_ROW};
const ObjPropEntry kCPEdit[] = {COMMON(24, 56), LIST_ROWS,
                                {"Changed", R_NUM_FIXED, 0, 1029, 0, fn(propGetMsg), nullptr}, END_ROW};
// The texts lie further into the window data than in most classes, at 264 and 296, but keep the
// same distance of 32.
const ObjPropEntry kAVI[] = {COMMON(264, 296),
                             MSGNUM("AutoSize", 1, 1030, 1031),
                             MSGNUM("AutoPlay", 1, 1028, 1029),
                             MSGNUM("AutoLoop", 0, 1032, 1033),
                             METHOD_ROW("Start", "ih", picStart),
                             METHOD_ROW("Pause", "ih", picPause),
                             METHOD_ROW("Unpause", "ih", picUnpause),
                             METHOD_ROW("Stop", "ih", picStop),
                             END_ROW};
const ObjPropEntry kTimer[] = {COMMON(24, 56),
                               METHOD_ROW("Set", "ihi", timerSet),
                               METHOD_ROW("Reset", "ih", timerReset),
                               METHOD_ROW("Pause", "ih", timerPause),
                               METHOD_ROW("Unpause", "ih", timerUnpause),
                               END_ROW};
const ObjPropEntry kWav[] = {COMMON(260, 292), METHOD_ROW("Play", "ihs", wavPlay), END_ROW};
const ObjPropEntry kFieldListbox[] = {COMMON(28, 60), LIST_ROWS, MSGNUM("Grid", 0, 1024, 1025), END_ROW};
const ObjPropEntry kWCSCombo[] = {COMMON(16, 48), MSGNUM("Keyin", 0, 1024, 1025), COMBO_ROWS,
                                  {"Value", R_TEXT_FIXED, TEXT(""), 0, 0, fn(cbGetValue), nullptr}, END_ROW};
// The message numbers follow on from AddHistory, which is WM_USER + 100 or 1124; the four options
// use 1125 to 1132 in get and set pairs, though not in the order of the rows.
const ObjPropEntry kHCombo[] = {COMMON(20, 52),
                                COMBO_ROWS,
                                {"Value", RW_TEXT, TEXT(""), WM_GETTEXT, WM_SETTEXT, fn(propGetText), fn(propSetText)},
                                MSGNUM("AutoAddEnter", 0, 1125, 1126),
                                MSGNUM("AutoAddValue", 0, 1127, 1128),
                                MSGNUM("AutoComplete", 1, 1131, 1132),
                                MSGNUM("MaxItems", 10, 1129, 1130),
                                METHOD_ROW("AddHistory", "ihs", hcomboAddHistory),
                                END_ROW};

// Ties each class name to its property table. Six controls that have a dialog-editor record, among
// them zelEdit and zelSlider, have no entry here, so the two counts differ and an index into one
// table does not fit the other.
const ObjClassEntry kClassEntries[winio::kClassCount] = {
    {"zelAudMeter", kAudMeter, 0},   {"zelDial", kDial, 0},       {"zelPicture", kPicture, 0},
    {"zelStatic", kStatic, 0},       {"zelIcon", kIcon, 0},       {"zelStatus", kStatus, 0},
    {"zelButton", kButton, 0},       {"zelColor", kColor, 0},     {"zelMeter", kMeter, 0},
    {"zelFontList", kFontList, 0},   {"zelCPEdit", kCPEdit, 0},   {"zelAVI", kAVI, 0},
    {"zelTimer", kTimer, 0},         {"zelWav", kWav, 0},         {"zelFieldListbox", kFieldListbox, 0},
    {"zelWCSCombo", kWCSCombo, 0},   {"zelHCombo", kHCombo, 0},
};
// Pointers to the entries above, in the same order. A new class needs its entry, a pointer here
// and a higher kClassCount; a forgotten pointer would leave a null at the end of the list.
const ObjClassEntry *const kClassList[winio::kClassCount] = {
    &kClassEntries[0],  &kClassEntries[1],  &kClassEntries[2],  &kClassEntries[3],  &kClassEntries[4],
    &kClassEntries[5],  &kClassEntries[6],  &kClassEntries[7],  &kClassEntries[8],  &kClassEntries[9],
    &kClassEntries[10], &kClassEntries[11], &kClassEntries[12], &kClassEntries[13], &kClassEntries[14],
    &kClassEntries[15], &kClassEntries[16],
};

// The edges array must hold at least count integers, since only its address goes into the message.
int statusSetPartsImpl(HWND h, int count, const int *edges) {
  if (count < 1 || count > 256) return 0;
  return static_cast<int>(SendMessage(h, SB_SETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(edges)));
}

}  // namespace

// The variable tail of SetParts: the host passes each remaining script argument as an integer.
#include <cstdarg>
namespace {
int statusSetParts(HWND h, int count, ...) {
  // The count comes from the caller and is checked before any argument is read, so the loop cannot
  // run past the 256 edges. A count of 0 or 257 returns 0 and sends nothing.
  if (count < 1 || count > 256) return 0;
  int edges[256];
  va_list ap;
  va_start(ap, count);
  // Each argument must be passed with the full width of intptr_t. A C++ caller that passes plain
  // int values would break the va_arg rules where the two sizes differ.
  for (int i = 0; i < count; ++i) edges[i] = static_cast<int>(va_arg(ap, intptr_t));
  va_end(ap);
  return statusSetPartsImpl(h, count, edges);
}
}  // namespace

const CCINFOA *winio::controlTable() {
  // The static local builds the table on the first call, and the language guarantees that this
  // happens once even when threads race for it. Later calls return the same pointer.
  static const CCINFOA *t = buildControlTable();
  return t;
}

const ObjClassEntry *const *winio::classList() { return kClassList; }

extern "C" int CustomControlInfoA(CCINFOA *out) {
  // A null out skips the copy and only yields the count, so a caller can ask for the size first.
  // Otherwise out must have room for kControlCount records.
  if (out) memcpy(out, winio::controlTable(), sizeof(CCINFOA) * winio::kControlCount);
  return winio::kControlCount;
}

extern "C" int ObjPropertyInfoA(const ObjClassEntry **out, const ObjHostTable *host) {
  // The host table is handed over even when out is null, so a call that only asks for the count
  // also replaces it. ObjSystemCallback picks the table up again through ObjGetHostTable.
  ObjSetHostTable(host);
  // Only pointers are copied; the entries and their rows are static data of this library and must
  // not be freed by the caller.
  if (out)
    for (int i = 0; i < winio::kClassCount; ++i) out[i] = kClassList[i];
  return winio::kClassCount;
}

extern "C" void *ObjSystemCallback(HWND h, int code, intptr_t param) {
  const ObjHostTable *t = ObjGetHostTable();
  // Before a host has supplied its table, or when it leaves this slot empty, the call is logged
  // and gives null instead of jumping through a null pointer.
  if (!t || !t->slot8) {
    TraceLog(TRACE_DRIVER, "ObjSystemCallback called\n");
    return nullptr;
  }
  // The slot is cast to the signature used here, so the host must have stored a function that
  // takes a window, an int and a pointer-sized integer and returns a pointer.
  auto f = reinterpret_cast<void *(*)(HWND, int, intptr_t)>(t->slot8);
  return f(h, code, param);
}

// ---- the library entry ----

namespace {
void *g_instance = nullptr;
// Its value is never used. Only its address matters, as a spot that certainly lies inside the
// module holding this code.
int g_anchor;
}  // namespace

// dladdr finds the module that contains g_anchor, and its load address serves as the instance
// handle. If this code is linked into a program from an archive, that is the program's own base. A
// failed lookup leaves null in g_instance, so the next call tries again.
extern "C" void *GetDllInstance() {
  if (!g_instance) {
    Dl_info info{};
    if (dladdr(&g_anchor, &info)) g_instance = info.dli_fbase;
  }
  return g_instance;
}

// Defined beside the library's pictures (the resource bundle packed from wctl32.resdesc).
extern "C" void zelResourceBundle_wctl32();

// Process attach: keep the module handle and register the classes. Nothing happens at detach:
// the classes stay registered until the process ends.
__attribute__((constructor)) static void winioAttach() {
  // A program that links this code from an archive (the run engine, through its on-screen
  // keyboard) would otherwise leave the pictures out: the classes would register without them,
  // so the dial, the LED, the slider and the icons drew nothing and an audio meter could not be
  // made at all.
  zelResourceBundle_wctl32();
  // Called for its side effect: the handle is cached before the classes are registered. Both
  // variables it uses are set up without running code, so it works this early, before main.
  GetDllInstance();
  RegisterControlClasses();
}
