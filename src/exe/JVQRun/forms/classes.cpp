// The runtime's own classes: their property rows, the "StdCtrlInfo" block of the standard-control
// classes and forms, and the radio-group accessors.
#include "exe/JVQRun/forms/classes.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "exe/JVQRun/forms/frames.h"
#include "platform/ui/controls.h"

namespace {

// Erases the type of an accessor or method so that one table can hold them all. Whoever calls it
// must cast back to the true type, which the row's type code and signature have to describe
// correctly.
template <typename F>
ObjFn fn(F f) {
  return reinterpret_cast<ObjFn>(f);
}
intptr_t text(const char *s) { return reinterpret_cast<intptr_t>(s); }

// In the property codes 0x10000 goes with a getter and 0x20000 with a setter: R_TEXT_FIXED
// (0x390000) lacks the second and its rows have a null setter, while W_NUM (0x160000) lacks the
// first. Code and function columns must agree.
constexpr DWORD RW_NUM = 0x170000, RW_TEXT = 0x1B0000, R_NUM_FIXED = 0x350000, RW_NUM_FIXED = 0x370000,
                R_TEXT_FIXED = 0x390000, W_NUM = 0x160000, METHOD = 0x1000000, METHOD_TAIL = 0x9000000;
// The capacity sits in the upper half of the set column and the block's atom in the lower half.
// With atom 0xC001, a callback row holds 0x0020C001, and infoBlock masks the atom out again.
constexpr int32_t kCallBackCap = 32 << 16, kTooltipsCap = 128 << 16;
constexpr UINT kDmSetDefId = 1025;

// The meaning of get and set depends on the accessor beside them: a window message, a byte offset
// into the window data, or a selector number. Changing an accessor therefore means changing both
// columns.
ObjPropEntry row(const char *name, DWORD type, intptr_t def, int32_t get, int32_t set, ObjFn getter, ObjFn setter) {
  return ObjPropEntry{name, type, def, get, set, getter, setter};
}
// A method has no getter: its procedure sits in the setter column and its signature in def, with
// the result letter first.
ObjPropEntry method(const char *name, const char *sig, ObjFn proc, DWORD type = METHOD) {
  return row(name, type, text(sig), 0, 0, nullptr, proc);
}
// Class entries carry no row count, only a pointer to the first row, so this empty row must close
// each table.
ObjPropEntry endRow() { return ObjPropEntry{}; }

// The common rows of every control class; block is the window data's atom (0: the default block).
void common(std::vector<ObjPropEntry> &t, int32_t cbOffset, int32_t tipOffset, int32_t block) {
  t.push_back(row("CtlName", R_TEXT_FIXED, text(""), 10, 0, fn(propGetCtlName), nullptr));
  t.push_back(row("Caption", RW_TEXT, text(""), WM_GETTEXT, WM_SETTEXT, fn(propGetText), fn(propSetText)));
  // The callers pass a tipOffset that is cbOffset plus 32, the callback text's capacity, so the
  // two texts lie side by side: 4 and 36 for the standard controls. A larger capacity would run
  // into the tooltip text.
  t.push_back(row("CallBackProc", RW_TEXT, text(""), cbOffset, block | kCallBackCap, fn(propGetWinDataStr),
                  fn(propSetWinDataStr)));
  // One accessor pair serves all the window properties and picks by number: 1 visible, 2 enabled,
  // 3 to 6 position and size, 7 window, 8 id, 11 parent. The form table repeats the same numbers.
  t.push_back(row("Visible", RW_NUM, 1, 1, 1, fn(propGetWindow), fn(propSetWindow)));
  t.push_back(row("Enabled", RW_NUM, 1, 2, 2, fn(propGetWindow), fn(propSetWindow)));
  t.push_back(row("Tooltips", RW_TEXT, text(""), tipOffset, block | kTooltipsCap, fn(propGetWinDataStr),
                  fn(propSetWinDataStr)));
  t.push_back(row("hWnd", R_NUM_FIXED, 0, 7, 0, fn(propGetWindow), nullptr));
  t.push_back(row("Id", R_NUM_FIXED, 0, 8, 0, fn(propGetWindow), nullptr));
  t.push_back(row("Parent", R_NUM_FIXED, 0, 11, 0, fn(propGetWindow), nullptr));
  t.push_back(row("X", RW_NUM_FIXED, 0, 3, 3, fn(propGetWindow), fn(propSetWindow)));
  t.push_back(row("Y", RW_NUM_FIXED, 0, 4, 4, fn(propGetWindow), fn(propSetWindow)));
  t.push_back(row("Width", RW_NUM_FIXED, 0, 5, 5, fn(propGetWindow), fn(propSetWindow)));
  t.push_back(row("Height", RW_NUM_FIXED, 0, 6, 6, fn(propGetWindow), fn(propSetWindow)));
}

// Hook rows have no name, so code that compares row names must allow for null. The signatures
// mirror the functions: StdCtrlCreate takes two pointers ("ipp"), StdCtrlDestroy one ("ip").
void hooks(std::vector<ObjPropEntry> &t) {
  t.push_back(row(nullptr, OBJ_CREATE_HOOK, text("ipp"), 0, 0, nullptr, fn(StdCtrlCreate)));
  t.push_back(row(nullptr, OBJ_DESTROY_HOOK, text("ip"), 0, 0, nullptr, fn(StdCtrlDestroy)));
}

void listRows(std::vector<ObjPropEntry> &t) {
  t.push_back(row("Index", RW_NUM, 0, LB_GETCURSEL, LB_SETCURSEL, fn(propGetMsg), fn(propSetMsg)));
  // List boxes and combos share these accessors; the set column, 0 here and 1 in comboRows, is the
  // only difference between the two rows.
  t.push_back(row("List", RW_TEXT, text(""), 0, 0, fn(propGetList), fn(propSetList)));
  t.push_back(row("Count", R_NUM_FIXED, 0, LB_GETCOUNT, 0, fn(propGetMsg), nullptr));
  t.push_back(row("Value", R_TEXT_FIXED, text(""), 0, 0, fn(lbGetValue), nullptr));
  t.push_back(method("GetItem", "shi", fn(lbGetItem)));
  t.push_back(method("SetItem", "ihis", fn(lbSetItem)));
  t.push_back(method("AddItem", "ihs", fn(lbAddItem)));
  t.push_back(method("InsertItem", "ihis", fn(lbInsertItem)));
  t.push_back(method("DeleteItem", "ihi", fn(lbDeleteItem)));
  t.push_back(method("FindString", "ihis", fn(lbFindString)));
}

// Adds no Value row, unlike listRows, because the two combo classes differ there: the ECombo's
// value is its editable text, the DDList's is read-only.
void comboRows(std::vector<ObjPropEntry> &t) {
  t.push_back(row("Index", RW_NUM, 0, CB_GETCURSEL, CB_SETCURSEL, fn(propGetMsg), fn(propSetMsg)));
  t.push_back(row("List", RW_TEXT, text(""), 0, 1, fn(propGetList), fn(propSetList)));
  t.push_back(row("Count", R_NUM_FIXED, 0, CB_GETCOUNT, 0, fn(propGetMsg), nullptr));
  t.push_back(method("GetItem", "shi", fn(cbGetItem)));
  t.push_back(method("SetItem", "ihis", fn(cbSetItem)));
  t.push_back(method("AddItem", "ihs", fn(cbAddItem)));
  t.push_back(method("InsertItem", "ihis", fn(cbInsertItem)));
  t.push_back(method("DeleteItem", "ihi", fn(cbDeleteItem)));
  t.push_back(method("FindString", "ihis", fn(cbFindString)));
}

int frameReCalcRow(HWND h, int order) { return FrameReCalc(h, order); }

// Builds the class tables once. The entries point into the vectors and list points into entries,
// so a finished Tables must not be copied or moved, and no row may be added after the constructor.
struct Tables {
  std::vector<ObjPropEntry> frame, sessBar, keyboard, form, wrapper, stat, button, checkbox, radio, edit, ecombo,
      ddlist, listbox;
  ObjClassEntry entries[13];
  const ObjClassEntry *list[13];

  Tables() {
    int32_t info = GlobalAddAtom(kStdCtrlInfo);
    common(frame, 0, 32, 0);
    frame.push_back(method("ReCalc", "ihi", fn(frameReCalcRow)));
    frame.push_back(endRow());

    common(sessBar, 8, 40, 0);
    sessBar.push_back(method("SetText", "ihisi", fn(SessBarSetText)));
    sessBar.push_back(method("SetParts", "ihiZ", fn(SessBarSetParts), METHOD_TAIL));
    sessBar.push_back(method("AddIcon", "ihis", fn(SessBarAddIcon)));
    sessBar.push_back(method("ReCalc", "ih", fn(SessBarReCalc)));
    sessBar.push_back(endRow());

    common(keyboard, 0, 32, 0);
    // The same accessors as for Caption, with the control's own messages 1024 to 1027 in place of
    // WM_GETTEXT and WM_SETTEXT.
    keyboard.push_back(row("KeyboardFile", RW_TEXT, text(""), 1024, 1025, fn(propGetText), fn(propSetText)));
    keyboard.push_back(row("Keyboard", RW_TEXT, text(""), 1026, 1027, fn(propGetText), fn(propSetText)));
    keyboard.push_back(endRow());

    // Forms do not use common(): they have FormName instead of CtlName and no Tooltips. A row
    // added to common() has to be added here too if forms should have it.
    form.push_back(row("FormName", R_TEXT_FIXED, text(""), 10, 0, fn(propGetCtlName), nullptr));
    form.push_back(row("Caption", RW_TEXT, text(""), WM_GETTEXT, WM_SETTEXT, fn(propGetText), fn(propSetText)));
    form.push_back(row("CallBackProc", RW_TEXT, text(""), 4, info | kCallBackCap, fn(propGetWinDataStr),
                       fn(propSetWinDataStr)));
    form.push_back(row("Visible", RW_NUM, 1, 1, 1, fn(propGetWindow), fn(propSetWindow)));
    form.push_back(row("Enabled", RW_NUM, 1, 2, 2, fn(propGetWindow), fn(propSetWindow)));
    form.push_back(row("hWnd", R_NUM_FIXED, 0, 7, 0, fn(propGetWindow), nullptr));
    form.push_back(row("Id", R_NUM_FIXED, 0, 8, 0, fn(propGetWindow), nullptr));
    form.push_back(row("Parent", R_NUM_FIXED, 0, 11, 0, fn(propGetWindow), nullptr));
    form.push_back(row("X", RW_NUM_FIXED, 0, 3, 3, fn(propGetWindow), fn(propSetWindow)));
    form.push_back(row("Y", RW_NUM_FIXED, 0, 4, 4, fn(propGetWindow), fn(propSetWindow)));
    form.push_back(row("Width", RW_NUM_FIXED, 0, 5, 5, fn(propGetWindow), fn(propSetWindow)));
    form.push_back(row("Height", RW_NUM_FIXED, 0, 6, 6, fn(propGetWindow), fn(propSetWindow)));
    // A 4-byte number at offset 0 of the block, which ends just where the callback text begins at
    // offset 4. Here set holds the bare atom, as a number needs no capacity.
    form.push_back(row("ContextMenuID", RW_NUM, 0, 0, info, fn(propGetWinDataInt), fn(propSetWinDataIntRow)));
    form.push_back(row("DefID", W_NUM, 0, 0, kDmSetDefId, nullptr, fn(propSetMsg)));
    hooks(form);
    form.push_back(endRow());

    // The closing row is not added yet, since the class-specific rows below must come before it.
    for (auto *t : {&wrapper, &stat, &button, &checkbox, &radio, &edit, &ecombo, &ddlist, &listbox}) {
      common(*t, 4, 36, info);
      hooks(*t);
    }
    button.push_back(row("Value", RW_NUM, 0, BM_GETCHECK, BM_SETCHECK, fn(propGetMsg), fn(propSetMsg)));
    checkbox.push_back(row("Value", RW_NUM, 0, BM_GETCHECK, BM_SETCHECK, fn(propGetMsg), fn(propSetMsg)));
    radio.push_back(row("Value", RW_NUM, 0, 0, 0, fn(RadioGetValue), fn(RadioSetValue)));
    edit.push_back(row("Value", RW_TEXT, text(""), WM_GETTEXT, WM_SETTEXT, fn(propGetText), fn(propSetText)));
    comboRows(ecombo);
    ecombo.push_back(row("Value", RW_TEXT, text(""), WM_GETTEXT, WM_SETTEXT, fn(propGetText), fn(propSetText)));
    comboRows(ddlist);
    ddlist.push_back(row("Value", R_TEXT_FIXED, text(""), 0, 0, fn(cbGetValue), nullptr));
    listRows(listbox);
    for (auto *t : {&wrapper, &stat, &button, &checkbox, &radio, &edit, &ecombo, &ddlist, &listbox}) t->push_back(endRow());

    const char *names[13] = {"zelFrame", "zelSessBar", "zelKeyboard", "Form",   "zelWrapper", "Static", "Button",
                             "Checkbox", "Radio",      "Edit",        "ECombo", "DDList",     "Listbox"};
    // This order must match names above, because the loop pairs the two arrays by index.
    std::vector<ObjPropEntry> *tables[13] = {&frame,    &sessBar, &keyboard, &form,   &wrapper, &stat,   &button,
                                             &checkbox, &radio,   &edit,     &ecombo, &ddlist,  &listbox};
    for (int i = 0; i < 13; ++i) {
      // data() is taken only now that the tables are complete; an earlier pointer would dangle
      // once a push_back reallocated the rows.
      entries[i] = ObjClassEntry{names[i], tables[i]->data(), 0};
      list[i] = &entries[i];
    }
  }
};

// An atom of 0 selects the window's default block, which GetWinData takes as a null name.
void *infoBlock(HWND h, const ObjPropEntry *row) {
  ATOM a = static_cast<ATOM>(row->set & 0xFFFF);
  return GetWinData(h, a ? MAKEINTATOM(a) : nullptr);
}

// A hidden radio button does not count, so it takes no index in its group and ends the run of
// buttons when groupButtons meets it.
bool isAutoRadio(HWND h) {
  char cls[16] = "";
  GetClassName(h, cls, sizeof cls);
  return strcasecmp(cls, "BUTTON") == 0 && (GetWindowLongPtr(h, GWL_STYLE) & 0xF) == BS_AUTORADIOBUTTON &&
         IsWindowVisible(h);
}
bool hasGroup(HWND h) { return (GetWindowLongPtr(h, GWL_STYLE) & WS_GROUP) != 0; }

// The buttons of the group that starts at first.
std::vector<HWND> groupButtons(HWND parent, HWND first) {
  std::vector<HWND> out;
  bool started = false;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (c == first) started = true;
    if (!started) continue;
    // The first window is exempt because it usually carries WS_GROUP itself; on a later sibling
    // that style starts the next group. Any other kind of window ends the group too.
    if (c != first && (!isAutoRadio(c) || hasGroup(c))) break;
    // Needed for the first window only: RadioGroupFirst may fall back to a window that is no
    // visible radio button.
    if (isAutoRadio(c)) out.push_back(c);
  }
  return out;
}

}  // namespace

// The tables are built on the first call and live until the process ends, so callers may keep the
// pointers.
const ObjClassEntry *const *BuiltinClassEntries(int *count) {
  static Tables t;
  if (count) *count = 13;
  return t.list;
}

// Hooks report 0 for success and 1 for failure, the reverse of the property accessors in this
// code, which return 1 when they worked.
int StdCtrlCreate(ObjRecord *obj, const ObjPropEntry *) {
  if (!obj || !IsWindow(obj->hwnd)) return 1;
  GlobalAddAtom(kStdCtrlInfo);  // the rows name the block by its atom
  if (GetWinData(obj->hwnd, kStdCtrlInfo)) return 0;  // kept from a previous object of the window
  return AllocWinData(obj->hwnd, kStdCtrlInfoSize, kStdCtrlInfo) ? 0 : 1;
}

int StdCtrlDestroy(ObjRecord *obj) {
  if (obj && obj->hwnd) FreeWinData(obj->hwnd, kStdCtrlInfo);
  return 0;
}

// Reads a 4-byte number at byte offset row->get of the block. A buffer smaller than 4 bytes is
// left untouched, yet the result is still 1.
int propGetWinDataInt(ObjRecord *obj, const ObjPropEntry *row, void *out, int size) {
  if (!obj || !row || !IsWindow(obj->hwnd)) return 0;
  auto *block = static_cast<char *>(infoBlock(obj->hwnd, row));
  // All four bytes must lie inside the block, so the last usable offset is kStdCtrlInfoSize - 4.
  if (!block || row->get < 0 || row->get + 4 > kStdCtrlInfoSize) return 0;
  int32_t v;
  memcpy(&v, block + row->get, sizeof v);
  // A wide destination gets the sign-extended value, so -1 stays -1; copying only 4 bytes would
  // leave its other half unset.
  if (out && size >= 8) {
    int64_t w = v;
    memcpy(out, &w, sizeof w);
  } else if (out && size >= 4) {
    memcpy(out, &v, sizeof v);
  }
  return 1;
}

// The offset comes from row->get even when writing, because set already holds the block's atom.
// The value is cut to 32 bits.
int propSetWinDataIntRow(ObjRecord *obj, const ObjPropEntry *row, intptr_t value) {
  if (!obj || !row || !IsWindow(obj->hwnd)) return 0;
  auto *block = static_cast<char *>(infoBlock(obj->hwnd, row));
  if (!block || row->get < 0 || row->get + 4 > kStdCtrlInfoSize) return 0;
  int32_t v = static_cast<int32_t>(value);
  memcpy(block + row->get, &v, sizeof v);
  return 1;
}

// Walks the children up to window, remembering the latest group start. For a label with WS_GROUP
// followed by radios B and C, the label clears first, B sets it because no radio precedes it, and
// C leaves it, so asking for C gives B.
HWND RadioGroupFirst(HWND parent, HWND window) {
  HWND first = nullptr;
  bool prevRadio = false;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    bool radio = isAutoRadio(c);
    if (hasGroup(c)) first = radio ? c : nullptr;
    else if (radio && !prevRadio) first = c;
    prevRadio = radio;
    if (c == window) break;
  }
  // With no start found, the window stands as its own group.
  return first ? first : window;
}

int RadioGetValue(ObjRecord *obj, const ObjPropEntry *, void *out, int size) {
  if (!obj || !IsWindow(obj->hwnd)) return 0;
  HWND parent = GetParent(obj->hwnd);
  int value = 0;
  if (parent) {
    std::vector<HWND> group = groupButtons(parent, RadioGroupFirst(parent, obj->hwnd));
    // Starts from the group's size, which is the answer when nothing is checked: three buttons
    // give 0 to 2 for a checked one and 3 for none.
    value = static_cast<int>(group.size());
    for (size_t i = 0; i < group.size(); ++i)
      if (SendMessage(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) {
        value = static_cast<int>(i);
        break;
      }
  }
  if (out && size >= 8) {
    int64_t w = value;
    memcpy(out, &w, sizeof w);
  } else if (out && size >= 4) {
    memcpy(out, &value, sizeof value);
  }
  return 1;
}

// Sets the whole group, whichever of its buttons obj is. A value that matches no index clears all
// buttons, so the "none" value from RadioGetValue can be written back: 3 in a group of three
// unchecks each one.
int RadioSetValue(ObjRecord *obj, const ObjPropEntry *, intptr_t value) {
  if (!obj || !IsWindow(obj->hwnd)) return 0;
  HWND parent = GetParent(obj->hwnd);
  if (!parent) return 1;
  std::vector<HWND> group = groupButtons(parent, RadioGroupFirst(parent, obj->hwnd));
  for (size_t i = 0; i < group.size(); ++i)
    SendMessage(group[i], BM_SETCHECK, static_cast<intptr_t>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
  return 1;
}
