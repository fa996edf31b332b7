// Keystroke echo to the pixels: types a key into a terminal window on the X display (XTest, as
// a keyboard would) and times until the window's pixels change (the DAMAGE extension reports
// the first drawing into the window), for a number of keys. The
// terminal's host echoes what it gets (a pty in cooked mode), so each time is the whole road:
// key event, terminal, host, echo, drawing, and the X server showing it.
//
// usage: echo_probe WINDOW_ID[,WINDOW_ID...] [KEYS]   (prints the median, 90th percentile and
// mean in ms, a line per window). With several windows the keys take turns between them, each
// window getting KEYS: the programs are measured in the same moments of the host's load, and
// none is the one measured first.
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
bool waitDamage(Display *d, int damageEvent, Window w, Clock::time_point deadline) {
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == damageEvent + XDamageNotify && reinterpret_cast<XDamageNotifyEvent &>(e).drawable == w)
        return true;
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

// With ECHO_PROBE_TIMES set, each window's times are also appended to that file, a line per
// window, for a summary over several runs of the probe.
void report(std::vector<double> ms, int keys) {
  if (const char *path = std::getenv("ECHO_PROBE_TIMES"); path && *path) {
    if (FILE *f = std::fopen(path, "a")) {
      for (double t : ms) std::fprintf(f, "%.3f ", t);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  if (ms.empty()) {
    std::printf("no echo seen\n");
    return;
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double t : ms) sum += t;
  std::printf("keys %zu/%d  median %.2f ms  p90 %.2f ms  mean %.2f ms\n", ms.size(), keys, sorted[sorted.size() / 2],
              sorted[std::min(sorted.size() - 1, sorted.size() * 9 / 10)], sum / static_cast<double>(ms.size()));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: echo_probe WINDOW_ID[,WINDOW_ID...] [KEYS]\n");
    return 2;
  }
  std::vector<Window> windows;
  for (const char *p = argv[1]; *p;) {
    char *end = nullptr;
    const unsigned long id = std::strtoul(p, &end, 0);
    if (end == p || id == 0) {
      std::fprintf(stderr, "echo_probe: bad window list %s\n", argv[1]);
      return 2;
    }
    windows.push_back(static_cast<Window>(id));
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') {
      std::fprintf(stderr, "echo_probe: bad window list %s\n", argv[1]);
      return 2;
    }
  }
  if (windows.empty()) {
    std::fprintf(stderr, "echo_probe: no window in the list\n");
    return 2;
  }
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
  std::vector<Damage> damages;
  for (Window w : windows) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) {
      std::fprintf(stderr, "echo_probe: no window 0x%lx\n", static_cast<unsigned long>(w));
      return 1;
    }
    damages.push_back(XDamageCreate(d, w, XDamageReportNonEmpty));
  }
  const size_t n = windows.size();
  std::vector<std::vector<double>> ms(n);
  // With one window the focus stays; with several it moves before each key, and the windows
  // repaint for that (their cursors): the key waits until they are done.
  XSetInputFocus(d, windows[0], RevertToParent, CurrentTime);
  XSync(d, False);
  // Letters, then as many erases, so the line never fills; a key that changed nothing within
  // two seconds counts as lost.
  for (int i = 0; i < keys * static_cast<int>(n); ++i) {
    const size_t at = static_cast<size_t>(i) % n;
    const int k = i / static_cast<int>(n);
    const bool erase = (k / 10) % 2 == 1;
    if (n > 1) {
      XSetInputFocus(d, windows[at], RevertToParent, CurrentTime);
      XSync(d, False);
    }
    // What the terminals drew before (and its reports) is forgotten; the next report is new.
    std::this_thread::sleep_for(std::chrono::milliseconds(n > 1 ? 80 : 50));
    for (Damage g : damages) XDamageSubtract(d, g, None, None);
    XSync(d, False);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    const Clock::time_point start = Clock::now();
    key(d, erase ? XK_BackSpace : XK_a + (k % 10));
    const bool changed = waitDamage(d, damageEvent, windows[at], start + std::chrono::seconds(2));
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (changed) ms[at].push_back(t);
  }
  for (Damage g : damages) XDamageDestroy(d, g);
  XCloseDisplay(d);
  bool any = false;
  for (size_t w = 0; w < n; ++w) {
    report(ms[w], keys);
    any = any || !ms[w].empty();
  }
  return any ? 0 : 1;
}
