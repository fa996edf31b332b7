// The X11 display of the window layer under a private Xvfb: windows map and show their paint,
// resizes reach WM_SIZE, xdotool's keys and clicks arrive as the platform's key and mouse
// messages, and the clipboard round-trips text with another X client.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/keys.h"
#include "platform/ui/sysui.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "platform/utf.h"
#include "support/wait.h"
#include "support/xtray.h"
#include "support/xvfb.h"
#include <X11/XKBlib.h>

// Xlib's macros (None, Bool, True, ...) come after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Bound of the waits for what the X server and xdotool make: generous for a loaded machine, and
// every wait ends as soon as its message arrives.
constexpr int kPeerMs = 60000;

struct Rec {
  HWND hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
  bool shiftDown;
};

// Records the input messages and paints itself in one colour.
class Recorder : public plat::WindowHandler {
 public:
  explicit Recorder(COLORREF colour) : colour_(colour) {}
  std::vector<Rec> got;
  int paints = 0;
  std::function<void(UINT)> onInput;  // called after an input message is recorded
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    switch (msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        HBRUSH b = CreateSolidBrush(colour_);
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        ++paints;
        return 0;
      }
      case WM_SIZE: case WM_SETFOCUS: case WM_KILLFOCUS: case WM_CLOSE:
      case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP: case WM_CHAR: case WM_SYSCHAR:
      case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
      case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MOUSEWHEEL: case WM_MOUSEMOVE: case WM_MOUSELEAVE:
        got.push_back({h, msg, w, l, (GetKeyState(VK_SHIFT) & 0x8000) != 0});
        if (onInput) onInput(msg);
        return 0;
      default: return DefWindowProc(h, msg, w, l);
    }
  }
  int count(UINT msg) const {
    int n = 0;
    for (auto &r : got) n += r.msg == msg;
    return n;
  }

 private:
  COLORREF colour_;
};

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    peer = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(peer, nullptr);
  }
  void TearDown() override {
    if (top) DestroyWindow(top);
    plat::x11::disable();
    if (peer) XCloseDisplay(peer);
  }
  // A visible top-level window, shown and painted.
  void makeTop(int w, int h) {
    top = plat::createWindow(&topRec, nullptr, "x11-test", WS_VISIBLE, 0, 0, w, h, nullptr);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(plat::runLoopUntil([&] { return topRec.paints > 0 && mapped(); }, kPeerMs), plat::LoopEnd::Done);
  }
  bool mapped() {
    XWindowAttributes a{};
    Window xw = plat::x11::xWindowOf(top);
    return xw && XGetWindowAttributes(peer, xw, &a) && a.map_state == IsViewable;
  }
  static bool haveXdotool() { return access("/usr/bin/xdotool", X_OK) == 0; }
  // Runs xdotool on the test display; the loop is pumped afterwards.
  static int xdotool(const std::string &args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }
  // Runs xdotool while this thread's loop runs, as a program sees input from a person: events
  // are read as they come (xdotool puts back a keyboard mapping it changed right after a key).
  int xdotoolLive(const std::string &args) {
    std::atomic<int> rc{-1};
    std::atomic<bool> done{false};
    std::thread t([&] {
      rc = xdotool(args);
      done = true;
    });
    while (!done) pumpFor(20);
    t.join();
    return rc;
  }
  // Puts each keysym on a key that has none, as a keyboard with those keys has them. xdotool
  // then types them with those keys; else it maps a spare key for each and puts the mapping back
  // right after the key, and a client that reads the key only after that (a loaded machine)
  // finds the key mapped to nothing.
  void mapSpareKeys(std::initializer_list<KeySym> syms) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(peer, &low, &high);
    KeySym *map = XGetKeyboardMapping(peer, static_cast<KeyCode>(low), high - low + 1, &per);
    ASSERT_TRUE(map);
    auto next = syms.begin();
    for (int k = high; k >= low && next != syms.end(); --k) {
      bool unused = true;
      for (int j = 0; j < per; ++j) unused = unused && map[(k - low) * per + j] == NoSymbol;
      if (!unused) continue;
      KeySym sym = *next++;
      XChangeKeyboardMapping(peer, k, 1, &sym, 1);
    }
    XFree(map);
    XSync(peer, False);
    ASSERT_TRUE(next == syms.end()) << "no key without keysyms left";
  }
  // A child of the top-level window at (50, 20), 200 x 150, that rec records.
  HWND makeChild(Recorder &rec) {
    return plat::createWindow(&rec, nullptr, "", WS_CHILD | WS_VISIBLE, 50, 20, 200, 150, top);
  }
  std::string wid() { return std::to_string(plat::x11::xWindowOf(top)); }
  // The colour of a pixel of the X window as the server holds it.
  uint32_t pixel(int x, int y) {
    XImage *img = XGetImage(peer, plat::x11::xWindowOf(top), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xDEADBEEF;
    uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }
  void pumpFor(int ms) { plat::runLoopUntil([] { return false; }, ms); }
  void checkEachKindOfDrawing();

  Xvfb xvfb;
  Display *peer = nullptr;
  Recorder topRec{RGB(255, 0, 0)};
  HWND top = nullptr;
};

TEST_F(X11Test, WindowMapsShowsItsPaintAndItsChildAndResizeReachesWmSize) {
  makeTop(300, 200);
  Recorder childRec(RGB(0, 0, 255));
  HWND child = plat::createWindow(&childRec, nullptr, "", WS_CHILD | WS_VISIBLE, 50, 40, 100, 60, top);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(plat::runLoopUntil([&] { return childRec.paints > 0; }, 5000), plat::LoopEnd::Done);
  pumpFor(100);
  XSync(peer, False);
  EXPECT_EQ(pixel(10, 10), 0xFF0000u);   // the top-level window's paint
  EXPECT_EQ(pixel(60, 50), 0x0000FFu);   // the child's, at its place
  EXPECT_EQ(pixel(200, 150), 0xFF0000u);

  // Another client exposes the window: it is painted again.
  int paints = topRec.paints;
  XClearArea(peer, plat::x11::xWindowOf(top), 0, 0, 0, 0, True);
  XFlush(peer);
  EXPECT_EQ(plat::runLoopUntil([&] { return topRec.paints > paints; }, 5000), plat::LoopEnd::Done);

  // A resize made on the display (no window manager: it takes effect at once) arrives as WM_SIZE.
  XResizeWindow(peer, plat::x11::xWindowOf(top), 400, 250);
  XSync(peer, False);
  ASSERT_EQ(plat::runLoopUntil([&] {
              for (auto &r : topRec.got)
                if (r.msg == WM_SIZE && LOWORD(r.l) == 400 && HIWORD(r.l) == 250) return true;
              return false;
            }, 5000),
            plat::LoopEnd::Done);
  RECT rc;
  GetClientRect(top, &rc);
  EXPECT_EQ(rc.right, 400);
  EXPECT_EQ(rc.bottom, 250);
  pumpFor(100);
  XSync(peer, False);
  EXPECT_EQ(pixel(390, 240), 0xFF0000u);  // the grown part was painted
  DestroyWindow(child);
}

// The whole picture of a top-level window as composing every surface afresh gives it: the
// window's surface, each visible child's over it at its place, and shown carets inverted.
void composeWhole(HWND h, int ox, int oy, int width, int height, std::vector<uint32_t> &out) {
  if (auto surface = plat::windowSurface(h)) {
    auto pm = surface->pixmap();
    for (int y = std::max(0, oy); y < std::min(height, oy + pm->height); ++y)
      for (int x = std::max(0, ox); x < std::min(width, ox + pm->width); ++x)
        out[static_cast<size_t>(y) * width + x] = pm->at(x - ox, y - oy) & 0xFFFFFF;
    if (surface->caretVisible()) {
      const auto &c = surface->caret();
      for (int y = std::max(0, oy + c.y); y < std::min({height, oy + pm->height, oy + c.y + c.height}); ++y)
        for (int x = std::max(0, ox + c.x); x < std::min({width, ox + pm->width, ox + c.x + std::max(1, c.width)}); ++x)
          out[static_cast<size_t>(y) * width + x] ^= 0xFFFFFF;
    }
  }
  for (HWND child : plat::childWindows(h)) {
    RECT r;
    if (IsWindowVisible(child) && GetWindowRect(child, &r)) composeWhole(child, ox + r.left, oy + r.top, width, height, out);
  }
}

// How many pixels differ, and where the first is.
std::string differences(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int width) {
  size_t n = 0, first = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i] && n++ == 0) first = i;
  if (n == 0) return "no pixel differs";
  return std::to_string(n) + " pixels differ, the first at (" + std::to_string(first % width) + ", " +
         std::to_string(first / width) + ")";
}

// After every kind of drawing, what the X server shows is the whole picture: the display sends
// only what drawing damaged, so damage that is lost or placed wrong leaves stale pixels.
// After each kind of drawing, the server holds exactly the whole picture composed afresh: the
// display sends only what changed, through shared memory (MIT-SHM, which Xvfb has) or, with
// that off, inside the requests.
TEST_F(X11Test, TheServerShowsTheWholePictureAfterEachKindOfDrawing) {
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "in the requests");
    plat::x11::disable();
    plat::x11::setSharedMemory(shm);
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    checkEachKindOfDrawing();
    EXPECT_EQ(plat::x11::usingSharedMemory(), shm) << "the segment was attached";
    DestroyWindow(top);
    top = nullptr;
    topRec.paints = 0;
  }
  plat::x11::setSharedMemory(true);
}

void X11Test::checkEachKindOfDrawing() {
  makeTop(300, 200);
  Recorder childRec(RGB(0, 0, 255));
  HWND child = plat::createWindow(&childRec, nullptr, "", WS_CHILD | WS_VISIBLE, 50, 40, 100, 60, top);
  ASSERT_NE(child, nullptr);
  auto fill = [](HWND h, RECT r, COLORREF colour) {
    HDC dc = GetDC(h);
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &r, b);
    DeleteObject(b);
    ReleaseDC(h, dc);
  };
  struct Step {
    const char *what;
    std::function<void()> draw;
  };
  const std::vector<Step> steps = {
      {"a fill", [&] { fill(top, RECT{5, 150, 40, 190}, RGB(0, 200, 0)); }},
      // A frame whose bands go out both ways with shared memory: the large one through the
      // shared image, the small one (an echo's size) in its request.
      {"a large and a small change in one frame", [&] {
         fill(top, RECT{0, 0, 300, 110}, RGB(30, 60, 90));
         fill(top, RECT{150, 192, 160, 198}, RGB(200, 0, 100));
       }},
      {"text", [&] {
         HDC dc = GetDC(top);
         SetTextColor(dc, RGB(255, 255, 0));
         SetBkColor(dc, RGB(0, 0, 0));
         TextOutA(dc, 170, 10, "damage", 6);
         ReleaseDC(top, dc);
       }},
      {"a scroll of a band", [&] {
         RECT band{160, 0, 300, 120};
         ScrollWindowEx(top, 0, -7, &band, &band, nullptr, nullptr, 0);
       }},
      {"pixels and a line", [&] {
         HDC dc = GetDC(top);
         for (int i = 0; i < 20; ++i) SetPixel(dc, 250 + i, 180 - i, RGB(255, 255, 255));
         HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 255));
         HGDIOBJ old = SelectObject(dc, pen);
         MoveToEx(dc, 10, 10, nullptr);
         LineTo(dc, 140, 30);
         SelectObject(dc, old);
         DeleteObject(pen);
         ReleaseDC(top, dc);
       }},
      {"a caret shown", [&] {
         CreateCaret(top, nullptr, 2, 14);
         SetCaretPos(20, 60);
         ShowCaret(top);
       }},
      {"the caret moved", [&] { SetCaretPos(200, 150); }},
      {"the caret hidden", [&] { HideCaret(top); }},
      {"the child's drawing", [&] { fill(child, RECT{10, 10, 60, 30}, RGB(255, 0, 255)); }},
      {"the child moved", [&] { MoveWindow(child, 120, 90, 100, 60, TRUE); }},
      {"a copy from a bitmap", [&] {
         HDC dc = GetDC(top);
         HDC mem = CreateCompatibleDC(dc);
         HBITMAP bm = CreateCompatibleBitmap(dc, 30, 20);
         HGDIOBJ old = SelectObject(mem, bm);
         RECT all{0, 0, 30, 20};
         HBRUSH b = CreateSolidBrush(RGB(10, 20, 30));
         FillRect(mem, &all, b);
         DeleteObject(b);
         BitBlt(dc, 260, 5, 30, 20, mem, 0, 0, SRCCOPY);
         SelectObject(mem, old);
         DeleteObject(bm);
         DeleteDC(mem);
         ReleaseDC(top, dc);
       }},
      {"the child hidden", [&] { ShowWindow(child, SW_HIDE); }},
  };
  RECT rc;
  GetClientRect(top, &rc);
  const int w = rc.right, h = rc.bottom;
  auto shown = [&] {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0xDEADBEEF);
    XImage *img = XGetImage(peer, plat::x11::xWindowOf(top), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return px;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
    XDestroyImage(img);
    return px;
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    step.draw();
    std::vector<uint32_t> whole, onServer;
    // The loop runs until the frame that shows the drawing has gone out (and any paint it asked for).
    EXPECT_TRUE(zeltest::waitUntil(
        [&] {
          pumpFor(10);
          whole.assign(static_cast<size_t>(w) * h, 0xFFFFFF);
          composeWhole(top, 0, 0, w, h, whole);
          onServer = shown();
          return onServer == whole;
        },
        kPeerMs))
        << differences(onServer, whole, w);
  }
  DestroyCaret();
  DestroyWindow(child);
}

// Whether anyone sees the window: not while another client (a window manager iconifying it)
// has it unmapped, nor while a window covers it wholly; shown again it is painted again.
TEST_F(X11Test, AWindowUnmappedOrCoveredByAnotherClientIsNotOnScreen) {
  makeTop(300, 200);
  Recorder childRec(RGB(0, 0, 255));
  HWND child = plat::createWindow(&childRec, nullptr, "", WS_CHILD | WS_VISIBLE, 50, 40, 100, 60, top);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(plat::runLoopUntil([&] { return plat::windowOnScreen(child); }, 5000), plat::LoopEnd::Done);
  Window xw = plat::x11::xWindowOf(top);
  XUnmapWindow(peer, xw);
  XFlush(peer);
  EXPECT_EQ(plat::runLoopUntil([&] { return !plat::windowOnScreen(child) && !plat::windowOnScreen(top); }, 5000),
            plat::LoopEnd::Done);
  int paints = topRec.paints;
  XMapWindow(peer, xw);
  XFlush(peer);
  EXPECT_EQ(plat::runLoopUntil([&] { return plat::windowOnScreen(child) && topRec.paints > paints; }, 5000),
            plat::LoopEnd::Done);
  // A window of another client over the whole of it.
  XSetWindowAttributes a{};
  a.override_redirect = True;
  Window cover = XCreateWindow(peer, DefaultRootWindow(peer), 0, 0, 1280, 1024, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &a);
  XMapRaised(peer, cover);
  XFlush(peer);
  EXPECT_EQ(plat::runLoopUntil([&] { return !plat::windowOnScreen(child); }, 5000), plat::LoopEnd::Done);
  XDestroyWindow(peer, cover);
  XFlush(peer);
  EXPECT_EQ(plat::runLoopUntil([&] { return plat::windowOnScreen(child); }, 5000), plat::LoopEnd::Done);
  // Hidden by the program itself.
  ShowWindow(top, SW_HIDE);
  EXPECT_FALSE(plat::windowOnScreen(child));
  DestroyWindow(child);
}

TEST_F(X11Test, KeysArriveWithVirtualKeysScanCodesFlagsAndCharacters) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  makeTop(200, 100);
  ASSERT_EQ(xdotool("windowfocus --sync " + wid()), 0);
  ASSERT_EQ(plat::runLoopUntil([&] { return topRec.count(WM_SETFOCUS) > 0; }, kPeerMs), plat::LoopEnd::Done);
  EXPECT_EQ(GetFocus(), top);
  ASSERT_EQ(xdotool("type --delay 30 aB"), 0);
  // Characters beyond ASCII, on keys of their own; the input method gives the text.
  mapSpareKeys({XK_eacute, XK_EuroSign});
  setenv("LC_ALL", "C.UTF-8", 1);  // xdotool reads its text in the locale's character set
  ASSERT_EQ(xdotoolLive("type --delay 60 '\xc3\xa9\xe2\x82\xac'"), 0);
  unsetenv("LC_ALL");
  ASSERT_EQ(xdotool("key --delay 30 Return Left KP_Enter F5 ctrl+c alt+x"), 0);
  plat::runLoopUntil([&] { return topRec.count(WM_SYSCHAR) > 0; }, kPeerMs);

  struct Want {
    UINT msg;
    WPARAM vk;  // or the character
    int scan;   // with 0x100 for the extended flag
    bool alt;
  } wants[] = {
      {WM_KEYDOWN, 'A', 0x1E, false},        {WM_CHAR, 'a', 0x1E, false},         {WM_KEYUP, 'A', 0x1E, false},
      {WM_KEYDOWN, VK_SHIFT, 0x2A, false},    {WM_KEYDOWN, 'B', 0x30, false},      {WM_CHAR, 'B', 0x30, false},
      {WM_KEYDOWN, VK_RETURN, 0x1C, false},   {WM_CHAR, '\r', 0x1C, false},        {WM_KEYDOWN, VK_LEFT, 0x14B, false},
      {WM_KEYDOWN, VK_RETURN, 0x11C, false},  {WM_KEYDOWN, VK_F1 + 4, 0x3F, false}, {WM_KEYDOWN, VK_CONTROL, 0x1D, false},
      {WM_KEYDOWN, 'C', 0x2E, false},         {WM_CHAR, 3, 0x2E, false},           {WM_SYSKEYDOWN, VK_MENU, 0x38, true},
      {WM_SYSKEYDOWN, 'X', 0x2D, true},       {WM_SYSCHAR, 'x', 0x2D, true},
  };
  size_t at = 0;
  for (const Want &w : wants) {
    bool found = false;
    for (; at < topRec.got.size() && !found; ++at) {
      const Rec &r = topRec.got[at];
      if (r.msg != w.msg || r.w != w.vk) continue;
      found = true;
      EXPECT_EQ((r.l >> 16) & 0x1FF, w.scan) << "message " << w.msg << " key " << w.vk;
      EXPECT_EQ(((r.l >> 29) & 1) != 0, w.alt) << "message " << w.msg << " key " << w.vk;
      EXPECT_EQ(r.l & 0xFFFF, 1) << "repeat count";
      if (w.msg != WM_KEYUP) {
        EXPECT_EQ((r.l >> 31) & 1, 0) << "transition of a press";
      }
      if (w.vk == 'B') {
        EXPECT_TRUE(r.shiftDown) << "GetKeyState sees Shift during its key";
      }
    }
    EXPECT_TRUE(found) << "message " << w.msg << " key/char " << w.vk << " in order";
  }
  if (HasFailure())
    for (auto &r : topRec.got) std::printf("got %04x w=%lx l=%08lx\n", r.msg, static_cast<unsigned long>(r.w), static_cast<unsigned long>(r.l));
  std::u16string typed;
  for (auto &r : topRec.got)
    if (r.msg == WM_CHAR && r.w > 0x7F) typed += static_cast<char16_t>(r.w);
  EXPECT_EQ(typed, u"\u00e9\u20ac");
  // A release carries the previous-state and transition bits.
  bool releaseSeen = false;
  for (auto &r : topRec.got) {
    if (r.msg == WM_KEYUP && r.w == VK_RETURN) {
      releaseSeen = true;
      EXPECT_EQ((static_cast<uint32_t>(r.l) >> 30) & 3u, 3u);
    }
  }
  EXPECT_TRUE(releaseSeen);
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);  // released again

  // Caps Lock toggles the state that GetKeyState reports in its low bit.
  const int capsBefore = GetKeyState(VK_CAPITAL) & 1;
  auto capsUps = [&] {
    int n = 0;
    for (auto &r : topRec.got) n += r.msg == WM_KEYUP && r.w == VK_CAPITAL;
    return n;
  };
  const int upsBefore = capsUps();
  ASSERT_EQ(xdotoolLive("key Caps_Lock"), 0);
  plat::runLoopUntil([&] { return capsUps() > upsBefore; }, kPeerMs);
  EXPECT_NE(GetKeyState(VK_CAPITAL) & 1, capsBefore);
  ASSERT_EQ(xdotoolLive("key Caps_Lock"), 0);
  plat::runLoopUntil([&] { return capsUps() > upsBefore + 1; }, kPeerMs);
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, capsBefore);
}

// A key's character is taken right after its key-down, before host output that came while the
// key-down was handled (a descriptor the loop watches, made readable by the key-down itself):
// the output came after the key, and the character is on its way to the host.
TEST_F(X11Test, AKeysCharacterComesBeforeOutputThatArrivedDuringItsKeyDown) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  makeTop(200, 100);
  ASSERT_EQ(xdotool("windowfocus --sync " + wid()), 0);
  ASSERT_EQ(plat::runLoopUntil([&] { return topRec.count(WM_SETFOCUS) > 0; }, kPeerMs), plat::LoopEnd::Done);
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
  constexpr UINT kOutput = WM_USER + 77;  // the watch's record among the messages
  const int watch = plat::watchDescriptor(output[0], [&] {
    char b[16];
    while (read(output[0], b, sizeof b) > 0) {
    }
    topRec.got.push_back({nullptr, kOutput, 0, 0, false});
  });
  ASSERT_NE(watch, 0);
  topRec.onInput = [&](UINT msg) {
    if (msg == WM_KEYDOWN) (void)!write(output[1], "x", 1);
  };
  topRec.got.clear();
  ASSERT_EQ(xdotool("key --delay 30 a b"), 0);
  plat::runLoopUntil([&] { return topRec.count(kOutput) >= 2 && topRec.count(WM_KEYUP) >= 2; }, kPeerMs);
  topRec.onInput = nullptr;
  plat::unwatchDescriptor(watch);
  close(output[0]);
  close(output[1]);
  std::vector<UINT> order;
  for (const Rec &r : topRec.got)
    if (r.msg == WM_KEYDOWN || r.msg == WM_CHAR || r.msg == kOutput) order.push_back(r.msg);
  EXPECT_EQ(order, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, kOutput, WM_KEYDOWN, WM_CHAR, kOutput}));
}

// A pump stops after a key press, leaving the events read behind it for the next one. Key
// presses that become no message (another client's events sent for a window this display does
// not know) still leave the loop to take what follows them: the close that comes after them
// arrives, where the wait slept on a connection with nothing more to read while the last read's
// events waited in the library's queue. So many presses come first that drawing still due after
// the window was shown (whose wait would pump again) is long done when the last ones are taken.
TEST_F(X11Test, EventsReadBehindKeyPressesThatPostNothingStillArrive) {
  makeTop(200, 100);
  const Window xw = plat::x11::xWindowOf(top);
  ASSERT_NE(xw, 0u);
  topRec.got.clear();
  for (int i = 0; i < 1000; ++i) {
    XEvent k{};
    k.xkey.type = KeyPress;
    k.xkey.display = peer;
    k.xkey.window = DefaultRootWindow(peer);  // no window of the display under test
    k.xkey.root = DefaultRootWindow(peer);
    k.xkey.keycode = XKeysymToKeycode(peer, XK_a);
    k.xkey.same_screen = True;
    ASSERT_NE(XSendEvent(peer, xw, False, 0, &k), 0);
  }
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = xw;
  close.xclient.message_type = XInternAtom(peer, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(peer, "WM_DELETE_WINDOW", False));
  ASSERT_NE(XSendEvent(peer, xw, False, 0, &close), 0);
  // The server has sent them all before the loop reads the connection.
  XSync(peer, False);
  EXPECT_EQ(plat::runLoopUntil([&] { return topRec.count(WM_CLOSE) > 0; }, kPeerMs), plat::LoopEnd::Done);
  EXPECT_EQ(topRec.count(WM_KEYDOWN), 0);
}

// The input method's answer to a plain press is remembered for the next press of that key: a
// compose key or a dead key after such presses still starts its sequence, the sequence still
// gives its character, and the plain keys around it keep theirs.
// A host that sends a storm of bells (random bytes hold one BEL in 256) rings the display once
// in a while, not once a byte: each ring is a request and a look at the window's hints, a round
// trip to the server. The bells are counted as the server rings them (XKB's bell events), up to
// a change of the window's title that the program asks for after them.
TEST_F(X11Test, AStormOfBellsRingsTheDisplayOnceInAWhile) {
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(peer, &opcode, &event, &error, &major, &minor)) GTEST_SKIP() << "the display has no XKB";
  ASSERT_TRUE(XkbSelectEvents(peer, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask));
  makeTop(200, 100);
  const Window xw = plat::x11::xWindowOf(top);
  XSelectInput(peer, xw, PropertyChangeMask);
  XSync(peer, False);
  const auto start = std::chrono::steady_clock::now();
  constexpr int kBells = 2000;
  for (int i = 0; i < kBells; ++i) MessageBeep(MB_OK);
  const double storm = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SetWindowText(top, "after the bells");
  int rung = 0;
  bool titled = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!titled && std::chrono::steady_clock::now() < until) {
    pumpFor(10);
    while (XPending(peer)) {
      XEvent ev;
      XNextEvent(peer, &ev);
      if (ev.type == event && reinterpret_cast<XkbEvent &>(ev).any.xkb_type == XkbBellNotify) ++rung;
      if (ev.type == PropertyNotify && ev.xproperty.atom == XInternAtom(peer, "WM_NAME", False)) titled = true;
    }
  }
  ASSERT_TRUE(titled);
  EXPECT_GE(rung, 1) << "the first bell of the storm rings";
  // Once in a fifth of a second at most, whatever the machine's speed.
  EXPECT_LE(rung, 1 + static_cast<int>(storm / 0.2) + 1) << kBells << " bells in " << storm << " s";
}

TEST_F(X11Test, ComposeAndDeadKeysStillComposeBetweenRepeatedPlainKeys) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  makeTop(200, 100);
  ASSERT_EQ(xdotool("windowfocus --sync " + wid()), 0);
  ASSERT_EQ(plat::runLoopUntil([&] { return topRec.count(WM_SETFOCUS) > 0; }, kPeerMs), plat::LoopEnd::Done);
  auto typed = [&] {
    std::u16string out;
    for (auto &r : topRec.got)
      if (r.msg == WM_CHAR) out += static_cast<char16_t>(r.w);
    return out;
  };
  struct Case {
    const char *keys;
    std::u16string want;
  } cases[] = {
      {"a a a", u"aaa"},
      {"Multi_key apostrophe e a a", u"\u00e9aa"},
      {"dead_acute e a dead_acute a a", u"\u00e9a\u00e1a"},
      {"e Multi_key e apostrophe e", u"e\u00e9e"},
  };
  for (const Case &c : cases) {
    topRec.got.clear();
    ASSERT_EQ(xdotoolLive(std::string("key --delay 30 ") + c.keys), 0) << c.keys;
    plat::runLoopUntil([&] { return typed().size() >= c.want.size(); }, kPeerMs);
    EXPECT_TRUE(typed() == c.want) << c.keys;
  }
}

TEST_F(X11Test, MouseClicksReachTheWindowUnderThePointerWithFlagsDoubleClicksAndTheWheel) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  makeTop(300, 200);
  Recorder childRec(RGB(0, 255, 0));
  HWND child = makeChild(childRec);
  ASSERT_NE(child, nullptr);
  pumpFor(100);
  ASSERT_EQ(xdotool("windowfocus --sync " + wid()), 0);
  SetFocus(child);
  ASSERT_EQ(xdotool("mousemove --window " + wid() + " 60 30 click 1"), 0);
  pumpFor(700);  // longer than a double click
  ASSERT_EQ(xdotool("click --repeat 2 --delay 80 1"), 0);
  ASSERT_EQ(xdotool("keydown shift click 3 keyup shift"), 0);
  ASSERT_EQ(xdotool("click 4"), 0);
  ASSERT_EQ(xdotool("mousemove --window " + wid() + " 10 10 click 1"), 0);
  plat::runLoopUntil([&] { return topRec.count(WM_LBUTTONUP) > 0; }, 5000);

  std::vector<UINT> order;
  for (auto &r : childRec.got)
    if (r.msg > WM_MOUSEMOVE) order.push_back(r.msg);
  std::vector<UINT> want = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                            WM_LBUTTONUP,   WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEWHEEL};
  EXPECT_EQ(order, want);
  for (auto &r : childRec.got) {
    if (r.msg == WM_LBUTTONDOWN) {
      EXPECT_EQ(LOWORD(r.l), 10);  // client coordinates of the child
      EXPECT_EQ(HIWORD(r.l), 10);
      EXPECT_EQ(r.w & MK_LBUTTON, MK_LBUTTON);
    }
    if (r.msg == WM_RBUTTONDOWN) {
      EXPECT_EQ(r.w, MK_RBUTTON | MK_SHIFT);
    }
    if (r.msg == WM_MOUSEWHEEL) {
      EXPECT_EQ(static_cast<short>(HIWORD(r.w)), WHEEL_DELTA);
    }
  }
  // The pointer's move onto the child arrives in its client coordinates.
  bool moved = false;
  for (auto &r : childRec.got) moved = moved || (r.msg == WM_MOUSEMOVE && LOWORD(r.l) == 10 && HIWORD(r.l) == 10);
  EXPECT_TRUE(moved);
  // The click outside the child goes to the top-level window.
  EXPECT_EQ(topRec.count(WM_LBUTTONDOWN), 1);
  DestroyWindow(child);
}

// The pointer leaving the top-level window tells the window it last moved over, once; a drag
// out of the window (a button held) tells nothing, and the moves go on.
TEST_F(X11Test, ThePointerLeavingTheWindowTellsTheWindowItLastMovedOver) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  makeTop(300, 200);
  Recorder childRec(RGB(0, 255, 0));
  HWND child = makeChild(childRec);
  ASSERT_NE(child, nullptr);
  pumpFor(100);
  ASSERT_EQ(xdotoolLive("mousemove --sync --window " + wid() + " 60 30"), 0);
  ASSERT_EQ(plat::runLoopUntil([&] { return childRec.count(WM_MOUSEMOVE) > 0; }, kPeerMs), plat::LoopEnd::Done);
  ASSERT_EQ(xdotoolLive("mousemove --sync 500 400"), 0);
  EXPECT_EQ(plat::runLoopUntil([&] { return childRec.count(WM_MOUSELEAVE) > 0; }, kPeerMs), plat::LoopEnd::Done);
  EXPECT_EQ(childRec.count(WM_MOUSELEAVE), 1);
  EXPECT_EQ(topRec.count(WM_MOUSELEAVE), 0) << "only the window the pointer was over";
  POINT at{};
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 500);
  EXPECT_EQ(at.y, 400);

  // Back in, then out with the button held: a drag, which leaves nobody told.
  ASSERT_EQ(xdotoolLive("mousemove --sync --window " + wid() + " 60 30 mousedown 1"), 0);
  ASSERT_EQ(xdotoolLive("mousemove --sync 500 400"), 0);
  ASSERT_EQ(xdotoolLive("mouseup 1"), 0);
  ASSERT_EQ(plat::runLoopUntil([&] { return childRec.count(WM_LBUTTONUP) + topRec.count(WM_LBUTTONUP) > 0; },
                               kPeerMs),
            plat::LoopEnd::Done);
  pumpFor(200);
  EXPECT_EQ(childRec.count(WM_MOUSELEAVE), 1);
  DestroyWindow(child);
}

TEST_F(X11Test, AClickInsideAGroupBoxReachesTheControlItFrames) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  makeTop(300, 200);
  // The frame made after the box it surrounds, as when a destroyed window's slot is taken
  // again: the frame must not take the box's clicks.
  HWND box = CreateWindowEx(0, "BUTTON", "Box", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 40, 40, 120, 20, top, nullptr);
  HWND frame = CreateWindowEx(0, "BUTTON", "Frame", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 20, 20, 200, 100, top,
                              nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(frame, nullptr);
  pumpFor(100);
  ASSERT_EQ(xdotoolLive("mousemove --window " + wid() + " 50 50 click 1"), 0);
  plat::runLoopUntil([&] { return SendMessage(box, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED); }, 5000);
  EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  DestroyWindow(frame);
  DestroyWindow(box);
}

// Two siblings overlap: the one made later lies over the other until the z-order is changed;
// each change (BringWindowToTop, SetWindowPos with HWND_TOP, HWND_BOTTOM or a sibling to go
// under) decides which of them the display draws in the overlap and which one a click there
// reaches.
TEST_F(X11Test, AChangedZOrderOfSiblingsDecidesWhatIsDrawnAndClickedWhereTheyOverlap) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  makeTop(300, 200);
  Recorder firstRec(RGB(0, 255, 0)), laterRec(RGB(0, 0, 255));
  HWND first = plat::createWindow(&firstRec, nullptr, "", WS_CHILD | WS_VISIBLE, 20, 20, 150, 100, top);
  HWND later = plat::createWindow(&laterRec, nullptr, "", WS_CHILD | WS_VISIBLE, 100, 60, 150, 100, top);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(later, nullptr);
  struct Step {
    const char *name;
    std::function<void()> change;
    HWND *over;
  };
  const UINT keep = SWP_NOMOVE | SWP_NOSIZE;
  const Step steps[] = {
      {"as they were made", [] {}, &later},
      {"BringWindowToTop of the one under", [&] { BringWindowToTop(first); }, &first},
      {"HWND_BOTTOM for the one on top", [&] { SetWindowPos(first, HWND_BOTTOM, 0, 0, 0, 0, keep); }, &later},
      {"HWND_TOP for the one under", [&] { SetWindowPos(first, HWND_TOP, 0, 0, 0, 0, keep); }, &first},
      {"the one on top put under the other", [&] { SetWindowPos(first, later, 0, 0, 0, 0, keep); }, &later},
  };
  // A point of the overlap, in the top-level window's client area.
  const int x = 130, y = 90;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const bool firstOver = *step.over == first;
    const uint32_t colour = firstOver ? 0x00FF00u : 0x0000FFu;
    // The loop runs between the looks: the server's picture changes without a message here.
    EXPECT_TRUE(zeltest::waitUntil(
        [&] {
          pumpFor(20);
          return pixel(x, y) == colour;
        },
        kPeerMs, 0))
        << "drawn in the overlap: " << std::hex << pixel(x, y);
    // A press is a button-down or, soon after one on the same window, a double click.
    auto presses = [](const Recorder &r) { return r.count(WM_LBUTTONDOWN) + r.count(WM_LBUTTONDBLCLK); };
    auto ups = [&] { return firstRec.count(WM_LBUTTONUP) + laterRec.count(WM_LBUTTONUP); };
    Recorder &overRec = firstOver ? firstRec : laterRec;
    Recorder &underRec = firstOver ? laterRec : firstRec;
    const int before = presses(overRec), underBefore = presses(underRec), upsBefore = ups();
    ASSERT_EQ(xdotoolLive("mousemove --window " + wid() + " " + std::to_string(x) + " " + std::to_string(y) +
                          " click 1"),
              0);
    plat::runLoopUntil([&] { return ups() > upsBefore; }, kPeerMs);
    EXPECT_EQ(presses(overRec), before + 1) << "the click in the overlap";
    EXPECT_EQ(presses(underRec), underBefore);
  }
  DestroyWindow(later);
  DestroyWindow(first);
}

// What another client gets when it asks for the selection in the given target: the property's
// bytes (items of 32-bit data as Xlib's longs), empty when the owner refused or did not answer.
std::string convertSelection(Display *peer, Window peerWin, Atom selection, Atom target, Atom prop) {
  XConvertSelection(peer, selection, target, prop, peerWin, CurrentTime);
  XFlush(peer);
  XEvent ev;
  if (!zeltest::waitUntil([&] { return XCheckTypedWindowEvent(peer, peerWin, SelectionNotify, &ev) != 0; }, 10000))
    return {};
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = nullptr;
  std::string bytes;
  if (ev.xselection.property != None &&
      XGetWindowProperty(peer, peerWin, prop, 0, 4096, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    bytes.assign(reinterpret_cast<char *>(data), n * unit);
    XFree(data);
  }
  return bytes;
}

TEST_F(X11Test, ClipboardTextRoundTripsWithAnotherClient) {
  makeTop(100, 50);
  Atom clipboard = XInternAtom(peer, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(peer, "UTF8_STRING", False);
  Atom prop = XInternAtom(peer, "PEER_SEL", False);
  Window peerWin = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);

  // This program puts text on the clipboard; the other client reads it while the loop runs.
  const std::u16string ours = u"copied h\u00e9llo \u20ac";
  ASSERT_TRUE(OpenClipboard(top));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GHND, (ours.size() + 1) * 2);
  std::memcpy(GlobalLock(block), ours.data(), ours.size() * 2);
  GlobalUnlock(block);
  SetClipboardData(CF_UNICODETEXT, block);
  CloseClipboard();
  std::atomic<bool> done{false};
  std::string received;
  std::thread reader([&] {
    received = convertSelection(peer, peerWin, clipboard, utf8, prop);
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) pumpFor(50);
  reader.join();
  EXPECT_EQ(received, plat::utf16ToUtf8(ours));

  // The other client takes the clipboard; this program reads its text.
  const std::string theirs = "from the other client \xe2\x9c\x93";
  XSetSelectionOwner(peer, clipboard, peerWin, CurrentTime);
  XSync(peer, False);
  ASSERT_EQ(XGetSelectionOwner(peer, clipboard), peerWin);
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    while (!stop) {
      XEvent ev;
      if (!XCheckTypedWindowEvent(peer, peerWin, SelectionRequest, &ev)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      XSelectionRequestEvent &r = ev.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = r.requestor;
      reply.selection = r.selection;
      reply.target = r.target;
      reply.time = r.time;
      reply.property = None;
      if (r.target == utf8) {
        XChangeProperty(peer, r.requestor, r.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(theirs.data()), static_cast<int>(theirs.size()));
        reply.property = r.property;
      }
      XSendEvent(peer, r.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
      XFlush(peer);
    }
  });
  pumpFor(100);  // our loop sees the loss of the selection
  ASSERT_TRUE(OpenClipboard(top));
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  std::u16string got;
  if (auto *p = static_cast<const char16_t *>(GlobalLock(h))) {
    got = p;
    GlobalUnlock(h);
  }
  CloseClipboard();
  stop = true;
  owner.join();
  EXPECT_EQ(plat::utf16ToUtf8(got), theirs);
  XDestroyWindow(peer, peerWin);
}

TEST_F(X11Test, SpreadsheetCellsAreOfferedAsASylkTarget) {
  makeTop(100, 50);
  Atom clipboard = XInternAtom(peer, "CLIPBOARD", False);
  Atom targets = XInternAtom(peer, "TARGETS", False);
  Atom sylkAtom = XInternAtom(peer, "SYLK", False);
  Atom prop = XInternAtom(peer, "PEER_SYLK", False);
  Window peerWin = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
  const std::string sylk = "ID;PWXL;N;E\r\nC;Y1;X1;K\"A;;B\"\r\nE";
  ASSERT_TRUE(OpenClipboard(top));
  EmptyClipboard();
  for (UINT format : {CF_TEXT, CF_SYLK}) {
    const std::string &t = format == CF_TEXT ? std::string("A;B") : sylk;
    HGLOBAL block = GlobalAlloc(GHND, t.size() + 1);
    std::memcpy(GlobalLock(block), t.c_str(), t.size() + 1);
    GlobalUnlock(block);
    SetClipboardData(format, block);
  }
  CloseClipboard();
  // The other client asks for the target list, then for the SYLK bytes.
  std::atomic<bool> done{false};
  std::vector<Atom> offered;
  std::string received;
  std::thread reader([&] {
    const std::string list = convertSelection(peer, peerWin, clipboard, targets, prop);
    // A TARGETS answer is a list of 32-bit atoms, which Xlib hands over as longs.
    offered.assign(reinterpret_cast<const Atom *>(list.data()),
                   reinterpret_cast<const Atom *>(list.data()) + list.size() / sizeof(Atom));
    received = convertSelection(peer, peerWin, clipboard, sylkAtom, prop);
    done = true;
  });
  for (int i = 0; i < 400 && !done; ++i) pumpFor(50);
  reader.join();
  EXPECT_NE(std::find(offered.begin(), offered.end(), sylkAtom), offered.end());
  EXPECT_EQ(received, sylk);
}

TEST_F(X11Test, ToUnicodeTranslatesKeysWithTheDisplaysKeyboardMapping) {
  struct Case {
    UINT vk, scan;
    std::vector<int> down;  // keys held (toggled for the lock keys)
    std::u16string want;
  } cases[] = {
      {'A', 0x1E, {}, u"a"},           {'A', 0x1E, {VK_SHIFT}, u"A"},   {'A', 0x1E, {VK_CAPITAL}, u"A"},
      {'A', 0x1E, {VK_CONTROL}, u"\x01"}, {'1', 0x02, {VK_SHIFT}, u"!"}, {0xBA, 0x27, {}, u";"},
      {VK_RETURN, 0x1C, {}, u"\r"},     {VK_LEFT, 0x14B, {}, u""},       {'Q', 0, {}, u"q"},
  };
  for (auto &c : cases) {
    BYTE state[256] = {};
    for (int k : c.down) state[k] = k == VK_CAPITAL ? 1 : 0x80;
    char16_t buf[8] = {};
    int n = ToUnicode(c.vk, c.scan, state, buf, 8, 0);
    EXPECT_EQ(std::u16string(buf, static_cast<size_t>(std::max(0, n))), c.want) << c.vk << " " << c.scan;
  }
}

// A caption reaches the window manager as the characters it holds, whether the window text is
// UTF-8 (from resources) or Latin-1 (from scripts): UTF-8 in _NET_WM_NAME, Latin-1 in WM_NAME
// (which has no other characters: '?' stands for the rest).
TEST_F(X11Test, CaptionsReachTheServerAsTheirCharacters) {
  makeTop(100, 50);
  const Window xw = plat::x11::xWindowOf(top);
  const Atom utf8Name = XInternAtom(peer, "_NET_WM_NAME", False), utf8 = XInternAtom(peer, "UTF8_STRING", False);
  auto property = [&](Atom name, Atom type) {
    Atom got = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string out = "(none)";
    if (XGetWindowProperty(peer, xw, name, 0, 256, False, type, &got, &format, &count, &after, &data) == Success &&
        got == type && format == 8)
      out.assign(reinterpret_cast<const char *>(data), count);
    if (data) XFree(data);
    return out;
  };
  struct Case {
    const char *text, *utf8, *latin1;
  } cases[] = {
      {"Caf\xC3\xA9 Gr\xC3\xBC\xC3\x9F" "e", "Caf\xC3\xA9 Gr\xC3\xBC\xC3\x9F" "e", "Caf\xE9 Gr\xFC\xDF" "e"},
      {"Caf\xE9", "Caf\xC3\xA9", "Caf\xE9"},
      {"5 \xE2\x82\xAC", "5 \xE2\x82\xAC", "5 ?"},
  };
  for (const Case &c : cases) {
    SetWindowText(top, c.text);
    std::string shown, plain;
    plat::runLoopUntil([&] {
      shown = property(utf8Name, utf8);
      plain = property(XA_WM_NAME, XA_STRING);
      return shown == c.utf8 && plain == c.latin1;
    }, kPeerMs);
    EXPECT_EQ(shown, c.utf8);
    EXPECT_EQ(plain, c.latin1);
  }
}

TEST(X11Mapping, ScanCodesAndVirtualKeysOfTheKeyboard) {
  struct {
    unsigned keycode;
    int scan;
  } scans[] = {{9, 0x01}, {38, 0x1E}, {36, 0x1C}, {104, 0x11C}, {113, 0x14B}, {111, 0x148}, {119, 0x153},
               {105, 0x11D}, {108, 0x138}, {77, 0x145}, {127, 0x45}, {96, 0x58}, {3, 0}, {255, 0}};
  for (auto &s : scans) EXPECT_EQ(plat::x11::scanCodeOfKeycode(s.keycode), s.scan) << s.keycode;
  struct {
    unsigned long keysym;
    int vk;
  } vks[] = {{'q', 'Q'}, {'Q', 'Q'}, {'7', '7'}, {0xFFBE, VK_F1}, {0xFFC9, VK_F12}, {0xFF9C, VK_END},
             {0xFFB3, VK_NUMPAD0 + 3}, {0xFFAB, VK_ADD}, {0xFF7F, VK_NUMLOCK}, {0xFFE3, VK_CONTROL},
             {0xFE03, VK_MENU}, {',', 0xBC}, {0x1234, 0}};
  for (auto &v : vks) EXPECT_EQ(plat::x11::virtualKeyOfKeysym(v.keysym), v.vk) << std::hex << v.keysym;
}

// Takes the callback messages of notification-area icons.
class TrayOwner : public plat::WindowHandler {
 public:
  static constexpr UINT kCallback = WM_APP + 7;
  struct Got {
    WPARAM id;
    LPARAM mouse;
    POINT cursor;
  };
  std::vector<Got> got;
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == kCallback) {
      POINT pt{};
      GetCursorPos(&pt);
      got.push_back({w, l, pt});
      return 0;
    }
    return DefWindowProc(h, msg, w, l);
  }
  bool has(LPARAM mouse) const {
    for (auto &g : got)
      if (g.mouse == mouse) return true;
    return false;
  }
};

// An icon asks the tray that owns the selection to dock it, carries its XEmbed information and
// tip, reports the buttons on it to its owner with the cursor where the click was, asks a tray
// that starts later again, and goes when removed.
TEST_F(X11Test, TrayIconDocksReportsClicksAndDocksWithALaterTray) {
  if (!haveXdotool()) GTEST_SKIP() << "needs xdotool";
  // What the tray client sees does not wake this thread's loop: it is pumped while asking.
  auto until = [&](auto ready) {
    return zeltest::waitUntil([&] {
      pumpFor(10);
      return ready();
    }, kPeerMs);
  };
  TrayOwner owner;
  HWND h = plat::createWindow(&owner, nullptr, "tray-owner", 0, 0, 0, 100, 100, nullptr);
  ASSERT_NE(h, nullptr);
  plat::x11::TrayIcon icon;
  icon.owner = h;
  icon.id = 1;
  icon.callbackMessage = TrayOwner::kCallback;
  icon.tip = "Norvane LPD";
  icon.width = icon.height = 2;
  icon.pixels = {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00};

  // No tray yet: the icon is made but nobody could be asked.
  bool docked = true;
  ASSERT_TRUE(plat::x11::setTrayIcon(icon, &docked));
  EXPECT_FALSE(docked);
  Window xw = plat::x11::trayIconWindow(h, 1);
  ASSERT_NE(xw, 0u);

  {
    // A tray that starts now hears from the icon without the program doing anything.
    zeltest::FakeTray tray(xvfb.display());
    ASSERT_TRUE(tray.ok());
    ASSERT_TRUE(until([&] { return !tray.requests().empty(); }));
    EXPECT_EQ(tray.requests().front(), xw);
    EXPECT_EQ(tray.xembedInfo(xw), (std::pair<long, long>{0, 1}));
    EXPECT_EQ(tray.name(xw), "Norvane LPD");

    // A change keeps the window and asks again; a tip longer than the field is cut.
    icon.tip = std::string(100, 't');
    ASSERT_TRUE(plat::x11::setTrayIcon(icon, &docked));
    EXPECT_TRUE(docked);
    EXPECT_EQ(plat::x11::trayIconWindow(h, 1), xw);
    ASSERT_TRUE(until([&] { return tray.requests().size() >= 2; }));
    EXPECT_EQ(tray.name(xw), std::string(63, 't'));

    tray.embed(xw);
    ASSERT_TRUE(zeltest::waitUntil([&] {
      XWindowAttributes a{};
      return XGetWindowAttributes(peer, xw, &a) && a.map_state == IsViewable;
    }, kPeerMs));
    // The icon shows its picture.
    ASSERT_TRUE(until([&] {
      XImage *img = XGetImage(peer, xw, 12, 12, 1, 1, AllPlanes, ZPixmap);
      uint32_t p = img ? static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF : 0;
      if (img) XDestroyImage(img);
      return p == 0x00FF00u;
    }));

    ASSERT_EQ(xdotoolLive("mousemove --window " + std::to_string(xw) + " 5 6 click 3"), 0);
    ASSERT_EQ(plat::runLoopUntil([&] { return owner.has(WM_RBUTTONUP); }, kPeerMs), plat::LoopEnd::Done);
    EXPECT_TRUE(owner.has(WM_RBUTTONDOWN));
    EXPECT_EQ(owner.got.back().id, 1u);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(peer, xw, DefaultRootWindow(peer), 5, 6, &x, &y, &child);
    EXPECT_EQ(owner.got.back().cursor.x, x);
    EXPECT_EQ(owner.got.back().cursor.y, y);
    owner.got.clear();
    ASSERT_EQ(xdotoolLive("click --repeat 2 --delay 50 1"), 0);
    ASSERT_EQ(plat::runLoopUntil([&] { return owner.has(WM_LBUTTONDBLCLK); }, kPeerMs), plat::LoopEnd::Done);
    EXPECT_TRUE(owner.has(WM_LBUTTONUP));
  }
  // The tray ended (its window went, the icon back at the root); the next one is asked too.
  zeltest::FakeTray later(xvfb.display());
  ASSERT_TRUE(later.ok());
  ASSERT_TRUE(until([&] { return !later.requests().empty(); }));
  EXPECT_EQ(later.requests().front(), xw);

  EXPECT_TRUE(plat::x11::removeTrayIcon(h, 1));
  EXPECT_FALSE(plat::x11::removeTrayIcon(h, 1));
  EXPECT_EQ(plat::x11::trayIconWindow(h, 1), 0u);
  XSync(peer, False);
  XWindowAttributes a{};
  EXPECT_FALSE(XGetWindowAttributes(peer, xw, &a));
  DestroyWindow(h);
}

}  // namespace
