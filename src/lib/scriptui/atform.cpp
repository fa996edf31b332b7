// AT form input: the objects of a form, each bound to a script variable, built one at a time
// into the current script window, then shown and read. The read runs until a push button, OK or
// Cancel ends it; the values are then collected from the controls and stored into the variables,
// and the outcome reaches the script as its alternate return value. While the form is open,
// control events can go to a script function.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/dialog.h"
#include "scriptui/atparse.h"
#include "scriptui/scriptui.h"
#include "util/scramble.h"

namespace scriptui {

// One object of a form. The pending record gathers it, then a heap copy in the window's list keeps
// it. buffer, selection and check hold what atcollect read until atstore writes it to the
// variable. For a push button maxLength is no length but the result the read ends with.
struct ATObject {
  int kind = 2, id = 0, x = 0, y = 0, width = 0, height = 0, flags = 0;
  std::string text, extra;
  int maxLength = 0, number = 0, hide = -1;
  std::string variable;
  std::vector<std::string> items;
  std::string buffer;
  int selection = 0, check = 0;
  bool events = false;
  std::string hint;
  std::string elements;  // custom control 5000: the element text handed to the control
};

namespace {
constexpr size_t kVariableMax = 10, kFunctionMax = 259;
constexpr int kVectorControl = 5000;
// Longest texts exchanged with a custom control and a key field.
constexpr int kCustomTextMax = 80, kKeyTextMax = 11;

// The library's state outlives the process's static destructors: the unload work at exit still
// reaches it.
ATObject &pendingRecord() {
  static auto *p = new ATObject;
  return *p;
}

// The numbers scripts pass as the kind of an object; 15 is not among them and sl_atobjdone refuses
// it.
enum Kind {
  kLabel = 2,
  kIcon = 3,
  kPicture = 4,
  kFrame = 5,
  kEdit = 6,
  kKeyIn = 7,
  kDropList = 8,
  kList = 9,
  kCombo = 10,
  kCheck = 11,
  kRadio = 12,
  kButton = 13,
  kMeter = 14,
  kCustom = 16
};

int varType(const std::string &name) { return HookVarType(name.c_str()); }
bool isNumberVar(const std::string &name) { return varType(name) == kVarNumber; }
bool isStringVar(const std::string &name) { return varType(name) == kVarString; }

// Gives the first match in creation order. Radio buttons of one group share an id, so for them
// this is the group's first button.
ATObject *findObject(WindowRecord *r, int id, bool eventsOnly) {
  for (ATObject *o : r->objects)
    if (o->id == id && (!eventsOnly || o->events)) return o;
  return nullptr;
}

ATObject *findKind(WindowRecord *r, int id, int kind) {
  for (ATObject *o : r->objects)
    if (o->id == id && o->kind == kind) return o;
  return nullptr;
}

bool hasPushButton(WindowRecord *r) {
  return std::any_of(r->objects.begin(), r->objects.end(), [](ATObject *o) { return o->kind == kButton; });
}

std::string clip(const std::string &s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// A leading byte 5 marks a scrambled text. The rest is cut to SCRAMBLE_MAX_FORM, which bounds the
// length given to UnscrambleText, and plain has one byte more for the terminating zero.
std::string unscrambled(const std::string &text) {
  if (text.empty() || text[0] != 5) return text;
  std::string form = clip(text.substr(1), SCRAMBLE_MAX_FORM);
  char plain[SCRAMBLE_MAX_FORM + 1] = {};
  int n = UnscrambleText(form.c_str(), plain, static_cast<int>(form.size()));
  if (n < 0) return text;  // not a scrambled text after all: shown as it is
  return std::string(plain, static_cast<size_t>(std::min(n, SCRAMBLE_MAX_FORM)));
}

// Counterpart of unscrambled. The form takes four characters for every three begun, plus two spare
// bytes: a text of 10 characters gets 4 * 4 + 2 = 18.
std::string scrambled(const std::string &text) {
  std::string plain = clip(text, SCRAMBLE_MAX_TEXT - 1);
  std::vector<char> form(static_cast<size_t>(4 * ((plain.size() + 2) / 3) + 2), 0);
  int n = ScrambleText(plain.c_str(), form.data(), static_cast<int>(plain.size()));
  return std::string(1, '\x05') + std::string(form.data(), static_cast<size_t>(std::max(n, 0)));
}

// The buffer starts zeroed and has room for size characters and the final zero, so a control that
// writes nothing yields an empty text.
std::string controlText(int window, int id, int size) {
  std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
  SendControlMsg(id, window, UIM_GETTEXT, size + 1, reinterpret_cast<intptr_t>(buf.data()));
  return buf.data();
}

// Makes the control of the pending record: false when it cannot be made.
bool atmakeobj(WindowRecord *r, ATObject &p) {
  // An id that already has a control counts as made, and the caller still records the object.
  // Radio buttons are exempt because a whole group uses one id.
  if (FindControlObject(p.id, r->number) && p.kind != kRadio) return true;
  const char *cls = nullptr;
  std::string text = p.text;
  int w = p.width, h = p.height, flags = 0;
  int t = static_cast<int>(text.size()), n = static_cast<int>(p.items.size()), m = 0;
  for (const std::string &i : p.items) m = std::max(m, static_cast<int>(i.size()));
  // Only a size of 0 takes the default; any other value from the script stands.
  auto dflt = [](int &v, int d) {
    if (v == 0) v = d;
  };
  switch (p.kind) {
    case kLabel:
      cls = "STATIC";
      dflt(h, 8);
      // Widths that follow a text count 4 units a character, so a label of 5 characters becomes 20
      // wide.
      dflt(w, 4 * t);
      flags = p.flags & 0xFF;
      break;
    case kIcon:
      cls = "STATIC";
      w = h = 32;
      flags = (p.flags & 0x4000) | 3;
      break;
    case kPicture:
      cls = "PICTURE";
      flags = p.flags;
      break;
    case kFrame:
      cls = "GROUPBOX";
      flags = p.flags;
      break;
    case kEdit:
      cls = "EDIT";
      dflt(h, 10), dflt(w, 60);
      // The script's flags are translated here: 0x1 becomes the control's 0x2, 0x2 becomes 0x4,
      // and 0x8 or a hide value other than -1 becomes 0x1. Script flags 0x9 therefore give 0x6003.
      flags = (p.flags & 0x4000) | 0x6000 | ((p.flags & 0x1) ? 0x2 : 0) | ((p.flags & 0x2) ? 0x4 : 0) |
              (((p.flags & 0x8) || p.hide != -1) ? 0x1 : 0);
      break;
    case kKeyIn:
      cls = "KEYIN";
      dflt(h, 60), dflt(w, 44);
      flags = p.flags | 0x6000;
      break;
    case kDropList:
    case kCombo:
      cls = p.kind == kDropList ? "DDLISTBOX" : "ECOMBOBOX";
      // Room for the items, at most six, and one line more: 3 items give 8 * 4 + 4 = 36, 10 items
      // give 8 * 7 + 4 = 60. A longest item of 10 characters gives a width of 4 * 13 + 2 = 54.
      dflt(h, 8 * (std::min(n, 6) + 1) + 4), dflt(w, 4 * (m + 3) + 2);
      flags = 0x6000;
      break;
    case kList:
      cls = "LISTBOX";
      dflt(h, 42), dflt(w, 64);
      flags = 0x6000;
      break;
    case kCheck:
      cls = "CHECKBOX";
      dflt(h, 8), dflt(w, 8 + 4 * t);
      // With 0x8 the script's flags pass through unchanged; otherwise only 0x40 survives, added to
      // the default 0x6000.
      flags = (p.flags & 0x8) ? p.flags : (p.flags & 0x40) ? 0x6040 : 0x6000;
      break;
    case kRadio:
      cls = "RADIOBUTTON";
      dflt(h, 8), dflt(w, 8 + 4 * t);
      // The first button of an id gets 0x6000, later ones only their own 0x4000. This relies on
      // the object not being in r->objects yet.
      flags = findObject(r, p.id, false) ? (p.flags & 0x4000) : 0x6000;
      if (p.flags & 0x40) flags |= 0x1;
      break;
    case kButton:
      cls = "PUSHBUTTON";
      dflt(h, 14), dflt(w, 40);
      // The form's first push button gets 0x800 in addition. It is recognised by the list holding
      // no button yet, so the record must be added after this call.
      flags = p.flags | (hasPushButton(r) ? 0 : 0x800);
      break;
    case kMeter:
      cls = "METER";
      dflt(h, 10), dflt(w, 44);
      flags = p.flags & 0x4000;
      break;
    case kCustom:
      cls = "CUSTOMCTL";
      flags = p.flags;
      break;
    default:
      return false;
  }
  return CreateControlObject(p.id, r->number, cls, text.c_str(), p.x, p.y, w, h, flags, p.extra.c_str()) !=
         nullptr;
}

// The selection of a list kind from its variable: a number is the index, a text the first item
// equal to it (0 when none).
int listSelection(ATObject *o) {
  int type = varType(o->variable);
  if (type == kVarNumber) return HookGetInt(o->variable.c_str());
  if (type == kVarString) {
    std::string v = HookGetStr(o->variable.c_str());
    auto it = std::find(o->items.begin(), o->items.end(), v);
    return it == o->items.end() ? 0 : static_cast<int>(it - o->items.begin());
  }
  // A variable that is neither number nor string is reported, but the form goes on with the first
  // item selected.
  Fail("atsetinx", 1, 4013);
  return 0;
}

// Custom control 5000: "name;count;number" names a vector variable whose first count elements
// the control gets as one text, each ended by ";".
int fillVectorControl(WindowRecord *r, ATObject *o) {
  VectorRequest req;
  // The sign needs its own test: a negative type has high bits set and could pass the kVarVector
  // mask.
  if (!ParseVectorRequest(HookGetStr(o->variable.c_str()), req) || !(varType(req.name) & kVarVector) ||
      varType(req.name) < 0)
    return Fail("atfill", 5, 1100);
  bool strings = (varType(req.name) & 0xF) == kVarString;
  o->elements.clear();
  // Each string element is at most 254 characters and its ";" makes 255, so this reserve covers
  // the whole text.
  o->elements.reserve(static_cast<size_t>(req.count) * 255 + 1);
  for (int i = 0; i < req.count; ++i) {
    std::string e = strings ? clip(HookGetXStr(req.name.c_str(), i), 254)
                            : std::to_string(HookGetXInt(req.name.c_str(), i));
    o->elements += e + ";";
  }
  char text[160];
  // The fourth field is the address of the element text. collectVector compares it with the same
  // string later, so o->elements must not be reassigned or grown while the form is open.
  std::snprintf(text, sizeof text, "%s;%d;%d;%llu", req.name.c_str(), req.count, req.number,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(o->elements.c_str())));
  SendControlMsg(o->id, r->number, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>(text));
  return 0;
}

// Brings the variables' values into the controls. The first nonzero result ends it, and sl_at_read
// then returns that code without showing the window.
int fill(WindowRecord *r) {
  for (ATObject *o : r->objects) {
    int id = o->id, win = r->number;
    switch (o->kind) {
      case kDropList:
      case kList:
      case kCombo: {
        int sel = listSelection(o);
        std::string all;
        for (const std::string &i : o->items) all += i + ";";
        SendControlMsg(id, win, UIM_SETITEMS, 0, reinterpret_cast<intptr_t>(all.c_str()));
        // The selection is an index into the items, so the items are sent first.
        SendControlMsg(id, win, UIM_SETINT, sel, 0);
        // A combo box also has a text field, so it goes on to the edit case for its text and
        // length limit.
        if (o->kind != kCombo) break;
      }
        [[fallthrough]];
      case kEdit: {
        o->buffer.clear();
        if (isStringVar(o->variable)) {
          std::string v = HookGetStr(o->variable.c_str());
          // Unscrambling comes before the cut, so maxLength counts characters of the plain text
          // and not of the longer scrambled form.
          if (o->flags & 0x8) v = unscrambled(v);
          o->buffer = clip(v, static_cast<size_t>(o->maxLength));
          SendControlMsg(id, win, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>(o->buffer.c_str()));
        }
        SendControlMsg(id, win, UIM_LIMIT, o->maxLength, 0);
        break;
      }
      case kCheck:
      case kRadio:
        if (isNumberVar(o->variable)) SendControlMsg(id, win, UIM_SETINT, HookGetInt(o->variable.c_str()), 0);
        break;
      case kKeyIn:
      case kCustom: {
        if (o->kind == kCustom && o->variable.empty()) break;
        if (o->kind == kCustom && id == kVectorControl) {
          // The variable of control 5000 holds a request and not a text to show, so it takes its
          // own path.
          if (int e = fillVectorControl(r, o)) return e;
          break;
        }
        size_t cap = o->kind == kKeyIn ? kKeyTextMax : kCustomTextMax;
        // An empty string variable shows as "NONE" in a key field and as an empty text in a custom
        // control.
        o->buffer = o->kind == kKeyIn ? "NONE" : "";
        if (isStringVar(o->variable)) {
          std::string v = clip(HookGetStr(o->variable.c_str()), cap);
          if (!v.empty()) o->buffer = v;
          SendControlMsg(id, win, UIM_SETTEXT, 0, reinterpret_cast<intptr_t>(o->buffer.c_str()));
        }
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

// Reads the element text back for custom control 5000. The control answers with the fields it
// was given; the element text is only ever read from the copy this library keeps, never from an
// address taken from a control's text.
void collectVector(ATObject *o) {
  VectorAnswer ans;
  if (!ParseVectorAnswer(o->buffer, ans)) return;
  char text[160];
  std::snprintf(text, sizeof text, "%s;%d;%d", ans.request.name.c_str(), ans.request.count,
                ans.request.number);
  // The answer's address is dropped here, before any check can return, so atstore writes the
  // variable back as "name;count;number".
  o->buffer = text;
  // The address serves only as a tag: unless it matches the current element text, no element is
  // stored.
  if (ans.address != static_cast<uint64_t>(reinterpret_cast<uintptr_t>(o->elements.c_str()))) return;
  int type = varType(ans.request.name);
  if (type < 0 || !(type & kVarVector)) return;
  std::vector<std::string> pieces;
  std::string_view rest = o->elements;
  // Stops at the count or at the end of the text, whichever comes first: "a;b;" with a count of 3
  // gives two pieces, and the third element keeps its value.
  for (int i = 0; i < ans.request.count && !rest.empty(); ++i) {
    size_t at = rest.find(';');
    pieces.emplace_back(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
  }
  for (size_t i = 0; i < pieces.size(); ++i)
    HookSetXStr(ans.request.name.c_str(), static_cast<int32_t>(i), pieces[i].c_str(), 0);
}

// Moves the controls' values into the records; the variables bound to the objects wait for
// atstore. The elements of control 5000 are the exception, as collectVector stores them at once.
void atcollect(WindowRecord *r) {
  for (ATObject *o : r->objects) {
    int id = o->id, win = r->number;
    switch (o->kind) {
      case kEdit:
      case kCombo:
        o->buffer = controlText(win, id, o->maxLength);
        break;
      case kKeyIn:
        o->buffer = controlText(win, id, kKeyTextMax);
        break;
      case kDropList:
      case kList:
        o->selection = static_cast<int>(SendControlMsg(id, win, UIM_GETINT, 0, 0));
        break;
      case kCheck:
      case kRadio:
        o->check = static_cast<int>(SendControlMsg(id, win, UIM_GETINT, 0, 0));
        break;
      case kCustom:
        o->buffer = controlText(win, id, kCustomTextMax);
        if (id == kVectorControl) collectVector(o);
        break;
      default:
        break;
    }
  }
}

// Writes what atcollect left in the records. The first variable that cannot be set ends it with 1;
// those before it stay stored and those after it keep their old values.
int atstore(WindowRecord *r) {
  for (ATObject *o : r->objects) {
    if (o->variable.empty()) continue;
    const char *var = o->variable.c_str();
    int32_t res = 0;
    switch (o->kind) {
      case kEdit:
      case kCombo: {
        std::string v = o->buffer;
        // Flag 0x1 marks a number field: whatever DecimalValue takes as 0 is stored as the plain
        // text "0".
        if ((o->flags & 0x1) && DecimalValue(v) == 0) v = "0";
        // Trailing blanks go before scrambling, and an empty text is stored empty, without the
        // marker byte.
        if (o->flags & 0x8) {
          while (!v.empty() && v.back() == ' ') v.pop_back();
          if (!v.empty()) v = scrambled(v);
        }
        res = HookSetStr(var, v.c_str(), static_cast<int32_t>(v.size()));
        break;
      }
      case kKeyIn:
      case kCustom:
        res = HookSetStr(var, o->buffer.c_str(), 0);
        break;
      case kDropList:
      case kList: {
        std::string v;
        // With flag 0x1 the variable gets the index as text, otherwise the item itself, or an
        // empty text when the index is outside the list.
        if (o->flags & 0x1)
          v = std::to_string(o->selection);
        else if (o->selection >= 0 && o->selection < static_cast<int>(o->items.size()))
          v = o->items[static_cast<size_t>(o->selection)];
        res = HookSetStr(var, v.c_str(), 0);
        break;
      }
      case kCheck:
      case kRadio:
        res = HookSetInt(var, o->check);
        break;
      default:
        continue;
    }
    if (res != 0) return 1;
  }
  return 0;
}

// The alternate return value is set by running a script statement, so script code runs here and
// callers must not assume the window outlives the call.
void setAltRetval(int value) {
  char stmt[48];
  std::snprintf(stmt, sizeof stmt, "sl_set_altretval(%d);", value);
  HookRun(stmt);
}

// Which notification of a kind is reported to the event function, and with which code; -1 none.
int eventCode(int kind, int code) {
  switch (kind) {
    case kLabel:
    case kIcon:
    case kPicture:
      return code;
    case kEdit:
      return code == 0x300 ? 1 : -1;
    case kKeyIn:
    case kCombo:
      return code == 1 ? 1 : -1;
    case kDropList:
      return code == 1 ? 1 : code == 4 ? 4 : -1;
    case kList:
    case kCustom:
      return code == 1 ? 1 : code == 2 ? 2 : -1;
    case kCheck:
    case kRadio:
    case kButton:
      return code == 0 ? 0 : -1;
    default:
      // Unlike -1, which makes relay drop the notification, -2 lets it go on to the button, OK and
      // Cancel checks.
      return -2;  // a kind that never reports
  }
}

// Receives the dialog's UIM_COMMAND messages. user is the window number, and command packs the id
// in its low word and the code in its high word: 0x00010005 is code 1 from id 5. It returns 1 when
// the command was dealt with here.
intptr_t relay(intptr_t user, int msg, intptr_t command, intptr_t) {
  int window = static_cast<int>(user);
  int id = LOWORD(static_cast<DWORD>(command)), code = HIWORD(static_cast<DWORD>(command));
  // While the flag is set, codes 1 and 0x300 are swallowed, so they reach no event function. Any
  // other code except 0x400 clears the flag and is then handled as usual.
  if (SettingText()) {
    if (code == 1 || code == 0x300) return 0;
    if (code != 0x400) SettingText() = false;
  }
  WindowRecord *r = winfind(window);
  if (!r) return 0;
  if (window == 400 && id == 3 && code != 999) return 1;
  // Objects without events give kind 0, for which eventCode answers -2.
  ATObject *o = findObject(r, id, true);
  int kind = o ? o->kind : 0;
  if (code == 999) return 0;
  if (!r->eventFunction.empty()) {
    // Id 2 without a reporting object is treated as a push button, so the event function hears of
    // a Cancel that has no object in the form.
    if (kind == 0 && id == 2) kind = kButton;
    int ev = eventCode(kind, code);
    if (ev >= 0) {
      // Large enough for the longest call: 259 characters of name, four numbers of up to 10
      // digits, 6 signs and the zero make 306 of 323 bytes.
      char stmt[kFunctionMax + 64];
      std::snprintf(stmt, sizeof stmt, "%s(%u,%u,%u,%u);", r->eventFunction.c_str(),
                    static_cast<unsigned>(window), static_cast<unsigned>(msg), static_cast<unsigned>(id),
                    static_cast<unsigned>(ev));
      // A nonzero result keeps the command from ending the read, so the event function can hold
      // the form open.
      if (HookRun(stmt)) return 1;
    } else if (ev == -1) {
      return 0;
    }
  }
  // A push button ends the read with the number the script gave as its maxLength. This comes
  // before the OK and Cancel check, so a button with id 1 or 2 uses its own number.
  if (ATObject *button = findKind(r, id, kButton)) {
    r->result = button->maxLength;
    r->done = true;
    return 1;
  }
  if (id == 1 || id == 2) {
    r->result = id == 1 ? 0 : 1;
    r->done = true;
    return 1;
  }
  return 0;
}

// The top-level window above a message's window (from its parent up) whose dialog manager may
// take the message.
HWND dialogAbove(HWND h) {
  // The walk starts at the parent, so a message for the top-level window itself finds nothing and
  // is dispatched directly.
  for (HWND p = h ? GetParent(h) : nullptr; p; p = GetParent(p))
    if (!(GetWindowLongPtr(p, GWL_STYLE) & WS_CHILD)) return p;
  return nullptr;
}

// Runs the thread's messages until the read is done, its window goes or the program quits.
// True when the read ended by its own done flag.
bool readLoop(WindowRecord *r, int number) {
  for (;;) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Posted again so that the message loop outside this read sees the quit as well.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      HWND top = dialogAbove(msg.hwnd);
      if (top && IsDialogMessage(top, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      // Dispatching may have destroyed the window and its record, so r is only compared here and
      // not read. Comparing the record, not just looking up the number, also notices a new window
      // under the same number.
      if (winfind(number) != r) return false;
    }
    if (winfind(number) != r) return false;
    // Looked at only when the queue is empty, so messages already waiting are handled before the
    // read ends.
    if (r->done) return true;
    WaitMessage();
  }
}

}  // namespace

// Releases a record that sl_atobjdone made with new for a window's list.
void FreeATObject(ATObject *o) { delete o; }

void ResetATForm() { pendingRecord() = ATObject{}; }

}  // namespace scriptui

using namespace scriptui;

extern "C" {

// Starts an object: the script calls this, then sl_atobjaddlist for each list item, then
// sl_atobjdone. Without a current window the pending record is left as it is.
int32_t sl_atobjinit(void) {
  return Guarded("sl_atobjinit", 4112, 1, [&]() -> int32_t {
    if (CurrentWindow()) {
      pendingRecord() = ATObject{};
      pendingRecord().hide = -1;
    }
    return 0;
  });
}

int32_t sl_atobjaddlist(const char *item) {
  return Guarded("sl_atobjaddlist", 4112, 2, [&]() -> int32_t {
    if (!item) return Fail("ataddlistitem", 1, 4113);
    // Takes at most 255 bytes of the item and reads no further for its end.
    pendingRecord().items.emplace_back(item, strnlen(item, 255));
    return 0;
  });
}

int32_t sl_atobjdone(int32_t id, int32_t kind, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t flags, const char *text, const char *extra, int32_t maxLength, int32_t number,
                     int32_t hide, const char *variable, const char *hint) {
  return Guarded("sl_atobjdone", 4112, 1, [&]() -> int32_t {
    WindowRecord *r = winfind(CurrentWindow());
    // A label without a window is passed over silently; any other kind is an error.
    if (!r && kind == kLabel) return 0;
    if (!r) return Fail("sl_atobjdone", 1, 410);
    // An id of -1 takes the window's next running number.
    if (id == -1) id = r->nextId++;
    ATObject &p = pendingRecord();
    p.id = id;
    p.kind = kind == 0 ? kLabel : kind;
    p.x = x, p.y = y, p.width = width, p.height = height;
    p.flags = p.kind == kLabel ? (flags & 0xFF) : flags;
    p.text = text ? text : "";
    p.extra = extra ? extra : "";
    p.maxLength = maxLength;
    // Text fields get a usable limit: 0 or less becomes 240, 300 becomes 255.
    if (p.kind == kEdit || p.kind == kCombo) p.maxLength = maxLength <= 0 ? 240 : std::min(maxLength, 255);
    p.number = number;
    p.hide = hide;
    p.variable = variable ? std::string(variable, strnlen(variable, kVariableMax)) : "";
    p.hint = hint ? hint : "";
    p.events = p.kind != kFrame && p.kind != kMeter && p.kind != 15;
    // Only the first radio button of an id reports events; relay finds that one for the whole
    // group.
    if (p.kind == kRadio && findObject(r, id, false)) p.events = false;
    if (!r->dialog) return Fail("atmakeobj", 1, 410);
    // The control is made before the record joins r->objects, because atmakeobj tells a first
    // radio button or push button by its absence from that list.
    if (p.kind < 2 || p.kind > 16 || p.kind == 15 || !atmakeobj(r, p)) return 1;
    // p refers to the pending record itself, and a moved-from record has unspecified texts, so it
    // is reset below before the next object.
    auto *copy = new ATObject(std::move(p));
    r->objects.push_back(copy);
    pendingRecord() = ATObject{};
    pendingRecord().hide = -1;
    return 0;
  });
}

// Shows the form and, unless noWait is set, runs it to its end. A Cancel also returns 0; the
// script tells outcomes apart by the alternate return value. With noWait the callback stays in
// place and sl_at_save can fetch the values later.
int32_t sl_at_read(int32_t noWait, const char *eventFunction, int32_t) {
  return Guarded("sl_at_read", 900, 0, [&]() -> int32_t {
    int number = CurrentWindow();
    WindowRecord *r = winfind(number);
    if (!r) return Fail("sl_at_read", 1, 410);
    if (r->objects.empty()) return Fail("sl_at_read", 2, 413);
    r->noWait = noWait != 0;
    r->eventFunction = eventFunction ? std::string(eventFunction, strnlen(eventFunction, kFunctionMax)) : "";
    if (int e = fill(r)) return e;
    // Reset after fill, so a command that an earlier read's callback took during the filling
    // cannot end this read.
    r->done = false;
    r->result = 0;
    // An earlier read of this window may have left its callback; it is replaced so that a command
    // does not run through relay twice.
    if (UIObject *old = UIFindChildByName(r->dialog, "DIALOG_CALLBACK")) UIDestroyObject(old);
    CallbackParams cb;
    cb.first = cb.last = UIM_COMMAND;
    cb.fn = relay;
    // The number is passed and not the record, so relay looks the window up each time and finds
    // nothing once it is gone.
    cb.user = number;
    UICreateObject("CALLBACK", r->dialog, "DIALOG_CALLBACK", 0, &cb);
    UISendMessage(r->dialog, UIM_SHOW, 1, 0);
    bool noWaitRead = r->noWait;
    bool ended = noWaitRead || readLoop(r, number);
    setAltRetval(0);
    if (noWaitRead) {
      sl_wselect(0);
      return 0;
    }
    // setAltRetval ran a script statement since the loop ended, so the window is checked again
    // before r is used.
    if (ended && winfind(number) != r) ended = false;
    if (!ended) {
      // The window went while the read ran (or the program is quitting): nothing to collect; the
      // script sees the outcome of a Cancel.
      setAltRetval(1);
      return 0;
    }
    atcollect(r);
    setAltRetval(r->result);
    // Even results store the values, odd ones leave the variables alone: OK gives 0 and stores,
    // Cancel gives 1 and does not, and a button numbered 2 stores as well.
    if (r->result % 2 == 0) atstore(r);
    return 0;
  });
}

// Collects and stores at any time, without looking at done or result. Unlike sl_at_read it returns
// 1 when a variable could not be set.
int32_t sl_at_save(int32_t window) {
  return Guarded("sl_at_save", 900, 0, [&]() -> int32_t {
    WindowRecord *r = winfind(window);
    if (!r) return Fail("sl_at_save", 1, 412);
    atcollect(r);
    return atstore(r);
  });
}

}  // extern "C"
