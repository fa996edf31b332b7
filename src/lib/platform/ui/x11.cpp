// The X11 display of the window layer (Xlib): see x11.h.
#include "platform/ui/x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/draw/wintext.h"
#include "platform/thread.h"
#include "platform/ui/keys.h"
#include "platform/ui/controls.h"
#include "platform/ui/sysui.h"
#include "platform/ui/window_ext.h"
#include "platform/utf.h"

namespace plat::x11 {

namespace {

// A client message of five 32-bit values sent to the window `to` itself.
void sendClientMessage(Display *d, Window to, Atom type, std::array<long, 5> values) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  for (size_t i = 0; i < values.size(); ++i) ev.xclient.data.l[i] = values[i];
  XSendEvent(d, to, False, NoEventMask, &ev);
}

// Virtual keys that keys.h does not name.
constexpr int kVkHelp = 0x2F, kVkSelect = 0x29, kVkExecute = 0x2B, kVkLWin = 0x5B, kVkRWin = 0x5C, kVkApps = 0x5D,
              kVkF10 = 0x79, kVkOemComma = 0xBC, kVkPacket = 0xE7;

// A double click: the same button on the same window again within this time and distance.
constexpr Time kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;
// The busy loop shows its drawing at most this often; an idle loop shows it at once.
constexpr uint64_t kPresentIntervalMs = 15;
// An idle loop draws glyphs ahead in slices of this many microseconds, looking at its input
// between slices.
constexpr int kAheadSliceUs = 1000;
// Rectangles of up to this many bytes of pixels are sent in the request rather than through
// the shared image, which needs a round trip before it is written again.
constexpr size_t kInRequestBytes = 16384;
// The braille dot keys (XK_braille_dot_1 to _10), whose presses the input method combines.
constexpr KeySym kBrailleDotFirst = 0xfff1, kBrailleDotLast = 0xfffa;
// Presses remembered per window as let through by the input method (a keyboard's worth, with
// its modifier states, many times over).
constexpr size_t kMaxPlainPresses = 4096;

// Keys whose events the input method may hold between events, whatever it answered: modifiers
// (a sequence may hold them, matched on their release) and the braille dots.
bool heldByInputMethod(KeySym ks) {
  return IsModifierKey(ks) || (ks >= kBrailleDotFirst && ks <= kBrailleDotLast);
}
// The key of a press among the remembered ones: its symbol and modifier state.
uint64_t pressKey(KeySym ks, unsigned state) { return (static_cast<uint64_t>(ks) << 32) | state; }
// How long a clipboard fetch from another program may take.
constexpr int kClipboardWaitMs = 1000;
// Characters of key presses waiting for TranslateMessage; older ones are dropped beyond this.
constexpr size_t kMaxPendingKeys = 64;

// A shared-memory image of a window's size (MIT-SHM): rectangles are copied into it and the
// server reads them from there instead of from the connection.
struct ShmImage {
  XShmSegmentInfo info{};
  XImage *image = nullptr;
  int width = 0, height = 0;
};

struct TopWindow {
  Window xw = 0;
  int width = 0, height = 0;
  bool mapped = false;
  bool urgent = false;  // the urgency hint is set (a bell rang while the window had no focus)
  // What the server says of the window: viewable between MapNotify and UnmapNotify (the window
  // manager unmaps an iconified window), and whether it is wholly covered (VisibilityNotify).
  bool viewable = false, obscured = false;
  bool gone = false;  // destroyed by another client: not made again
  XIC ic = nullptr;   // input context of the input method: characters as UTF-8
  // The presses (key symbol and modifier state) that the input method let through when it was
  // at the start of a compose sequence, with the text it gave them, and whether it is known to
  // be there now (see filteredByInputMethod).
  std::unordered_map<uint64_t, std::u16string> imPlainPresses;
  bool imAtStart = false;
  std::vector<uint32_t> image;
  // What the X window shows: only the rectangles that differ from it are sent. Invalid after
  // an expose (the server dropped the contents) and a resize.
  std::vector<uint32_t> shown;
  bool shownValid = false;
  std::unique_ptr<ShmImage> shm;
};

// What a key event means, read when the event arrives: the keyboard mapping may change right
// after it (a program that types by remapping a spare key puts the old mapping back at once).
struct KeyInfo {
  KeySym ks = NoSymbol, base = NoSymbol;
  int n = 0;  // Latin-1 bytes of the key
  char bytes[64] = {};
  std::u16string chars;
  bool imRead = false;  // the characters are the input method's (remembered for the press)
};

struct Incoming {
  XEvent ev;
  KeyInfo key;
};

struct PendingChars {
  HWND hwnd;
  LPARAM lParam;
  UINT message;  // WM_CHAR or WM_SYSCHAR
  std::u16string chars;
};

// Requests on windows that another client destroyed fail; that is no reason to end the program,
// which is what Xlib's default handler does.
int ignoreXError(Display *, XErrorEvent *) { return 0; }

// Whether a display opened from now on may use MIT-SHM.
std::atomic<bool> g_shmWanted{true};
// Set by the handler in force while a shared-memory segment is attached.
std::atomic<bool> g_attachFailed{false};
int noteAttachError(Display *, XErrorEvent *) {
  g_attachFailed = true;
  return 0;
}

bool isKeypadKeysym(KeySym ks) { return ks >= XK_KP_Space && ks <= XK_KP_Equal; }

// Whether `h` is `top` or one of its descendants.
bool within(HWND h, HWND top) {
  for (int depth = 0; h && depth < 64; ++depth) {
    if (h == top) return true;
    h = GetParent(h);
  }
  return false;
}

// The offset of a window's client area within its top-level window.
POINT offsetInTop(HWND h) {
  POINT o{0, 0};
  for (int depth = 0; h && GetParent(h) && depth < 64; ++depth) {
    RECT r;
    GetWindowRect(h, &r);
    o.x += r.left;
    o.y += r.top;
    h = GetParent(h);
  }
  return o;
}

// A group box only frames the controls it surrounds: the mouse passes through it to them,
// whatever order the windows lie in.
bool transparentToMouse(HWND h) {
  return (GetWindowLongPtr(h, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX &&
         strcasecmp(plat::detail::windowClassName(h).c_str(), "BUTTON") == 0;
}

// The deepest visible window under a point of `h`'s client area (x, y in h's coordinates).
HWND hitTest(HWND h, int x, int y) {
  for (int depth = 0; depth < 64; ++depth) {
    HWND found = nullptr;
    std::vector<HWND> kids = plat::detail::childrenAsStacked(h);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      RECT r;
      if (!IsWindowVisible(*it) || !GetWindowRect(*it, &r) || transparentToMouse(*it)) continue;
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        found = *it;
        x -= r.left;
        y -= r.top;
        break;
      }
    }
    if (!found) return h;
    h = found;
  }
  return h;
}

class X11Display final : public DisplayBackend {
 public:
  ~X11Display() override {
    for (auto &[h, t] : tops_) {
      if (t.ic) XDestroyIC(t.ic);
      if (t.xw && !t.gone) XDestroyWindow(dpy_, t.xw);
      releaseShm(t);
    }
    for (auto &t : trays_) XDestroyWindow(dpy_, t->xw);
    if (im_) XCloseIM(im_);
    if (helper_) XDestroyWindow(dpy_, helper_);
    if (dpy_) XCloseDisplay(dpy_);
  }

  bool open(const char *name, std::string *error) {
    dpy_ = XOpenDisplay(name && *name ? name : nullptr);
    if (!dpy_) {
      if (error) *error = "cannot open the X display";
      return false;
    }
    XSetErrorHandler(ignoreXError);
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    visual_ = DefaultVisual(dpy_, screen_);
    depth_ = DefaultDepth(dpy_, screen_);
    screenWidth_ = DisplayWidth(dpy_, screen_);
    screenHeight_ = DisplayHeight(dpy_, screen_);
    // Surfaces hold 0x00RRGGBB words, which such a visual takes as they are.
    if (visual_->c_class != TrueColor || depth_ < 24 || visual_->red_mask != 0xFF0000 ||
        visual_->green_mask != 0xFF00 || visual_->blue_mask != 0xFF) {
      if (error) *error = "the X display has no 24-bit true-colour visual";
      return false;
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    // Shared memory works only with a server on this machine; a failed attach turns it off.
    shmUsable_ = g_shmWanted && XShmQueryExtension(dpy_) == True;
    wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    text_ = XInternAtom(dpy_, "TEXT", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    transfer_ = XInternAtom(dpy_, "NORVANE_CLIPBOARD", False);
    for (auto [atom, name] : {std::pair<Atom *, const char *>{&xdndAware_, "XdndAware"}, {&xdndEnter_, "XdndEnter"},
                              {&xdndPosition_, "XdndPosition"}, {&xdndStatus_, "XdndStatus"},
                              {&xdndLeave_, "XdndLeave"}, {&xdndDrop_, "XdndDrop"}, {&xdndFinished_, "XdndFinished"},
                              {&xdndSelection_, "XdndSelection"}, {&xdndTypeList_, "XdndTypeList"},
                              {&xdndCopy_, "XdndActionCopy"}, {&xdndMove_, "XdndActionMove"},
                              {&xdndLink_, "XdndActionLink"}, {&dropTransfer_, "NORVANE_DROP"}})
      *atom = XInternAtom(dpy_, name, False);
    helper_ = XCreateSimpleWindow(dpy_, root_, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, helper_, PropertyChangeMask);
    numLockMask_ = Mod2Mask;
    if (XModifierKeymap *map = XGetModifierMapping(dpy_)) {
      KeyCode num = XKeysymToKeycode(dpy_, XK_Num_Lock);
      for (int m = 0; m < 8; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
          if (num && map->modifiermap[m * map->max_keypermod + k] == num) numLockMask_ = 1u << m;
      XFreeModifiermap(map);
    }
    // The input method turns keys into text in every script (and composes); without one the
    // characters come from the key symbols (Latin-1 and the Unicode symbols). It is opened in a
    // UTF-8 character type whatever the program's locale, so that it hands out every character;
    // the program's locale is put back at once.
    std::string saved = setlocale(LC_CTYPE, nullptr) ? setlocale(LC_CTYPE, nullptr) : "C";
    bool switched = saved.find("UTF-8") == std::string::npos && setlocale(LC_CTYPE, "C.UTF-8");
    if (XSupportsLocale()) im_ = XOpenIM(dpy_, nullptr, nullptr, nullptr);
    // Without modifiers that name an input method server the method is the local one, whose
    // answers filteredByInputMethod may remember.
    const char *modifiers = XSetLocaleModifiers(nullptr);
    const std::string named = modifiers ? modifiers : "";
    imLocal_ = named.find("@im=") == std::string::npos || named.find("@im=none") != std::string::npos ||
               named.find("@im=local") != std::string::npos;
    if (switched) setlocale(LC_CTYPE, saved.c_str());
    XFlush(dpy_);
    return true;
  }

  int eventFd() override { return dpy_ ? ConnectionNumber(dpy_) : -1; }

  // Whether the input method takes the event (caller holds the lock); the symbols of a key
  // event are read into k first. The display's input method is the local one (no modifiers are
  // set that would name a server): its filter walks the compose table for every press, and with
  // its text that costs a typed key more than the rest of its way to the message. At the start
  // of a sequence both depend only on the key symbol and the modifier state, so a press it let
  // through there goes past it from then on with the text it had, as long as it is known to be
  // at the start: after a plain press it let through. Any other answer, and any event of a
  // modifier key (a sequence may hold modifiers, matched on their release) or of the braille
  // dots (kept between events), leaves that unknown until the next plain press it lets through.
  bool filteredByInputMethod(XEvent &ev, KeyInfo &k) {
    if (ev.type != KeyPress && ev.type != KeyRelease) return XFilterEvent(&ev, None);
    lookupSymbols(ev.xkey, k);
    TopWindow *top = topWindowOf(ev.xkey.window);
    if (!top || !top->ic || ev.xkey.keycode == 0 || !imLocal_) return XFilterEvent(&ev, None);
    const bool special = heldByInputMethod(k.ks);
    const bool isPress = ev.type == KeyPress;
    if (isPress && !special && top->imAtStart) {
      if (auto it = top->imPlainPresses.find(pressKey(k.ks, ev.xkey.state)); it != top->imPlainPresses.end()) {
        k.chars = it->second;
        k.imRead = true;
        return false;
      }
    }
    const bool taken = XFilterEvent(&ev, None);
    if (special)
      top->imAtStart = false;
    else if (isPress)
      top->imAtStart = !taken;
    return taken;
  }

  // ---- notification-area icons ----------------------------------------------------------------

  struct TrayWindow {
    TrayIcon icon;
    Window xw = 0;
    int width = 0, height = 0;
    unsigned lastButton = 0;
    Time lastPress = 0;
  };

  bool setTrayIcon(const TrayIcon &icon, bool *docked) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    watchTrays();
    TrayWindow *t = trayOf(icon.owner, icon.id);
    if (!t) {
      trays_.push_back(std::make_unique<TrayWindow>());
      t = trays_.back().get();
      XSetWindowAttributes a{};
      a.background_pixel = WhitePixel(dpy_, screen_);
      a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
      t->width = t->height = kTrayIconSize;
      t->xw = XCreateWindow(dpy_, root_, 0, 0, kTrayIconSize, kTrayIconSize, 0, depth_, InputOutput, visual_,
                            CWBackPixel | CWEventMask, &a);
      if (!t->xw) {
        trays_.pop_back();
        return false;
      }
      // XEmbed: protocol version 0, mapped once docked.
      long info[2] = {0, 1};
      XChangeProperty(dpy_, t->xw, xembedInfo_, xembedInfo_, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(info), 2);
      XClassHint cls{const_cast<char *>("norvane"), const_cast<char *>("Norvane")};
      XSetClassHint(dpy_, t->xw, &cls);
    }
    t->icon = icon;
    if (t->icon.tip.size() > kTrayTipMax) t->icon.tip.resize(kTrayTipMax);
    if (t->icon.pixels.size() != static_cast<size_t>(std::max(0, icon.width)) * std::max(0, icon.height))
      t->icon.width = t->icon.height = 0, t->icon.pixels.clear();
    XChangeProperty(dpy_, t->xw, XInternAtom(dpy_, "_NET_WM_NAME", False), utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(t->icon.tip.data()), static_cast<int>(t->icon.tip.size()));
    XStoreName(dpy_, t->xw, t->icon.tip.c_str());
    bool asked = dock(*t);
    if (docked) *docked = asked;
    drawTray(*t);
    XFlush(dpy_);
    return true;
  }

  bool removeTrayIcon(HWND owner, UINT id) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    for (auto it = trays_.begin(); it != trays_.end(); ++it) {
      if ((*it)->icon.owner != owner || (*it)->icon.id != id) continue;
      XDestroyWindow(dpy_, (*it)->xw);  // the tray sees its client go
      trays_.erase(it);
      XFlush(dpy_);
      return true;
    }
    return false;
  }

  unsigned long trayIconWindow(HWND owner, UINT id) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    TrayWindow *t = trayOf(owner, id);
    return t ? t->xw : 0;
  }

  // ---- drags between programs (XDND) ------------------------------------------------------------

  DWORD effectOfAction(Atom a) const {
    if (a == xdndMove_) return DROPEFFECT_MOVE;
    if (a == xdndLink_) return DROPEFFECT_LINK;
    return a == None ? DROPEFFECT_NONE : DROPEFFECT_COPY;
  }
  Atom actionOfEffect(DWORD e) const {
    if (e & DROPEFFECT_COPY) return xdndCopy_;
    if (e & DROPEFFECT_MOVE) return xdndMove_;
    if (e & DROPEFFECT_LINK) return xdndLink_;
    return None;
  }
  void sendDnd(Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    sendClientMessage(dpy_, to, type, {l0, l1, l2, l3, l4});
  }

  // The source side: the drag of this program over another program's window.
  struct DragOut {
    plat::com::ComPtr<IDataObject> data;
    std::vector<Atom> types;
    Window target = 0;  // the XdndAware window of the other program, 0 when over none
    DWORD effect = DROPEFFECT_NONE;
    bool statusPending = false;  // a position is not answered yet
    bool finished = false, finishedOk = false;
    DWORD finishedEffect = DROPEFFECT_NONE;
  };

  // The registered clipboard formats the data offers, as X atoms of their names.
  std::vector<Atom> offeredTypes(IDataObject *data) {
    std::vector<Atom> types;
    for (UINT f = 0xC000; f < 0xC000 + kMaxProbedFormats; ++f) {
      char name[256];
      if (GetClipboardFormatName(f, name, sizeof name) <= 0) continue;
      if (data->QueryGetData(f) == S_OK) types.push_back(XInternAtom(dpy_, name, False));
    }
    return types;
  }

  // The XdndAware window (not one of this program's) at the root point, or 0; *foreign when the
  // topmost window there is another program's (whether it takes drops or not).
  Window awareWindowAt(int x, int y, bool *foreign) {
    *foreign = false;
    Window from = root_, child = 0;
    int cx = x, cy = y;
    for (int depth = 0; depth < 8; ++depth) {
      int nx = 0, ny = 0;
      if (!XTranslateCoordinates(dpy_, from, from, cx, cy, &nx, &ny, &child) || child == None) return 0;
      for (auto &[h, t] : tops_)
        if (t.xw == child) return 0;  // this program's
      *foreign = true;
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char *prop = nullptr;
      bool aware = XGetWindowProperty(dpy_, child, xdndAware_, 0, 1, False, XA_ATOM, &type, &format, &n, &after,
                                      &prop) == Success &&
                   prop && n == 1;
      if (prop) XFree(prop);
      if (aware) return child;
      // A window manager's frame: the client window is further down.
      Window inner = 0;
      XTranslateCoordinates(dpy_, from, child, cx, cy, &nx, &ny, &inner);
      from = child;
      cx = nx;
      cy = ny;
    }
    return 0;
  }

  void leaveTarget() {
    if (dragOut_.target) sendDnd(dragOut_.target, xdndLeave_, static_cast<long>(helper_), 0, 0, 0, 0);
    dragOut_.target = 0;
    dragOut_.effect = DROPEFFECT_NONE;
  }

 public:
  bool dragOver(IDataObject *data, POINT pt, DWORD okEffects, DWORD *effect) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    *effect = DROPEFFECT_NONE;
    if (dragOut_.data.get() != data) {
      leaveTarget();
      dragOut_ = DragOut{};
      dragOut_.data = plat::com::ComPtr<IDataObject>(data);
      dragOut_.types = offeredTypes(data);
    }
    bool foreign = false;
    Window w = awareWindowAt(pt.x, pt.y, &foreign);
    if (!foreign) {
      leaveTarget();
      XFlush(dpy_);
      return false;
    }
    if (w != dragOut_.target) {
      leaveTarget();
      if (w) {
        XSetSelectionOwner(dpy_, xdndSelection_, helper_, CurrentTime);
        const auto &t = dragOut_.types;
        long more = t.size() > 3 ? 1 : 0;
        if (more)
          XChangeProperty(dpy_, helper_, xdndTypeList_, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char *>(t.data()), static_cast<int>(t.size()));
        sendDnd(w, xdndEnter_, static_cast<long>(helper_), (static_cast<long>(kXdndVersion) << 24) | more,
                t.size() > 0 ? static_cast<long>(t[0]) : 0, t.size() > 1 ? static_cast<long>(t[1]) : 0,
                t.size() > 2 ? static_cast<long>(t[2]) : 0);
        dragOut_.target = w;
      }
    }
    if (!w) {
      XFlush(dpy_);
      return true;  // another program's window that takes no drops
    }
    dragOut_.statusPending = true;
    sendDnd(w, xdndPosition_, static_cast<long>(helper_), 0,
            (static_cast<long>(pt.x & 0xFFFF) << 16) | (pt.y & 0xFFFF), CurrentTime,
            static_cast<long>(actionOfEffect(okEffects)));
    XFlush(dpy_);
    *effect = dragOut_.effect;
    return true;
  }

  // Sends the drop; false when there is nobody to drop on.
  bool sendDrop() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!dragOut_.target || dragOut_.effect == DROPEFFECT_NONE) {
      leaveTarget();
      XFlush(dpy_);
      return false;
    }
    dragOut_.finished = false;
    sendDnd(dragOut_.target, xdndDrop_, static_cast<long>(helper_), 0, CurrentTime, 0, 0);
    XFlush(dpy_);
    return true;
  }
  bool statusAnswered() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return !dragOut_.target || !dragOut_.statusPending;
  }
  bool dropFinished() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return dragOut_.finished;
  }
  // The effect the target reports, and the drag's end.
  DWORD endDrag(bool answered) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    DWORD e = answered && dragOut_.finishedOk ? dragOut_.finishedEffect : DROPEFFECT_NONE;
    if (!answered) leaveTarget();
    dragOut_ = DragOut{};
    if (XGetSelectionOwner(dpy_, xdndSelection_) == helper_) XSetSelectionOwner(dpy_, xdndSelection_, None, CurrentTime);
    XFlush(dpy_);
    return e;
  }
  void leaveDrag() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    leaveTarget();
    dragOut_ = DragOut{};
    XFlush(dpy_);
  }

 private:
  // The target's answers (caller holds the lock); true when taken.
  bool dragSourceEvent(XEvent &ev) {
    if (ev.type != ClientMessage || ev.xclient.window != helper_) return false;
    const XClientMessageEvent &c = ev.xclient;
    if (c.message_type == xdndStatus_) {
      if (static_cast<Window>(c.data.l[0]) == dragOut_.target) {
        dragOut_.statusPending = false;
        dragOut_.effect = (c.data.l[1] & 1) ? effectOfAction(static_cast<Atom>(c.data.l[4])) : DROPEFFECT_NONE;
        // An accepting answer without an action takes the copy.
        if (dragOut_.effect == DROPEFFECT_NONE && (c.data.l[1] & 1)) dragOut_.effect = DROPEFFECT_COPY;
      }
      return true;
    }
    if (c.message_type == xdndFinished_) {
      if (static_cast<Window>(c.data.l[0]) == dragOut_.target) {
        dragOut_.finished = true;
        dragOut_.finishedOk = (c.data.l[1] & 1) != 0;
        dragOut_.finishedEffect = effectOfAction(static_cast<Atom>(c.data.l[2]));
      }
      return true;
    }
    return false;
  }

  // The data of the drag for the target that asks (caller holds the lock).
  void answerDragData(const XSelectionRequestEvent &r, Atom prop, size_t limit, XSelectionEvent &reply) {
    if (!dragOut_.data) return;
    if (r.target == targets_) {
      std::vector<Atom> list = dragOut_.types;
      list.insert(list.begin(), targets_);
      XChangeProperty(dpy_, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(list.data()), static_cast<int>(list.size()));
      reply.property = prop;
      return;
    }
    if (std::find(dragOut_.types.begin(), dragOut_.types.end(), r.target) == dragOut_.types.end()) return;
    char *name = XGetAtomName(dpy_, r.target);
    UINT format = name ? RegisterClipboardFormat(name) : 0;
    if (name) XFree(name);
    HGLOBAL block = nullptr;
    if (!format || FAILED(dragOut_.data->GetData(format, &block)) || !block) return;
    const void *bytes = GlobalLock(block);
    const size_t size = GlobalSize(block);
    if (bytes && size <= limit) {
      XChangeProperty(dpy_, r.requestor, prop, r.target, 8, PropModeReplace, static_cast<const unsigned char *>(bytes),
                      static_cast<int>(size));
      reply.property = prop;
    }
    GlobalUnlock(block);
    GlobalFree(block);
  }

  // The target side: another program's drag over this program's windows.
  class DroppedData final : public plat::com::UnknownOf<IDataObject, IID_IDataObject, plat::IID_IDataFromAnotherProgram> {
   public:
    DroppedData(X11Display *d, std::vector<Atom> types) : d_(d), types_(std::move(types)) {}
    HRESULT QueryGetData(UINT format) override { return atomOf(format) != None ? S_OK : DV_E_FORMATETC; }
    HRESULT GetData(UINT format, HGLOBAL *out) override {
      if (!out) return E_POINTER;
      *out = nullptr;
      Atom a = atomOf(format);
      if (a == None) return DV_E_FORMATETC;
      if (!d_) return E_FAIL;  // the drag is over
      std::string bytes;
      if (!d_->fetchDropData(a, bytes)) return E_FAIL;
      HGLOBAL h = GlobalAlloc(GMEM_FIXED, bytes.size());
      void *p = h ? GlobalLock(h) : nullptr;
      if (!p) {
        if (h) GlobalFree(h);
        return E_OUTOFMEMORY;
      }
      std::memcpy(p, bytes.data(), bytes.size());
      GlobalUnlock(h);
      *out = h;
      return S_OK;
    }
    void detach() { d_ = nullptr; }

   private:
    ~DroppedData() = default;
    Atom atomOf(UINT format) const {
      char name[256];
      if (!d_ || GetClipboardFormatName(format, name, sizeof name) <= 0) return None;
      for (Atom a : types_) {
        char *n = XGetAtomName(d_->dpy_, a);
        bool same = n && std::strcmp(n, name) == 0;
        if (n) XFree(n);
        if (same) return a;
      }
      return None;
    }
    X11Display *d_;
    std::vector<Atom> types_;
  };

  struct DragIn {
    Window source = 0, ours = 0;
    plat::com::ComPtr<DroppedData> data;
    plat::com::ComPtr<IDropTarget> target;
    HWND over = nullptr;
    DWORD effect = DROPEFFECT_NONE;
    POINT pt{};
    Time time = CurrentTime;
  };

  void endDragIn() {
    if (dragIn_.target) dragIn_.target->DragLeave();
    if (dragIn_.data) dragIn_.data->detach();
    dragIn_ = DragIn{};
  }

  // Fetches the dragged data of a type from the source; false when it did not give it in time.
  bool fetchDropData(Atom type, std::string &out) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    XDeleteProperty(dpy_, helper_, dropTransfer_);
    XConvertSelection(dpy_, xdndSelection_, type, dropTransfer_, helper_, dragIn_.time);
    XFlush(dpy_);
    XEvent ev;
    bool answered = false;
    const uint64_t end = monotonicMs() + kDropDataWaitMs;
    while (!answered && monotonicMs() < end) {
      if (XCheckTypedWindowEvent(dpy_, helper_, SelectionNotify, &ev)) {
        answered = ev.xselection.selection == xdndSelection_;
        if (answered) break;
        continue;
      }
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    if (!answered || ev.xselection.property == None) return false;
    Atom got = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool ok = XGetWindowProperty(dpy_, helper_, dropTransfer_, 0, kMaxDropBytes / 4, True, AnyPropertyType, &got,
                                 &format, &count, &after, &data) == Success &&
              data && format == 8 && got == type && after == 0;
    if (ok) out.assign(reinterpret_cast<char *>(data), count);
    if (data) XFree(data);
    return ok;
  }

  // The types a drag offers: in the message, or in the source's list when it has more.
  std::vector<Atom> dragTypes(const XClientMessageEvent &c) {
    std::vector<Atom> types;
    if (c.data.l[1] & 1) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char *prop = nullptr;
      if (XGetWindowProperty(dpy_, static_cast<Window>(c.data.l[0]), xdndTypeList_, 0, kMaxDragTypes, False, XA_ATOM,
                             &type, &format, &n, &after, &prop) == Success &&
          prop && format == 32)
        for (unsigned long i = 0; i < n; ++i) types.push_back(reinterpret_cast<unsigned long *>(prop)[i]);
      if (prop) XFree(prop);
    } else {
      for (int i = 2; i <= 4; ++i)
        if (c.data.l[i]) types.push_back(static_cast<Atom>(c.data.l[i]));
    }
    return types;
  }

  // Another program's drag messages to a top-level window of this program; true when taken.
  bool dropMessage(const XClientMessageEvent &c) {
    const Atom t = c.message_type;
    if (t != xdndEnter_ && t != xdndPosition_ && t != xdndLeave_ && t != xdndDrop_) return false;
    const Window source = static_cast<Window>(c.data.l[0]);
    if (t == xdndEnter_) {
      endDragIn();
      dragIn_.source = source;
      dragIn_.ours = c.window;
      dragIn_.data = plat::com::ComPtr<DroppedData>::adopt(new DroppedData(this, dragTypes(c)));
      return true;
    }
    if (source != dragIn_.source || !dragIn_.data) return true;  // not the drag that entered
    if (t == xdndLeave_) {
      endDragIn();
      return true;
    }
    if (t == xdndPosition_) {
      POINT pt{static_cast<SHORT>((c.data.l[2] >> 16) & 0xFFFF), static_cast<SHORT>(c.data.l[2] & 0xFFFF)};
      dragIn_.pt = pt;
      dragIn_.time = static_cast<Time>(c.data.l[3]);
      const DWORD allowed = effectOfAction(static_cast<Atom>(c.data.l[4])) | DROPEFFECT_COPY;
      HWND owner = nullptr;
      plat::com::ComPtr<IDropTarget> under = plat::dropTargetAt(pt, &owner);
      if (owner != dragIn_.over) {
        if (dragIn_.target) dragIn_.target->DragLeave();
        dragIn_.target.reset();
        dragIn_.over = nullptr;
        dragIn_.effect = DROPEFFECT_NONE;
        DWORD e = allowed;
        if (under && SUCCEEDED(under->DragEnter(dragIn_.data.get(), 0, pt, &e))) {
          dragIn_.target = under;
          dragIn_.over = owner;
          dragIn_.effect = e & allowed;
        }
      } else if (dragIn_.target) {
        DWORD e = allowed;
        dragIn_.effect = SUCCEEDED(dragIn_.target->DragOver(0, pt, &e)) ? (e & allowed) : DROPEFFECT_NONE;
      }
      std::lock_guard<std::recursive_mutex> g(mu_);
      const bool yes = dragIn_.effect != DROPEFFECT_NONE;
      sendDnd(source, xdndStatus_, static_cast<long>(c.window), (yes ? 1 : 0) | 2, 0, 0,
              yes ? static_cast<long>(actionOfEffect(dragIn_.effect)) : 0);
      XFlush(dpy_);
      return true;
    }
    // The drop: the target fetches the data now, then the source hears how it went.
    dragIn_.time = static_cast<Time>(c.data.l[2]);
    DWORD e = dragIn_.effect;
    bool ok = false;
    if (dragIn_.target && e != DROPEFFECT_NONE) {
      plat::com::ComPtr<IDropTarget> target = std::move(dragIn_.target);
      dragIn_.over = nullptr;
      ok = SUCCEEDED(target->Drop(dragIn_.data.get(), 0, dragIn_.pt, &e)) && e != DROPEFFECT_NONE;
    }
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      sendDnd(source, xdndFinished_, static_cast<long>(dragIn_.ours ? dragIn_.ours : c.window), ok ? 1 : 0,
              ok ? static_cast<long>(actionOfEffect(e)) : 0, 0, 0);
      XFlush(dpy_);
    }
    endDragIn();
    return true;
  }

 public:
  void pumpEvents() override {
    if (pumping_) return;  // a window procedure that peeks from inside an event
    pumping_ = true;
    std::vector<Incoming> events;
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      while (XPending(dpy_)) {
        Incoming in;
        XEvent &ev = in.ev;
        XNextEvent(dpy_, &ev);
        // Taken by the input method (a compose sequence)?
        if (filteredByInputMethod(ev, in.key)) continue;
        if (trayEvent(ev)) continue;
        if (dragSourceEvent(ev)) continue;
        if (ev.type == SelectionRequest) {
          answerSelectionRequest(ev.xselectionrequest);
        } else if (ev.type == SelectionClear) {
          if (ev.xselectionclear.selection == XA_PRIMARY)
            owningPrimary_ = false;
          else
            owning_ = false;
        } else if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
        } else {
          if (ev.type == KeyPress || ev.type == KeyRelease) lookup(ev.xkey, ev.type == KeyPress, in.key);
          events.push_back(std::move(in));
          // A typed key becomes its message before the events behind it are read and handled:
          // the loop dispatches it (and the key goes to the host) a read of the connection and
          // the key's release sooner. The next pump takes the rest (eventsLeft).
          if (events.back().ev.type == KeyPress) break;
        }
      }
    }
    for (Incoming &in : events) handle(in);
    pumping_ = false;
  }

  void present(bool idle) override {
    if (presenting_) return;
    uint64_t gen = Surface::damageGeneration();
    if (gen == shownGen_ && !dirty_) {
      deferred_ = false;
      // Nothing waits to be shown: the loop that is about to sleep draws glyphs ahead instead,
      // a slice at a time, until none is left.
      if (idle) drawingAhead_ = drawGlyphsAhead(kAheadSliceUs);
      return;
    }
    uint64_t now = monotonicMs();
    // At most one showing a frame, idle or not: a flood of output that empties the pump again
    // and again would otherwise compose and send the whole window after every read. What
    // waits is shown when the frame is due (presentDueInMs).
    if (now - lastPresentMs_ < kPresentIntervalMs) {
      deferred_ = true;
      return;
    }
    deferred_ = false;
    presenting_ = true;
    shownGen_ = gen;
    dirty_ = false;
    // Only a showing that sent pixels starts a frame: a message that changed nothing on the
    // screen (a key going down) must not hold back the echo that follows it.
    bool sent = false;
    const bool relayout = layoutChanged_;
    layoutChanged_ = false;
    std::lock_guard<std::recursive_mutex> g(mu_);
    for (auto &[h, t] : tops_) {
      if (!t.mapped || t.gone || t.width <= 0 || t.height <= 0) continue;
      if (!t.viewable || t.obscured) {
        // Nobody sees it: nothing is composed or sent. The expose that follows showing it
        // again asks for every pixel.
        t.shownValid = false;
        continue;
      }
      const size_t size = static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
      const RECT whole{0, 0, t.width, t.height};
      // Only what the surfaces' drawing damaged is composed again, unless the picture is new,
      // was lost (an expose) or the windows in it moved, came or went: then all of it.
      RECT area{};
      const bool damaged = takeDamage(h, 0, 0, &area);
      const bool full = relayout || !t.shownValid || t.shown.size() != size || t.image.size() != size;
      if (full) area = whole;
      IntersectRect(&area, &area, &whole);
      if (!full && (!damaged || IsRectEmpty(&area))) continue;
      // Where no window's surface covers the picture it is white; a top-level window whose
      // surface covers all of it overwrites every pixel, so the fill is needed only then.
      auto topSurface = windowSurface(h);
      const bool covered = topSurface && topSurface->pixmap()->width >= t.width &&
                           topSurface->pixmap()->height >= t.height && t.image.size() == size;
      if (t.image.size() != size) {
        t.image.assign(size, 0xFFFFFF);
      } else if (!covered) {
        for (int y = area.top; y < area.bottom; ++y)
          std::fill_n(&t.image[static_cast<size_t>(y) * t.width + area.left], area.right - area.left, 0xFFFFFFu);
      }
      compose(h, t, 0, 0, area);
      if (!t.shownValid || t.shown.size() != size) {
        t.shown.assign(size, 0);
        putRect(t, RECT{0, 0, t.width, t.height});
        sent = true;
        t.shown = t.image;
        t.shownValid = true;
        continue;
      }
      // Bands of changed rows within the composed area, each sent as the rectangle that covers
      // its changed columns.
      const size_t w = static_cast<size_t>(t.width);
      const size_t x0 = static_cast<size_t>(area.left), span = static_cast<size_t>(area.right - area.left) * 4;
      for (int y = area.top; y < area.bottom;) {
        if (std::memcmp(&t.image[y * w + x0], &t.shown[y * w + x0], span) == 0) {
          ++y;
          continue;
        }
        int y1 = y + 1;
        while (y1 < area.bottom && std::memcmp(&t.image[y1 * w + x0], &t.shown[y1 * w + x0], span) != 0) ++y1;
        int left = t.width, right = 0;
        for (int r = y; r < y1; ++r) {
          const uint32_t *a = &t.image[r * w], *b = &t.shown[r * w];
          int l = area.left, e = area.right;
          while (l < e && a[l] == b[l]) ++l;
          while (e > l && a[e - 1] == b[e - 1]) --e;
          if (l < e) left = std::min(left, l), right = std::max(right, e);
        }
        putRect(t, RECT{left, y, right, y1});
        sent = true;
        for (int r = y; r < y1; ++r) std::memcpy(&t.shown[r * w + left], &t.image[r * w + left], (right - left) * 4u);
        y = y1;
      }
    }
    if (sent) lastPresentMs_ = now;
    if (shmSent_) {
      // The server reads the shared images when it carries out the requests: they are not
      // written again before it has. Events read meanwhile wait in the queue for pumpEvents.
      XSync(dpy_, False);
      shmSent_ = false;
    } else {
      XFlush(dpy_);
    }
    presenting_ = false;
  }

  bool eventsLeft() override { return dpy_ && !pumping_ && XEventsQueued(dpy_, QueuedAlready) > 0; }

  int presentDueInMs() override {
    if (drawingAhead_ && !deferred_) return 0;
    if (!deferred_) return -1;
    const uint64_t since = monotonicMs() - lastPresentMs_;
    return since >= kPresentIntervalMs ? 0 : static_cast<int>(kPresentIntervalMs - since);
  }

  bool screenSize(int &width, int &height) const {
    if (screenWidth_ <= 0 || screenHeight_ <= 0) return false;
    width = screenWidth_;
    height = screenHeight_;
    return true;
  }

  bool topShown(HWND top) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = tops_.find(top);
    // A window the display has not been told of yet (made before it was shown) is not on it.
    return it != tops_.end() && it->second.mapped && it->second.viewable && !it->second.obscured && !it->second.gone;
  }

  // Sends one rectangle of the composed picture to the X window: through the window's shared
  // image where the display has MIT-SHM, else in the request itself. A small rectangle (a key's
  // echo) goes in the request even with MIT-SHM: its pixels are copied as they are sent, so the
  // frame ends with a flush instead of a round trip, and the server answers nobody but the
  // clients that watch the window.
  void putRect(TopWindow &t, RECT r) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    const size_t bytes = static_cast<size_t>(r.right - r.left) * static_cast<size_t>(r.bottom - r.top) * 4;
    ShmImage *shm = bytes > kInRequestBytes ? shmFor(t) : nullptr;
    if (shm) {
      const size_t w = static_cast<size_t>(t.width), span = static_cast<size_t>(r.right - r.left) * 4;
      for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(shm->image->data + (y * w + r.left) * 4, &t.image[y * w + r.left], span);
      XShmPutImage(dpy_, t.xw, DefaultGC(dpy_, screen_), shm->image, r.left, r.top, r.left, r.top,
                   static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top), False);
      shmSent_ = true;
      return;
    }
    XImage *img = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                               reinterpret_cast<char *>(t.image.data()), static_cast<unsigned>(t.width),
                               static_cast<unsigned>(t.height), 32, t.width * 4);
    if (!img) return;
    XPutImage(dpy_, t.xw, DefaultGC(dpy_, screen_), img, r.left, r.top, r.left, r.top,
              static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top));
    img->data = nullptr;  // the pixels belong to the window record
    XDestroyImage(img);
  }

  // The window's shared image of its current size, made (again) when needed; null without
  // MIT-SHM, and for good once a segment could not be made or attached.
  ShmImage *shmFor(TopWindow &t) {
    if (!shmUsable_) return nullptr;
    if (t.shm && t.shm->width == t.width && t.shm->height == t.height) return t.shm.get();
    releaseShm(t);
    auto shm = std::make_unique<ShmImage>();
    shm->image = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm->info,
                                 static_cast<unsigned>(t.width), static_cast<unsigned>(t.height));
    if (!shm->image || shm->image->bytes_per_line != t.width * 4 || shm->image->bits_per_pixel != 32) {
      if (shm->image) XDestroyImage(shm->image);
      shmUsable_ = false;
      return nullptr;
    }
    shm->info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shm->image->bytes_per_line) * t.height, IPC_CREAT | 0600);
    void *addr = shm->info.shmid >= 0 ? shmat(shm->info.shmid, nullptr, 0) : reinterpret_cast<void *>(-1);
    if (addr == reinterpret_cast<void *>(-1)) {
      if (shm->info.shmid >= 0) shmctl(shm->info.shmid, IPC_RMID, nullptr);
      XDestroyImage(shm->image);
      shmUsable_ = false;
      return nullptr;
    }
    shm->info.shmaddr = shm->image->data = static_cast<char *>(addr);
    shm->info.readOnly = True;
    XSync(dpy_, False);
    g_attachFailed = false;
    XErrorHandler old = XSetErrorHandler(noteAttachError);
    const bool attached = XShmAttach(dpy_, &shm->info) && (XSync(dpy_, False), !g_attachFailed);
    XSetErrorHandler(old);
    // The segment goes away with its last user; the server holds it while attached.
    shmctl(shm->info.shmid, IPC_RMID, nullptr);
    shm->width = t.width;
    shm->height = t.height;
    if (!attached) {
      shmdt(shm->info.shmaddr);
      shm->image->data = nullptr;
      XDestroyImage(shm->image);
      shmUsable_ = false;
      return nullptr;
    }
    t.shm = std::move(shm);
    return t.shm.get();
  }

  bool usingShm() const { return shmUsable_; }

  void releaseShm(TopWindow &t) {
    if (!t.shm) return;
    XShmDetach(dpy_, &t.shm->info);
    XSync(dpy_, False);  // the server lets go of the segment before it is unmapped here
    shmdt(t.shm->info.shmaddr);
    t.shm->image->data = nullptr;
    XDestroyImage(t.shm->image);
    t.shm.reset();
  }

  void windowChanged(HWND hwnd, Change what) override {
    if (GetWindowThreadProcessId(hwnd, nullptr) != displayThread()) return;
    dirty_ = true;
    layoutChanged_ = true;
    if (GetParent(hwnd)) return;  // children are drawn into their top-level window
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (what == Change::Destroyed) {
      auto it = tops_.find(hwnd);
      if (it != tops_.end()) {
        releaseShm(it->second);
        if (it->second.ic) XDestroyIC(it->second.ic);
        if (!it->second.gone) XDestroyWindow(dpy_, it->second.xw);
        tops_.erase(it);
        XFlush(dpy_);
      }
      return;
    }
    if (auto it = tops_.find(hwnd); it != tops_.end() && it->second.gone) return;
    TopWindow &t = ensure(hwnd);
    RECT r{};
    GetWindowRect(hwnd, &r);
    int w = std::max<int>(1, r.right - r.left), h = std::max<int>(1, r.bottom - r.top);
    if (what == Change::Geometry && (static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)) & 0x80000000u))
      XMoveWindow(dpy_, t.xw, r.left, r.top);
    if (what == Change::Geometry && (w != t.width || h != t.height)) {
      t.width = w;
      t.height = h;
      XResizeWindow(dpy_, t.xw, static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    if (what == Change::Text || what == Change::Created) {
      char title[512] = {};
      GetWindowText(hwnd, title, sizeof title);
      // The caption's characters as the window text holds them (UTF-8 from resources, Latin-1
      // from scripts): the UTF-8 name in their UTF-8 form, the plain name (Latin-1 by the
      // protocol) with '?' for what Latin-1 has not.
      const std::u16string chars = windowTextToUtf16(title);
      std::string utf8 = utf16ToUtf8(chars), latin1;
      for (char16_t c : chars)
        if (c < 0xDC00 || c > 0xDFFF) latin1 += c <= 0xFF ? static_cast<char>(c) : '?';
      XChangeProperty(dpy_, t.xw, XInternAtom(dpy_, "_NET_WM_NAME", False), utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(utf8.data()), static_cast<int>(utf8.size()));
      XStoreName(dpy_, t.xw, latin1.c_str());
    }
    bool visible = IsWindowVisible(hwnd);
    if (visible && !t.mapped) {
      XMapWindow(dpy_, t.xw);
      t.mapped = true;
      t.viewable = true;  // until the server says otherwise
      t.obscured = false;
    } else if (!visible && t.mapped) {
      XUnmapWindow(dpy_, t.xw);
      t.mapped = false;
      t.viewable = false;
    }
    XFlush(dpy_);
  }

  bool translateKey(const MSG &msg) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->hwnd != msg.hwnd || it->lParam != msg.lParam) continue;
      PendingChars p = *it;
      pending_.erase(it);
      for (auto c = p.chars.rbegin(); c != p.chars.rend(); ++c) postMessageFirst(p.hwnd, p.message, *c, p.lParam);
      return !p.chars.empty();
    }
    return false;
  }

  bool importClipboard(std::u16string &text) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (owning_) return false;  // the text held in memory is the display's clipboard
    return importSelection(clipboard_, text);
  }

  bool importPrimary(std::u16string &text) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (owningPrimary_) {
      text = primary_;
      return true;
    }
    return importSelection(XA_PRIMARY, text);
  }

  void exportPrimary(const std::u16string &text) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    primary_ = text;
    XSetSelectionOwner(dpy_, XA_PRIMARY, helper_, CurrentTime);
    owningPrimary_ = XGetSelectionOwner(dpy_, XA_PRIMARY) == helper_;
    XFlush(dpy_);
  }

  // Another program's text of a selection (caller holds the lock).
  bool importSelection(Atom selection, std::u16string &text) {
    Window owner = XGetSelectionOwner(dpy_, selection);
    if (owner == None) return false;
    for (Atom target : {utf8_, static_cast<Atom>(XA_STRING)}) {
      XDeleteProperty(dpy_, helper_, transfer_);
      XConvertSelection(dpy_, selection, target, transfer_, helper_, CurrentTime);
      XFlush(dpy_);
      XEvent ev;
      bool answered = false;
      uint64_t end = monotonicMs() + kClipboardWaitMs;
      while (!answered && monotonicMs() < end) {
        if (XCheckTypedWindowEvent(dpy_, helper_, SelectionNotify, &ev)) {
          answered = true;
          break;
        }
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        poll(&p, 1, 50);
      }
      if (!answered || ev.xselection.property == None) continue;
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char *data = nullptr;
      // At most 4 MB of text; the transfer in pieces (INCR) is not taken.
      if (XGetWindowProperty(dpy_, helper_, transfer_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                             &after, &data) != Success)
        continue;
      bool ok = data && format == 8 && type != incr_;
      if (ok) {
        std::string bytes(reinterpret_cast<char *>(data), count);
        if (type == XA_STRING) {
          text.clear();
          for (unsigned char c : bytes) text.push_back(c);
        } else {
          text = utf8ToUtf16(bytes);
        }
      }
      if (data) XFree(data);
      if (ok) return true;
    }
    return false;
  }

  void exportClipboardFormats(const std::vector<std::pair<std::string, std::string>> &formats) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    extraFormats_.clear();
    for (const auto &f : formats) extraFormats_.emplace_back(XInternAtom(dpy_, f.first.c_str(), False), f.second);
  }

  void exportClipboard(const std::u16string &text) override {
    if (text.empty()) return;
    std::lock_guard<std::recursive_mutex> g(mu_);
    exported_ = text;
    XSetSelectionOwner(dpy_, clipboard_, helper_, CurrentTime);
    owning_ = XGetSelectionOwner(dpy_, clipboard_) == helper_;
    XFlush(dpy_);
  }

  // ToUnicode over the display's keyboard mapping: the key of the scan code in the given state.
  int translate(UINT vk, UINT scan, const BYTE *state, char16_t *out, int size) {
    if (!out || size <= 0) return 0;
    unsigned keycode = 0;
    for (unsigned k = 8; k < 256 && !keycode; ++k)
      if (scan && static_cast<UINT>(scanCodeOfKeycode(k)) == (scan & 0x1FF)) keycode = k;
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!keycode && vk) {
      // No scan code: the key that carries the virtual key's letter or digit.
      if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        keycode = XKeysymToKeycode(dpy_, vk >= 'A' && vk <= 'Z' ? XK_a + (vk - 'A') : vk);
    }
    if (!keycode) return 0;
    auto on = [&](int k, int bit) { return state && (state[k] & bit); };
    XKeyEvent e{};
    e.type = KeyPress;
    e.display = dpy_;
    e.keycode = keycode;
    bool ctrl = on(VK_CONTROL, 0x80), alt = on(VK_MENU, 0x80);
    e.state = (on(VK_SHIFT, 0x80) ? ShiftMask : 0) | (ctrl ? ControlMask : 0) | (on(VK_CAPITAL, 1) ? LockMask : 0) |
              (on(VK_NUMLOCK, 1) ? numLockMask_ : 0) | (alt && !ctrl ? Mod1Mask : 0) | (alt && ctrl ? Mod5Mask : 0);
    if (alt && ctrl) e.state &= ~static_cast<unsigned>(ControlMask);  // AltGr
    KeyInfo k;
    lookupSymbols(e, k);
    int n = std::min<int>(size, static_cast<int>(k.chars.size()));
    for (int i = 0; i < n; ++i) out[i] = k.chars[static_cast<size_t>(i)];
    return n;
  }

  Window xWindowOf(HWND h) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = tops_.find(h);
    return it == tops_.end() ? 0 : it->second.xw;
  }

  void setSizeHints(HWND h, const SizeHints &hints) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sizeHints_[h] = hints;
    if (auto it = tops_.find(h); it != tops_.end() && it->second.xw && !it->second.gone)
      applySizeHints(it->second.xw, hints);
  }

  void beep(HWND h) override { bell(h); }

  void activated(HWND h) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = tops_.find(h);
    if (it == tops_.end() || !it->second.xw || !it->second.mapped || it->second.gone) return;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus != None && focus != PointerRoot && focus != root_ && !topWindowOf(focus)) return;
    // A window the server does not show yet refuses it (BadMatch, ignored): its map comes first.
    XSetInputFocus(dpy_, it->second.xw, RevertToParent, CurrentTime);
    XFlush(dpy_);
  }

  void bell(HWND h) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // A storm of bells (a host's random bytes hold one in 256) rings once in a while: a ring is
    // a request and, for the urgency hint, a round trip, once a byte it held the window's thread
    // for most of the time.
    const uint64_t now = plat::monotonicMs();
    if (rang_ && now - lastBell_ < kBellGapMs) return;
    rang_ = true;
    lastBell_ = now;
    XBell(dpy_, 0);
    // Without a focused window (the program is in the background) every shown window asks.
    for (auto &[hwnd, t] : tops_)
      if ((hwnd == h || !h) && t.xw && t.mapped && !t.gone && !t.urgent) {
        setUrgency(t.xw, true);
        t.urgent = true;
      }
    XFlush(dpy_);
  }

 private:
  static constexpr int kTrayIconSize = 22;
  static constexpr size_t kTrayTipMax = 63;

  TrayWindow *trayOf(HWND owner, UINT id) {
    for (auto &t : trays_)
      if (t->icon.owner == owner && t->icon.id == id) return t.get();
    return nullptr;
  }
  TrayWindow *trayOfX(Window xw) {
    for (auto &t : trays_)
      if (t->xw == xw) return t.get();
    return nullptr;
  }

  // The first icon makes the tray's atoms and hears of trays that start later (the MANAGER
  // message a tray sends to the root window).
  void watchTrays() {
    if (traySelection_) return;
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
    traySelection_ = XInternAtom(dpy_, name.c_str(), False);
    trayOpcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
    manager_ = XInternAtom(dpy_, "MANAGER", False);
    xembedInfo_ = XInternAtom(dpy_, "_XEMBED_INFO", False);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, root_, &a);
    XSelectInput(dpy_, root_, a.your_event_mask | StructureNotifyMask);
  }

  // Asks the tray that runs now to dock the icon; false when there is none.
  bool dock(TrayWindow &t) {
    Window tray = XGetSelectionOwner(dpy_, traySelection_);
    if (!tray) return false;
    sendClientMessage(dpy_, tray, trayOpcode_, {CurrentTime, 0 /* SYSTEM_TRAY_REQUEST_DOCK */, static_cast<long>(t.xw)});
    return true;
  }

  // The picture scaled to the icon window, centred in a square.
  void drawTray(TrayWindow &t) {
    if (t.icon.pixels.empty() || t.width <= 0 || t.height <= 0) return;
    const int side = std::min(t.width, t.height);
    const int ox = (t.width - side) / 2, oy = (t.height - side) / 2;
    std::vector<uint32_t> out(static_cast<size_t>(t.width) * t.height, t.icon.pixels[0]);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        out[static_cast<size_t>(y + oy) * t.width + x + ox] =
            t.icon.pixels[static_cast<size_t>(y * t.icon.height / side) * t.icon.width + x * t.icon.width / side];
    XImage *img = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                               reinterpret_cast<char *>(out.data()), static_cast<unsigned>(t.width),
                               static_cast<unsigned>(t.height), 32, 0);
    if (!img) return;
    GC gc = XCreateGC(dpy_, t.xw, 0, nullptr);
    XPutImage(dpy_, t.xw, gc, img, 0, 0, 0, 0, static_cast<unsigned>(t.width), static_cast<unsigned>(t.height));
    XFreeGC(dpy_, gc);
    img->data = nullptr;  // the vector's
    XDestroyImage(img);
  }

  // Events of the icons and of trays that start (caller holds the lock); true when taken.
  bool trayEvent(XEvent &ev) {
    if (trays_.empty()) return false;
    if (ev.type == ClientMessage && ev.xclient.window == root_ && ev.xclient.message_type == manager_ &&
        static_cast<Atom>(ev.xclient.data.l[1]) == traySelection_) {
      for (auto &t : trays_) dock(*t);
      XFlush(dpy_);
      return true;
    }
    TrayWindow *t = trayOfX(ev.xany.window);
    if (!t) return false;
    switch (ev.type) {
      case Expose:
        if (ev.xexpose.count == 0) drawTray(*t);
        break;
      case ConfigureNotify:
        t->width = ev.xconfigure.width;
        t->height = ev.xconfigure.height;
        drawTray(*t);
        break;
      case ButtonPress:
      case ButtonRelease: {
        const XButtonEvent &e = ev.xbutton;
        if (e.button < 1 || e.button > 3) break;
        static const UINT kDown[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
        static const UINT kUp[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
        static const UINT kDouble[] = {WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
        const int b = static_cast<int>(e.button) - 1;
        UINT msg = kUp[b];
        if (ev.type == ButtonPress) {
          const bool dbl = t->lastButton == e.button && e.time - t->lastPress <= kDoubleClickMs;
          msg = dbl ? kDouble[b] : kDown[b];
          t->lastButton = dbl ? 0 : e.button;
          t->lastPress = e.time;
        }
        setCursorPos(e.x_root, e.y_root);
        PostMessage(t->icon.owner, t->icon.callbackMessage, t->icon.id, static_cast<LPARAM>(msg));
        break;
      }
      default: break;
    }
    return true;
  }

  TopWindow &ensure(HWND hwnd) {
    TopWindow &t = tops_[hwnd];
    if (t.xw) return t;
    RECT r{};
    GetWindowRect(hwnd, &r);
    t.width = std::max<int>(1, r.right - r.left);
    t.height = std::max<int>(1, r.bottom - r.top);
    XSetWindowAttributes a{};
    a.background_pixel = WhitePixel(dpy_, screen_);
    a.bit_gravity = NorthWestGravity;
    a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | LeaveWindowMask | StructureNotifyMask | FocusChangeMask |
                   VisibilityChangeMask;
    // Pop-ups (menus, drop-down lists, tooltips) are placed by the program, not the window manager.
    unsigned long mask = CWBackPixel | CWBitGravity | CWEventMask;
    if (static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)) & 0x80000000u) {
      a.override_redirect = True;
      mask |= CWOverrideRedirect;
    }
    t.xw = XCreateWindow(dpy_, root_, r.left, r.top, static_cast<unsigned>(t.width), static_cast<unsigned>(t.height),
                         0, depth_, InputOutput, visual_, mask, &a);
    XSetWMProtocols(dpy_, t.xw, &wmDelete_, 1);
    long dndVersion = kXdndVersion;
    XChangeProperty(dpy_, t.xw, xdndAware_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&dndVersion),
                    1);
    XClassHint cls{const_cast<char *>("norvane"), const_cast<char *>("Norvane")};
    XSetClassHint(dpy_, t.xw, &cls);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(dpy_, t.xw, &hints);
    if (auto sh = sizeHints_.find(hwnd); sh != sizeHints_.end()) applySizeHints(t.xw, sh->second);
    if (im_)
      t.ic = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, t.xw, XNFocusWindow,
                       t.xw, static_cast<char *>(nullptr));
    return t;
  }

  void applySizeHints(Window xw, const SizeHints &h) {
    XSizeHints *x = XAllocSizeHints();
    if (!x) return;
    x->flags = PBaseSize | PResizeInc | PMinSize;
    x->base_width = h.baseWidth;
    x->base_height = h.baseHeight;
    x->width_inc = std::max(1, h.stepWidth);
    x->height_inc = std::max(1, h.stepHeight);
    x->min_width = std::max(1, h.minWidth);
    x->min_height = std::max(1, h.minHeight);
    XSetWMNormalHints(dpy_, xw, x);
    XFree(x);
    XFlush(dpy_);
  }

  // The urgency hint asks the window manager to draw attention to the window; focus clears it.
  void setUrgency(Window xw, bool on) {
    XWMHints *wm = XGetWMHints(dpy_, xw);
    XWMHints fresh{};
    XWMHints *use = wm ? wm : &fresh;
    if (on)
      use->flags |= XUrgencyHint;
    else
      use->flags &= ~XUrgencyHint;
    XSetWMHints(dpy_, xw, use);
    if (wm) XFree(wm);
  }

  // Takes the damage of a window's surface and of its visible children's, in top-level
  // coordinates (ox, oy: the window's origin there), as one bounding rectangle.
  bool takeDamage(HWND h, int ox, int oy, RECT *area) {
    bool any = false;
    if (auto surface = windowSurface(h)) {
      RECT d{};
      if (surface->takeDamage(&d)) {
        OffsetRect(&d, ox, oy);
        if (IsRectEmpty(area))
          *area = d;
        else
          UnionRect(area, area, &d);
        any = true;
      }
    }
    for (HWND child : plat::detail::childrenAsStacked(h)) {
      RECT r;
      if (!IsWindowVisible(child) || !GetWindowRect(child, &r)) continue;
      any = takeDamage(child, ox + r.left, oy + r.top, area) || any;
    }
    return any;
  }

  // Copies a window's surface and those of its visible children into the top-level image.
  void compose(HWND h, TopWindow &t, int ox, int oy, RECT clip) {
    auto surface = windowSurface(h);
    if (surface) {
      auto pm = surface->pixmap();
      int x0 = std::max<int>(clip.left, ox), y0 = std::max<int>(clip.top, oy);
      int x1 = std::min<int>(clip.right, ox + pm->width), y1 = std::min<int>(clip.bottom, oy + pm->height);
      for (int y = y0; y < y1; ++y)
        std::memcpy(&t.image[static_cast<size_t>(y) * t.width + x0], pm->row(y - oy) + (x0 - ox),
                    static_cast<size_t>(std::max(0, x1 - x0)) * 4);
      if (surface->caretVisible()) {
        const Surface::Caret &c = surface->caret();
        int cx0 = std::max<int>(x0, ox + c.x), cy0 = std::max<int>(y0, oy + c.y);
        int cx1 = std::min<int>(x1, ox + c.x + std::max(1, c.width)), cy1 = std::min<int>(y1, oy + c.y + c.height);
        for (int y = cy0; y < cy1; ++y)
          for (int x = cx0; x < cx1; ++x) t.image[static_cast<size_t>(y) * t.width + x] ^= 0xFFFFFF;
      }
      clip = RECT{x0, y0, std::max(x0, x1), std::max(y0, y1)};
    }
    for (HWND child : plat::detail::childrenAsStacked(h)) {
      RECT r;
      if (!IsWindowVisible(child) || !GetWindowRect(child, &r)) continue;
      compose(child, t, ox + r.left, oy + r.top, clip);
    }
  }

  HWND topOfX(Window xw) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    for (auto &[h, t] : tops_)
      if (t.xw == xw) return h;
    return nullptr;
  }

  // Whether the server has the keyboard on X window xw or a window within it now.
  bool keyboardIn(Window xw) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot; ++depth) {
      if (focus == xw) return true;
      Window root = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy_, focus, &root, &parent, &kids, &n)) return false;
      if (kids) XFree(kids);
      if (parent == root || parent == None) return false;
      focus = parent;
    }
    return false;
  }

  // The top window shown in X window xw, or null (caller holds the lock).
  TopWindow *topWindowOf(Window xw) {
    for (auto &[h, t] : tops_)
      if (t.xw == xw) return &t;
    return nullptr;
  }

  void handle(Incoming &in) {
    XEvent &ev = in.ev;
    HWND top = topOfX(ev.xany.window);
    if (!top || !IsWindow(top)) return;
    switch (ev.type) {
      case Expose: {
        RECT r{ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width, ev.xexpose.y + ev.xexpose.height};
        InvalidateRect(top, &r, FALSE);
        invalidateChildren(top);
        {
          std::lock_guard<std::recursive_mutex> g(mu_);
          if (auto it = tops_.find(top); it != tops_.end()) it->second.shownValid = false;
        }
        dirty_ = true;
        break;
      }
      case ConfigureNotify: {
        int w = ev.xconfigure.width, h = ev.xconfigure.height;
        int x = 0, y = 0;
        Window unused;
        XTranslateCoordinates(dpy_, ev.xconfigure.window, root_, 0, 0, &x, &y, &unused);
        {
          std::lock_guard<std::recursive_mutex> g(mu_);
          TopWindow &t = tops_[top];
          t.width = w;
          t.height = h;
        }
        RECT r{};
        GetWindowRect(top, &r);
        if (r.left != x || r.top != y || r.right - r.left != w || r.bottom - r.top != h)
          MoveWindow(top, x, y, w, h, TRUE);
        dirty_ = true;
        break;
      }
      case MapNotify:
      case UnmapNotify:
      case VisibilityNotify: {
        bool shownBefore, shownNow;
        {
          std::lock_guard<std::recursive_mutex> g(mu_);
          TopWindow &t = tops_[top];
          shownBefore = t.viewable && !t.obscured;
          if (ev.type == MapNotify) t.viewable = true, t.obscured = false;
          if (ev.type == UnmapNotify) t.viewable = false;
          if (ev.type == VisibilityNotify) t.obscured = ev.xvisibility.state == VisibilityFullyObscured;
          shownNow = t.viewable && !t.obscured;
          if (!shownNow) t.shownValid = false;
        }
        if (shownNow && !shownBefore) {
          // Windows that waited while hidden draw now (the expose that follows covers the rest).
          InvalidateRect(top, nullptr, FALSE);
          invalidateChildren(top);
          dirty_ = true;
        }
        break;
      }
      case DestroyNotify: {
        // Another client destroyed the window: to the program that is a close.
        std::lock_guard<std::recursive_mutex> g(mu_);
        TopWindow &t = tops_[top];
        t.gone = true;
        t.mapped = false;
        PostMessage(top, WM_CLOSE, 0, 0);
        break;
      }
      case ClientMessage:
        if (dropMessage(ev.xclient)) break;
        if (ev.xclient.message_type == wmProtocols_ && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete_)
          PostMessage(top, WM_CLOSE, 0, 0);
        break;
      case FocusIn:
        // The keyboard may have moved on since the server sent this: SetActiveWindow asks the
        // server for it, and the loop may read the event of one asking only after the next
        // window was made active and given its focus (a box hands the keyboard back to its
        // owner, and the owner opens the next box at once). Only the window that has the
        // keyboard now takes the focus; where it went has its own event to follow.
        if (ev.xfocus.detail != NotifyPointer && !within(GetFocus(), top) && keyboardIn(ev.xfocus.window))
          SetFocus(top);
        {
          std::lock_guard<std::recursive_mutex> g(mu_);
          setUrgency(ev.xfocus.window, false);
          for (auto &[hwnd, t] : tops_)
            if (t.xw == ev.xfocus.window) t.urgent = false;
        }
        break;
      case FocusOut:
        if (ev.xfocus.detail != NotifyPointer && ev.xfocus.detail != NotifyInferior) {
          // Keys released while another program has the focus would stay down.
          for (int vk = 0; vk < 256; ++vk)
            if (keyNow_[vk]) {
              keyNow_[vk] = false;
              postKeyState(vk, false);
            }
          std::lock_guard<std::recursive_mutex> g(mu_);
          down_.clear();
        }
        break;
      case KeyPress:
      case KeyRelease: key(top, ev.xkey, ev.type == KeyPress, in.key); break;
      case ButtonPress:
      case ButtonRelease: button(top, ev.xbutton, ev.type == ButtonPress); break;
      case MotionNotify: {
        setCursorPos(ev.xmotion.x_root, ev.xmotion.y_root);
        POINT pt{ev.xmotion.x, ev.xmotion.y};
        HWND target = mouseTarget(top, pt);
        hover_ = target;
        PostMessage(target, WM_MOUSEMOVE, mouseFlags(ev.xmotion.state), MAKELONG(pt.x, pt.y));
        break;
      }
      case LeaveNotify: {
        // The pointer left the top-level window (not for one of its own: the program's windows
        // below it are not X windows). Where it is now is outside the program's windows; the
        // window it last moved over is told, unless a drag holds the mouse (buttons down or a
        // capture), which goes on getting the moves.
        const XCrossingEvent &c = ev.xcrossing;
        if (c.mode != NotifyNormal || c.detail == NotifyInferior) break;
        setCursorPos(c.x_root, c.y_root);
        const bool held = (c.state & (Button1Mask | Button2Mask | Button3Mask)) != 0 || captureWindow();
        if (hover_ && !held && IsWindow(hover_) && within(hover_, top)) PostMessage(hover_, WM_MOUSELEAVE, 0, 0);
        hover_ = nullptr;
        break;
      }
      default: break;
    }
  }

  void invalidateChildren(HWND h) {
    for (HWND c : childWindows(h)) {
      InvalidateRect(c, nullptr, FALSE);
      invalidateChildren(c);
    }
  }

  // The window a mouse event goes to (the capture, else the deepest window under the point),
  // with the point turned into its client coordinates.
  HWND mouseTarget(HWND top, POINT &pt) {
    HWND target = captureWindow();
    if (!target || !within(target, top)) target = hitTest(top, pt.x, pt.y);
    POINT o = offsetInTop(target);
    pt.x -= o.x;
    pt.y -= o.y;
    return target;
  }

  static WPARAM mouseFlags(unsigned state) {
    WPARAM f = 0;
    if (state & Button1Mask) f |= MK_LBUTTON;
    if (state & Button2Mask) f |= MK_MBUTTON;
    if (state & Button3Mask) f |= MK_RBUTTON;
    if (state & ShiftMask) f |= MK_SHIFT;
    if (state & ControlMask) f |= MK_CONTROL;
    return f;
  }

  void button(HWND top, XButtonEvent &e, bool press) {
    setCursorPos(e.x_root, e.y_root);
    POINT pt{e.x, e.y};
    HWND target = mouseTarget(top, pt);
    WPARAM flags = mouseFlags(e.state);
    if (e.button == 4 || e.button == 5) {
      if (!press) return;
      // The wheel goes to the focus window, with the point in screen coordinates.
      HWND focus = GetFocus();
      HWND to = within(focus, top) ? focus : target;
      int delta = e.button == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
      PostMessage(to, WM_MOUSEWHEEL, (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16) | flags,
                  MAKELONG(e.x_root, e.y_root));
      return;
    }
    static const UINT kDown[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
    static const UINT kUp[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
    static const UINT kDouble[] = {WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
    static const WPARAM kMask[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
    if (e.button < 1 || e.button > 3) return;
    int b = static_cast<int>(e.button) - 1;
    LPARAM lp = MAKELONG(pt.x, pt.y);
    if (!press) {
      PostMessage(target, kUp[b], flags & ~kMask[b], lp);
      return;
    }
    flags |= kMask[b];
    bool dbl = lastButton_ == b && lastClickWindow_ == target && e.time - lastClickTime_ <= kDoubleClickMs &&
               std::abs(e.x_root - lastClickX_) <= kDoubleClickSlop && std::abs(e.y_root - lastClickY_) <= kDoubleClickSlop;
    PostMessage(target, dbl ? kDouble[b] : kDown[b], flags, lp);
    // A third click starts over rather than making a second double click.
    lastButton_ = dbl ? -1 : b;
    lastClickWindow_ = target;
    lastClickTime_ = e.time;
    lastClickX_ = e.x_root;
    lastClickY_ = e.y_root;
  }

  // The symbols of a key and its characters from the symbols alone.
  static void lookupSymbols(XKeyEvent &e, KeyInfo &k) {
    k.n = XLookupString(&e, k.bytes, sizeof k.bytes - 1, &k.ks, nullptr);
    k.base = XLookupKeysym(&e, 0);
    if ((k.ks & 0xFF000000) == 0x01000000)
      k.chars = codepointUtf16(static_cast<uint32_t>(k.ks & 0xFFFFFF));
    else if (k.ks >= 0x20A0 && k.ks <= 0x20AC)  // the currency signs
      k.chars = codepointUtf16(static_cast<uint32_t>(k.ks));
    else
      for (int i = 0; i < k.n; ++i) k.chars.push_back(static_cast<unsigned char>(k.bytes[i]));
  }

  // Reads a key event's characters after its symbols (filteredByInputMethod): the input
  // method's text when it has one (caller holds the lock).
  void lookup(XKeyEvent &e, bool press, KeyInfo &k) {
    if (!press) k.chars.clear();
    if (!press || k.imRead) return;
    std::u16string &chars = k.chars;
    TopWindow *top = topWindowOf(e.window);
    if (!top || !top->ic) return;
    char text[64] = {};
    Status status = 0;
    KeySym imKs = NoSymbol;
    int len = Xutf8LookupString(top->ic, &e, text, sizeof text - 1, &imKs, &status);
    if ((status == XLookupChars || status == XLookupBoth) && len > 0)
      chars = utf8ToUtf16(std::string_view(text, static_cast<size_t>(len)));
    // A plain press the input method just let through at the start of a sequence: its text
    // stands for the next press of the same symbol and modifiers.
    if (top->imAtStart && !heldByInputMethod(k.ks) && e.keycode != 0 && imLocal_) {
      if (top->imPlainPresses.size() >= kMaxPlainPresses) top->imPlainPresses.clear();
      top->imPlainPresses[pressKey(k.ks, e.state)] = chars;
    }
  }

  void key(HWND top, XKeyEvent &e, bool press, const KeyInfo &k) {
    KeySym ks = k.ks, base = k.base;
    int n = k.n;
    const std::u16string &chars = k.chars;
    int vk = virtualKeyOfKeysym(isKeypadKeysym(ks) ? ks : base);
    if (!vk) vk = virtualKeyOfKeysym(ks);
    int scan = scanCodeOfKeycode(e.keycode);
    bool prevDown;
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      prevDown = down_.count(e.keycode) != 0;
      if (press)
        down_.insert(e.keycode);
      else
        down_.erase(e.keycode);
    }
    // The key state: kept here as of the newest event, and posted so that GetKeyState reports
    // it as of the message being handled.
    KeySym side = base ? base : ks;
    auto set = [&](int key, bool down) {
      if (keyNow_[key] == down) return;
      keyNow_[key] = down;
      postKeyState(key, down);
    };
    auto setSided = [&](int generic, int left, int right, bool isRight) {
      set(isRight ? right : left, press);
      set(generic, keyNow_[left] || keyNow_[right]);
    };
    if (side == XK_Shift_L || side == XK_Shift_R) setSided(VK_SHIFT, VK_LSHIFT, VK_RSHIFT, side == XK_Shift_R);
    if (side == XK_Control_L || side == XK_Control_R)
      setSided(VK_CONTROL, VK_LCONTROL, VK_RCONTROL, side == XK_Control_R);
    if (side == XK_Alt_L || side == XK_Alt_R || side == XK_Meta_L || side == XK_Meta_R)
      setSided(VK_MENU, VK_LMENU, VK_RMENU, side == XK_Alt_R || side == XK_Meta_R);
    if (side == XK_ISO_Level3_Shift) {
      // AltGr is right Alt with Control, as the platform reports it.
      setSided(VK_MENU, VK_LMENU, VK_RMENU, true);
      set(VK_CONTROL, press || keyNow_[VK_LCONTROL] || keyNow_[VK_RCONTROL]);
    }
    if (vk && vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_MENU) set(vk, press);
    // The lock keys toggle on their press; the server changes the modifier on the press or on
    // the release, so the event state is not read for their own events.
    bool caps = (e.state & LockMask) != 0, num = (e.state & numLockMask_) != 0;
    if (side == XK_Caps_Lock) caps = toggleKnown_ ? (press ? !capsNow_ : capsNow_) : (press ? !caps : caps);
    if (side == XK_Num_Lock) num = toggleKnown_ ? (press ? !numNow_ : numNow_) : (press ? !num : num);
    if (caps != capsNow_ || !toggleKnown_) postKeyToggle(VK_CAPITAL, caps);
    if (num != numNow_ || !toggleKnown_) postKeyToggle(VK_NUMLOCK, num);
    capsNow_ = caps, numNow_ = num, toggleKnown_ = true;
    if (!vk && n <= 0 && chars.empty()) return;
    // A character whose key has no virtual key (a symbol put on a spare key) comes as the
    // platform's packet key.
    if (!vk) vk = kVkPacket;

    bool alt = keyNow_[VK_MENU];
    bool ctrl = keyNow_[VK_CONTROL];
    bool sys = (alt && !ctrl) || vk == kVkF10;
    LPARAM lp = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16) | ((scan & 0x100) ? (1L << 24) : 0) |
                (alt ? (1L << 29) : 0) | ((prevDown || !press) ? (1L << 30) : 0) | (!press ? (1L << 31) : 0);
    lp &= 0xFFFFFFFFL;
    HWND focus = GetFocus();
    HWND target = within(focus, top) ? focus : top;
    UINT msg = press ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    if (press) {
      std::lock_guard<std::recursive_mutex> g(mu_);
      if (pending_.size() >= kMaxPendingKeys) pending_.pop_front();
      pending_.push_back(PendingChars{target, lp, sys && alt ? WM_SYSCHAR : WM_CHAR, chars});
    }
    PostMessage(target, msg, static_cast<WPARAM>(vk), lp);
  }

  static std::u16string codepointUtf16(uint32_t cp) {
    std::u16string s;
    if (cp < 0x10000) {
      if (cp < 0xD800 || cp > 0xDFFF) s.push_back(static_cast<char16_t>(cp));
    } else if (cp <= 0x10FFFF) {
      cp -= 0x10000;
      s.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      s.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
    return s;
  }

  void answerSelectionRequest(const XSelectionRequestEvent &r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    Atom prop = r.property != None ? r.property : r.target;  // obsolete clients name no property
    // What fits in one request; larger texts are refused rather than sent in pieces.
    size_t limit = static_cast<size_t>(XMaxRequestSize(dpy_)) * 4 - 256;
    const std::u16string *offered = owning_ && r.selection == clipboard_           ? &exported_
                                    : owningPrimary_ && r.selection == XA_PRIMARY ? &primary_
                                                                                   : nullptr;
    if (r.selection == xdndSelection_) {
      answerDragData(r, prop, limit, reply);
    } else if (offered) {
      const bool clipboard = r.selection == clipboard_;
      const std::string *extra = nullptr;
      for (const auto &f : extraFormats_)
        if (clipboard && f.first == r.target) extra = &f.second;
      if (r.target == targets_) {
        std::vector<Atom> list = {targets_, utf8_, XA_STRING, text_};
        if (clipboard)
          for (const auto &f : extraFormats_) list.push_back(f.first);
        XChangeProperty(dpy_, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(list.data()), static_cast<int>(list.size()));
        reply.property = prop;
      } else if (extra) {
        if (extra->size() <= limit) {
          XChangeProperty(dpy_, r.requestor, prop, r.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char *>(extra->data()), static_cast<int>(extra->size()));
          reply.property = prop;
        }
      } else if (r.target == utf8_ || r.target == text_ || r.target == XA_STRING) {
        std::string bytes;
        if (r.target == XA_STRING) {
          for (char16_t c : *offered) bytes.push_back(c < 256 ? static_cast<char>(c) : '?');
        } else {
          bytes = utf16ToUtf8(*offered);
        }
        if (bytes.size() <= limit) {
          XChangeProperty(dpy_, r.requestor, prop, r.target == XA_STRING ? XA_STRING : utf8_, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
          reply.property = prop;
        }
      }
    }
    XSendEvent(dpy_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
    XFlush(dpy_);
  }

  Display *dpy_ = nullptr;
  XIM im_ = nullptr;
  bool imLocal_ = false;  // the input method is the local one (filteredByInputMethod)
  int screen_ = 0;
  int screenWidth_ = 0, screenHeight_ = 0;  // read once when the display opens
  Window root_ = 0, helper_ = 0;
  Visual *visual_ = nullptr;
  int depth_ = 0;
  std::vector<std::pair<Atom, std::string>> extraFormats_;  // targets offered beside the text
  Atom wmProtocols_ = 0, wmDelete_ = 0, clipboard_ = 0, utf8_ = 0, targets_ = 0, text_ = 0, incr_ = 0,
       transfer_ = 0;
  unsigned numLockMask_ = Mod2Mask;
  // Bells closer to the last ring than this do not ring again.
  static constexpr uint64_t kBellGapMs = 200;
  bool rang_ = false;
  uint64_t lastBell_ = 0;
  std::recursive_mutex mu_;
  std::map<HWND, TopWindow> tops_;
  std::map<HWND, SizeHints> sizeHints_;
  std::set<unsigned> down_;
  bool keyNow_[256] = {};
  // The window the last mouse move went to: the one told when the pointer leaves its top.
  HWND hover_ = nullptr;
  bool capsNow_ = false, numNow_ = false, toggleKnown_ = false;
  std::deque<PendingChars> pending_;
  std::u16string exported_, primary_;
  bool owning_ = false, owningPrimary_ = false;
  bool pumping_ = false, presenting_ = false;
  bool shmUsable_ = false, shmSent_ = false;
  // A window was made, moved, shown, hidden or destroyed since the last showing: the next one
  // composes every top-level picture whole.
  bool layoutChanged_ = true;
  std::atomic<bool> dirty_{true};
  uint64_t shownGen_ = ~uint64_t(0), lastPresentMs_ = 0;
  bool deferred_ = false;  // drawing waits for the next frame
  bool drawingAhead_ = false;  // glyphs are left to draw ahead while idle
  static constexpr long kXdndVersion = 5;
  static constexpr UINT kMaxProbedFormats = 1024;
  static constexpr long kMaxDragTypes = 64;
  // The largest dragged block taken from another program, and how long it may take to come.
  static constexpr long kMaxDropBytes = 16 << 20;
  static constexpr int kDropDataWaitMs = 20000;
  Atom xdndAware_ = 0, xdndEnter_ = 0, xdndPosition_ = 0, xdndStatus_ = 0, xdndLeave_ = 0, xdndDrop_ = 0,
       xdndFinished_ = 0, xdndSelection_ = 0, xdndTypeList_ = 0, xdndCopy_ = 0, xdndMove_ = 0, xdndLink_ = 0,
       dropTransfer_ = 0;
  DragOut dragOut_;
  DragIn dragIn_;
  std::vector<std::unique_ptr<TrayWindow>> trays_;
  Atom traySelection_ = 0, trayOpcode_ = 0, manager_ = 0, xembedInfo_ = 0;
  int lastButton_ = -1;
  HWND lastClickWindow_ = nullptr;
  Time lastClickTime_ = 0;
  int lastClickX_ = 0, lastClickY_ = 0;
};

std::mutex g_lock;
X11Display *g_display = nullptr;
// How long a drop on another program's window may take to be answered.
constexpr int kDropAnswerMs = 30000;

}  // namespace

bool enable(const char *displayName, std::string *error) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_display || displayBackend()) {
    if (error) *error = "a display is on already";
    return false;
  }
  XInitThreads();
  auto *d = new X11Display;
  if (!d->open(displayName, error)) {
    delete d;
    return false;
  }
  g_display = d;
  setDisplayBackend(d);
  setKeyTranslator([d](UINT vk, UINT scan, const BYTE *state, char16_t *buffer, int size) {
    return d->translate(vk, scan, state, buffer, size);
  });
  // Windows made before the display came on are shown too.
  for (HWND h : childWindows(nullptr))
    if (isWindowThread(h)) d->windowChanged(h, DisplayBackend::Change::Created);
  return true;
}

void disable() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_display) return;
  setKeyTranslator({});
  setDisplayBackend(nullptr);
  delete g_display;
  g_display = nullptr;
}

bool enabled() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_display != nullptr;
}

void setSharedMemory(bool on) { g_shmWanted = on; }

bool usingSharedMemory() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_display && g_display->usingShm();
}

bool screenSize(int &width, int &height) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_display && g_display->screenSize(width, height);
}

unsigned long xWindowOf(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_display ? g_display->xWindowOf(hwnd) : 0;
}

void setSizeHints(HWND hwnd, const SizeHints &hints) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_display) g_display->setSizeHints(hwnd, hints);
}

void bell(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_display) g_display->bell(hwnd);
}

bool setTrayIcon(const TrayIcon &icon, bool *docked) {
  std::lock_guard<std::mutex> g(g_lock);
  if (docked) *docked = false;
  return g_display && g_display->setTrayIcon(icon, docked);
}

bool removeTrayIcon(HWND owner, UINT id) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_display && g_display->removeTrayIcon(owner, id);
}

bool dragOverOtherProgram(IDataObject *data, POINT pt, DWORD okEffects, DWORD *effect) {
  DWORD none = DROPEFFECT_NONE;
  if (!effect) effect = &none;
  *effect = DROPEFFECT_NONE;
  std::lock_guard<std::mutex> g(g_lock);
  return g_display && data && g_display->dragOver(data, pt, okEffects, effect);
}

DWORD dropOnOtherProgram() {
  X11Display *d = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    d = g_display;
  }
  if (!d) return DROPEFFECT_NONE;
  // A release right after a move: the target's answer to the last position decides.
  plat::runLoopUntil([d] { return d->statusAnswered(); }, kDropAnswerMs);
  if (!d->sendDrop()) return d->endDrag(false);
  // The loop runs while the target asks for the data and works on it.
  bool answered = plat::runLoopUntil([d] { return d->dropFinished(); }, kDropAnswerMs) == plat::LoopEnd::Done;
  return d->endDrag(answered);
}

void leaveOtherProgram() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_display) g_display->leaveDrag();
}

unsigned long trayIconWindow(HWND owner, UINT id) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_display ? g_display->trayIconWindow(owner, id) : 0;
}

int scanCodeOfKeycode(unsigned keycode) {
  // X key codes of the evdev keyboard are the kernel's key numbers plus 8; the kernel numbers of
  // the main block are the PC keyboard's scan codes. The keys beyond it carry the extended flag.
  if (keycode < 8) return 0;
  unsigned k = keycode - 8;
  if (k == 69) return 0x145;  // Num Lock: extended
  if (k <= 88) return static_cast<int>(k);
  switch (k) {
    case 96: return 0x11C;   // keypad Enter
    case 97: return 0x11D;   // right Control
    case 98: return 0x135;   // keypad /
    case 99: return 0x137;   // Print Screen
    case 100: return 0x138;  // right Alt
    case 102: return 0x147;  // Home
    case 103: return 0x148;  // Up
    case 104: return 0x149;  // Page Up
    case 105: return 0x14B;  // Left
    case 106: return 0x14D;  // Right
    case 107: return 0x14F;  // End
    case 108: return 0x150;  // Down
    case 109: return 0x151;  // Page Down
    case 110: return 0x152;  // Insert
    case 111: return 0x153;  // Delete
    case 119: return 0x45;   // Pause
    case 125: return 0x15B;  // left Windows key
    case 126: return 0x15C;  // right Windows key
    case 127: return 0x15D;  // menu key
    default: return 0;
  }
}

int virtualKeyOfKeysym(unsigned long ks) {
  if (ks >= XK_a && ks <= XK_z) return static_cast<int>('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<int>(ks);
  if (ks >= XK_0 && ks <= XK_9) return static_cast<int>(ks);
  if (ks >= XK_F1 && ks <= XK_F24) return VK_F1 + static_cast<int>(ks - XK_F1);
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return VK_NUMPAD0 + static_cast<int>(ks - XK_KP_0);
  switch (ks) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Clear:
    case XK_KP_Begin: return VK_CLEAR;
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift: return VK_MENU;
    case XK_Pause: return VK_PAUSE;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Escape: return VK_ESCAPE;
    case XK_space:
    case XK_KP_Space: return VK_SPACE;
    case XK_Prior:
    case XK_KP_Prior: return VK_PRIOR;
    case XK_Next:
    case XK_KP_Next: return VK_NEXT;
    case XK_End:
    case XK_KP_End: return VK_END;
    case XK_Home:
    case XK_KP_Home: return VK_HOME;
    case XK_Left:
    case XK_KP_Left: return VK_LEFT;
    case XK_Up:
    case XK_KP_Up: return VK_UP;
    case XK_Right:
    case XK_KP_Right: return VK_RIGHT;
    case XK_Down:
    case XK_KP_Down: return VK_DOWN;
    case XK_Select: return kVkSelect;
    case XK_Print: return VK_SNAPSHOT;
    case XK_Execute: return kVkExecute;
    case XK_Insert:
    case XK_KP_Insert: return VK_INSERT;
    case XK_Delete:
    case XK_KP_Delete: return VK_DELETE;
    case XK_Help: return kVkHelp;
    case XK_Super_L: return kVkLWin;
    case XK_Super_R: return kVkRWin;
    case XK_Menu: return kVkApps;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Separator: return VK_SEPARATOR;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal: return VK_DECIMAL;
    case XK_KP_Divide: return VK_DIVIDE;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Scroll_Lock: return VK_SCROLL;
    case XK_semicolon: return 0xBA;
    case XK_equal: return 0xBB;
    case XK_comma: return kVkOemComma;
    case XK_minus: return 0xBD;
    case XK_period: return 0xBE;
    case XK_slash: return 0xBF;
    case XK_grave: return 0xC0;
    case XK_bracketleft: return 0xDB;
    case XK_backslash: return 0xDC;
    case XK_bracketright: return 0xDD;
    case XK_apostrophe: return 0xDE;
    case XK_less: return 0xE2;
    default: return 0;
  }
}

}  // namespace plat::x11
