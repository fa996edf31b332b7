#pragma once
// A notification area for tests: an X client that owns the system-tray selection of screen 0,
// tells the root window so (MANAGER), takes the dock requests that icons send and embeds an
// icon as a tray does (reparents it into its own window, maps it, tells it it is embedded).

#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zeltest {

class FakeTray {
 public:
  explicit FakeTray(const std::string &display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    Window root = DefaultRootWindow(d_);
    selection_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_OPCODE", False);
    xembed_ = XInternAtom(d_, "_XEMBED", False);
    host_ = XCreateSimpleWindow(d_, root, 500, 0, 200, 40, 0, 0, 0xC0C0C0);
    XSelectInput(d_, host_, SubstructureNotifyMask);
    XMapWindow(d_, host_);
    XSetSelectionOwner(d_, selection_, host_, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = root;
    ev.xclient.message_type = XInternAtom(d_, "MANAGER", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(selection_);
    ev.xclient.data.l[2] = static_cast<long>(host_);
    XSendEvent(d_, root, False, StructureNotifyMask, &ev);
    XSync(d_, False);
  }
  ~FakeTray() {
    if (d_) XCloseDisplay(d_);
  }
  FakeTray(const FakeTray &) = delete;
  FakeTray &operator=(const FakeTray &) = delete;

  bool ok() const { return d_ && XGetSelectionOwner(d_, selection_) == host_; }
  Display *display() const { return d_; }
  Window host() const { return host_; }

  // Reads what arrived; the windows that asked to be docked, in order.
  const std::vector<Window> &requests() {
    while (d_ && XPending(d_)) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == opcode_ && ev.xclient.data.l[1] == 0)
        requests_.push_back(static_cast<Window>(ev.xclient.data.l[2]));
    }
    return requests_;
  }

  // Embeds the icon at the tray's left as a tray does.
  void embed(Window icon) {
    XAddToSaveSet(d_, icon);  // put back at the root when this tray ends
    XReparentWindow(d_, icon, host_, 4, 4);
    XResizeWindow(d_, icon, 24, 24);
    XMapWindow(d_, icon);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = icon;
    ev.xclient.message_type = xembed_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    ev.xclient.data.l[3] = static_cast<long>(host_);
    XSendEvent(d_, icon, False, NoEventMask, &ev);
    XSync(d_, False);
  }

  // The _XEMBED_INFO of a window: version and flags, or {-1, -1} without one.
  std::pair<long, long> xembedInfo(Window w) {
    Atom type;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char *data = nullptr;
    std::pair<long, long> r{-1, -1};
    Atom info = XInternAtom(d_, "_XEMBED_INFO", False);
    if (XGetWindowProperty(d_, w, info, 0, 2, False, AnyPropertyType, &type, &format, &n, &left, &data) == Success &&
        data && format == 32 && n == 2) {
      auto *l = reinterpret_cast<long *>(data);
      r = {l[0], l[1]};
    }
    if (data) XFree(data);
    return r;
  }

  std::string name(Window w) {
    char *n = nullptr;
    std::string r;
    if (XFetchName(d_, w, &n) && n) {
      r = n;
      XFree(n);
    }
    return r;
  }

 private:
  Display *d_ = nullptr;
  Window host_ = 0;
  Atom selection_ = 0, opcode_ = 0, xembed_ = 0;
  std::vector<Window> requests_;
};

}  // namespace zeltest
