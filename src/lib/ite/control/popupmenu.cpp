/*
 * Shows a pop-up list and answers the command of the item picked, or 0 when nothing was.
 * ShowPopupMenu first tries the installed chooser, then the X11 list window, and otherwise picks
 * nothing. The window opens and closes its own display connection and runs its own event loop, so
 * the calling thread is blocked until the menu is done. The installed chooser is the only state
 * shared between calls, and a mutex guards it.
 */
#include "ite/control/popupmenu.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <mutex>

#include "platform/ui/x11.h"

namespace ite {

namespace {

// Guards g_chooser, which is written by SetPopupMenuChooser and copied by ShowPopupMenu.
std::mutex g_chooserLock;
PopupMenuChooser g_chooser;

// A list of the items at the pointer on its own display connection, with the pointer and the
// keyboard grabbed while it is up: a release over an item chooses it, a press outside or
// Escape dismisses it, the arrows and Return choose from the keyboard.
int x11ListWindow(const std::vector<PopupMenuItem> &items) {
  // An empty list counts as dismissed. The arrow keys below also rely on at least one item, since
  // they take the remainder by the item count.
  if (items.empty()) return 0;
  Display *d = XOpenDisplay(nullptr);
  if (!d) return 0;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  XFontStruct *font = XLoadQueryFont(d, "fixed");
  // Eight pixels of padding go into each row. Without the font the fallback is 13 + 8 = 21 pixels,
  // so three items make a window 63 high.
  const int ascent = font ? font->ascent : 11, lineHeight = (font ? font->ascent + font->descent : 13) + 8;
  int width = 100;
  for (const auto &it : items) {
    int w = font ? XTextWidth(font, it.text.c_str(), static_cast<int>(it.text.size())) : 7 * static_cast<int>(it.text.size());
    width = std::max(width, w + 24);
  }
  const int height = lineHeight * static_cast<int>(items.size());

  Window rootRet, childRet;
  int px = 0, py = 0, wx, wy;
  unsigned mask;
  XQueryPointer(d, root, &rootRet, &childRet, &px, &py, &wx, &wy, &mask);
  // Kept on the screen; one pixel off the pointer so that the release of the button that opened
  // the menu does not choose the first item.
  int x = std::min(px + 1, std::max(0, DisplayWidth(d, screen) - width - 2));
  int y = std::min(py + 1, std::max(0, DisplayHeight(d, screen) - height - 2));

  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = WhitePixel(d, screen);
  a.border_pixel = BlackPixel(d, screen);
  a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
  Window w = XCreateWindow(d, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 1, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
  XStoreName(d, w, POPUP_WINDOW_NAME);
  GC gc = XCreateGC(d, w, 0, nullptr);
  if (font) XSetFont(d, gc, font->fid);
  XMapRaised(d, w);

  // hot is the lit row, -1 for none. chosen stays 0 unless an item is picked, so a dismissal
  // answers 0.
  int hot = -1, chosen = 0;
  bool grabbed = false, done = false;
  auto itemAt = [&](int ex, int ey) {
    if (ex < 0 || ey < 0 || ex >= width || ey >= height) return -1;
    return ey / lineHeight;
  };
  auto draw = [&] {
    for (size_t i = 0; i < items.size(); ++i) {
      const int top = static_cast<int>(i) * lineHeight;
      const bool lit = static_cast<int>(i) == hot;
      XSetForeground(d, gc, lit ? BlackPixel(d, screen) : WhitePixel(d, screen));
      XFillRectangle(d, w, gc, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(lineHeight));
      XSetForeground(d, gc, lit ? WhitePixel(d, screen) : BlackPixel(d, screen));
      XDrawString(d, w, gc, 12, top + 4 + ascent, items[i].text.c_str(), static_cast<int>(items[i].text.size()));
    }
    XFlush(d);
  };
  while (!done) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      // The grabs wait for the window to be mapped, because X refuses to grab for a window that is
      // not viewable.
      case MapNotify:
        if (!grabbed) {
          // With owner_events False the grabbed pointer events are reported relative to this
          // window, so a press elsewhere arrives with coordinates that itemAt turns into -1.
          grabbed = XGrabPointer(d, w, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                 GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
          XGrabKeyboard(d, w, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        }
        break;
      case Expose:
        // Exposures come in runs; only the last one, with count 0, redraws the list.
        if (e.xexpose.count == 0) draw();
        break;
      case MotionNotify: {
        int h = itemAt(e.xmotion.x, e.xmotion.y);
        if (h != hot) {
          hot = h;
          draw();
        }
        break;
      }
      case ButtonPress:
        if (itemAt(e.xbutton.x, e.xbutton.y) < 0) done = true;
        break;
      case ButtonRelease: {
        // A release outside the list is ignored and leaves the menu up; only a press there
        // dismisses it.
        int i = itemAt(e.xbutton.x, e.xbutton.y);
        if (i >= 0) {
          chosen = items[static_cast<size_t>(i)].command;
          done = true;
        }
        break;
      }
      case KeyPress: {
        KeySym k = XLookupKeysym(&e.xkey, 0);
        // Down and Up wrap around. With two items and nothing lit, Down goes from -1 to 0 and Up
        // goes to 1; Return does nothing until a row is lit.
        const int n = static_cast<int>(items.size());
        if (k == XK_Escape) done = true;
        else if (k == XK_Down) hot = (hot + 1) % n, draw();
        else if (k == XK_Up) hot = hot <= 0 ? n - 1 : hot - 1, draw();
        else if ((k == XK_Return || k == XK_KP_Enter) && hot >= 0) chosen = items[static_cast<size_t>(hot)].command, done = true;
        break;
      }
      default: break;
    }
  }
  XUngrabPointer(d, CurrentTime);
  XUngrabKeyboard(d, CurrentTime);
  XFreeGC(d, gc);
  if (font) XFreeFont(d, font);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return chosen;
}

}  // namespace

const std::vector<PopupMenuItem> &EditPopupMenu() {
  static const std::vector<PopupMenuItem> items{{"Copy", ID_EDIT_COPY_CMD}, {"Paste", ID_EDIT_PASTE_CMD}};
  return items;
}

void SetPopupMenuChooser(PopupMenuChooser chooser) {
  std::lock_guard<std::mutex> g(g_chooserLock);
  g_chooser = std::move(chooser);
}

int ShowPopupMenu(const std::vector<PopupMenuItem> &items, int screenX, int screenY) {
  PopupMenuChooser chooser;
  {
    // The chooser is copied under the lock and called after it is released, so a chooser that
    // itself calls SetPopupMenuChooser does not deadlock.
    std::lock_guard<std::mutex> g(g_chooserLock);
    chooser = g_chooser;
  }
  if (chooser) return chooser(items, screenX, screenY);
  // The X11 list asks the server for the pointer position, so the screen point given here reaches
  // only a chooser.
  if (plat::x11::enabled()) return x11ListWindow(items);
  return 0;
}

}  // namespace ite
