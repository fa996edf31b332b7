// The X11 display of the window layer: top-level windows become X windows that show their
// surface and the surfaces of their visible children; X input becomes the window messages (key
// messages with virtual keys, scan codes and characters, mouse messages with MK_* flags, the
// wheel, focus); Expose and ConfigureNotify reach the windows as WM_PAINT and WM_SIZE; the
// clipboard is the display's CLIPBOARD selection.
//
// It is off unless a program turns it on; without it windows stay in memory (headless).
#pragma once

#include <string>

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

// The scan code (bits 0-7) and extended flag (bit 8) of an X key code as the platform reports
// them in key messages; 0 for keys without one.
int scanCodeOfKeycode(unsigned keycode);
// The virtual key of an X key symbol (the unshifted symbol of the key), 0 when none.
int virtualKeyOfKeysym(unsigned long keysym);

}  // namespace plat::x11
