/*
 * Implements Win32-style calls for classes, atoms, properties, the window tree, dialog items,
 * cursor clipping and hooks on top of the plat::detail core. Window and class records are reached
 * through callbacks given to withExt and withClass, which report whether the record was found.
 * Atoms, the clip rectangle and hooks live in process-wide tables, each with its own non-recursive
 * mutex, so helpers that lock must not be called with that lock held. Property names are first
 * looked up in the atom table. Installing a hook also installs a message filter, which stays in
 * place until no live hook is left.
 */
#include "platform/ui/toolkit.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/thread.h"

using plat::detail::WindowExt;

namespace {

// ---- atoms ----

struct AtomEntry {
  std::string name;
  // Zero marks a free slot, which lookups skip and GlobalAddAtom may reuse.
  int refs = 0;
};
struct AtomTable {
  std::mutex mu;
  std::vector<AtomEntry> entries;  // index + 0xC000
};
AtomTable &atoms() {
  // The table is never deleted, so calls made during static destruction at exit still find it. The
  // clip state and hook table are held the same way.
  static auto *t = new AtomTable;
  return *t;
}
constexpr ATOM kFirstAtom = 0xC000;

// An integer atom ("#123" or MAKEINTATOM) or 0.
ATOM integerAtom(const char *name) {
  if (IS_INTRESOURCE(name)) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  // "#123" gives 123. A non-digit, as in "#12a", gives 0 and the callers then treat the text as an
  // ordinary name.
  if (name[0] == '#' && name[1]) {
    unsigned long v = 0;
    for (const char *p = name + 1; *p; ++p) {
      if (*p < '0' || *p > '9') return 0;
      v = v * 10 + static_cast<unsigned>(*p - '0');
      // Values from 0xC000 up belong to string atoms: "#49151" is accepted, "#49152" is not.
      // Testing inside the loop also keeps a long digit string from overflowing.
      if (v >= kFirstAtom) return 0;
    }
    return static_cast<ATOM>(v);
  }
  return 0;
}

ATOM findAtomLocked(const char *name) {
  // The caller must hold atoms().mu; locking it again here would deadlock. The comparison ignores
  // case, and the slot index plus 0xC000 is the atom.
  auto &e = atoms().entries;
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i].refs > 0 && strcasecmp(e[i].name.c_str(), name) == 0) return static_cast<ATOM>(kFirstAtom + i);
  return 0;
}

// ---- properties ----

// A property key: an atom when the name is one (integer or already in the table), else the name.
bool propMatches(const plat::detail::WindowProp &p, const char *name, ATOM atom) {
  // An atom key is compared with stored atoms alone, and a text key with entries whose atom is 0,
  // so the two kinds of key never match each other.
  if (atom) return p.atom == atom;
  return p.atom == 0 && strcasecmp(p.name.c_str(), name) == 0;
}

// Atom of a property name: MAKEINTATOM names and names in the atom table are keyed by atom so that
// GetProp(h, "x") and GetProp(h, MAKEINTATOM(GlobalFindAtom("x"))) reach the same property.
ATOM propAtom(const char *name) {
  if (IS_INTRESOURCE(name)) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  std::lock_guard<std::mutex> lock(atoms().mu);
  return findAtomLocked(name);
}

// ---- tree helpers ----

bool enumChildren(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  for (HWND c : plat::detail::childrenInZOrder(parent)) {
    // The callback may have destroyed a window that is still on the list, so the handle is checked
    // before use.
    if (!IsWindow(c)) continue;
    if (!proc(c, lParam)) return false;
    // Descendants are visited right after their parent, and a false result unwinds through all
    // levels to end the whole walk.
    if (!enumChildren(c, proc, lParam)) return false;
  }
  return true;
}

// A null class or title places no condition on the window. Class names compare without case,
// titles exactly.
bool textMatches(HWND h, const char *className, const char *title) {
  if (className) {
    if (IS_INTRESOURCE(className)) {
      ATOM want = static_cast<ATOM>(reinterpret_cast<uintptr_t>(className));
      // Stays 0 when the class is not found, which cannot equal a nonzero atom asked for.
      ATOM have = 0;
      plat::detail::withClass(plat::detail::windowClassName(h).c_str(),
                              [&](plat::detail::ClassCore &c, plat::detail::ClassExt &) { have = c.atom; });
      if (want != have) return false;
    } else if (strcasecmp(plat::detail::windowClassName(h).c_str(), className) != 0) {
      return false;
    }
  }
  if (title) {
    char buf[1024];
    GetWindowText(h, buf, sizeof buf);
    if (strcmp(buf, title) != 0) return false;
  }
  return true;
}

HWND deepestAt(HWND h, POINT client) {
  // Goes down one level per pass, for at most 64 levels. The point is relative to h on entry to
  // each pass.
  for (int depth = 0; depth < 64; ++depth) {
    HWND found = nullptr;
    for (HWND c : plat::detail::childrenInZOrder(h)) {
      RECT r;
      if (!IsWindowVisible(c) || !GetWindowRect(c, &r)) continue;
      if (client.x >= r.left && client.x < r.right && client.y >= r.top && client.y < r.bottom) {
        found = c;
        // Child rectangles are relative to their parent, so subtracting the origin moves the point
        // into the child's coordinates: (50, 40) in a child at (30, 10) becomes (20, 30).
        client.x -= r.left;
        client.y -= r.top;
        // The list runs from the top down, so the first hit is the window in front. Going on would
        // also test the siblings with a point already converted for this child.
        break;
      }
    }
    if (!found) return h;
    h = found;
  }
  return h;
}

// ---- cursor clip ----

struct ClipState {
  std::mutex mu;
  // While false, rect is ignored and the whole screen counts as the clip area.
  bool on = false;
  RECT rect{};
};
ClipState &clipState() {
  static auto *c = new ClipState;
  return *c;
}

// ---- hooks ----

struct Hook {
  int kind;
  HOOKPROC proc;
  DWORD thread;
  // Cleared on unhooking; the record itself is neither removed from the table nor freed, so old
  // handles remain valid positions in the chain.
  bool live;
};
struct HookTable {
  std::mutex mu;
  std::vector<Hook *> hooks;  // newest first within a kind
};
HookTable &hooks() {
  static auto *t = new HookTable;
  return *t;
}

// The first live hook of the kind for the thread after `from` (null: from the start).
Hook *nextHook(int kind, DWORD thread, Hook *from) {
  // The lock ends with this function, before the caller runs the hook procedure. A procedure may
  // therefore install or remove hooks or call CallNextHookEx without deadlock.
  std::lock_guard<std::mutex> lock(hooks().mu);
  auto &v = hooks().hooks;
  size_t i = 0;
  if (from) {
    auto it = std::find(v.begin(), v.end(), from);
    // A handle that was never in the table ends the chain. A dead hook is still found here and
    // serves as the starting point for the next one.
    if (it == v.end()) return nullptr;
    i = static_cast<size_t>(it - v.begin()) + 1;
  }
  for (; i < v.size(); ++i)
    if (v[i]->live && v[i]->kind == kind && v[i]->thread == thread) return v[i];
  return nullptr;
}

bool anyHooks() {
  std::lock_guard<std::mutex> lock(hooks().mu);
  for (Hook *h : hooks().hooks)
    if (h->live) return true;
  return false;
}

LRESULT runChain(int kind, int code, WPARAM wParam, LPARAM lParam) {
  // Starts the newest live hook alone; older ones run if that procedure passes the call on through
  // CallNextHookEx.
  Hook *h = nextHook(kind, plat::currentThreadId(), nullptr);
  return h ? h->proc(code, wParam, lParam) : 0;
}

bool isMouseMessage(UINT m) { return (m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL) || (m >= 0xA0 && m <= 0xAD); }
bool isKeyMessage(UINT m) { return m >= WM_KEYDOWN && m <= 0x0108; }

// The layer's message filter: get-message hooks first, then mouse or keyboard hooks.
bool filterMessage(MSG &msg, bool remove) {
  DWORD me = plat::currentThreadId();
  // These hooks get a pointer to the message itself, so their changes are what the mouse and
  // keyboard tests below see. Their result is ignored: they can alter a message but not drop it.
  if (nextHook(WH_GETMESSAGE, me, nullptr))
    runChain(WH_GETMESSAGE, HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(&msg));
  if (isMouseMessage(msg.message) && nextHook(WH_MOUSE, me, nullptr)) {
    MOUSEHOOKSTRUCT mh{};
    POINT pt{static_cast<SHORT>(LOWORD(msg.lParam)), static_cast<SHORT>(HIWORD(msg.lParam))};
    // Client messages carry client coordinates and need converting, since the hook structure holds
    // a screen point.
    if (msg.message < 0x0200 || msg.message > 0x020D) {
      mh.pt = pt;  // non-client messages carry screen coordinates
    } else {
      ClientToScreen(msg.hwnd, &pt);
      mh.pt = pt;
    }
    mh.hwnd = msg.hwnd;
    mh.wHitTestCode = HTCLIENT;
    // A nonzero result from the mouse hook drops the message, reported to the message loop as
    // false.
    if (runChain(WH_MOUSE, remove ? HC_ACTION : HC_NOREMOVE, msg.message, reinterpret_cast<LPARAM>(&mh)))
      return false;
  }
  if (isKeyMessage(msg.message) && nextHook(WH_KEYBOARD, me, nullptr)) {
    LPARAM flags = msg.lParam;
    // Bit 31 is the transition flag a keyboard hook reads to tell a release from a press.
    if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) flags |= static_cast<LPARAM>(0x80000000u);
    if (runChain(WH_KEYBOARD, remove ? HC_ACTION : HC_NOREMOVE, msg.wParam, flags)) return false;
  }
  return true;
}

// May still hold a window that has been destroyed, so read it through GetActiveWindow, which
// checks the handle.
HWND g_active = nullptr;

}  // namespace

// ---- classes ----

ATOM RegisterClassEx(const WNDCLASSEX *wc) {
  if (!wc) return 0;
  WNDCLASS base{wc->style, wc->lpfnWndProc, wc->background, wc->hCursor, wc->lpszClassName};
  if (wc->hbrBackground) {
    LOGBRUSH lb{};
    // A brush whose LOGBRUSH can be read overrides the plain background colour; otherwise the
    // colour from the structure stands.
    if (GetObjectA(wc->hbrBackground, sizeof lb, &lb) == sizeof lb) base.background = lb.lbColor;
  }
  ATOM a = RegisterClass(&base);
  if (!a) return 0;
  // The basic registration must come first, because this step fills in the extended half of the
  // record that it created. A failed registration returns before any of this is written.
  plat::detail::withClass(wc->lpszClassName, [&](plat::detail::ClassCore &, plat::detail::ClassExt &e) {
    e.style = wc->style;
    e.clsExtra = std::max(0, wc->cbClsExtra);
    e.wndExtra = std::max(0, wc->cbWndExtra);
    e.instance = wc->hInstance;
    e.menuName = wc->lpszMenuName;
    e.icon = wc->hIcon;
    e.iconSmall = wc->hIconSm;
    e.brush = wc->hbrBackground;
    // The class's extra bytes start at zero, and their number sets the limit for the offsets
    // GetClassLongPtr and SetClassLongPtr accept.
    e.classBytes.assign(static_cast<size_t>(e.clsExtra), 0);
  });
  return a;
}

BOOL GetClassInfoEx(HINSTANCE, const char *className, WNDCLASSEX *out) {
  if (!out || !className) return FALSE;
  bool found = plat::detail::withClass(className, [&](plat::detail::ClassCore &c, plat::detail::ClassExt &e) {
    out->style = e.style;
    out->lpfnWndProc = c.proc;
    out->cbClsExtra = e.clsExtra;
    out->cbWndExtra = e.wndExtra;
    out->hInstance = e.instance;
    out->hIcon = e.icon;
    out->hCursor = c.cursor;
    out->hbrBackground = e.brush;
    out->lpszMenuName = e.menuName;
    out->hIconSm = e.iconSmall;
    out->background = c.background;
  });
  if (!found) {
    plat::setLastError(1411);  // class does not exist
    return FALSE;
  }
  // This is the caller's own pointer, not a copy, so the result is usable as long as that string
  // lives.
  out->lpszClassName = className;
  out->cbSize = sizeof *out;
  return TRUE;
}

BOOL GetClassInfo(HINSTANCE instance, const char *className, WNDCLASS *out) {
  WNDCLASSEX ex{};
  if (!out || !GetClassInfoEx(instance, className, &ex)) return FALSE;
  *out = WNDCLASS{ex.style, ex.lpfnWndProc, ex.background, ex.hCursor, className};
  return TRUE;
}

int GetClassName(HWND hwnd, char *buffer, int size) {
  if (!buffer || size <= 0 || !IsWindow(hwnd)) return 0;
  std::string n = plat::detail::windowClassName(hwnd);
  // Truncates to leave room for the terminator and returns the length without it: "Button" into 4
  // bytes gives "But" and 3.
  size_t len = std::min(n.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, n.data(), len);
  buffer[len] = 0;
  return static_cast<int>(len);
}

ULONG_PTR GetClassLongPtr(HWND hwnd, int index) {
  ULONG_PTR v = 0;
  plat::detail::withClass(plat::detail::windowClassName(hwnd).c_str(),
                          [&](plat::detail::ClassCore &c, plat::detail::ClassExt &e) {
                            switch (index) {
                              case GCLP_WNDPROC: v = reinterpret_cast<ULONG_PTR>(c.proc); break;
                              case GCLP_HCURSOR: v = reinterpret_cast<ULONG_PTR>(c.cursor); break;
                              case GCLP_HBRBACKGROUND: v = reinterpret_cast<ULONG_PTR>(e.brush); break;
                              case GCL_STYLE: v = e.style; break;
                              case GCL_CBWNDEXTRA: v = static_cast<ULONG_PTR>(e.wndExtra); break;
                              case GCL_CBCLSEXTRA: v = static_cast<ULONG_PTR>(e.clsExtra); break;
                              case GCLP_HMODULE: v = reinterpret_cast<ULONG_PTR>(e.instance); break;
                              default:
                                // Non-negative indexes are byte offsets into the extra bytes, and
                                // the whole value must fit: with 16 extra bytes and 8-byte values,
                                // offset 8 is the last one read and 9 yields 0.
                                if (index >= 0 && static_cast<size_t>(index) + sizeof v <= e.classBytes.size())
                                  memcpy(&v, e.classBytes.data() + index, sizeof v);
                            }
                          });
  return v;
}

ULONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value) {
  ULONG_PTR old = 0;
  plat::detail::withClass(plat::detail::windowClassName(hwnd).c_str(),
                          [&](plat::detail::ClassCore &c, plat::detail::ClassExt &e) {
                            switch (index) {
                              case GCLP_WNDPROC:
                                old = reinterpret_cast<ULONG_PTR>(c.proc);
                                c.proc = reinterpret_cast<WNDPROC>(value);
                                break;
                              case GCLP_HCURSOR:
                                old = reinterpret_cast<ULONG_PTR>(c.cursor);
                                c.cursor = reinterpret_cast<HCURSOR>(value);
                                break;
                              case GCL_STYLE:
                                old = e.style;
                                e.style = static_cast<UINT>(value);
                                break;
                              default:
                                // An index that is neither handled above nor a fitting offset
                                // changes nothing and returns 0, which looks the same as an old
                                // value of 0.
                                if (index >= 0 && static_cast<size_t>(index) + sizeof value <= e.classBytes.size()) {
                                  memcpy(&old, e.classBytes.data() + index, sizeof old);
                                  memcpy(e.classBytes.data() + index, &value, sizeof value);
                                }
                            }
                          });
  return old;
}

LONG GetWindowLong(HWND hwnd, int index) {
  // Negative indexes name the standard window fields and go to the pointer-sized call, with the
  // result cut to a LONG. The others are byte offsets into the window's own extra bytes.
  if (index < 0) return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
  LONG v = 0;
  plat::detail::withExt(hwnd, [&](WindowExt &e) {
    if (static_cast<size_t>(index) + sizeof v <= e.extra.size()) memcpy(&v, e.extra.data() + index, sizeof v);
  });
  return v;
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  if (index < 0) return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
  LONG old = 0;
  plat::detail::withExt(hwnd, [&](WindowExt &e) {
    if (static_cast<size_t>(index) + sizeof value <= e.extra.size()) {
      // memcpy allows offsets that are not aligned for a LONG. The old value must be read before
      // the new one overwrites it.
      memcpy(&old, e.extra.data() + index, sizeof old);
      memcpy(e.extra.data() + index, &value, sizeof value);
    }
  });
  return old;
}

WORD GetWindowWord(HWND hwnd, int index) {
  WORD v = 0;
  plat::detail::withExt(hwnd, [&](WindowExt &e) {
    if (index >= 0 && static_cast<size_t>(index) + sizeof v <= e.extra.size())
      memcpy(&v, e.extra.data() + index, sizeof v);
  });
  return v;
}

// ---- atoms ----

ATOM GlobalAddAtom(const char *name) {
  if (!name) return 0;
  // Integer atoms are returned as they are, without an entry or a reference count.
  if (ATOM a = integerAtom(name)) return a;
  if (!*name || strlen(name) > 255) return 0;
  std::lock_guard<std::mutex> lock(atoms().mu);
  auto &e = atoms().entries;
  if (ATOM a = findAtomLocked(name)) {
    // Adding a known name again raises its count, so it takes an equal number of deletes to free
    // it.
    ++e[a - kFirstAtom].refs;
    return a;
  }
  // Freed slots are reused before the table grows.
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i].refs == 0) {
      e[i] = AtomEntry{name, 1};
      return static_cast<ATOM>(kFirstAtom + i);
    }
  // Caps the table at 0x3FFF entries, so the highest atom is 0xC000 + 0x3FFE = 0xFFFE and still
  // fits 16 bits.
  if (e.size() >= 0x3FFF) return 0;
  e.push_back(AtomEntry{name, 1});
  return static_cast<ATOM>(kFirstAtom + e.size() - 1);
}

ATOM GlobalFindAtom(const char *name) {
  if (!name) return 0;
  if (ATOM a = integerAtom(name)) return a;
  std::lock_guard<std::mutex> lock(atoms().mu);
  return findAtomLocked(name);
}

ATOM GlobalDeleteAtom(ATOM atom) {
  // Zero means success here. Integer atoms have nothing to release, so they succeed at once; a
  // failed delete returns the atom itself.
  if (atom < kFirstAtom) return 0;
  std::lock_guard<std::mutex> lock(atoms().mu);
  auto &e = atoms().entries;
  size_t i = atom - kFirstAtom;
  if (i >= e.size() || e[i].refs <= 0) return atom;
  // The slot is emptied but not erased, since erasing would shift the later entries and change
  // their atoms.
  if (--e[i].refs == 0) e[i].name.clear();
  return 0;
}

UINT GlobalGetAtomName(ATOM atom, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::string n;
  if (atom < kFirstAtom) {
    if (atom == 0) return 0;
    // An integer atom has no stored text and is written in the form integerAtom parses, so 123
    // gives "#123".
    n = "#" + std::to_string(atom);
  } else {
    std::lock_guard<std::mutex> lock(atoms().mu);
    auto &e = atoms().entries;
    size_t i = atom - kFirstAtom;
    if (i >= e.size() || e[i].refs <= 0) return 0;
    n = e[i].name;
  }
  size_t len = std::min(n.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, n.data(), len);
  buffer[len] = 0;
  return static_cast<UINT>(len);
}

// ---- properties ----

BOOL SetProp(HWND hwnd, const char *name, HANDLE value) {
  if (!name) return FALSE;
  ATOM atom = propAtom(name);
  if (!atom && !*name) return FALSE;
  bool ok = plat::detail::withExt(hwnd, [&](WindowExt &e) {
    for (auto &p : e.props)
      if (propMatches(p, name, atom)) {
        // An existing property takes the new value in place. The old handle is not released, so
        // whoever set it must still dispose of it.
        p.value = value;
        return;
      }
    // The name is stored when there is no atom; otherwise the atom alone is the key.
    e.props.push_back(plat::detail::WindowProp{atom ? std::string() : std::string(name), atom, value});
  });
  return ok ? TRUE : FALSE;
}

HANDLE GetProp(HWND hwnd, const char *name) {
  if (!name) return nullptr;
  // One captured pointer keeps the call's function object within its own storage: the controls
  // read their state this way on every message, and a heap block each time cost more than the
  // lookup.
  struct Query {
    const char *name;
    ATOM atom;
    HANDLE value;
  } q{name, propAtom(name), nullptr};
  Query *qp = &q;
  plat::detail::withExt(hwnd, [qp](WindowExt &e) {
    for (auto &p : e.props)
      if (propMatches(p, qp->name, qp->atom)) {
        qp->value = p.value;
        return;
      }
  });
  return q.value;
}

HANDLE RemoveProp(HWND hwnd, const char *name) {
  if (!name) return nullptr;
  ATOM atom = propAtom(name);
  // Null is returned for a missing property, which a stored null value cannot be told apart from.
  HANDLE v = nullptr;
  plat::detail::withExt(hwnd, [&](WindowExt &e) {
    for (auto it = e.props.begin(); it != e.props.end(); ++it)
      if (propMatches(*it, name, atom)) {
        v = it->value;
        e.props.erase(it);
        return;
      }
  });
  return v;
}

int EnumProps(HWND hwnd, PROPENUMPROC proc) {
  std::vector<plat::detail::WindowProp> copy;
  // Works on a copy taken under withExt, so the callback may set or remove properties without
  // disturbing the loop. A missing window or an empty list gives -1.
  if (!proc || !plat::detail::withExt(hwnd, [&](WindowExt &e) { copy = e.props; })) return -1;
  if (copy.empty()) return -1;
  int r = TRUE;
  for (auto &p : copy) {
    r = proc(hwnd, p.atom ? MAKEINTATOM(p.atom) : p.name.c_str(), p.value);
    if (!r) break;
  }
  return r;
}

// ---- the tree ----

HWND GetWindow(HWND hwnd, UINT relation) {
  if (!IsWindow(hwnd)) return nullptr;
  if (relation == GW_CHILD) {
    auto kids = plat::detail::childrenInZOrder(hwnd);
    return kids.empty() ? nullptr : kids.front();
  }
  if (relation == GW_OWNER) {
    HWND owner = nullptr;
    plat::detail::withExt(hwnd, [&](WindowExt &e) { owner = e.owner; });
    return owner;
  }
  // A window without a parent passes null here, which lists the top-level windows as its siblings.
  auto sibs = plat::detail::childrenInZOrder(GetParent(hwnd));
  auto it = std::find(sibs.begin(), sibs.end(), hwnd);
  if (it == sibs.end()) return nullptr;
  switch (relation) {
    case GW_HWNDFIRST: return sibs.front();
    case GW_HWNDLAST: return sibs.back();
    case GW_HWNDNEXT: return it + 1 == sibs.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == sibs.begin() ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) {
  auto kids = plat::detail::childrenInZOrder(hwnd);
  return kids.empty() ? nullptr : kids.front();
}

// The desktop is the null handle, matching the tree calls here that take a null parent to mean the
// top level.
HWND GetDesktopWindow() { return nullptr; }

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (HWND h : plat::detail::childrenInZOrder(nullptr))
    if (IsWindow(h) && !proc(h, lParam)) return FALSE;
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  return enumChildren(parent, proc, lParam) ? TRUE : FALSE;
}

HWND FindWindow(const char *className, const char *title) {
  return FindWindowEx(nullptr, nullptr, className, title);
}

HWND FindWindowEx(HWND parent, HWND after, const char *className, const char *title) {
  auto kids = plat::detail::childrenInZOrder(parent);
  auto it = kids.begin();
  if (after) {
    it = std::find(kids.begin(), kids.end(), after);
    if (it == kids.end()) return nullptr;
    // The search resumes behind the given sibling, so passing back the last result steps through
    // the matches one by one. A handle that is not a child of the parent finds nothing.
    ++it;
  }
  for (; it != kids.end(); ++it)
    if (textMatches(*it, className, title)) return *it;
  return nullptr;
}

RECT plat::screenRect(HWND hwnd) {
  RECT r{};
  // A window whose client area cannot be read yields an empty rectangle.
  if (!GetClientRect(hwnd, &r)) return r;
  POINT o{0, 0};
  ClientToScreen(hwnd, &o);
  OffsetRect(&r, o.x, o.y);
  return r;
}

HWND WindowFromPoint(POINT pt) {
  for (HWND top : plat::detail::childrenInZOrder(nullptr)) {
    RECT r;
    if (!IsWindowVisible(top) || !GetWindowRect(top, &r)) continue;
    // Right and bottom edges are outside. Top-level rectangles are in screen coordinates, so (120,
    // 90) over a window at (100, 50) goes down as (20, 40).
    if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom)
      return deepestAt(top, POINT{pt.x - r.left, pt.y - r.top});
  }
  return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  RECT client;
  if (!GetClientRect(parent, &client) || !PtInRect(&client, pt)) return nullptr;
  for (HWND c : plat::detail::childrenInZOrder(parent)) {
    RECT r;
    // Looks at direct children alone and, unlike WindowFromPoint, does not skip hidden ones. A
    // point inside the parent but on no child gives the parent itself.
    if (GetWindowRect(c, &r) && PtInRect(&r, pt)) return c;
  }
  return parent;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  // The climb starts at the parent, so a window is not its own child.
  for (HWND p = GetParent(hwnd); p; p = GetParent(p))
    if (p == parent) return TRUE;
  return FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool was = false, found;
  found = plat::detail::withExt(hwnd, [&](WindowExt &e) {
    was = e.disabled;
    e.disabled = !enable;
  });
  if (!found) return FALSE;
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
  // The state is held twice, as the disabled flag and as the WS_DISABLED style bit. Both must
  // change together, because IsWindowEnabled treats either one as disabled.
  SetWindowLongPtr(hwnd, GWL_STYLE, enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED));
  // Focus, message and repaint are handled on a real change alone, so repeating the call stays
  // silent. The result tells whether the window was disabled before.
  if (was != !enable) {
    if (!enable && GetFocus() == hwnd) SetFocus(nullptr);
    SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  return was ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  bool disabled = true;
  if (!plat::detail::withExt(hwnd, [&](WindowExt &e) { disabled = e.disabled; })) return FALSE;
  return disabled || (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_DISABLED) ? FALSE : TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT *pt) {
  if (!pt || !IsWindow(hwnd)) return FALSE;
  // Adds up the parent-relative origins to the top: (5, 5) in a child at (10, 20) of a window at
  // (100, 50) becomes (115, 75).
  for (HWND h = hwnd; h; h = GetParent(h)) {
    RECT r;
    GetWindowRect(h, &r);
    pt->x += r.left;
    pt->y += r.top;
  }
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT *points, UINT count) {
  POINT o{0, 0};
  if (from) ClientToScreen(from, &o);
  POINT t{0, 0};
  if (to) ClientToScreen(to, &t);
  // One offset serves the whole array. From a window at (100, 50) to one at (30, 20) it is (70,
  // 30); a null window stands for the screen at (0, 0).
  int dx = o.x - t.x, dy = o.y - t.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL BringWindowToTop(HWND hwnd) {
  if (!plat::detail::placeInZOrder(hwnd, plat::detail::ZPlace::Top, nullptr)) return FALSE;
  // A child drawn again lies over the siblings it now covers on the display.
  if (GetParent(hwnd)) InvalidateRect(hwnd, nullptr, FALSE);
  return TRUE;
}

HWND GetActiveWindow() { return IsWindow(g_active) ? g_active : nullptr; }

HWND SetActiveWindow(HWND hwnd) {
  HWND old = GetActiveWindow();
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  // Set before the messages go out, so a WM_ACTIVATE handler that asks for the active window gets
  // the new one. The old window hears first.
  g_active = hwnd;
  if (old && old != hwnd) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  if (hwnd && old != hwnd) SendMessage(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  // Checked again because a WM_ACTIVATE handler may have destroyed the window. The display backend
  // is then told of its topmost ancestor, even when the window was already active.
  if (hwnd && IsWindow(hwnd))
    if (plat::DisplayBackend *b = plat::displayBackend()) {
      HWND top = hwnd;
      while (GetParent(top)) top = GetParent(top);
      b->activated(top);
    }
  return old;
}

HMENU GetMenu(HWND hwnd) {
  HMENU m = nullptr;
  plat::detail::withExt(hwnd, [&](WindowExt &e) { m = e.menu; });
  return m;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  return plat::detail::withExt(hwnd, [&](WindowExt &e) { e.menu = menu; }) ? TRUE : FALSE;
}

BOOL SetWindowOwner(HWND hwnd, HWND owner) {
  return plat::detail::withExt(hwnd, [&](WindowExt &e) { e.owner = owner; }) ? TRUE : FALSE;
}

HWND GetLastActivePopup(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  HWND active = GetActiveWindow();
  HWND owner = nullptr;
  if (active && active != hwnd) plat::detail::withExt(active, [&](WindowExt &e) { owner = e.owner; });
  // The active window counts as the popup if this window owns it directly; otherwise the window
  // itself is returned.
  return owner == hwnd ? active : hwnd;
}

// ---- dialog items ----

HWND GetDlgItem(HWND dialog, int id) {
  // Searches direct children, not deeper ones. With duplicate ids the one highest in the Z order
  // wins.
  for (HWND c : plat::detail::childrenInZOrder(dialog))
    if (GetWindowLongPtr(c, GWLP_ID) == id) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID)); }

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemText(HWND dialog, int id, const char *text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<BOOL>(SendMessage(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, char *buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // Leaves an empty string when the control is missing, which GetDlgItemInt relies on to fail
    // cleanly.
    if (buffer && size > 0) *buffer = 0;
    return 0;
  }
  return static_cast<UINT>(SendMessage(c, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The longest result, "-2147483648", takes 12 bytes with its terminator.
  char buf[16];
  snprintf(buf, sizeof buf, isSigned ? "%d" : "%u", value);
  return SetDlgItemText(dialog, id, buf);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL *ok, BOOL isSigned) {
  char buf[64];
  if (ok) *ok = FALSE;
  GetDlgItemText(dialog, id, buf, sizeof buf);
  const char *p = buf;
  while (*p == ' ') ++p;
  bool neg = false;
  if (isSigned && *p == '-') neg = true, ++p;
  // At least one digit is required here, after optional spaces and, for signed reads, a minus.
  // Text behind the digits is ignored, so "42px" gives 42.
  if (*p < '0' || *p > '9') return 0;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Stopping above 32 bits inside the loop keeps the 64-bit total from overflowing on long
    // input.
    if (v > 0xFFFFFFFFLL) return 0;
  }
  if (neg) v = -v;
  // A signed read of "3000000000" passes the loop but fails here, returning 0 with ok left FALSE.
  // "-5" succeeds and comes back as 0xFFFFFFFB.
  if (isSigned && (v > 0x7FFFFFFF || v < -0x80000000LL)) return 0;
  if (ok) *ok = TRUE;
  return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessage(c, 0x00F1 /* BM_SETCHECK */, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessage(c, 0x00F0 /* BM_GETCHECK */, 0, 0)) : 0;
}

// ---- cursor clip ----

BOOL ClipCursor(const RECT *rect) {
  {
    // The inner block must release the lock before clipCursorPoint below, which takes the same
    // mutex. The pointer is then moved into the new area at once.
    std::lock_guard<std::mutex> lock(clipState().mu);
    clipState().on = rect != nullptr;
    if (rect) clipState().rect = *rect;
  }
  POINT pt;
  GetCursorPos(&pt);
  pt = plat::clipCursorPoint(pt);
  plat::setCursorPos(pt.x, pt.y);
  return TRUE;
}

BOOL GetClipCursor(RECT *rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> lock(clipState().mu);
  if (clipState().on)
    *rect = clipState().rect;
  else
    *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return TRUE;
}

POINT plat::clipCursorPoint(POINT pt) {
  std::lock_guard<std::mutex> lock(clipState().mu);
  if (!clipState().on) return pt;
  const RECT &r = clipState().rect;
  // The right edge is exclusive: with 10 to 20, an x of 25 becomes 19. The max keeps the upper
  // bound from falling below the lower one, which std::clamp does not allow; an empty 10 to 10
  // pins x to 10.
  pt.x = std::clamp<LONG>(pt.x, r.left, std::max(r.left, r.right - 1));
  pt.y = std::clamp<LONG>(pt.y, r.top, std::max(r.top, r.bottom - 1));
  return pt;
}

BOOL SetCursorPos(int x, int y) {
  POINT pt = plat::clipCursorPoint(POINT{x, y});
  plat::setCursorPos(pt.x, pt.y);
  return TRUE;
}

// ---- hooks ----

HHOOK SetWindowsHookEx(int kind, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if (!proc || (kind != WH_MSGFILTER && kind != WH_KEYBOARD && kind != WH_GETMESSAGE && kind != WH_MOUSE)) {
    plat::setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD me = plat::currentThreadId();
  // Hooks watch this thread only: nothing here reaches another program's input.
  if (threadId != 0 && threadId != me) {
    plat::setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The record's address is the handle the caller gets.
  auto *h = new Hook{kind, proc, me, true};
  {
    std::lock_guard<std::mutex> lock(hooks().mu);
    // Inserting at the front makes the newest hook run first.
    hooks().hooks.insert(hooks().hooks.begin(), h);
  }
  plat::detail::setMessageFilter(filterMessage);
  return reinterpret_cast<HHOOK>(h);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  bool any = false, found = false;
  {
    std::lock_guard<std::mutex> lock(hooks().mu);
    auto &v = hooks().hooks;
    auto it = std::find(v.begin(), v.end(), reinterpret_cast<Hook *>(hook));
    // Unhooking the same handle twice finds it dead and returns FALSE.
    if (it != v.end() && (*it)->live) {
      // The record stays (marked dead) so that a chain walk in progress can step past it.
      (*it)->live = false;
      found = true;
    }
    for (Hook *h : v) any = any || h->live;
  }
  // With the last live hook gone the filter comes off, so messages no longer pass through
  // filterMessage.
  if (!any) plat::detail::setMessageFilter(nullptr);
  return found ? TRUE : FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  Hook *cur = reinterpret_cast<Hook *>(hook);
  int kind;
  {
    std::lock_guard<std::mutex> lock(hooks().mu);
    auto &v = hooks().hooks;
    // The pointer is looked up before it is read, so an unknown handle ends the chain without
    // being dereferenced.
    if (std::find(v.begin(), v.end(), cur) == v.end()) return 0;
    kind = cur->kind;
  }
  // Runs after the lock is released because nextHook takes it again. The search covers hooks of
  // the same kind on the calling thread.
  Hook *next = nextHook(kind, plat::currentThreadId(), cur);
  return next ? next->proc(code, wParam, lParam) : 0;
}

BOOL CallMsgFilter(MSG *msg, int code) {
  // Without a live hook the message is reported as unhandled right away. Otherwise TRUE means a
  // WH_MSGFILTER procedure returned nonzero.
  if (!msg || !anyHooks()) return FALSE;
  return runChain(WH_MSGFILTER, code, 0, reinterpret_cast<LPARAM>(msg)) ? TRUE : FALSE;
}
