// Keystroke echo to the pixels: types a key into a terminal window on the X display (XTest, as
// a keyboard would) and times until the window's pixels change (the DAMAGE extension reports
// the first drawing into the window), for a number of keys. The
// terminal's host echoes what it gets (a pty in cooked mode), so each time is the whole road:
// key event, terminal, host, echo, drawing, and the X server showing it.
//
// usage: echo_probe WINDOW_ID [KEYS]   (prints the median, 90th percentile and mean in ms)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the damage of the window is reported, at most until the deadline.
bool waitDamage(Display *d, int damageEvent, Clock::time_point deadline) {
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == damageEvent + XDamageNotify) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

void key(Display *d, KeySym sym) {
  KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: echo_probe WINDOW_ID [KEYS]\n");
    return 2;
  }
  const Window w = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "echo_probe: no display\n");
    return 1;
  }
  int ev, er, major, minor;
  if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    std::fprintf(stderr, "echo_probe: the display has no XTEST\n");
    return 1;
  }
  int damageEvent, damageError;
  if (!XDamageQueryExtension(d, &damageEvent, &damageError)) {
    std::fprintf(stderr, "echo_probe: the display has no DAMAGE\n");
    return 1;
  }
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) {
    std::fprintf(stderr, "echo_probe: no window %s\n", argv[1]);
    return 1;
  }
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
  XSync(d, False);
  std::vector<double> ms;
  // Letters, then as many erases, so the line never fills; a key that changed nothing within
  // two seconds counts as lost.
  for (int i = 0; i < keys; ++i) {
    const bool erase = (i / 10) % 2 == 1;
    // What the terminal drew before (and its reports) is forgotten; the next report is new.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XDamageSubtract(d, damage, None, None);
    XSync(d, False);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    const Clock::time_point start = Clock::now();
    key(d, erase ? XK_BackSpace : XK_a + (i % 10));
    const bool changed = waitDamage(d, damageEvent, start + std::chrono::seconds(2));
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (changed) ms.push_back(t);
  }
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  if (ms.empty()) {
    std::printf("no echo seen\n");
    return 1;
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double t : ms) sum += t;
  std::printf("keys %zu/%d  median %.2f ms  p90 %.2f ms  mean %.2f ms\n", ms.size(), keys, sorted[sorted.size() / 2],
              sorted[std::min(sorted.size() - 1, sorted.size() * 9 / 10)], sum / static_cast<double>(ms.size()));
  return 0;
}
