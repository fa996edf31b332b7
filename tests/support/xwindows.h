#pragma once
// What a person does on a private X server, for tests: finds a shown top-level window by its
// title, types and presses keys with xdotool, and takes a screenshot of a window.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/draw/surface.h"
#include "support/wait.h"

namespace zeltest {

inline bool haveXdotool() { return access("/usr/bin/xdotool", X_OK) == 0; }

inline int xdotool(const std::string &display, const std::string &args) {
  return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

// The top-level window with the title once the server shows it (0 when it did not within ms).
// True when the window is mapped and all its ancestors are: the server draws it.
inline bool isViewable(Display *d, Window w) {
  XWindowAttributes a{};
  return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

inline Window findShownWindow(Display *d, const std::string &title, int ms) {
  Window found = 0;
  waitUntil([&] {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        char *name = nullptr;
        if (XFetchName(d, kids[i], &name) && name) {
          if (title == name && isViewable(d, kids[i])) found = kids[i];
          XFree(name);
        }
      }
      if (kids) XFree(kids);
    }
    return found != 0;
  }, ms);
  return found;
}

// The window with that title in the tree under w (w itself included), 0 when there is none.
inline Window findWindowByName(Display *d, Window w, const std::string &name) {
  char *n = nullptr;
  if (XFetchName(d, w, &n) && n) {
    bool match = name == n;
    XFree(n);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = findWindowByName(d, kids[i], name);
  if (kids) XFree(kids);
  return found;
}

// The top-left width x height pixels of an X window (or the root) as the server shows them,
// saved as a PNG for a person to look at.
inline plat::Pixmap grab(Display *d, Window w, int width, int height, const std::string &png) {
  plat::Pixmap pm;
  pm.resize(width, height, 0);
  XImage *img = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return pm;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pm.row(y)[x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
  XDestroyImage(img);
  plat::writePng(pm, png);
  return pm;
}

// The whole window's pixels, saved the same way.
inline plat::Pixmap screenshot(Display *d, Window w, const std::string &png) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return {};
  return grab(d, w, a.width, a.height, png);
}

// Pixels dark enough to be text (anti-aliased glyphs are dark grey, not only black).
inline int darkPixels(const plat::Pixmap &pm, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1 && y < pm.height; ++y)
    for (int x = x0; x < x1 && x < pm.width; ++x) {
      uint32_t p = pm.at(x, y);
      n += (p & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && ((p >> 16) & 0xFF) < 0x60;
    }
  return n;
}

// The shown override-redirect windows at the root (a menu's pop-ups), in stacking order.
inline std::vector<Window> shownPopups(Display *d) {
  std::vector<Window> out;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, kids[i], &a) && a.override_redirect && a.map_state == IsViewable)
        out.push_back(kids[i]);
    }
    if (kids) XFree(kids);
  }
  return out;
}

}  // namespace zeltest
