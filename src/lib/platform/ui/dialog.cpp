/*
 * Reads and writes binary dialog templates, builds windows from them and runs the Win32-style
 * dialog calls on top. A template's bytes go through parseTemplate into a Template, which
 * createImpl turns into a dialog window with its controls. State for one dialog hangs on its
 * window as a property: createImpl attaches it, DefDlgProc consults it for messages and frees it
 * with the window. dialogBox adds a message loop that runs until EndDialog marks that state, and
 * IsDialogMessage gives keys their dialog meaning. Template memory and the modal observer are
 * process-wide, each behind its own mutex.
 */
#include "platform/ui/dialog.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/draw/wintext.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"
#include "platform/ui/lereader.h"
#include "platform/ui/menu.h"
#include "platform/ui/res.h"
#include "platform/utf.h"

namespace plat::dlg {
namespace {

// ---- template layout ----

bool readNameOrOrd(LeReader &r, NameOrOrd &out) {
  // The first word decides the form: 0 means absent, 0xFFFF means an ordinal follows in the next
  // word, and anything else is already the first character of a zero-terminated text. That is why
  // the text branch puts the word back in front of what text16 reads.
  uint16_t first = r.u16();
  if (!r.ok()) return false;
  out = NameOrOrd{};
  if (first == 0) return true;
  out.present = true;
  if (first == 0xFFFF) {
    out.ordinal = true;
    out.ord = r.u16();
    return r.ok();
  }
  std::u16string t(1, static_cast<char16_t>(first));
  t += r.text16();
  out.text = utf16ToUtf8(t);
  return r.ok();
}

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12. put32 builds on this,
// so the low word also comes first.
void put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, static_cast<uint16_t>(x));
  put16(v, static_cast<uint16_t>(x >> 16));
}
void putText(std::vector<uint8_t> &v, const std::string &t) {
  for (char16_t c : utf8ToUtf16(t)) put16(v, c);
  put16(v, 0);
}
// Mirrors readNameOrOrd: one zero word for absent, 0xFFFF plus the number for an ordinal,
// otherwise zero-terminated UTF-16.
void putNameOrOrd(std::vector<uint8_t> &v, const NameOrOrd &n) {
  if (!n.present) {
    put16(v, 0);
  } else if (n.ordinal) {
    put16(v, 0xFFFF);
    put16(v, n.ord);
  } else {
    putText(v, n.text);
  }
}
// Pads to a multiple of four counted from the start of the vector, so the template must begin at
// its first byte. A size of 30 grows to 32, and 32 stays as it is.
void align4(std::vector<uint8_t> &v) {
  while (v.size() % 4) v.push_back(0);
}

// ---- template memory ----

std::mutex g_memMu;
// Start address to size, ordered so that boundOfTemplate can search by range. The map is allocated
// once and not destroyed, which keeps it usable for TemplateMemory objects that end during program
// exit. Hold g_memMu while using it.
std::map<const uint8_t *, size_t> &memories() {
  static auto *m = new std::map<const uint8_t *, size_t>;
  return *m;
}

// The bytes a pointer-only caller may read: within registered template memory or a resource
// entry; a template elsewhere is the program's own, read up to its natural end.
}  // namespace

// Gives the parser a limit when the caller has only a pointer. Registered memory is asked first,
// then the resources, and the last resort is a huge bound under which only the template's own
// structure ends the reading.
size_t boundOfTemplate(const void *p) {
  auto at = static_cast<const uint8_t *>(p);
  {
    std::lock_guard<std::mutex> lock(g_memMu);
    auto &m = memories();
    // upper_bound finds the first block that starts after the pointer, so the one before it is the
    // only block that can contain it. For a block at 1000 of size 200, a pointer at 1050 yields
    // 150 readable bytes, while 1200 is already outside.
    auto it = m.upper_bound(at);
    if (it != m.begin()) {
      --it;
      if (at >= it->first && at < it->first + it->second) return static_cast<size_t>(it->first + it->second - at);
    }
  }
  if (size_t n = plat::res::bytesAfter(p)) return n;
  return SIZE_MAX / 2;
}

namespace {
std::mutex g_observerMu;
ModalObserver g_observer;

}  // namespace

// Fills out step by step and returns false with a reason and offset at the first part that does
// not fit. After a failure out holds whatever was read so far, so use it only when the result is
// true. The reader is asked for ok() after a run of reads, before the values are relied on.
bool parseTemplate(const uint8_t *data, size_t size, Template &out, std::string *error) {
  auto fail = [&](const char *why, size_t at) {
    if (error) *error = std::string(why) + " at offset " + std::to_string(at);
    return false;
  };
  out = Template{};
  if (!data) return fail("no template", 0);
  LeReader r(data, size);
  uint16_t w0 = r.u16(), w1 = r.u16();
  if (!r.ok()) return fail("template too short", 0);
  // The words 1 and 0xFFFF mark the extended layout. Otherwise the same four bytes are the classic
  // style, which is why they are read before the layout is known and reassembled below.
  out.extended = w0 == 1 && w1 == 0xFFFF;
  uint16_t count;
  // The two layouts differ in order as well as in fields: extended has help id, extended style,
  // style, whereas classic has style, then extended style. The items below follow the same
  // pattern.
  if (out.extended) {
    out.helpId = r.u32();
    out.exStyle = r.u32();
    out.style = r.u32();
  } else {
    out.style = static_cast<DWORD>(w0) | (static_cast<DWORD>(w1) << 16);
    out.exStyle = r.u32();
  }
  count = r.u16();
  out.x = r.s16();
  out.y = r.s16();
  out.cx = r.s16();
  out.cy = r.s16();
  if (!r.ok()) return fail("template head runs past the end", r.pos());
  if (!readNameOrOrd(r, out.menu)) return fail("menu runs past the end", r.pos());
  if (!readNameOrOrd(r, out.cls)) return fail("class runs past the end", r.pos());
  std::u16string title = r.text16();
  if (!r.ok()) return fail("title runs past the end", r.pos());
  out.title = utf16ToUtf8(title);
  // The font fields exist in the bytes only when this style bit is set. Reading them without it
  // would shift everything that follows.
  if (out.style & DS_SETFONT) {
    out.pointSize = r.u16();
    if (out.extended) {
      out.weight = r.u16();
      out.italic = r.u8();
      out.charset = r.u8();
    }
    out.face = utf16ToUtf8(r.text16());
    if (!r.ok()) return fail("font runs past the end", r.pos());
  }
  // Each item takes at least its fixed head: a count the bytes cannot hold is refused before
  // anything is reserved for it.
  size_t minItem = out.extended ? 24 + 6 : 18 + 6;
  // The fixed part is 24 or 18 bytes plus three words for class, text and data size. The extra one
  // keeps the check lenient: with 60 bytes left in the extended layout, 60 / 30 + 1 = 3 items pass
  // and 4 are refused. The reads in the loop then decide exactly.
  if (count > r.left() / minItem + 1) return fail("item count exceeds the template", r.pos());
  out.items.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    // Items start on four-byte boundaries, and the texts before them can end on any even offset.
    // writeTemplate pads at the same place.
    r.align(4);
    Item it;
    if (out.extended) {
      it.helpId = r.u32();
      it.exStyle = r.u32();
      it.style = r.u32();
    } else {
      it.style = r.u32();
      it.exStyle = r.u32();
    }
    it.x = r.s16();
    it.y = r.s16();
    it.cx = r.s16();
    it.cy = r.s16();
    if (out.extended) {
      it.id = r.u32();
    } else {
      // Classic ids are 16 bits; 0xFFFF is the conventional "no id" (-1).
      uint16_t id = r.u16();
      it.id = id == 0xFFFF ? 0xFFFFFFFF : id;
    }
    if (!r.ok()) return fail("item head runs past the end", r.pos());
    if (!readNameOrOrd(r, it.cls)) return fail("item class runs past the end", r.pos());
    if (!readNameOrOrd(r, it.text)) return fail("item text runs past the end", r.pos());
    uint16_t extra = r.u16();
    if (!r.ok()) return fail("item data size runs past the end", r.pos());
    if (extra) {
      // The classic layout counts the size word itself; the extended one counts the data only.
      size_t n = out.extended ? extra : (extra >= 2 ? extra - 2u : 0u);
      if (n > r.left()) return fail("item data runs past the end", r.pos());
      it.creationData.assign(r.here(), r.here() + n);
      r.skip(n);
    }
    out.items.push_back(std::move(it));
  }
  return true;
}

// The inverse of parseTemplate: field order, padding and the conditional font block have to change
// in both together. The item count is taken from the items vector, so there is no separate count
// to keep in step.
std::vector<uint8_t> writeTemplate(const Template &t) {
  std::vector<uint8_t> v;
  if (t.extended) {
    put16(v, 1);
    put16(v, 0xFFFF);
    put32(v, t.helpId);
    put32(v, t.exStyle);
    put32(v, t.style);
  } else {
    put32(v, t.style);
    put32(v, t.exStyle);
  }
  put16(v, static_cast<uint16_t>(t.items.size()));
  for (short s : {t.x, t.y, t.cx, t.cy}) put16(v, static_cast<uint16_t>(s));
  putNameOrOrd(v, t.menu);
  putNameOrOrd(v, t.cls);
  putText(v, t.title);
  if (t.style & DS_SETFONT) {
    put16(v, t.pointSize);
    if (t.extended) {
      put16(v, t.weight);
      v.push_back(t.italic);
      v.push_back(t.charset);
    }
    putText(v, t.face);
  }
  for (const Item &it : t.items) {
    align4(v);
    if (t.extended) {
      put32(v, it.helpId);
      put32(v, it.exStyle);
      put32(v, it.style);
    } else {
      put32(v, it.style);
      put32(v, it.exStyle);
    }
    for (short s : {it.x, it.y, it.cx, it.cy}) put16(v, static_cast<uint16_t>(s));
    // Narrowing to 16 bits turns the "no id" value 0xFFFFFFFF into 0xFFFF, which parseTemplate
    // widens back again.
    if (t.extended)
      put32(v, it.id);
    else
      put16(v, static_cast<uint16_t>(it.id));
    putNameOrOrd(v, it.cls);
    putNameOrOrd(v, it.text);
    if (it.creationData.empty()) {
      put16(v, 0);
    } else {
      // Adds the two bytes of the size word itself for the classic layout: 4 data bytes are
      // announced as 6 there and as 4 in the extended layout.
      put16(v, static_cast<uint16_t>(it.creationData.size() + (t.extended ? 0 : 2)));
      v.insert(v.end(), it.creationData.begin(), it.creationData.end());
    }
  }
  return v;
}

// Ordinals 0x80 to 0x85 are the predefined control classes; other ordinals are looked up as class
// atoms. An empty result means there is no usable class, and createImpl then refuses the dialog or
// treats the control as failed.
std::string itemClassName(const NameOrOrd &cls) {
  if (!cls.present) return "";
  if (!cls.ordinal) return cls.text;
  switch (cls.ord) {
    case 0x80: return "BUTTON";
    case 0x81: return "EDIT";
    case 0x82: return "STATIC";
    case 0x83: return "LISTBOX";
    case 0x84: return "SCROLLBAR";
    case 0x85: return "COMBOBOX";
    default: return plat::detail::classNameOfAtom(cls.ord);
  }
}

// Registers the block for the lifetime of this object, so that boundOfTemplate can limit reads
// inside it. The bytes are not copied: they must stay in place as long as templates in them are
// used.
TemplateMemory::TemplateMemory(const void *data, size_t size) : data_(data) {
  std::lock_guard<std::mutex> lock(g_memMu);
  memories()[static_cast<const uint8_t *>(data)] = size;
}
TemplateMemory::~TemplateMemory() {
  std::lock_guard<std::mutex> lock(g_memMu);
  memories().erase(static_cast<const uint8_t *>(data_));
}

void setModalObserver(ModalObserver observer) {
  std::lock_guard<std::mutex> lock(g_observerMu);
  g_observer = std::move(observer);
}

bool hasModalObserver() {
  std::lock_guard<std::mutex> lock(g_observerMu);
  return static_cast<bool>(g_observer);
}

// Copies the observer under the lock and calls it after the lock is released. An observer that
// calls setModalObserver or opens another modal dialog would otherwise block on the mutex its own
// thread holds.
void observeModal(HWND dialog) {
  ModalObserver observe;
  {
    std::lock_guard<std::mutex> lock(g_observerMu);
    observe = g_observer;
  }
  if (observe) observe(dialog);
}

// A group runs from a control with WS_GROUP up to, but not including, the next one that has it.
// With siblings A (group), B, C (group), D, asking for B gives A and B, and asking for D gives C
// and D. The result contains ctl itself even when it is not found among the siblings, which
// GetNextDlgGroupItem depends on.
std::vector<HWND> groupOf(HWND ctl) {
  auto grouped = [](HWND h) { return (GetWindowLongPtr(h, GWL_STYLE) & WS_GROUP) != 0; };
  std::vector<HWND> sibs;
  for (HWND c = GetWindow(GetParent(ctl), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) sibs.push_back(c);
  auto at = std::find(sibs.begin(), sibs.end(), ctl);
  if (at == sibs.end()) return {ctl};
  // The backward walk stops on the control that carries WS_GROUP, or on the first sibling if none
  // does. The forward walk starts one past that, so the group's own first control does not end it.
  auto start = at;
  while (start != sibs.begin() && !grouped(*start)) --start;
  auto end = start + 1;
  while (end != sibs.end() && !grouped(*end)) ++end;
  return std::vector<HWND>(start, end);
}

}  // namespace plat::dlg

// ---- the dialog manager ----

namespace {

using plat::dlg::Template;

// Property names under which a window carries its DialogState pointer and its help id.
constexpr const char *kStateProp = "PlatDialogState";
constexpr const char *kHelpProp = "PlatContextHelpId";

// What a dialog needs beyond its window: created in createImpl, deleted in DefDlgProc on
// WM_NCDESTROY. Any message sent to the dialog may end in its destruction, so callers fetch the
// pointer again with stateOf afterwards.
struct DialogState {
  DLGPROC proc = nullptr;
  HFONT font = nullptr;
  bool ownFont = false;
  // Pixel measures of the font at creation: a horizontal dialog unit is baseX / 4 pixels and a
  // vertical one baseY / 8. MapDialogRect uses them later, so its results agree with the layout of
  // the controls.
  int baseX = 0, baseY = 0;
  // Control id of the default button; 0 stands for none, and the Enter key then falls back to
  // IDOK.
  int defId = 0;
  // Set by EndDialog and polled by the loop in dialogBox, which reads result only when this is
  // true.
  bool ended = false;
  INT_PTR result = 0;
  // The control that gets the focus back when the dialog is activated or focused again. It may
  // have been destroyed meanwhile, so check it with IsChild before use.
  HWND lastFocus = nullptr;
  // Creation data of the controls (the size word, then the bytes): they point into it while
  // they are created.
  std::vector<std::vector<uint8_t>> creationData;
};

// Null for windows that are not dialogs and for a dialog whose state is not attached yet, as
// during its own CreateWindowEx call. Callers have to allow for that.
DialogState *stateOf(HWND h) { return static_cast<DialogState *>(GetProp(h, kStateProp)); }

DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
DWORD exStyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_EXSTYLE)); }

// Multiplies in 64 bits and rounds to the nearest integer, halves away from zero; c must be
// positive. 7 * 6 / 4 = 10.5 gives 11, and -7 gives -11, so negative coordinates round
// symmetrically.
int mulDiv(int a, int b, int c) {
  long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

// The base units of a font: the average width of the Latin letters and the line height.
void baseUnits(HFONT font, int &bx, int &by) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE sz{0, 0};
  GetTextExtentPoint32A(dc, kLetters, 52, &sz);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The previous font goes back before the DC is deleted, so the measured font is no longer
  // selected anywhere and its owner may delete it.
  SelectObject(dc, old);
  DeleteDC(dc);
  // Width over 26 is twice the average of the 52 letters; adding one and halving rounds it. A
  // width of 338 gives 13, then 14 / 2 = 7. The fallbacks 6 and 13 keep the units nonzero when
  // measuring fails.
  bx = sz.cx > 0 ? (sz.cx / 26 + 1) / 2 : 6;
  by = tm.tmHeight > 0 ? tm.tmHeight : 13;
}

// Checks the control and the containers between it and the dialog, but does not ask about the
// dialog itself. Tab stops are looked up while createImpl still keeps the dialog hidden.
bool isVisibleWithin(HWND dlg, HWND h) {
  for (HWND p = h; p && p != dlg; p = GetParent(p))
    if (!IsWindowVisible(p)) return false;
  return true;
}

// The dialog's controls in keyboard order: its children, and the children of the containers
// among them (WS_EX_CONTROLPARENT) in their place.
void flatten(HWND parent, std::vector<HWND> &out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (exStyleOf(c) & WS_EX_CONTROLPARENT) {
      if (IsWindowVisible(c) && IsWindowEnabled(c)) flatten(c, out);
    } else {
      out.push_back(c);
    }
  }
}

// Passing the message lets a control answer for that particular key; without one it describes
// itself in general.
LRESULT dlgCode(HWND h, MSG *msg = nullptr) {
  return SendMessage(h, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg));
}

// The control of the dialog that holds the window (a child of an edit, such as a combo's edit,
// acts for its control).
HWND controlOf(HWND dlg, HWND h) {
  std::vector<HWND> items;
  flatten(dlg, items);
  for (HWND p = h; p && p != dlg; p = GetParent(p))
    if (std::find(items.begin(), items.end(), p) != items.end()) return p;
  return nullptr;
}

HWND findItem(HWND dlg, int id) {
  std::vector<HWND> items;
  flatten(dlg, items);
  for (HWND c : items)
    if (GetDlgCtrlID(c) == id) return c;
  return nullptr;
}

// Looks at the type bits only after the class matches, because the same style bits mean other
// things in other classes. The comparison ignores case, as window class names do.
bool isPushButton(HWND h) {
  if (strcasecmp(plat::detail::windowClassName(h).c_str(), "BUTTON") != 0) return false;
  DWORD t = styleOf(h) & BS_TYPEMASK;
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}

// The default button's look follows the focus: a focused push button shows as the default;
// elsewhere the dialog's default id does.
void showDefault(HWND dlg, HWND focus) {
  DialogState *s = stateOf(dlg);
  int defId = s ? s->defId : 0;
  HWND want = focus && isPushButton(focus) ? focus : (defId ? findItem(dlg, defId) : nullptr);
  std::vector<HWND> items;
  flatten(dlg, items);
  for (HWND c : items) {
    if (!isPushButton(c)) continue;
    DWORD t = styleOf(c) & BS_TYPEMASK;
    DWORD should = c == want ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if (t != should) SendMessage(c, BM_SETSTYLE, should, TRUE);
  }
}

// The common way to move the focus inside a dialog: it also selects the text of an edit, remembers
// the control for a later activation and updates the default button. Calling SetFocus alone would
// skip those steps.
void setDlgFocus(HWND dlg, HWND ctl) {
  if (!ctl) return;
  SetFocus(ctl);
  if (dlgCode(ctl) & DLGC_HASSETSEL) SendMessage(ctl, EM_SETSEL, 0, -1);
  if (DialogState *s = stateOf(dlg)) s->lastFocus = ctl;
  showDefault(dlg, ctl);
}

bool isRadio(HWND h) { return (dlgCode(h) & DLGC_RADIOBUTTON) != 0; }


// The character a text marks with "&" (0 when none; "&&" is a plain "&"), read as the text is
// drawn: a UTF-8 sequence after the "&" is one character.
char16_t mnemonicOf(const std::string &text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '&') {
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      char32_t c = 0;
      plat::windowTextChar(text, i + 1, &c);
      return c <= 0xFFFF ? static_cast<char16_t>(c) : 0;
    }
  return 0;
}


// Finds the control whose text marks ch and acts on it; true means the key is used up. The search
// begins after from and wraps round, so from itself is tried last and pressing the key repeatedly
// cycles through controls that share a mnemonic.
bool doMnemonic(HWND dlg, HWND from, char16_t ch) {
  if (!ch) return false;
  std::vector<HWND> items;
  flatten(dlg, items);
  if (items.empty()) return false;
  auto at = std::find(items.begin(), items.end(), from);
  size_t start = at == items.end() ? 0 : static_cast<size_t>(at - items.begin()) + 1;
  for (size_t k = 0; k < items.size(); ++k) {
    HWND c = items[(start + k) % items.size()];
    if (!isVisibleWithin(dlg, c) || !IsWindowEnabled(c)) continue;
    LRESULT code = dlgCode(c);
    bool isStatic = (code & DLGC_STATIC) != 0;
    // With SS_NOPREFIX an "&" in a label is ordinary text and must not act as a mnemonic.
    if (isStatic && strcasecmp(plat::detail::windowClassName(c).c_str(), "STATIC") == 0 &&
        (styleOf(c) & SS_NOPREFIX))
      continue;
    if (!(code & (DLGC_BUTTON | DLGC_STATIC))) continue;
    char text[512];
    GetWindowText(c, text, sizeof text);
    char16_t m = mnemonicOf(text);
    if (!m || plat::windowTextFoldCase(m) != plat::windowTextFoldCase(ch)) continue;
    if (isStatic) {
      // A label gives the focus to the control that follows it.
      HWND next = GetNextDlgTabItem(dlg, c, FALSE);
      if (next) setDlgFocus(dlg, next);
    } else if (isPushButton(c)) {
      // A push button reports its click straight to the dialog and the focus stays where it is.
      // Other buttons, such as check boxes, take the focus first and are then clicked.
      SendMessage(dlg, WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(c)), BN_CLICKED),
                  reinterpret_cast<LPARAM>(c));
    } else {
      setDlgFocus(dlg, c);
      SendMessage(c, BM_CLICK, 0, 0);
    }
    return true;
  }
  return false;
}

// Sends the command even when no such button exists, with a null handle, so Escape and Enter work
// in dialogs without a Cancel or OK button. A button that exists but is disabled blocks the
// command and beeps instead.
void pressButton(HWND dlg, int id) {
  HWND btn = findItem(dlg, id);
  if (btn && !IsWindowEnabled(btn)) {
    MessageBeep(0);
    return;
  }
  SendMessage(dlg, WM_COMMAND, MAKELONG(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(btn));
}

// Messages whose dialog-procedure result is the message's result itself (not DWLP_MSGRESULT).
bool resultIsDirect(UINT msg) {
  return msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_COMPAREITEM ||
         msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM || msg == WM_QUERYDRAGICON;
}

void registerDialogClass() {
  // The static initializer makes the registration happen once, even when several threads create
  // their first dialog together.
  static bool done = [] {
    WNDCLASSEX wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefDlgProc;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_DIALOG;
    wc.background = GetSysColor(COLOR_BTNFACE);
    return RegisterClassEx(&wc) != 0;
  }();
  (void)done;
}

// The font a template names (points at 96 dots per inch), null when it names none.
HFONT templateFont(const Template &t) {
  if (!(t.style & DS_SETFONT)) return nullptr;
  LOGFONTA lf{};
  // A negative height asks for the character height rather than the cell height. 8 points become 8
  // * 96 / 72 = 10.67, rounded to -11; a size of 0 is treated as 8.
  lf.lfHeight = -mulDiv(t.pointSize ? t.pointSize : 8, 96, 72);
  lf.lfWeight = t.weight ? t.weight : 400;
  lf.lfItalic = t.italic;
  lf.lfCharSet = t.charset;
  snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", t.face.c_str());
  return CreateFontIndirectA(&lf);
}

// Builds the dialog in a fixed order: parse, measure the font, create the window hidden, attach
// the state, create the controls, send WM_INITDIALOG. Null means the template was refused, a
// window could not be created, or the procedure destroyed the dialog during WM_INITDIALOG. A modal
// dialog is left hidden for dialogBox to show.
HWND createImpl(HINSTANCE instance, const uint8_t *data, size_t size, HWND parent, DLGPROC proc, LPARAM param,
                bool modal) {
  Template t;
  if (!plat::dlg::parseTemplate(data, size, t)) return nullptr;
  registerDialogClass();
  std::string cls = t.cls.present ? plat::dlg::itemClassName(t.cls) : WC_DIALOG;
  if (cls.empty()) return nullptr;
  // A private dialog class keeps the dialog's words in its window memory and passes what it
  // does not take to DefDlgProc, which frees the dialog's state with the window. A class
  // without that memory (a control's, say) cannot be a dialog: the template is refused.
  if (cls != WC_DIALOG) {
    WNDCLASSEX wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoEx(instance, cls.c_str(), &wc) || wc.cbWndExtra < DLGWINDOWEXTRA) return nullptr;
  }

  HFONT font = templateFont(t);
  int bx, by;
  baseUnits(font, bx, by);
  auto px = [&](int v) { return mulDiv(v, bx, 4); };
  auto py = [&](int v) { return mulDiv(v, by, 8); };

  bool child = (t.style & WS_CHILD) != 0;
  HWND owner = nullptr;
  // A child window cannot be an owner, so the search climbs to the top-level window that holds the
  // given parent.
  if (!child)
    for (owner = parent; owner && (styleOf(owner) & WS_CHILD);) owner = GetParent(owner);
  int w = px(t.cx), h = py(t.cy), x = px(t.x), y = py(t.y);
  if (!child) {
    // Centring uses the owner, or the screen without one: an owner from 100 to 500 and a width of
    // 200 give x = 100 + (400 - 200) / 2 = 200. Otherwise the template's position counts from the
    // owner's client area unless DS_ABSALIGN makes it absolute.
    if (t.style & DS_CENTER) {
      RECT r = owner ? plat::screenRect(owner)
                     : RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      x = r.left + (r.right - r.left - w) / 2;
      y = r.top + (r.bottom - r.top - h) / 2;
    } else if (!(t.style & DS_ABSALIGN) && owner) {
      POINT o{0, 0};
      ClientToScreen(owner, &o);
      x += o.x;
      y += o.y;
    }
  }
  DWORD exStyle = t.exStyle | ((t.style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0);
  // WS_VISIBLE is held back so the dialog does not appear before its controls exist and
  // WM_INITDIALOG has run.
  HWND dlg = CreateWindowEx(exStyle, cls.c_str(), t.title.c_str(), t.style & ~WS_VISIBLE, x, y, w, h,
                            child ? parent : nullptr, nullptr);
  if (!dlg) {
    if (font) DeleteObject(font);
    return nullptr;
  }
  if (owner) SetWindowOwner(dlg, owner);
  auto *s = new DialogState;
  s->proc = proc;
  s->font = font;
  s->ownFont = font != nullptr;
  s->baseX = bx;
  s->baseY = by;
  // From here on DefDlgProc finds the state and calls the procedure. The controls come later, so
  // messages their creation sends to the dialog already reach it, ahead of WM_INITDIALOG.
  SetProp(dlg, kStateProp, s);
  SetWindowLongPtr(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  if (t.helpId) SetWindowContextHelpId(dlg, t.helpId);
  if (t.menu.present) {
    if (const plat::res::Entry *e = plat::res::find(
            instance ? instance : GetModuleHandle(nullptr),
            t.menu.ordinal ? plat::res::Id{true, t.menu.ord, {}} : plat::res::Id{false, 0, plat::utf8ToUtf16(t.menu.text)},
            plat::res::Id{true, RT_MENU, {}}))
      SetMenu(dlg, LoadMenuIndirect(e->data.data(), e->data.size()));
  }

  for (const auto &it : t.items) {
    std::string icls = plat::dlg::itemClassName(it.cls);
    std::string text = it.text.present && !it.text.ordinal ? it.text.text : std::string();
    void *cp = nullptr;
    if (!it.creationData.empty()) {
      std::vector<uint8_t> block;
      // The control receives a little-endian size word followed by the data; the size counts the
      // data alone. Five bytes of data make a block of seven that begins with 05 00.
      block.push_back(static_cast<uint8_t>(it.creationData.size()));
      block.push_back(static_cast<uint8_t>(it.creationData.size() >> 8));
      block.insert(block.end(), it.creationData.begin(), it.creationData.end());
      s->creationData.push_back(std::move(block));
      cp = s->creationData.back().data();
    }
    HWND c = icls.empty() ? nullptr
                          : CreateWindowEx(it.exStyle, icls.c_str(), text.c_str(), it.style | WS_CHILD, px(it.x),
                                           py(it.y), px(it.cx), py(it.cy), dlg, cp);
    if (!c) {
      // With DS_NOFAILCREATE a control that cannot be made is simply left out. Without it the
      // whole dialog is destroyed, which also releases its state through WM_NCDESTROY.
      if (t.style & DS_NOFAILCREATE) continue;
      DestroyWindow(dlg);
      return nullptr;
    }
    // The id is sign-extended, so 0xFFFFFFFF arrives as -1 and matches a search for -1 in
    // findItem.
    SetWindowLongPtr(c, GWLP_ID, static_cast<LONG_PTR>(static_cast<int32_t>(it.id)));
    if (it.helpId) SetWindowContextHelpId(c, it.helpId);
    if (font) SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The first default push button in template order sets the default id; later ones do not
    // replace it.
    if (!s->defId && isPushButton(c) && (styleOf(c) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      s->defId = static_cast<int>(static_cast<int32_t>(it.id));
  }
  s->creationData.clear();
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  // The procedure gets the first tab stop in wParam. Answering true lets the focus go there;
  // answering false keeps the focus it has set itself.
  LRESULT r = SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dlg)) return nullptr;
  // The procedure may have changed or destroyed things, so the window is tested before and the
  // state fetched again here. A dialog ended during WM_INITDIALOG is not shown.
  s = stateOf(dlg);
  if (r && first && IsWindow(first)) setDlgFocus(dlg, first);
  if (s && !s->ended && !modal && (t.style & WS_VISIBLE)) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

}  // namespace

namespace plat::dlg {

// Measures with the same font and rounding as createImpl but creates no window, so its font is
// deleted at once.
bool templatePixelSize(const uint8_t *data, size_t size, SIZE &out) {
  Template t;
  if (!parseTemplate(data, size, t)) return false;
  HFONT font = templateFont(t);
  int bx, by;
  baseUnits(font, bx, by);
  if (font) DeleteObject(font);
  out.cx = mulDiv(t.cx, bx, 4);
  out.cy = mulDiv(t.cy, by, 8);
  return true;
}

HWND createDialog(HINSTANCE instance, const uint8_t *data, size_t size, HWND parent, DLGPROC proc, LPARAM param) {
  return createImpl(instance, data, size, parent, proc, param, false);
}

// Called once the modal window exists. It records the previous focus in the dialog that held it,
// so that dialog's WM_ACTIVATE handling can return there, and keeps the formerly active window for
// endModal.
void beginModal(HWND modal, ModalRun &run) {
  // The modal window took the focus when it was made, before the owner lost the activation.
  if (HWND f = run.focusBefore; f && IsWindow(f)) {
    HWND top = f;
    while (GetParent(top)) top = GetParent(top);
    if (top != modal)
      if (DialogState *s = stateOf(top)) s->lastFocus = f;
  }
  run.activeBefore = SetActiveWindow(modal);
}

// Must run while the modal window still exists. The owner is enabled first because a disabled
// window is not accepted as the next active one, and it is activated before the modal window goes
// so that the activation does not land elsewhere.
void endModal(HWND modal, const ModalRun &run) {
  if (run.owner && !run.ownerWasDisabled) EnableWindow(run.owner, TRUE);
  HWND next = run.owner ? run.owner : run.activeBefore;
  if (next == modal || !IsWindow(next) || !IsWindowEnabled(next)) next = nullptr;
  if (!next) {
    if (GetActiveWindow() == modal) SetActiveWindow(nullptr);
    return;
  }
  SetActiveWindow(next);
  HWND focus = GetFocus();
  // Activating a dialog restores its focus through DefDlgProc already. The saved focus is used
  // only when that left the focus outside the window.
  bool inside = focus && (focus == next || IsChild(next, focus));
  if (!inside && run.focusBefore && IsChild(next, run.focusBefore) && IsWindowEnabled(run.focusBefore))
    SetFocus(run.focusBefore);
}

// Returns the value given to EndDialog, or -1 if creation fails, the dialog is destroyed without
// being ended, or the program is quitting.
INT_PTR dialogBox(HINSTANCE instance, const uint8_t *data, size_t size, HWND owner, DLGPROC proc, LPARAM param) {
  HWND top = owner;
  while (top && (styleOf(top) & WS_CHILD)) top = GetParent(top);
  ModalRun run;
  run.owner = top;
  run.focusBefore = GetFocus();
  run.activeBefore = GetActiveWindow();
  // The owner is still enabled at this point, so a failed creation can return without undoing
  // anything.
  HWND dlg = createImpl(instance, data, size, top, proc, param, true);
  if (!dlg) return -1;
  // EnableWindow answers whether the owner was disabled already: then it stays so afterwards.
  run.ownerWasDisabled = top ? EnableWindow(top, FALSE) != FALSE : false;
  DialogState *s = stateOf(dlg);
  // A dialog ended during WM_INITDIALOG is neither shown nor observed. The loop below is then
  // skipped, and the result is still picked up from the state.
  if (s && !s->ended) {
    ShowWindow(dlg, SW_SHOW);
    beginModal(dlg, run);
    observeModal(dlg);
  }
  bool quit = false;
  WPARAM quitCode = 0;
  // A handler may end or destroy the dialog during any message, so the window and its state are
  // looked up anew on each round.
  while (IsWindow(dlg) && (s = stateOf(dlg)) && !s->ended) {
    MSG m;
    if (!GetMessage(&m, nullptr, 0, 0)) {
      quit = true;
      quitCode = m.wParam;
      break;
    }
    if (!IsDialogMessage(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  INT_PTR result = -1;
  if (IsWindow(dlg) && (s = stateOf(dlg)) && s->ended) result = s->result;
  endModal(dlg, run);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (quit) {
    // This loop has consumed the quit message, so it is posted again for the enclosing loop to
    // see.
    PostQuitMessage(static_cast<int>(quitCode));
    return -1;
  }
  return result;
}

namespace {
constexpr UINT kTypeNext = WM_USER + 0x51;
// Pending strokes and the position of the next one, owned by the typist window through its user
// data and deleted on WM_NCDESTROY.
struct Typist {
  std::vector<KeyStroke> keys;
  size_t next = 0;
};
// Posts one stroke per kTypeNext message and destroys its window when none is left. The target is
// looked up for each stroke, so keys follow the focus when a Tab or a mnemonic moves it.
LRESULT typistProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kTypeNext) {
    auto *t = reinterpret_cast<Typist *>(GetWindowLongPtr(h, GWLP_USERDATA));
    if (!t || t->next >= t->keys.size()) {
      DestroyWindow(h);
      return 0;
    }
    const KeyStroke &k = t->keys[t->next++];
    HWND target = GetFocus();
    if (target) {
      if (k.shift) plat::postKeyState(VK_SHIFT, true);
      if (k.alt) plat::postKeyState(VK_MENU, true);
      // Alt selects the WM_SYS variants, which is how a mnemonic reaches the WM_SYSCHAR case of
      // IsDialogMessage. Down, character and up are posted in that order, between the changes of
      // the modifier state.
      PostMessage(target, k.alt ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(k.vk), 1);
      if (k.ch) PostMessage(target, k.alt ? WM_SYSCHAR : WM_CHAR, k.ch, 1);
      PostMessage(target, k.alt ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(k.vk), static_cast<LPARAM>(0xC0000001));
      if (k.alt) plat::postKeyState(VK_MENU, false);
      if (k.shift) plat::postKeyState(VK_SHIFT, false);
    }
    // The next key goes to whatever has the focus once this one has been handled.
    PostMessage(h, kTypeNext, 0, 0);
    return 0;
  }
  if (m == WM_NCDESTROY) delete reinterpret_cast<Typist *>(GetWindowLongPtr(h, GWLP_USERDATA));
  return DefWindowProc(h, m, w, l);
}
}  // namespace

// Returns at once; the keys are delivered later as the thread's message loop runs. Without a
// running loop nothing is typed.
void typeKeys(std::vector<KeyStroke> keys) {
  static bool registered = [] {
    WNDCLASS wc{0, typistProc, 0, nullptr, "PlatKeyTypist"};
    return RegisterClass(&wc) != 0;
  }();
  if (!registered) return;
  HWND h = CreateWindow("PlatKeyTypist", "", 0, 0, 0, 0, 0, nullptr, nullptr);
  if (!h) return;
  SetWindowLongPtr(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Typist{std::move(keys), 0}));
  PostMessage(h, kTypeNext, 0, 0);
}

std::vector<KeyStroke> keysOfText(std::string_view text) {
  std::vector<KeyStroke> out;
  for (char c : text) {
    KeyStroke k;
    k.ch = static_cast<unsigned char>(c);
    // Letters use the upper-case code as their virtual key: "h" becomes key "H" with the character
    // "h", while "H" also sets shift. Characters outside letters, digits and space get key 0 and
    // are carried by the character alone.
    if (c >= 'a' && c <= 'z') k.vk = c - 'a' + 'A';
    else if (c >= 'A' && c <= 'Z') k.vk = c, k.shift = true;
    else if (c >= '0' && c <= '9') k.vk = c;
    else if (c == ' ') k.vk = VK_SPACE;
    else k.vk = 0;
    out.push_back(k);
  }
  return out;
}

}  // namespace plat::dlg

// ---- the calls ----

HWND CreateDialogIndirectParam(HINSTANCE instance, const DLGTEMPLATE *tmpl, HWND parent, DLGPROC proc, LPARAM param) {
  if (!tmpl) return nullptr;
  return plat::dlg::createDialog(instance, reinterpret_cast<const uint8_t *>(tmpl), plat::dlg::boundOfTemplate(tmpl),
                                 parent, proc, param);
}

INT_PTR DialogBoxIndirectParam(HINSTANCE instance, const DLGTEMPLATE *tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  if (!tmpl) return -1;
  return plat::dlg::dialogBox(instance, reinterpret_cast<const uint8_t *>(tmpl), plat::dlg::boundOfTemplate(tmpl),
                              owner, proc, param);
}

namespace {
// Resource handles here are pointers to the entry itself, so the caller gets the data and its size
// without a separate load step.
const plat::res::Entry *dialogResource(HINSTANCE instance, const char *name) {
  HRSRC r = FindResource(static_cast<HMODULE>(instance), name, MAKEINTRESOURCE(RT_DIALOG));
  return r;
}
}  // namespace

HWND CreateDialogParam(HINSTANCE instance, const char *name, HWND parent, DLGPROC proc, LPARAM param) {
  const plat::res::Entry *e = dialogResource(instance, name);
  return e ? plat::dlg::createDialog(instance, e->data.data(), e->data.size(), parent, proc, param) : nullptr;
}

INT_PTR DialogBoxParam(HINSTANCE instance, const char *name, HWND owner, DLGPROC proc, LPARAM param) {
  const plat::res::Entry *e = dialogResource(instance, name);
  return e ? plat::dlg::dialogBox(instance, e->data.data(), e->data.size(), owner, proc, param) : -1;
}

// Only marks and hides the dialog. A modal one is destroyed by dialogBox after its loop notices
// the mark; a modeless one stays until its owner destroys it. False means the window carries no
// dialog state.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogState *s = stateOf(dialog);
  if (!s) return FALSE;
  s->ended = true;
  s->result = result;
  ShowWindow(dialog, SW_HIDE);
  // Wakes a modal loop that waits for its next message.
  PostMessage(dialog, WM_NULL, 0, 0);
  return TRUE;
}

// Window procedure of dialogs: the dialog procedure is asked first, and the defaults below run
// only when it returns 0, WM_INITDIALOG excepted.
LRESULT DefDlgProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  DialogState *s = stateOf(h);
  if (s && s->proc) {
    // Cleared before the call so that a procedure that returns true without setting a result
    // answers 0 rather than the value of an earlier message.
    SetWindowLongPtr(h, DWLP_MSGRESULT, 0);
    INT_PTR r = s->proc(h, msg, wParam, lParam);
    if (!IsWindow(h)) return r;
    s = stateOf(h);
    // FALSE from WM_INITDIALOG says the procedure set the focus itself.
    if (r || msg == WM_INITDIALOG) return resultIsDirect(msg) ? r : GetWindowLongPtr(h, DWLP_MSGRESULT);
  }
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_CLOSE: {
      // Closing acts as Cancel: the command is posted even when there is no such button, and a
      // disabled Cancel button makes the close request do nothing.
      HWND cancel = findItem(h, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel))
        PostMessage(h, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID: return s && s->defId ? MAKELONG(static_cast<WORD>(s->defId), DC_HASDEFID) : 0;
    case DM_SETDEFID:
      if (s) {
        s->defId = static_cast<int>(wParam);
        // A push button that has the focus keeps the default look, so the new default may become
        // visible only after the focus moves on.
        showDefault(h, GetFocus() && IsChild(h, GetFocus()) ? GetFocus() : nullptr);
      }
      return TRUE;
    case WM_NEXTDLGCTL: {
      // lParam tells the two uses apart: nonzero means wParam is the control's handle, zero means
      // wParam is a direction, nonzero for backwards.
      HWND to = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(h, GetFocus(), wParam != 0);
      setDlgFocus(h, to);
      return 0;
    }
    case WM_SETFONT:
      if (s) s->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s ? s->font : nullptr);
    case WM_ACTIVATE: {
      // Losing the activation keeps the control with the focus; getting it back returns the
      // focus there (to the first tab stop when that control is gone), unless the focus is
      // within the dialog already.
      HWND focus = GetFocus();
      bool inside = focus && IsChild(h, focus);
      if (LOWORD(wParam) == WA_INACTIVE) {
        if (s && inside) s->lastFocus = focus;
        return 0;
      }
      if (inside) {
        if (s) s->lastFocus = focus;
        return 0;
      }
      HWND to = s && s->lastFocus && IsChild(h, s->lastFocus) ? s->lastFocus : GetNextDlgTabItem(h, nullptr, FALSE);
      if (to) setDlgFocus(h, to);
      return 0;
    }
    case WM_SETFOCUS: {
      // The dialog window itself does not keep the focus; it passes it on to the last focused
      // control or to the first tab stop.
      HWND to = s && s->lastFocus && IsChild(h, s->lastFocus) ? s->lastFocus : GetNextDlgTabItem(h, nullptr, FALSE);
      if (to) setDlgFocus(h, to);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty paint marks the area as drawn; without it WM_PAINT would keep coming back.
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      // RemoveProp takes the pointer off the window before it is deleted, so later calls to
      // stateOf find null instead of freed memory.
      if (auto *gone = static_cast<DialogState *>(RemoveProp(h, kStateProp))) {
        if (gone->ownFont && gone->font) DeleteObject(gone->font);
        delete gone;
      }
      RemoveProp(h, kHelpProp);
      return DefWindowProc(h, msg, wParam, lParam);
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

// Wraps round the flattened list and skips controls without WS_TABSTOP or that are hidden or
// disabled. A null or unknown control starts from the end of the list: forwards yields the first
// tab stop, backwards the last.
HWND GetNextDlgTabItem(HWND dlg, HWND control, BOOL previous) {
  std::vector<HWND> items;
  flatten(dlg, items);
  if (items.empty()) return nullptr;
  auto at = std::find(items.begin(), items.end(), control);
  size_t n = items.size();
  size_t start = at == items.end() ? (previous ? 0 : n - 1) : static_cast<size_t>(at - items.begin());
  for (size_t k = 1; k <= n; ++k) {
    // Going back from index 0 of 3, k = 1 gives (0 + 3 - 1) % 3 = 2. At k = n the index is the
    // start itself, so a lone tab stop returns itself.
    size_t i = previous ? (start + n - k % n) % n : (start + k) % n;
    HWND c = items[i];
    if (!(styleOf(c) & WS_TABSTOP) || !isVisibleWithin(dlg, c) || !IsWindowEnabled(c)) continue;
    // Into a group of radio buttons the Tab key lands on the checked one.
    if (isRadio(c))
      for (HWND g : plat::dlg::groupOf(c))
        if (isRadio(g) && SendMessage(g, BM_GETCHECK, 0, 0) == BST_CHECKED && isVisibleWithin(dlg, g) &&
            IsWindowEnabled(g))
          return g;
    return c;
  }
  // Without any tab stop the focus should stay put: a known control is returned unchanged, an
  // unknown one gives null.
  return at == items.end() ? nullptr : control;
}

// Wraps within the group and does not ask for WS_TABSTOP, because arrow keys also reach controls
// that Tab skips. If no other member is visible and enabled, the control itself comes back.
HWND GetNextDlgGroupItem(HWND, HWND control, BOOL previous) {
  if (!control) return nullptr;
  std::vector<HWND> group = plat::dlg::groupOf(control);
  auto at = std::find(group.begin(), group.end(), control);
  size_t n = group.size(), start = static_cast<size_t>(at - group.begin());
  for (size_t k = 1; k < n; ++k) {
    HWND c = group[previous ? (start + n - k) % n : (start + k) % n];
    if (IsWindowVisible(c) && IsWindowEnabled(c)) return c;
  }
  return control;
}

// FALSE means the message is not for this dialog and the caller must dispatch it. TRUE means it
// has been dealt with, including the messages dispatched at the end, so the caller must not
// dispatch it again.
BOOL IsDialogMessage(HWND dlg, MSG *msg) {
  if (!dlg || !msg || !IsWindow(dlg) || !msg->hwnd) return FALSE;
  if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd)) return FALSE;
  HWND ctl = controlOf(dlg, msg->hwnd);
  switch (msg->message) {
    case WM_KEYDOWN: {
      // The window that received the key is asked, with the message at hand. If it wants the
      // message or this kind of key, the breaks lead to the ordinary dispatch at the end.
      LRESULT code = dlgCode(msg->hwnd, msg);
      if (code & DLGC_WANTMESSAGE) break;
      switch (msg->wParam) {
        case VK_TAB: {
          if (code & DLGC_WANTTAB) break;
          bool back = GetKeyState(VK_SHIFT) < 0;
          if (HWND next = GetNextDlgTabItem(dlg, ctl, back)) setDlgFocus(dlg, next);
          return TRUE;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          if (!ctl) return TRUE;
          bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dlg, ctl, back);
          if (next && next != ctl) {
            setDlgFocus(dlg, next);
            // Moving within automatic radio buttons checks the one reached.
            if (isRadio(next) && (styleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessage(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN: {
          // A focused push button is pressed by Enter itself. From other controls the dialog's
          // default id is used, or IDOK if it has none.
          if (ctl && (dlgCode(ctl) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            pressButton(dlg, GetDlgCtrlID(ctl));
          } else {
            LRESULT d = SendMessage(dlg, DM_GETDEFID, 0, 0);
            pressButton(dlg, HIWORD(d) == DC_HASDEFID ? LOWORD(d) : IDOK);
          }
          return TRUE;
        }
        case VK_ESCAPE: pressButton(dlg, IDCANCEL); return TRUE;
        default: break;
      }
      break;
    }
    case WM_CHAR: {
      LRESULT code = dlgCode(msg->hwnd, msg);
      if (code & DLGC_WANTMESSAGE) break;
      WPARAM c = msg->wParam;
      // The key-down already acted for these keys.
      if ((c == '\t' && !(code & DLGC_WANTTAB)) || c == '\r' || c == 27) return TRUE;
      // A plain letter works as a mnemonic only where the focused control takes no characters.
      // With Alt, in the next case, the control is not asked, so mnemonics also work from an edit.
      if (code & DLGC_WANTCHARS) break;
      if (doMnemonic(dlg, ctl, static_cast<char16_t>(c))) return TRUE;
      break;
    }
    case WM_SYSCHAR:
      if (doMnemonic(dlg, ctl, static_cast<char16_t>(msg->wParam))) return TRUE;
      break;
    default: break;
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

// Converts dialog units to pixels in place. With baseX 6, a left of 50 becomes 50 * 6 / 4 = 75.
BOOL MapDialogRect(HWND dlg, RECT *rect) {
  DialogState *s = stateOf(dlg);
  if (!s || !rect) return FALSE;
  rect->left = mulDiv(rect->left, s->baseX, 4);
  rect->right = mulDiv(rect->right, s->baseX, 4);
  rect->top = mulDiv(rect->top, s->baseY, 8);
  rect->bottom = mulDiv(rect->bottom, s->baseY, 8);
  return TRUE;
}

// Measures the default GUI font, not that of a particular dialog: width in the low word, height in
// the high word. For an existing dialog MapDialogRect gives the matching sizes.
LONG GetDialogBaseUnits() {
  int bx, by;
  baseUnits(nullptr, bx, by);
  return static_cast<LONG>(MAKELONG(static_cast<WORD>(bx), static_cast<WORD>(by)));
}

// Expects the buttons to have consecutive ids; ids without a control are passed over. If check
// lies outside the range, all buttons found end up unchecked.
BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dlg, id)) SendMessage(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

// The id is stored directly as the property's value, with no allocation to free. A stored 0 and a
// missing property both read back as 0.
BOOL SetWindowContextHelpId(HWND hwnd, DWORD id) {
  return SetProp(hwnd, kHelpProp, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id)));
}
DWORD GetWindowContextHelpId(HWND hwnd) {
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(GetProp(hwnd, kHelpProp)));
}
