// The controls of a script dialog: CONTROL and the classes below it, each making its control
// window and answering the value messages (1106-1130) of the form input and the exports; the
// CALLBACK class; the typing filters of edit fields.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/res.h"
#include "scriptui/atparse.h"
#include "scriptui/scriptui.h"
#include "util/keynames.h"
#include "util/runtime.h"
#include "util/strhelp.h"

namespace scriptui {

namespace {
// Class handles, filled in by classMessage at class init. A procedure passes its own handle to
// UICallBaseClass to say whose base is wanted; the object alone would not tell, since it may
// belong to a class further down the chain.
UIClass *g_control, *g_push, *g_group, *g_radio, *g_check, *g_groupBox, *g_static, *g_picture, *g_edit,
    *g_list, *g_ddlist, *g_ecombo, *g_keyin, *g_custom, *g_meter;

// The position messages of the custom-controls library's meter.
constexpr int kMeterSet = WM_USER + 1, kMeterGet = WM_USER + 0;
// The same cut that SplitItems makes, applied here to a single inserted item.
constexpr int kItemMax = 255;

// Keeps the class handle on class init; true when the message was that (or class end).
bool classMessage(UIClass *&slot, int msg, intptr_t b) {
  // At class init b carries the class handle. The procedures call this before anything else, so
  // that class messages are answered without using the object.
  if (msg == UIM_CLASSINIT)
    slot = reinterpret_cast<UIClass *>(b);
  else if (msg == UIM_CLASSEND)
    slot = nullptr;
  else
    return false;
  return true;
}

// The nearest window up the object tree (a radio button's group has none of its own).
HWND windowAbove(UIObject *o) {
  for (UIObject *p = o->parent; p; p = p->parent)
    if (p->w.hwnd) return p->w.hwnd;
  return nullptr;
}

// Same walk as windowAbove, but gives the object, because ControlProc wants the font stored in its
// window record.
UIObject *objectAboveWithWindow(UIObject *o) {
  for (UIObject *p = o->parent; p; p = p->parent)
    if (p->w.hwnd) return p;
  return nullptr;
}

// Turns a null text into "", so the result can go straight to string functions and list searches.
const char *textArg(intptr_t b) { return b ? reinterpret_cast<const char *>(b) : ""; }

std::string windowText(HWND h, int size) {
  if (!h || size <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
  // GetWindowText counts the terminator in its size, so at most size - 1 characters come back:
  // size 32 reads up to 31.
  GetWindowText(h, buf.data(), size);
  return buf.data();
}

// Copies a text into a caller's buffer of `size` bytes (message 1110).
intptr_t giveText(const std::string &s, intptr_t size, intptr_t buffer) {
  if (!buffer || size <= 0) return 0;
  // One byte is kept for the terminator: "abcdef" into a size of 5 stores "abcd" and returns 4.
  // With no buffer or no room nothing is written and the answer is 0.
  size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
  std::memcpy(reinterpret_cast<char *>(buffer), s.data(), n);
  reinterpret_cast<char *>(buffer)[n] = 0;
  return static_cast<intptr_t>(n);
}

// Tells the CB_ messages from the LB_ ones by the window class the create step stored; ECOMBOBOX
// counts as a combo too, since DDListBoxProc sets the class for both.
bool isCombo(UIObject *o) { return o->w.windowClass == "COMBOBOX"; }

std::string listText(HWND h, bool combo, int index) {
  // A list without a selection reports -1, which ends here as an empty text. Otherwise the length
  // is asked first, so that the buffer fits the item, and a negative length (no such item) also
  // gives an empty text.
  if (index < 0) return {};
  LRESULT len = SendMessage(h, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (len < 0) return {};
  std::vector<char> buf(static_cast<size_t>(len) + 1, 0);
  SendMessage(h, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(index),
              reinterpret_cast<LPARAM>(buf.data()));
  return buf.data();
}

intptr_t findExact(HWND h, bool combo, const char *text) {
  // A start of -1 searches the whole list from its top. The result is the item's index, or -1 when
  // no item matches.
  return SendMessage(h, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(text));
}

void setItems(HWND h, bool combo, const char *items) {
  // The old items go first, so the text replaces the list instead of adding to it: "a;;b;" leaves
  // exactly "a" and "b".
  SendMessage(h, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
  for (const std::string &item : SplitItems(items ? items : ""))
    SendMessage(h, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

// Value messages of the list kinds (LISTBOX, and DDLISTBOX and the kinds below it).
intptr_t listValue(UIObject *o, int msg, intptr_t a, intptr_t b, bool &handled) {
  handled = true;
  HWND h = o->w.hwnd;
  bool combo = isCombo(o);
  // ListBoxProc sets style bit 0x8 from its flag 0x2. The window's own style is read here, and
  // combos are left out because the bit is tested for list boxes alone.
  bool multi = !combo && (GetWindowLongPtr(h, GWL_STYLE) & 0x8);
  switch (msg) {
    case UIM_SETINT:
      if (multi) {
        // In a multiple-selection list setting an index toggles it: a selected item is cleared, an
        // unselected one is selected. LB_SETSEL takes the new state first and the index last, the
        // reverse of what the other messages here suggest.
        LRESULT sel = SendMessage(h, LB_GETSEL, static_cast<WPARAM>(a), 0);
        return SendMessage(h, LB_SETSEL, sel > 0 ? 0 : 1, a);
      }
      return SendMessage(h, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(a), 0);
    case UIM_GETINT:
      if (multi) return SendMessage(h, LB_GETSEL, static_cast<WPARAM>(a), 0);
      return SendMessage(h, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
    case UIM_SETTEXT: {
      intptr_t i = findExact(h, combo, textArg(b));
      // When the text is not in the list, i is -1, which clears the selection, and the caller gets
      // the -1 as well.
      SendMessage(h, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return i;
    }
    case UIM_GETTEXT:
      return giveText(
          listText(h, combo, static_cast<int>(SendMessage(h, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0))), a,
          b);
    case UIM_SETITEMS:
      setItems(h, combo, textArg(b));
      return 0;
    case UIM_INSERTITEM: {
      // The item is cut to 255 characters before it is copied; strnlen stops there even if the
      // text goes on.
      std::string item(textArg(b), strnlen(textArg(b), kItemMax));
      return SendMessage(h, combo ? CB_INSERTSTRING : LB_INSERTSTRING, static_cast<WPARAM>(a),
                         reinterpret_cast<LPARAM>(item.c_str()));
    }
    default:
      // Tells the caller to pass the message on to its base class; the -1 is then not used.
      handled = false;
      return -1;
  }
}

HBITMAP loadNumberedBitmap(HMODULE m, int number) {
  return m ? LoadBitmap(m, MAKEINTRESOURCE(static_cast<WORD>(number))) : nullptr;
}

// "@" and a resource number: the bitmap of this library's module.
HBITMAP bitmapOfText(const char *text, const char *caller) {
  // A text without the "@" gives null, which replaceBitmap ignores, so the control keeps the
  // bitmap it has.
  if (!text || text[0] != '@') return nullptr;
  return loadNumberedBitmap(OwnModule(), _zelatoi(text + 1, caller, 1));
}

// The object owns its bitmap: the former one is deleted when a new one takes its place, and the
// UIM_DESTROY of the button or picture deletes the last. A null bitmap changes nothing.
void replaceBitmap(UIObject *o, HBITMAP b) {
  if (!b) return;
  if (o->bitmap) DeleteObject(o->bitmap);
  o->bitmap = b;
}

// The typing filters: a character that is not a digit (or hexadecimal digit) and not backspace
// beeps and is dropped.
LRESULT filterChar(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, bool hex) {
  // The edit window's original procedure, which EditProc stored as a window property when it put
  // the filter in. Without the property, messages go to DefWindowProc.
  WNDPROC own = reinterpret_cast<WNDPROC>(GetProp(h, "scriptui.editproc"));
  if (msg == WM_CHAR) {
    auto c = static_cast<unsigned>(wParam);
    bool ok = c == 8 || (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) {
      MessageBeep(MB_OK);
      return 0;
    }
  }
  // WM_NCDESTROY is the last message a window gets, so the property and the filter are taken off
  // here. The original procedure was read into own beforehand and still receives this message
  // below.
  if (msg == WM_NCDESTROY) {
    RemoveProp(h, "scriptui.editproc");
    SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
  }
  return own ? CallWindowProc(own, h, msg, wParam, lParam) : DefWindowProc(h, msg, wParam, lParam);
}
}  // namespace

// Installed by EditProc for flag 0x2; accepts the digits 0 to 9.
LRESULT DecimalEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  return filterChar(h, msg, wParam, lParam, false);
}
// Installed by EditProc for flag 0x4 when 0x2 is not set; accepts 0 to 9 and both cases of a to f.
LRESULT HexEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  return filterChar(h, msg, wParam, lParam, true);
}

// Makes a control in the dialog of the given window number and returns its object, or null when
// the window has no dialog or the creation fails. The numbers are passed on unscaled; ControlProc
// converts them.
UIObject *CreateControlObject(int id, int window, const char *className, const char *text, int x, int y,
                              int width, int height, int flags, const char *extra) {
  WindowRecord *r = winfind(window);
  UIObject *parent = r ? r->dialog : nullptr;
  if (!parent) return nullptr;
  UIParams p;
  p.x = x, p.y = y, p.width = width, p.height = height, p.flags = flags, p.extra = extra;
  if (std::strcmp(className, "RADIOBUTTON") == 0) {
    // For a radio button the given id names its group, which is made with the first button and
    // found again for later ones. The button itself gets the group's next id: with a first id of
    // 0x8000 and two buttons present, UIM_LASTID answers 0x8002. RadioButtonProc raises the count
    // afterwards, so the id has to be asked for before the button is created.
    UIObject *group = UIFindChildById(parent, id);
    if (!group) group = UICreateObject("RADIOBUTTONGROUP", parent, nullptr, id, nullptr);
    if (!group) return nullptr;
    parent = group;
    id = static_cast<int>(UISendMessage(group, UIM_LASTID, 0, 0));
  }
  UIObject *o = UICreateObject(className, parent, text, id, &p);
  if (o && text && std::strlen(text) >= 80)
    UISendMessage(o, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>(text));
  return o;
}

// The base that makes the window for the classes below it. They must set windowClass and style in
// the window record first, then pass UIM_CREATE down to here, and do their own window work after
// it returns. The other messages here are the defaults, which treat a control's value as its
// window text.
intptr_t ControlProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_control, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      // A copy, so that the scaling below does not change the caller's numbers.
      UIParams q = p ? *p : UIParams{};
      HWND parent = windowAbove(o);
      o->w.parentHwnd = parent;
      o->flags = q.flags;
      // Flag 0x1000 means the numbers are pixels already. Otherwise they are dialog units,
      // quarters of the horizontal and eighths of the vertical base unit: with base units of 8 and
      // 16, an x of 10 and a y of 10 both become 20 pixels.
      if (!(q.flags & 0x1000)) {
        q.x = q.x * BaseUnitX() / 4, q.width = q.width * BaseUnitX() / 4;
        q.y = q.y * BaseUnitY() / 8, q.height = q.height * BaseUnitY() / 8;
      }
      DWORD style = o->w.style;
      if (q.flags & 0x4000) style |= WS_TABSTOP;
      if (q.flags & 0x2000) style |= WS_GROUP;
      o->w.x = q.x, o->w.y = q.y, o->w.width = q.width, o->w.height = q.height;
      HWND h = CreateWindowEx(0, o->w.windowClass.c_str(), o->name.c_str(), style, q.x, q.y, q.width,
                              q.height, parent, nullptr);
      // The derived procedures test for this -1 and stop before they send anything to a window
      // that does not exist.
      if (!h) return -1;
      o->w.hwnd = h;
      // The window is created without an id, so it is set here; UIM_SETINT depends on it, because
      // SetDlgItemInt finds the control by id in the parent window.
      SetWindowLongPtr(h, GWLP_ID, o->id);
      if (q.flags & 0x8000) EnableWindow(h, FALSE);
      UIObject *above = objectAboveWithWindow(o);
      // The font comes from the nearest object above that has a window, or, if that object stores
      // none, from the parent window itself. Without either the control keeps its default font.
      HFONT font = above && above->w.font
                       ? above->w.font
                       : reinterpret_cast<HFONT>(parent ? SendMessage(parent, WM_GETFONT, 0, 0) : 0);
      if (font) SendMessage(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
      return 0;
    }
    case UIM_ENABLE:
      if (o->w.hwnd) EnableWindow(o->w.hwnd, a != 0);
      return 0;
    case UIM_SETINT:
      // A nonzero b makes the number signed, so that -1 shows as "-1" and not as a large positive
      // value.
      if (o->w.parentHwnd) SetDlgItemInt(o->w.parentHwnd, o->id, static_cast<UINT>(a), b != 0);
      return 0;
    case UIM_GETINT: {
      std::string t = windowText(o->w.hwnd, 32);
      // Reads the leading number of the text: "12 items" gives 12, and a text that does not start
      // with a number gives 0.
      return std::strtol(t.c_str(), nullptr, 10);
    }
    case UIM_SETTEXT:
      if (o->w.hwnd) SetWindowText(o->w.hwnd, textArg(b));
      return 0;
    case UIM_GETTEXT:
      return giveText(windowText(o->w.hwnd, static_cast<int>(a)), a, b);
    case UIM_TAKEFOCUS:
      if (o->w.hwnd) SetFocus(o->w.hwnd);
      return -1;
    case UIM_SHOW:
      if (!o->w.hwnd) return 0;
      ShowWindow(o->w.hwnd, a ? SW_SHOW : SW_HIDE);
      // Showing a control also moves the focus to it; hiding it leaves the focus alone.
      if (a) SetFocus(o->w.hwnd);
      return 0;
    default:
      return UICallBaseClass(g_control, o, msg, a, b);
  }
}

intptr_t PushButtonProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_push, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      int flags = p ? p->flags : 0;
      o->w.windowClass = "zelButton";
      o->w.style = 0x50000000 | ((flags & 0x800) ? 1 : 0);
      if (UICallBaseClass(g_push, o, msg, a, b) == -1) return -1;
      char name[16];
      // The button window is handed a name built from its id plus 1000, so id 5 gives "#1005".
      // PictureProc uses the same offset for its bitmaps.
      std::snprintf(name, sizeof name, "#%d", o->id + 1000);
      SendMessage(o->w.hwnd, WM_USER + 1, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
      SetWindowLongPtr(o->w.hwnd, GWL_EXSTYLE, flags);
      return 0;
    }
    case UIM_DESTROY:
      // Deleted before the base class handles the message, and cleared so that the handle cannot
      // be deleted twice.
      if (o->bitmap) DeleteObject(o->bitmap);
      o->bitmap = nullptr;
      return UICallBaseClass(g_push, o, msg, a, b);
    case UIM_GETINT:
      // A button has no value. Without this case ControlProc would read its caption as a number.
      return -1;
    case UIM_SETBITMAP:
      replaceBitmap(o, bitmapOfText(textArg(b), "PushButtonFunc"));
      if (o->w.hwnd) InvalidateRect(o->w.hwnd, nullptr, TRUE);
      return 0;
    default:
      return UICallBaseClass(g_push, o, msg, a, b);
  }
}

intptr_t RadioGroupProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_group, msg, b)) return 0;
  // Finds a button by its place in the group, counted from 0. Places at or beyond the count give
  // null, which the callers test for.
  auto button = [o](intptr_t n) -> UIObject * {
    return n >= 0 && n < o->buttons ? UIFindChildById(o, o->firstId + static_cast<int>(n)) : nullptr;
  };
  switch (msg) {
    case UIM_CREATE: {
      // No window of its own: a block of 32 button ids from the dialog's value word (a group
      // without a dialog above it numbers its buttons from its own id).
      intptr_t word = o->parent ? UISendMessage(o->parent, UIM_GETINT, 0, 0) : -1;
      // With a dialog value of 0x8000 this group takes 0x8000 to 0x801F, and the dialog's value
      // moves to 0x8020, where the next group starts. A smaller value, such as the -1 used when
      // there is no parent, means no block can be had.
      if (word >= 0x8000) {
        o->firstId = static_cast<int>(word);
        UISendMessage(o->parent, UIM_SETINT, word + 32, 0);
      } else {
        o->firstId = o->id;
      }
      o->buttons = 0;
      return 0;
    }
    case UIM_DESTROY:
      return 0;
    case UIM_ENABLE:
      // The group has no window to disable, so the state is passed to its buttons one by one.
      for (UIObject *k : o->children)
        if (k->w.hwnd) EnableWindow(k->w.hwnd, a != 0);
      return 0;
    case UIM_SETINT: {
      // Each button is set or cleared by comparing its place with a, so one at most ends up
      // checked; a value outside the group, such as -1, clears them all.
      for (int i = 0; i < o->buttons; ++i)
        if (UIObject *k = button(i))
          SendMessage(k->w.hwnd, BM_SETCHECK, i == a ? BST_CHECKED : BST_UNCHECKED, 0);
      return 0;
    }
    case UIM_GETINT:
      // Gives the place of the first checked button, counted from 0, not its window id; -1 when
      // none is checked.
      for (int i = 0; i < o->buttons; ++i)
        if (UIObject *k = button(i); k && SendMessage(k->w.hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
      return -1;
    case UIM_SETTEXT:
      // For a group, a is the button's place, not a buffer size as in the other controls.
      if (UIObject *k = button(a)) SetWindowText(k->w.hwnd, textArg(b));
      return 0;
    case UIM_GETTEXT: {
      UIObject *k = button(a);
      // Since a already holds the button's place, the size is fixed: the caller's buffer must have
      // room for 80 bytes.
      return k ? giveText(windowText(k->w.hwnd, 80), 80, b) : 0;
    }
    case UIM_LASTID:
      // One past the last button made, which is the id CreateControlObject gives to the next one.
      return o->firstId + o->buttons;
    case UIM_FIRSTID:
      return o->firstId;
    case UIM_GROUPOF:
      // Turns a button's window id back into the group's id, the one the script knows. The whole
      // block of 32 is tested, including ids not yet given to a button.
      return a >= o->firstId && a < o->firstId + 32 ? o->id : -1;
    case UIM_ADDBUTTON:
      ++o->buttons;
      return 0;
    default:
      return -1;
  }
}

intptr_t RadioButtonProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_radio, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      int flags = p ? p->flags : 0;
      o->w.windowClass = "BUTTON";
      o->w.style = (flags & 0x1) ? 0x50000029 : 0x50000009;
      // Counted before the preselection below, because the group's UIM_SETINT visits only the
      // places under its count and would otherwise pass over this button.
      UISendMessage(o->parent, UIM_ADDBUTTON, 0, 0);
      if (UICallBaseClass(g_radio, o, msg, a, b) == -1) return -1;
      if (flags & 0x2) {
        // The group wants a place, not an id: button 0x8002 in a group starting at 0x8000 is place
        // 2. This comes after the base call, since the check mark needs the window.
        intptr_t first = UISendMessage(o->parent, UIM_FIRSTID, 0, 0);
        UISendMessage(o->parent, UIM_SETINT, o->id - first, 0);
      }
      return 0;
    }
    case UIM_GROUPOF:
      return UISendMessage(o->parent, UIM_GROUPOF, a, b);
    default:
      return UICallBaseClass(g_radio, o, msg, a, b);
  }
}

intptr_t CheckBoxProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_check, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      int flags = p ? p->flags : 0;
      // Flag 0x8 chooses another window class and adds style bits to go with it; the check
      // messages below are the same for both classes.
      o->w.windowClass = (flags & 0x8) ? "zelCheckCPCheckBox" : "BUTTON";
      o->w.style = 0x50000003 | ((flags & 0x8) ? 0x30000 : 0);
      if (UICallBaseClass(g_check, o, msg, a, b) == -1) return -1;
      if (flags & 0x20) SendMessage(o->w.hwnd, BM_SETCHECK, BST_CHECKED, 0);
      return 0;
    }
    case UIM_SETINT:
      // The value is the check state, so this and UIM_GETINT replace ControlProc's versions, which
      // would work on the caption.
      SendMessage(o->w.hwnd, BM_SETCHECK, static_cast<WPARAM>(a), 0);
      return 0;
    case UIM_GETINT:
      return SendMessage(o->w.hwnd, BM_GETCHECK, 0, 0);
    default:
      return UICallBaseClass(g_check, o, msg, a, b);
  }
}

intptr_t GroupBoxProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_groupBox, msg, b)) return 0;
  if (msg == UIM_CREATE) {
    // Class and style must be in place before the base call, which creates the window from them.
    o->w.windowClass = "BUTTON";
    o->w.style = 0x50000007;
  }
  return UICallBaseClass(g_groupBox, o, msg, a, b);
}

// Window style of a STATIC from its flags.
DWORD StaticStyle(int flags) {
  // Both low bits together mean an icon, and the other flags are then ignored. For the rest, 0x30
  // and 0xC0 are two-bit fields compared as a whole, so a field with both bits set adds nothing.
  // For example, flags 0x51 give 0x50000001 with 0x10, 0x200 and the fixed 0x4000 added:
  // 0x50004211.
  if ((flags & 0x3) == 0x3) return 0x50000003;
  DWORD s = 0x50000000 | static_cast<DWORD>(flags & 0x3);
  if (flags & 0x400) s |= 0x4;
  if (flags & 0x800) s |= 0x40;
  if (flags & 0x4) s |= 0x100;
  if (flags & 0x8) s |= 0x800;
  if ((flags & 0x30) == 0x10) s |= 0x10;
  if ((flags & 0x30) == 0x20) s |= 0x20;
  if ((flags & 0xC0) == 0x40) s |= 0x200;
  if ((flags & 0xC0) == 0x80) s |= 0x400;
  if (flags & 0x100) s |= 0x40;
  s |= 0x4000;
  if (flags & 0x200) s |= 0x80;
  return s;
}

intptr_t StaticProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_static, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      int flags = p ? p->flags : 0;
      o->w.windowClass = "zelStatic";
      o->w.style = StaticStyle(flags);
      bool icon = (flags & 0x3) == 0x3;
      std::string library;
      if (icon) {
        // Taken out of the name before the base call, because ControlProc would otherwise use it
        // as the window's text.
        library = o->name;  // the object's name names the library of the icon
        o->name.clear();
      }
      if (UICallBaseClass(g_static, o, msg, a, b) == -1) return -1;
      if (icon) {
        o->library = library.empty() ? nullptr : LoadDriver(library.c_str());
        HICON i = o->library ? LoadIcon(o->library, MAKEINTRESOURCE(static_cast<WORD>(o->id))) : nullptr;
        // The named library is tried first, then this library's module. The icon's resource number
        // is the object's id in both.
        if (!i) i = LoadIcon(OwnModule(), MAKEINTRESOURCE(static_cast<WORD>(o->id)));
        if (i) SendMessage(o->w.hwnd, STM_SETICON, reinterpret_cast<WPARAM>(i), 0);
      }
      return 0;
    }
    case UIM_DESTROY:
      // The library stays loaded as long as the control lives, and is released here once.
      if (o->library) DrvFreeLibrary(o->library);
      o->library = nullptr;
      return UICallBaseClass(g_static, o, msg, a, b);
    default:
      return UICallBaseClass(g_static, o, msg, a, b);
  }
}

intptr_t PictureProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_picture, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      UIParams q = p ? *p : UIParams{};
      o->w.windowClass = "zelStatic";
      o->w.style = (q.flags & 0x1) ? 0x5400000E : 0x5000000E;
      // Flag 0x2 keeps the size given. Otherwise it is 32 by 32, which ControlProc still scales
      // unless flag 0x1000 is set: with base units of 8 and 16 that makes 64 by 64 pixels. The
      // changed copy q, not b, must therefore go to the base class.
      if (q.flags & 0x2)
        o->w.style |= 0x200;
      else
        q.width = q.height = 32;
      std::string library = o->name;
      o->name.clear();
      if (UICallBaseClass(g_picture, o, msg, a, reinterpret_cast<intptr_t>(&q)) == -1) return -1;
      o->library = library.empty() ? nullptr : LoadDriver(library.c_str());
      // The bitmap's number is the object's id plus 1000, so id 7 loads 1007, first from the named
      // library and then from this library's module.
      HBITMAP bm = loadNumberedBitmap(o->library, o->id + 1000);
      if (!bm) bm = loadNumberedBitmap(OwnModule(), o->id + 1000);
      replaceBitmap(o, bm);
      if (bm) SendMessage(o->w.hwnd, STM_SETIMAGE, 0, reinterpret_cast<LPARAM>(bm));
      return 0;
    }
    case UIM_DESTROY:
      if (o->bitmap) DeleteObject(o->bitmap);
      o->bitmap = nullptr;
      if (o->library) DrvFreeLibrary(o->library);
      o->library = nullptr;
      return UICallBaseClass(g_picture, o, msg, a, b);
    case UIM_SETBITMAP:
      // A text that names no bitmap leaves the picture as it was.
      if (HBITMAP bm = bitmapOfText(textArg(b), "PictureFunc")) {
        replaceBitmap(o, bm);
        if (o->w.hwnd) {
          SendMessage(o->w.hwnd, STM_SETIMAGE, 0, reinterpret_cast<LPARAM>(bm));
          InvalidateRect(o->w.hwnd, nullptr, TRUE);
        }
      }
      return 0;
    default:
      return UICallBaseClass(g_picture, o, msg, a, b);
  }
}

intptr_t EditProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_edit, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      int flags = p ? p->flags : 0;
      o->w.windowClass = "EDIT";
      o->w.style = (flags & 0x1) ? 0x508000A0 : 0x50800080;
      if (UICallBaseClass(g_edit, o, msg, a, b) == -1) return -1;
      // When both filter flags are set, the decimal one wins.
      if (flags & 0x6) {
        WNDPROC filter = (flags & 0x2) ? DecimalEditProc : HexEditProc;
        // The window must exist by now, so this follows the base call. The procedure it had is
        // kept in a property, where filterChar looks for it to pass messages on.
        LONG_PTR own = SetWindowLongPtr(o->w.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(filter));
        SetProp(o->w.hwnd, "scriptui.editproc", reinterpret_cast<HANDLE>(own));
      }
      return 0;
    }
    case UIM_LIMIT:
      SendMessage(o->w.hwnd, EM_LIMITTEXT, static_cast<WPARAM>(a), 0);
      return 0;
    default:
      return UICallBaseClass(g_edit, o, msg, a, b);
  }
}

intptr_t ListBoxProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_list, msg, b)) return 0;
  if (msg == UIM_CREATE) {
    const auto *p = reinterpret_cast<const UIParams *>(b);
    int flags = p ? p->flags : 0;
    o->w.windowClass = "LISTBOX";
    // Flag 0x2 sets the style bit 0x8 by which listValue later recognizes a multiple-selection
    // list.
    o->w.style = 0x50A00001 | ((flags & 0x1) ? 2 : 0) | ((flags & 0x2) ? 8 : 0);
    return UICallBaseClass(g_list, o, msg, a, b);
  }
  // listValue needs a window to talk to; without one the message goes to the base class.
  if (o && o->w.hwnd) {
    bool handled;
    intptr_t r = listValue(o, msg, a, b, handled);
    if (handled) return r;
  }
  return UICallBaseClass(g_list, o, msg, a, b);
}

// Key texts of an owner-drawn key list: exactly one key with a code from 453 to 1119 stands for
// its name, any other single key for "NONE"; no key, or more than one, selects item 0.
intptr_t selectKeyText(UIObject *o, const char *text) {
  // The text is parsed into keys before the lookup, so it is the key's own name that must match an
  // item, not the spelling passed in. A single key with code 1120, for instance, looks for "NONE".
  // A name missing from the list clears the selection and returns -1.
  KeyString keys = TextToKeyString(text);
  std::string name;
  if (keys.size() == 1) {
    int code = static_cast<int>(keys[0]);
    name = code >= 453 && code <= 1119 ? KeyStringToText(keys) : "NONE";
    if (name.size() > 127) name.resize(127);
    intptr_t i = findExact(o->w.hwnd, true, name.c_str());
    SendMessage(o->w.hwnd, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    return i;
  }
  SendMessage(o->w.hwnd, CB_SETCURSEL, 0, 0);
  return 0;
}

intptr_t DDListBoxProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_ddlist, msg, b)) return 0;
  if (msg == UIM_CREATE) {
    const auto *p = reinterpret_cast<const UIParams *>(b);
    int flags = p ? p->flags : 0;
    o->w.windowClass = "COMBOBOX";
    // ECOMBOBOX comes through here with its own style already set.
    if (o->w.style == 0) o->w.style = (flags & 0x1) ? 0x50A00343 : 0x50A00243;
    // A key list (flag 0x800) shows its key names as plain strings: owner drawing would leave
    // its items blank, since no window here draws them.
    if (UICallBaseClass(g_ddlist, o, msg, a, b) == -1) return -1;
    // Read after creation, when the window has its procedure.
    o->comboProc = reinterpret_cast<WNDPROC>(GetWindowLongPtr(o->w.hwnd, GWLP_WNDPROC));
    return 0;
  }
  // Has to come before listValue, which would take UIM_SETTEXT itself and search for the raw text.
  // The flags tested here were stored by ControlProc at creation.
  if (msg == UIM_SETTEXT && o && (o->flags & 0x800) && o->w.hwnd) return selectKeyText(o, textArg(b));
  if (o && o->w.hwnd) {
    bool handled;
    intptr_t r = listValue(o, msg, a, b, handled);
    if (handled) return r;
  }
  return UICallBaseClass(g_ddlist, o, msg, a, b);
}

intptr_t EComboBoxProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_ecombo, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      int flags = p ? p->flags : 0;
      // Set before the base call: DDListBoxProc fills in a style only when it is still 0, and so
      // keeps this one.
      o->w.style = (flags & 0x1) ? 0x50A00142 : 0x50A00042;
      return UICallBaseClass(g_ecombo, o, msg, a, b);
    }
    case UIM_SETTEXT:
      // The text goes into the window itself and need not match an item, unlike in DDListBoxProc.
      // Numbers and item messages still go there.
      SetWindowText(o->w.hwnd, textArg(b));
      return 0;
    case UIM_GETTEXT:
      return giveText(windowText(o->w.hwnd, static_cast<int>(a)), a, b);
    case UIM_LIMIT:
      SendMessage(o->w.hwnd, CB_LIMITTEXT, static_cast<WPARAM>(a), 0);
      return 0;
    default:
      return UICallBaseClass(g_ecombo, o, msg, a, b);
  }
}

// Adds no behaviour of its own; apart from the class messages, everything goes to its base class.
intptr_t KeyInProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_keyin, msg, b)) return 0;
  return UICallBaseClass(g_keyin, o, msg, a, b);
}

intptr_t CustomCtlProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_custom, msg, b)) return 0;
  // Compares the window class the script chose, ignoring case; several messages below depend on
  // it.
  auto named = [o](const char *c) { return strcasecmp(o->w.windowClass.c_str(), c) == 0; };
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      int flags = p ? p->flags : 0;
      o->w.windowClass = p && p->extra ? p->extra : "";
      // The flags are added to the style as they are, so 0x8 gives 0x50000008. The same value also
      // reaches ControlProc, which reads 0x1000 to 0x8000 as its own flags.
      o->w.style = static_cast<DWORD>(flags) + 0x50000000 + (named("zelIconList") ? 0x900000 : 0);
      // A class the script names that does not exist still counts as made.
      UICallBaseClass(g_custom, o, msg, a, b);
      return 0;
    }
    default:
      break;
  }
  // Reached without a window when the named class does not exist; the base class then answers.
  if (!o || !o->w.hwnd) return UICallBaseClass(g_custom, o, msg, a, b);
  HWND h = o->w.hwnd;
  // Flag 0x8 is at once a style bit of the window and the sign that setting a value toggles an
  // item, as in listValue.
  bool multi = o->flags & 0x8;
  switch (msg) {
    case UIM_SETINT:
      if (multi)
        return SendMessage(h, LB_SETSEL, SendMessage(h, LB_GETSEL, static_cast<WPARAM>(a), 0) > 0 ? 0 : 1, a);
      return SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(a), 0);
    case UIM_GETINT:
      return multi ? SendMessage(h, LB_GETSEL, static_cast<WPARAM>(a), 0)
                   : SendMessage(h, LB_GETCURSEL, 0, 0);
    case UIM_SETTEXT: {
      // These two classes hold a text, not items, so no search is made and the answer is -1.
      if (named("zelEditBox") || named("zelPicture")) {
        SetWindowText(h, textArg(b));
        return -1;
      }
      intptr_t i = findExact(h, false, textArg(b));
      // For other classes the text is first looked up as an item; if there is none, it becomes the
      // window's text, and the caller still gets the negative index.
      if (i < 0)
        SetWindowText(h, textArg(b));
      else
        SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return i;
    }
    case UIM_GETTEXT:
      // At most 254 characters are read, then cut again to the caller's size.
      if (named("zelEditBox")) return giveText(windowText(h, 255), a, b);
      return giveText(listText(h, false, static_cast<int>(SendMessage(h, LB_GETCURSEL, 0, 0))), a, b);
    default:
      return UICallBaseClass(g_custom, o, msg, a, b);
  }
}

intptr_t MeterProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  if (classMessage(g_meter, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const UIParams *>(b);
      UIParams q = p ? *p : UIParams{};
      // With the flags cleared, ControlProc scales the position from dialog units and applies none
      // of its tab stop, group or disabled settings.
      q.flags = 0;
      o->w.windowClass = "zelMeter";
      // A plain bar that shows its position: style bit 0x2 makes the library's meter a moving
      // busy indicator that shows none.
      o->w.style = 0x50000000;
      if (UICallBaseClass(g_meter, o, msg, a, reinterpret_cast<intptr_t>(&q)) == -1) return -1;
      // Starts the bar at 0, once the window exists.
      SendMessage(o->w.hwnd, kMeterSet, 0, 0);
      return 0;
    }
    case UIM_SETINT:
      SendMessage(o->w.hwnd, kMeterSet, static_cast<WPARAM>(a), 0);
      return 0;
    case UIM_GETINT:
      return SendMessage(o->w.hwnd, kMeterGet, 0, 0);
    default:
      return UICallBaseClass(g_meter, o, msg, a, b);
  }
}

intptr_t CallbackProc(UIObject *o, int msg, intptr_t a, intptr_t b) {
  static UIClass *cls;
  // The handle is kept in a static of this procedure, as nothing else here uses it.
  if (classMessage(cls, msg, b)) return 0;
  switch (msg) {
    case UIM_CREATE: {
      const auto *p = reinterpret_cast<const CallbackParams *>(b);
      if (p) o->callback = *p;
      // Replaces the user value given with the id of the parent object, so the function learns
      // which dialog the message came from.
      if (o->parent) o->callback.user = o->parent->id;
      return 0;
    }
    case UIM_DESTROY:
      return 0;
    default:
      // Both ends of the range count. UIM_CREATE and UIM_DESTROY are answered above, so they do
      // not reach the function even if the range covers them; messages outside it, or without a
      // function, give -1.
      if (msg >= o->callback.first && msg <= o->callback.last && o->callback.fn)
        return o->callback.fn(o->callback.user, msg, a, b);
      return -1;
  }
}

}  // namespace scriptui
