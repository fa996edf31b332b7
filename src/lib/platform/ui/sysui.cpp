// System values, caret blink time, cursor position, message boxes, clipboard and memory blocks.
#include "platform/ui/sysui.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/notify.h"
#include "platform/thread.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/x11.h"
#include "platform/utf.h"

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      // The display's own screen when there is one (a dialog centred on a screen it assumed
      // larger would open partly outside it); in memory, a common desktop size.
      int w = 1920, h = 1080;
      // Both sizes are set beforehand, so they hold good if screenSize leaves them alone.
      plat::x11::screenSize(w, h);
      return index == SM_CXSCREEN ? w : h;
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
    case SM_MOUSEPRESENT: return 1;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CYMENU: return 20;
    case SM_CXFRAME:
    case SM_CYFRAME:
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    case SM_CMOUSEBUTTONS: return 3;
    default: return 0;
  }
}

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_ACTIVECAPTION: return RGB(0, 84, 166);
    case COLOR_INACTIVECAPTION: return RGB(128, 128, 128);
    case COLOR_CAPTIONTEXT: return RGB(255, 255, 255);
    case COLOR_INACTIVECAPTIONTEXT: return RGB(212, 208, 200);
    default: return RGB(0, 0, 0);  // COLOR_WINDOWTEXT, COLOR_BTNTEXT, COLOR_WINDOWFRAME and unknown indexes
  }
}

namespace {
std::atomic<UINT> g_blinkMs{530};
// x in the upper 32 bits, y in the lower: one atomic value, so a reader never gets x from one move
// and y from another.
std::atomic<int64_t> g_cursor{0};
}  // namespace

BOOL SetCaretBlinkTime(UINT ms) {
  if (ms == 0) return FALSE;
  g_blinkMs = ms;
  return TRUE;
}
UINT GetCaretBlinkTime() { return g_blinkMs; }

void plat::setCursorPos(int x, int y) {
  // Going through uint32_t keeps the sign of a negative y out of the x half: x = -1, y = 5 is
  // stored as 0xFFFFFFFF00000005.
  g_cursor = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y));
}
BOOL GetCursorPos(POINT *pt) {
  if (!pt) return FALSE;
  uint64_t v = static_cast<uint64_t>(g_cursor.load());
  pt->x = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
  pt->y = static_cast<int32_t>(static_cast<uint32_t>(v));
  return TRUE;
}

// The owner window is not used. A null caption becomes "Error", a null text an empty one.
int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  plat::Notice n;
  n.caption = caption ? plat::utf16ToUtf8(caption) : std::string("Error");
  n.text = text ? plat::utf16ToUtf8(text) : std::string();
  switch (type & 0xF0) {
    case MB_ICONHAND: n.icon = plat::NoticeIcon::Error; break;
    case MB_ICONEXCLAMATION: n.icon = plat::NoticeIcon::Warning; break;
    // MB_ICONQUESTION (0x20) and a type without an icon also end here.
    default: n.icon = plat::NoticeIcon::Information; break;
  }
  // Rows follow the button kinds 0 to 5, columns the default button. Two-button rows repeat their
  // last button, so MB_DEFBUTTON3 still names one that exists. MB_YESNO | MB_DEFBUTTON2 is 0x104:
  // kind 4, def 1, result IDNO.
  static const int kButtons[][3] = {{IDOK, IDOK, IDOK},          {IDOK, IDCANCEL, IDCANCEL},
                                    {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                    {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL}};
  UINT kind = type & 0x0F;
  UINT def = (type >> 8) & 0x0F;
  if (kind > 5) kind = 0;
  if (def > 2) def = 0;
  // The box is shown on the notice service's thread, so no caller ever waits for the user.
  return plat::showNotice(std::move(n)) ? kButtons[kind][def] : 0;
}

// ---- memory blocks ----
namespace {
struct Block {
  bool used = false;
  // Survives GlobalFree and goes up at each reuse of the slot, which is what makes old handles
  // fail.
  uint32_t gen = 0;
  int locks = 0;
  std::vector<unsigned char> data;
};
std::mutex g_memLock;
// Call with g_memLock held. The vector is never destroyed, so blocks stay usable while static
// objects are torn down at exit.
std::vector<Block> &blocks() {
  static auto *b = new std::vector<Block>;
  return *b;
}

// Handle = generation << 24 | (index + 1), so a freed or foreign value is recognised.
Block *findBlockLocked(HGLOBAL h) {
  // The caller holds g_memLock, and the pointer returned is good only that long: a later
  // GlobalAlloc may move the table.
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uintptr_t idx = v & 0xFFFFFF;
  if (idx == 0) return nullptr;
  auto &b = blocks();
  if (idx - 1 >= b.size() || !b[idx - 1].used || b[idx - 1].gen != static_cast<uint32_t>(v >> 24)) return nullptr;
  return &b[idx - 1];
}
}  // namespace

// The flags are ignored. More than 1 GiB is refused; 0 bytes gives a valid handle that GlobalLock
// answers with null.
HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  if (bytes > (SIZE_T(1) << 30)) return nullptr;
  std::lock_guard<std::mutex> g(g_memLock);
  auto &b = blocks();
  size_t i = 0;
  while (i < b.size() && b[i].used) ++i;
  if (i == b.size()) {
    // Keeps index + 1 within the handle's low 24 bits.
    if (b.size() >= 0xFFFFFE) return nullptr;
    b.emplace_back();
  }
  Block &k = b[i];
  k.used = true;
  k.gen = (k.gen + 1) & 0xFFFFFF;
  k.locks = 0;
  k.data.assign(bytes, 0);
  // The first block ever is generation 1, index 0: 0x1000001. Freed and allocated again, the slot
  // gives 0x2000001, and the old handle no longer matches.
  return reinterpret_cast<HGLOBAL>((static_cast<uintptr_t>(k.gen) << 24) | (i + 1));
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(g_memLock);
  Block *k = findBlockLocked(mem);
  if (!k) return mem;
  k->used = false;
  k->locks = 0;
  // Swapping with an empty vector releases the memory; clear() would leave the capacity with the
  // unused slot. Locks do not hold this back, so pointers from GlobalLock end here.
  std::vector<unsigned char>().swap(k->data);
  return nullptr;
}

void *GlobalLock(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(g_memLock);
  Block *k = findBlockLocked(mem);
  if (!k || k->data.empty()) return nullptr;
  ++k->locks;
  // The pointer outlasts the mutex: when the table grows, blocks are moved and their buffers stay
  // where they are.
  return k->data.data();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(g_memLock);
  Block *k = findBlockLocked(mem);
  if (!k || k->locks == 0) return FALSE;
  // After two locks the first unlock gives TRUE and the second FALSE; a further one also gives
  // FALSE, from the check above.
  return --k->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(g_memLock);
  Block *k = findBlockLocked(mem);
  return k ? k->data.size() : 0;
}

// Local and global handles share one table, so either family accepts the other's.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalFree(HLOCAL mem) { return GlobalFree(mem); }
void *LocalLock(HLOCAL mem) { return GlobalLock(mem); }
BOOL LocalUnlock(HLOCAL mem) { return GlobalUnlock(mem); }

// ---- clipboard ----
namespace {
// mu guards all the fields and is not recursive: a function holding it must not call another
// clipboard function that locks it. g_memLock may be taken while mu is held, never the other way
// round.
struct Clipboard {
  std::mutex mu;
  DWORD openThread = 0;  // 0: closed
  std::map<UINT, HGLOBAL> data;
  std::set<UINT> converted;  // text formats made from another one on request
  bool changed = false;      // set or emptied while open: offered to the display on close
};
Clipboard &clip() {
  static auto *c = new Clipboard;
  return *c;
}
bool isText(UINT f) { return f == CF_TEXT || f == CF_OEMTEXT || f == CF_UNICODETEXT; }
// Call with mu held.
bool openedHere(const Clipboard &c) { return c.openThread != 0 && c.openThread == plat::currentThreadId(); }

// The text of a block, up to its terminating NUL or its end.
std::u16string blockText(HGLOBAL h, bool wide) {
  std::u16string out;
  // Held for the whole copy, so the block cannot be freed meanwhile. GlobalLock would take the
  // same mutex again and must not be called here.
  std::lock_guard<std::mutex> g(g_memLock);
  Block *k = findBlockLocked(h);
  if (!k) return out;
  const auto &d = k->data;
  if (wide) {
    // Two bytes a character, low byte first: 41 00 is 'A'. An odd last byte is ignored.
    for (size_t i = 0; i + 1 < d.size(); i += 2) {
      char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
      if (!c) break;
      out.push_back(c);
    }
  } else {
    for (unsigned char c : d) {
      if (!c) break;
      out.push_back(c);
    }
  }
  return out;
}

HGLOBAL textBlock(const std::u16string &t, bool wide) {
  // One extra character for the terminator; it needs no writing because blocks start zero-filled.
  HGLOBAL h = GlobalAlloc(GHND, (t.size() + 1) * (wide ? 2 : 1));
  auto *p = static_cast<unsigned char *>(GlobalLock(h));
  // Null here means the allocation was refused, and h is null too.
  if (!p) return h;
  for (size_t i = 0; i < t.size(); ++i) {
    if (wide) {
      p[2 * i] = static_cast<unsigned char>(t[i]);
      p[2 * i + 1] = static_cast<unsigned char>(t[i] >> 8);
    } else {
      p[i] = t[i] < 256 ? static_cast<unsigned char>(t[i]) : '?';
    }
  }
  GlobalUnlock(h);
  return h;
}
}  // namespace

BOOL OpenClipboard(HWND) {
  Clipboard &c = clip();
  DWORD me = plat::currentThreadId();
  {
    std::lock_guard<std::mutex> g(c.mu);
    // The thread that has it open may open it again; this is not counted, and one CloseClipboard
    // closes it.
    if (c.openThread && c.openThread != me) return FALSE;
    c.openThread = me;
    c.changed = false;
  }
  // With a display, another program's clipboard text replaces what is held here.
  plat::DisplayBackend *disp = plat::displayBackend();
  std::u16string text;
  // Only the display's thread imports; other threads see what is held here. mu is released by now
  // because EmptyClipboard and SetClipboardData lock it themselves.
  if (disp && plat::displayThread() == me && disp->importClipboard(text)) {
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, textBlock(text, true));
    std::lock_guard<std::mutex> g(c.mu);
    // Both calls above set the flag. Left set, it would make CloseClipboard offer the imported
    // text back to the display.
    c.changed = false;
  }
  return TRUE;
}

namespace plat {
void setPrimarySelection(const std::u16string &text) {
  DisplayBackend *disp = displayBackend();
  // An empty text leaves the current primary selection alone.
  if (disp && displayThread() == currentThreadId() && !text.empty()) disp->exportPrimary(text);
}
bool primarySelection(std::u16string &text) {
  DisplayBackend *disp = displayBackend();
  return disp && displayThread() == currentThreadId() && disp->importPrimary(text);
}
}  // namespace plat

BOOL CloseClipboard() {
  Clipboard &c = clip();
  bool offer;
  {
    std::lock_guard<std::mutex> g(c.mu);
    if (!openedHere(c)) return FALSE;
    // mu is dropped after this because GetClipboardData locks it. openThread stays set until the
    // end, so no other thread can open the clipboard during the export.
    offer = c.changed;
  }
  // What this program put on the clipboard is offered to the other programs of the display.
  plat::DisplayBackend *disp = plat::displayBackend();
  if (offer && disp) {
    std::u16string text;
    // Converts when the program set only byte text, so the display gets Unicode either way.
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) text = blockText(h, true);
    std::vector<std::pair<std::string, std::string>> formats;
    if (HANDLE h = GetClipboardData(CF_SYLK)) {
      const std::u16string sylk = blockText(h, false);
      const std::string bytes(sylk.begin(), sylk.end());  // the block's bytes, unchanged
      for (const char *target : {"SYLK", "application/x-sylk"}) formats.emplace_back(target, bytes);
    }
    disp->exportClipboardFormats(formats);
    disp->exportClipboard(text);
  }
  std::lock_guard<std::mutex> g(c.mu);
  c.openThread = 0;
  c.changed = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  Clipboard &c = clip();
  std::lock_guard<std::mutex> g(c.mu);
  if (!openedHere(c)) return FALSE;
  // The clipboard owns its blocks, so handles given out earlier by GetClipboardData go stale here.
  for (auto &e : c.data) GlobalFree(e.second);
  c.data.clear();
  c.converted.clear();
  c.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE mem) {
  Clipboard &c = clip();
  std::lock_guard<std::mutex> g(c.mu);
  // Rendering on request (a null block) is not offered.
  if (!openedHere(c) || !mem || GlobalSize(mem) == 0) return nullptr;
  // A new text replaces the texts converted from the old one.
  if (isText(format)) {
    for (UINT f : c.converted) {
      // The new block may itself be a converted one, obtained from GetClipboardData and handed
      // back; it is then kept and becomes the program's own text. Without this loop, a new CF_TEXT
      // would leave the old text under CF_UNICODETEXT.
      if (c.data[f] != mem) GlobalFree(c.data[f]);
      c.data.erase(f);
    }
    c.converted.clear();
  }
  auto it = c.data.find(format);
  if (it != c.data.end() && it->second != mem) GlobalFree(it->second);
  c.data[format] = mem;
  c.changed = true;
  return mem;
}

// The block returned stays the clipboard's; the caller must not free it.
HANDLE GetClipboardData(UINT format) {
  Clipboard &c = clip();
  std::lock_guard<std::mutex> g(c.mu);
  if (!openedHere(c)) return nullptr;
  auto it = c.data.find(format);
  if (it != c.data.end()) return it->second;
  if (!isText(format)) return nullptr;
  // Unicode is tried first because the byte formats may already have lost characters to '?'.
  for (UINT f : {CF_UNICODETEXT, CF_TEXT, CF_OEMTEXT}) {
    auto src = c.data.find(f);
    // With CF_TEXT set and CF_UNICODETEXT made from it, a request for CF_OEMTEXT passes over the
    // Unicode copy and uses CF_TEXT.
    if (src == c.data.end() || c.converted.count(f)) continue;  // convert what was set
    HGLOBAL h = textBlock(blockText(src->second, f == CF_UNICODETEXT), format == CF_UNICODETEXT);
    c.data[format] = h;
    // Kept, so the next request returns the same block. changed is not touched: reading is no
    // reason to offer anything to the display.
    c.converted.insert(format);
    return h;
  }
  return nullptr;
}

// Works without opening the clipboard. One text format held makes all three available, as
// GetClipboardData can convert it.
BOOL IsClipboardFormatAvailable(UINT format) {
  Clipboard &c = clip();
  std::lock_guard<std::mutex> g(c.mu);
  if (c.data.count(format)) return TRUE;
  if (!isText(format)) return FALSE;
  for (UINT f : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT})
    if (c.data.count(f)) return TRUE;
  return FALSE;
}

UINT EnumClipboardFormats(UINT format) {
  Clipboard &c = clip();
  std::lock_guard<std::mutex> g(c.mu);
  if (!openedHere(c)) return 0;
  // With formats 1 and 13 held, 0 gives 1, 1 gives 13 and 13 gives 0. Converted texts are listed
  // once they have been made.
  auto it = c.data.upper_bound(format);
  return it == c.data.end() ? 0 : it->first;
}

UINT RegisterClipboardFormat(const char *name) {
  if (!name || !*name) return 0;
  // The number is a global atom, which GetClipboardFormatName later turns back into the name.
  return GlobalAddAtom(name);
}

int GetClipboardFormatName(UINT format, char *name, int size) {
  if (format >= 0xC000 && format <= 0xFFFF) {
    if (!name || size <= 0) return 0;
    *name = 0;
    return static_cast<int>(GlobalGetAtomName(static_cast<ATOM>(format), name, size));
  }
  const char *known = nullptr;
  switch (format) {
    case CF_TEXT: known = "CF_TEXT"; break;
    case CF_SYLK: known = "CF_SYLK"; break;
    case CF_OEMTEXT: known = "CF_OEMTEXT"; break;
    case CF_DIB: known = "CF_DIB"; break;
    case CF_UNICODETEXT: known = "CF_UNICODETEXT"; break;
    default: break;
  }
  if (!known || !name || size <= 0) {
    if (name && size > 0) *name = 0;
    return 0;
  }
  // A long name is cut to leave room for the zero: size 5 turns "CF_SYLK" into "CF_S" and returns
  // 4.
  const int n = std::min(size - 1, static_cast<int>(std::strlen(known)));
  std::memcpy(name, known, static_cast<size_t>(n));
  name[n] = 0;
  return n;
}
