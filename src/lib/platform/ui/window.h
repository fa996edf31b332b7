// Windows, message queues and timers: the message loop that every control runs on.
//
// A window is a handler (a window procedure or a WindowHandler object) registered in a process
// table; HWND is an opaque id (table index plus a generation), never a pointer to memory, so a
// stale handle is recognised instead of reaching freed state. Each window belongs to the thread
// that created it, and each thread with windows has one message queue. Other threads talk to a
// window by PostMessage, or by SendMessage, which runs the handler on the owning thread while the
// sender waits (and keeps answering messages sent to itself, so two threads sending to each other
// do not deadlock).
//
// Waiting never spins: an idle thread blocks on its queue's eventfd with the next timer's
// deadline as the time-out. Timers and message times use the loop clock, which a test can
// replace by a TestClock that it advances by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/draw/gdi.h"
#include "platform/draw/surface.h"
#include "platform/types.h"

struct HWND__;
typedef HWND__ *HWND;
typedef uint16_t ATOM;
struct HCURSOR__;
typedef HCURSOR__ *HCURSOR;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// Message numbers: the platform's values, since stored scripts and peers name them by number.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
// WM_ACTIVATE's wParam (low word): the window lost the activation, got it.
constexpr WORD WA_INACTIVE = 0, WA_ACTIVE = 1;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_DEADCHAR = 0x0103;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_IME_CHAR = 0x0286;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
// The pointer left the program's top-level window from the window it last moved over (which
// gets it); nothing tracks it here, and a window that does not take it lets it go by.
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Message-removal flags of PeekMessage.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Window styles that the layer acts on (others are kept and returned as given).
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// SetWindowPos flags that the layer acts on.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// Scroll-bar kinds.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;

// Window-long indexes.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;

// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0;

// Key flags of the mouse messages (wParam), and one wheel notch.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

// Message-beep kinds.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;

// A filter handle of PeekMessage/GetMessage that selects the thread's own messages
// (those posted with PostThreadMessage), not those of any window.
inline HWND const HWND_THREAD_MESSAGES = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

struct CREATESTRUCT {
  void *lpCreateParams;
  HWND hwndParent;
  int cy, cx, y, x;
  DWORD style;
  const char *lpszName;
  const char *lpszClass;
};

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  COLORREF background;  // colour of WM_ERASEBKGND done by DefWindowProc
  HCURSOR hCursor;
  const char *lpszClassName;
};

namespace plat {

// A window implemented as an object: the object outlives its window (the creator owns it and
// destroys the window first); windowProc is called on the window's thread only.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// Creates a window whose messages go to the handler. Class may be null (no class defaults).
HWND createWindow(WindowHandler *handler, const char *className, const char *title, DWORD style, int x, int y,
                  int width, int height, HWND parent, void *createParam = nullptr);

// The handler object of a window, null for a procedure window or a stale handle.
WindowHandler *windowHandler(HWND hwnd);

// Whether the calling thread owns the window.
bool isWindowThread(HWND hwnd);

// Blocks until the calling thread's queue has something to do (a posted or sent message, a
// quit, a paint or a due timer) or timeoutMs passes (-1: no limit). Extra descriptors are
// polled too; the result is the index of a readable descriptor, nfds when the queue has work,
// -1 on time-out. Under a TestClock the time-out counts test-clock time.
int waitForWork(int timeoutMs, const int *fds = nullptr, int nfds = 0);

// Descriptors that the calling thread's message loop serves: while the thread waits in any of
// its loops (GetMessage, a SendMessage to another thread, waitForWork, nested loops) or peeks,
// a readable descriptor runs its handler on this thread, as a sent message would. This lets a
// socket be served where the windows live, without a thread hand-off per request. The result
// identifies the watch for unwatchDescriptor (0 on failure); watches end with their thread.
int watchDescriptor(int fd, std::function<void()> onReadable);
void unwatchDescriptor(int watch);
// Whether the watch handler running now was called while GetMessage without a filter looked
// for or waited for work: it runs where a message posted to the thread would be dispatched
// next, so it may do that message's work itself. False in a handler run by another peek,
// another wait or code that such a handler calls (unless that code calls GetMessage again).
bool watchRunsFromIdleLoop();
// Whether the calling thread is inside DispatchMessage of a key message (WM_KEYDOWN,
// WM_SYSKEYDOWN, WM_CHAR, WM_SYSCHAR) taken from its queue: the work it does is for a key
// typed now. False again in the messages that work dispatches in turn.
bool dispatchingKeyMessage();

// Nested message loop: dispatches messages of the calling thread until done() holds, the
// deadline passes or WM_QUIT arrives (which is posted again for the outer loop).
enum class LoopEnd { Done, Deadline, Quit };
LoopEnd runLoopUntil(const std::function<bool()> &done, int timeoutMs);

// Dispatches every message that is waiting now (sent, posted, paint, due timers) and returns
// the number dispatched; never blocks. A quit is left in the queue.
int pumpPending();

// The loop clock in milliseconds: monotonic time, or the installed test clock.
uint64_t loopNowMs();

// A hand-driven loop clock for tests. While one is installed every timer and loop deadline
// counts its time; advance() wakes every waiting loop so due timers fire.
class TestClock {
 public:
  explicit TestClock(uint64_t startMs = 1000000);
  ~TestClock();
  TestClock(const TestClock &) = delete;
  TestClock &operator=(const TestClock &) = delete;
  void advance(uint64_t ms);
  uint64_t now() const;
};

// Number of MessageBeep calls so far (the headless build has no speaker; tests read this).
int beepCount();

// Key state that GetKeyState reports; input sources (and tests) set it.
void setKeyDown(int virtualKey, bool down);
void setKeyToggled(int virtualKey, bool on);
// The same changes made when the calling thread's loop dispatches them, in order with the
// messages posted around them: GetKeyState then reports the state as of the key message being
// handled, as the platform keeps it.
void postKeyState(int virtualKey, bool down);
void postKeyToggle(int virtualKey, bool on);

// The drawing surface of a window: its pixels, sized with the client area. Window device
// contexts (BeginPaint, GetDC) draw into it; tests attach a recorder to it. Null for a stale handle.
std::shared_ptr<Surface> windowSurface(HWND hwnd);

// Sets the colour that erasing the window's background paints (its class background brush).
bool setWindowBackground(HWND hwnd, COLORREF colour);

// Caret state of a thread (one caret per thread, as the platform keeps it).
struct CaretState {
  HWND owner;
  int width, height;
  POINT pos;
  int hideCount;  // shown when 0
};
CaretState caretState();

// Mouse capture owner.
HWND captureWindow();

// The state of a window's own scroll bar (SB_HORZ or SB_VERT). A fresh bar has the range
// 0..100, position 0 and is hidden; a stale handle or another kind gives that default.
struct ScrollBarState {
  int min = 0, max = 100, pos = 0;
  bool shown = false;
};
ScrollBarState scrollBarState(HWND hwnd, int bar);

// A display that shows windows and turns its input into messages (the X11 backend, x11.h). None
// is installed by default: windows then live in memory only. At most one is installed, and it
// serves the windows of the thread that installed it (the display thread): that thread's waits
// also watch the display's connection, so input arrives without polling.
class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  // The descriptor that becomes readable when display events arrive.
  virtual int eventFd() = 0;
  // Turns the display events that have arrived into messages (display thread). A pump may
  // stop after a typed key, leaving the events read behind it for the next one.
  virtual void pumpEvents() = 0;
  // Events read that a pump left for the next one: the display thread's wait pumps again
  // instead of sleeping (the connection's descriptor no longer tells of them).
  virtual bool eventsLeft() { return false; }
  // Shows what was drawn since the last call; `idle` when the thread is about to wait (the
  // busy path shows at a limited rate).
  virtual void present(bool idle) = 0;
  // When present left drawing unshown (it came too soon after the last showing): in how many
  // milliseconds to call it again; -1 when nothing waits. The display thread's wait wakes then.
  virtual int presentDueInMs() { return -1; }
  enum class Change { Created, Destroyed, Shown, Geometry, Text };
  // A window was created, is being destroyed, was shown or hidden, moved or sized, or retitled.
  virtual void windowChanged(HWND hwnd, Change what) = 0;
  // TranslateMessage of a key-down message: posts the key's characters; false when it has none.
  virtual bool translateKey(const MSG &msg) = 0;
  // The clipboard on the display: fetches another program's text (true when there was one),
  // and offers the text that this program put on the clipboard.
  virtual bool importClipboard(std::u16string &text) = 0;
  virtual void exportClipboard(const std::u16string &text) = 0;
  // Further formats offered beside the text, by their selection target names (SYLK spreadsheet
  // cells); set before exportClipboard, which offers them with the text. A display without
  // named targets ignores them.
  virtual void exportClipboardFormats(const std::vector<std::pair<std::string, std::string>> &formats) {
    (void)formats;
  }
  // The display's primary selection (X11: what was last selected, pasted by the middle
  // button); a display without one has nothing to give or take.
  virtual bool importPrimary(std::u16string &) { return false; }
  virtual void exportPrimary(const std::u16string &) {}
  // MessageBeep on the display: its bell, and the window that has the focus asks for attention.
  virtual void beep(HWND) {}
  // SetActiveWindow made this top-level window the active one: the display gives it the keyboard
  // when the keyboard is on this program's windows or on none of them (a window that went away
  // left it to the screen), never taking it from another program.
  virtual void activated(HWND) {}
  // Whether the display shows the top-level window at all: false while it is unmapped
  // (iconified) or wholly covered. Drawing into it can then wait; an expose asks for it again.
  virtual bool topShown(HWND) { return true; }
};
// Whether anyone can see what is drawn into the window: it and every window above it are
// visible, and the display (if any) shows its top-level window. Windows in memory only count
// as shown whenever they are visible: a caller there asks for their pixels.
bool windowOnScreen(HWND hwnd);
// Installs the backend for the calling thread (null removes it); the caller keeps ownership.
void setDisplayBackend(DisplayBackend *backend);
// The installed backend, or null.
DisplayBackend *displayBackend();
// The thread the backend serves (0 without one).
DWORD displayThread();
// Posts a message ahead of the posted messages that wait (the characters that TranslateMessage
// makes of a key are read before the input that followed the key).
BOOL postMessageFirst(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The primary selection of the display of the calling thread: offers the text as this
// program's selection; reads the selection of whichever program owns it (false: none).
void setPrimarySelection(const std::u16string &text);
bool primarySelection(std::u16string &text);
// The direct children of a window in creation order (null: the top-level windows).
std::vector<HWND> childWindows(HWND parent);
}  // namespace plat

// Win32-shaped calls over the layer above.
ATOM RegisterClass(const WNDCLASS *wc);
BOOL UnregisterClass(const char *className);
HWND CreateWindowEx(DWORD exStyle, const char *className, const char *title, DWORD style, int x, int y,
                    int width, int height, HWND parent, void *createParam);
inline HWND CreateWindow(const char *className, const char *title, DWORD style, int x, int y, int width,
                         int height, HWND parent, void *createParam) {
  return CreateWindowEx(0, className, title, style, x, y, width, height, parent, createParam);
}
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *processId);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
BOOL SetWindowText(HWND hwnd, const char *text);
int GetWindowText(HWND hwnd, char *buffer, int size);

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL GetMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessage(const MSG *msg);
BOOL WaitMessage();
DWORD GetMessageTime();
UINT RegisterWindowMessage(const char *name);

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT *rect);
BOOL GetUpdateRect(HWND hwnd, RECT *rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL GetClientRect(HWND hwnd, RECT *rect);
BOOL GetWindowRect(HWND hwnd, RECT *rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
// Minimised / maximised state, set by ShowWindow (SW_MINIMIZE, SW_MAXIMIZE, SW_RESTORE, ...).
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// Moves and sizes (MoveWindow) as the flags allow; without SWP_NOZORDER it places the window
// among its siblings (HWND_TOP null, HWND_BOTTOM 1, or after insertAfter).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
// Screen point to the window's client coordinates (windows have no frame).
BOOL ScreenToClient(HWND hwnd, POINT *pt);
// Adds the region's bounding box to the update area (null: the whole client area).
BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
// The window's own scroll bars: state only, the client area keeps its size. The position is
// kept within the range; SetScrollPos returns the previous position.
int GetScrollPos(HWND hwnd, int bar);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *ps);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT *scrollRect, const RECT *clip, void *updateRegion,
                   RECT *updateRect, UINT flags);
constexpr UINT SW_INVALIDATE = 0x0002;
constexpr UINT SW_ERASE = 0x0004;

BOOL CreateCaret(HWND hwnd, void *bitmap, int width, int height);
BOOL DestroyCaret();
BOOL ShowCaret(HWND hwnd);
BOOL HideCaret(HWND hwnd);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT *pos);

// Standard cursor ids and the cursor shown over a window.
inline const char *const IDC_ARROW = reinterpret_cast<const char *>(32512);
inline const char *const IDC_IBEAM = reinterpret_cast<const char *>(32513);
inline const char *const IDC_WAIT = reinterpret_cast<const char *>(32514);
inline const char *const IDC_HAND = reinterpret_cast<const char *>(32649);
HCURSOR LoadCursor(void *instance, const char *name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

SHORT GetKeyState(int virtualKey);
// The key's state now: 0x8000 while it is down.
SHORT GetAsyncKeyState(int virtualKey);
BOOL MessageBeep(UINT type);
