// The X11 display of the window layer: top-level windows become X windows that show their
// surface and the surfaces of their visible children; X input becomes the window messages (key
// messages with virtual keys, scan codes and characters, mouse messages with MK_* flags, the
// wheel, focus); Expose and ConfigureNotify reach the windows as WM_PAINT and WM_SIZE; the
// clipboard is the display's CLIPBOARD selection.
//
// It is off unless a program turns it on; without it windows stay in memory (headless).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dragdrop.h"
#include "platform/ui/window.h"

namespace plat::x11 {

// Opens the display (null or empty: $DISPLAY) and serves the calling thread's windows from now on:
// top-level windows that exist or are made later are shown while visible. False (with a reason
// in *error) when the display cannot be opened or another display is on.
bool enable(const char *displayName = nullptr, std::string *error = nullptr);
// Closes the display; the windows stay in memory.
void disable();
bool enabled();
// Pictures reach the server through shared memory (MIT-SHM) where it offers that and the
// segments can be attached, else inside the requests. Off: displays enabled afterwards always
// send them inside the requests (tests run both ways).
void setSharedMemory(bool on);
// Whether the display on uses shared memory (false once an attach failed).
bool usingSharedMemory();
// The size in pixels of the display's screen (what dialogs centre on); false when it is off.
// Any thread may ask.
bool screenSize(int &width, int &height);

// The X window id that shows a top-level window, 0 when none (tests, screenshots).
unsigned long xWindowOf(HWND hwnd);

// The size steps a window manager keeps a top-level window to: base + n * step in each direction,
// never below the minimum (WM_NORMAL_HINTS). Kept for windows the display shows later.
struct SizeHints {
  int baseWidth = 0, baseHeight = 0;
  int stepWidth = 1, stepHeight = 1;
  int minWidth = 1, minHeight = 1;
};
void setSizeHints(HWND hwnd, const SizeHints &hints);
// Rings the display's bell and sets the urgency hint of a top-level window until it gets the focus.
void bell(HWND hwnd);

// Notification-area icons (the system-tray protocol): each icon is a small X window of its own
// that asks the tray of the display's screen (the owner of the selection _NET_SYSTEM_TRAY_S<n>)
// to dock it (XEmbed), and asks again whenever a tray starts later. Its name is the tip. Mouse
// buttons on it reach the owner window as the icon's callback message, wParam the icon's id
// and lParam the mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, the same of
// the right and middle buttons), with the cursor position where the button was.
struct TrayIcon {
  HWND owner = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  std::string tip;                // cut to 63 characters
  int width = 0, height = 0;      // the picture, 0x00RRGGBB words, scaled to the icon's size
  std::vector<uint32_t> pixels;
};
// Adds the icon, or changes it when the owner has one with that id. False when the display is
// off or the icon window could not be made. *docked (when given) tells whether a tray was there
// to ask.
bool setTrayIcon(const TrayIcon &icon, bool *docked = nullptr);
bool removeTrayIcon(HWND owner, UINT id);
// The X window of an icon, 0 when there is none (tests).
unsigned long trayIconWindow(HWND owner, UINT id);

// Drags between programs (XDND), for DoDragDrop. Every top-level window of this program says it
// takes drops (XdndAware): another program's drag over it reaches the drop target registered
// under the pointer, whose Drop fetches the data by the XdndSelection selection.
//
// dragOverOtherProgram: when the topmost window at the screen point is another program's, tells
// it of the drag (entering it, the new position) and gives the effect it answered last (none
// while it has not, or when it does not take drops); false when the point is on this program's
// windows or on none (leaving the other program's window it was over), or the display is off.
bool dragOverOtherProgram(IDataObject *data, POINT pt, DWORD okEffects, DWORD *effect);
// Drops there: serves the target's requests for the data until it tells the drop is done, within
// a bound; the effect it took, DROPEFFECT_NONE when it refused or did not answer in time.
DWORD dropOnOtherProgram();
// Tells the other program's window the drag left it (cancelled or gone elsewhere).
void leaveOtherProgram();

// The scan code (bits 0-7) and extended flag (bit 8) of an X key code as the platform reports
// them in key messages; 0 for keys without one.
int scanCodeOfKeycode(unsigned keycode);
// The virtual key of an X key symbol (the unshifted symbol of the key), 0 when none.
int virtualKeyOfKeysym(unsigned long keysym);

}  // namespace plat::x11
