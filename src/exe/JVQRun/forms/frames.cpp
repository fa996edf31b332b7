// Objects made from window classes; the frame class (bands of children by control id) and the
// session bar (parts with texts and icons).
#include "exe/JVQRun/forms/frames.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exe/JVQRun/forms/axhost.h"
#include "exe/JVQRun/forms/resources.h"
#include "platform/draw/gdi.h"
#include "platform/ui/drawhelp.h"
#include "util/runtime.h"
#include "util/trace.h"

namespace {

// These message and size codes are spelled out here because frameProc, sessBarProc and
// CreateObject use them by value.
constexpr UINT kWmCopyData = 0x004A;
constexpr UINT kWmParentNotify = 0x0210;
constexpr WPARAM kSizeMaximized = 2;
// kMaxLaidOut bounds visibleChildren, so a frame or a bar places at most its first 32 visible
// children in window order; later ones stay where they are.
constexpr int kFrameDataSize = 160, kSessBarDataSize = 168, kMaxLaidOut = 32;
// Ids below 500 stack down from the top, ids above 599 stack up from the bottom, and 500 to 599
// share what is left between them.
constexpr int kBandClientFirst = 500, kBandClientLast = 599;

// The layout must match what a WM_COPYDATA sender passes, since frameProc reads lParam through it.
struct CopyData {
  uintptr_t dwData;
  DWORD cbData;
  const void *lpData;
};

// Zero until the first frame is created; the default branch of frameProc tests for that before
// comparing, so message 0 is not mistaken for the query.
UINT g_frameQuery = 0;
// Starts at the largest int so that the first WM_SIZE counts as a shrink and lays out in ascending
// id order.
int g_previousHeight = 0x7FFFFFFF;  // one value for all frames

int idOf(HWND h) { return static_cast<int>(GetWindowLongPtr(h, GWLP_ID)); }

// The result is a snapshot, so callers may move the windows while they go through it. Hidden
// children do not count toward the limit.
std::vector<HWND> visibleChildren(HWND parent) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(parent, GW_CHILD); c && out.size() < kMaxLaidOut; c = GetWindow(c, GW_HWNDNEXT))
    if (IsWindowVisible(c)) out.push_back(c);
  return out;
}

int heightOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r.bottom - r.top;
}
int widthOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r.right - r.left;
}

// Works in two passes: every rectangle is computed first, then the windows are moved. With a
// client area 480 high, a child of id 10 and height 30 gets 0 to 30, one of id 700 and height 20
// gets 460 to 480, and one of id 500 gets 30 to 460.
void frameLayout(HWND frame, bool forward) {
  RECT client{};
  GetClientRect(frame, &client);
  std::vector<HWND> kids = visibleChildren(frame);
  // The sort is stable, so children with equal ids keep their window order.
  std::stable_sort(kids.begin(), kids.end(), [](HWND a, HWND b) { return idOf(a) < idOf(b); });
  struct Place {
    HWND h;
    RECT r;
  };
  std::vector<Place> places;
  int top = client.top, bottom = client.bottom, width = client.right - client.left;
  for (HWND c : kids)
    if (idOf(c) < kBandClientFirst) {
      int ht = heightOf(c);
      places.push_back({c, {client.left, top, client.left + width, top + ht}});
      top += ht;
    }
  // Goes from the highest id down: the highest touches the bottom edge and each lower one sits on
  // top of it.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (idOf(*it) > kBandClientLast) {
      int ht = heightOf(*it);
      places.push_back({*it, {client.left, bottom - ht, client.left + width, bottom}});
      bottom -= ht;
    }
  // Must come after both stacks, which settle top and bottom. All children of this band get the
  // same rectangle and so lie over each other.
  for (HWND c : kids)
    if (idOf(c) >= kBandClientFirst && idOf(c) <= kBandClientLast)
      places.push_back({c, {client.left, top, client.left + width, bottom}});
  // The direction decides only which window moves first; the rectangles are already fixed.
  std::stable_sort(places.begin(), places.end(), [forward](const Place &a, const Place &b) {
    return forward ? idOf(a.h) < idOf(b.h) : idOf(a.h) > idOf(b.h);
  });
  for (const Place &p : places) MoveWindow(p.h, p.r.left, p.r.top, p.r.right - p.r.left, p.r.bottom - p.r.top, TRUE);
}

// Gives the first visible match in window order, or null; frameProc uses it for the focus and to
// decide whether to erase the background.
HWND clientBandChild(HWND frame) {
  for (HWND c : visibleChildren(frame))
    if (idOf(c) >= kBandClientFirst && idOf(c) <= kBandClientLast) return c;
  return nullptr;
}

// Climbs only while the window has the child style, so it stops at a popup even if that has a
// parent. The depth limit ends the loop in any case.
RECT topLevelRect(HWND h) {
  HWND top = h;
  for (int depth = 0; depth < 64 && (GetWindowLongPtr(top, GWL_STYLE) & WS_CHILD) && GetParent(top); ++depth)
    top = GetParent(top);
  RECT r{};
  GetWindowRect(top, &r);
  return r;
}

LRESULT frameProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // Answering -1 to WM_CREATE makes the window's creation fail, so no frame runs without its
      // data.
      if (!AllocWinData(h, kFrameDataSize, nullptr)) return -1;
      if (!g_frameQuery) g_frameQuery = RegisterWindowMessage("zelFrame");
      return 0;
    case WM_DESTROY:
      // The exit event comes first because the next two lines drop the record and the window data.
      // When DestroyObject has already removed the record, ObjDestroyInstance finds none and
      // returns.
      FireFormEvent(h, FORM_EXIT, 0);
      ObjDestroyInstance(nullptr, h);
      FreeWinData(h, nullptr);
      return 0;
    case WM_SIZE:
      // Minimizing is passed over, so neither the layout nor the remembered height takes on the
      // size of a minimized window.
      if (wParam == SIZE_RESTORED || wParam == kSizeMaximized) {
        int height = static_cast<int>((lParam >> 16) & 0xFFFF);
        frameLayout(h, height < g_previousHeight);
        g_previousHeight = height;
      }
      return 0;
    case WM_SETFOCUS:
      if (HWND c = clientBandChild(h)) SetFocus(c);
      return 0;
    case WM_SETTEXT: {
      // The caption is stored before the parent is told, so a parent that reads the text while
      // handling the command gets the new one.
      LRESULT r = DefWindowProc(h, msg, wParam, lParam);
      if (HWND parent = GetParent(h))
        SendMessage(parent, WM_COMMAND, static_cast<WPARAM>((idOf(h) & 0xFFFF) | (0x4000 << 16)),
                    reinterpret_cast<LPARAM>(h));
      return r;
    }
    case WM_PAINT: {
      // Nothing is drawn, but the update is taken through the paint pair so that a pending erase
      // reaches WM_ERASEBKGND: a frame without a client child shows its class background instead
      // of whatever the window's surface held.
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Returning 1 reports the erase as done, which avoids painting a background that the client
      // child covers.
      if (clientBandChild(h)) return 1;
      return DefWindowProc(h, msg, wParam, lParam);
    case kWmCopyData: {
      auto *cd = reinterpret_cast<const CopyData *>(lParam);
      // The data need not end in a zero byte: the string is built from cbData bytes and then cut
      // at the first zero. Five bytes holding "ab", a zero and "cd" give "ab"; a null pointer
      // gives the empty text.
      std::string t = cd && cd->lpData ? std::string(static_cast<const char *>(cd->lpData), cd->cbData) : std::string();
      t.resize(strnlen(t.c_str(), t.size()));
      return FireFormTextEvent(h, FORM_IPCWRITE, t.c_str());
    }
    case WM_COMMAND: {
      int id = static_cast<int>(wParam & 0xFFFF), code = static_cast<int>((wParam >> 16) & 0xFFFF);
      HWND ctl = reinterpret_cast<HWND>(lParam);
      TraceLog(TRACE_WINDOW | TRACE_INFO, "frame command id=%d, code=%d, hwnd=%x, hwndctl=%x\n", id, code,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctl)));
      // A nonzero lParam is the window of the control that reports; without one the command has
      // only an id, as from a menu.
      if (ctl) ObjHandleControlCallback(h, ctl, static_cast<UINT>(id), code);
      else FireCommandEvent(h, nullptr, FORM_COMMAND, id);
      return 0;
    }
    case WM_SYSCOMMAND: {
      UINT cmd = static_cast<UINT>(wParam);
      TraceLog(TRACE_INFO, "syscommand %x\n", cmd);
      // The system uses the low four bits of a WM_SYSCOMMAND code for itself, so they are masked
      // off before the comparison.
      if ((cmd & 0xFFF0) == SC_CLOSE) {
        // A nonzero answer from the Close event keeps the program running; otherwise the message
        // loop is told to end.
        if (FireFormEvent(h, FORM_CLOSE, 0)) return 1;
        PostQuitMessage(0);
        return 0;
      }
      // The system's own commands start at 0xF000, so a lower number is an item added to the
      // system menu and goes out as an ordinary command.
      if (cmd < 0xF000) {
        FireCommandEvent(h, nullptr, FORM_COMMAND, static_cast<int>(cmd));
        return 0;
      }
      return DefWindowProc(h, msg, wParam, lParam);
    }
    case WM_INITMENU:
      ObjRuntimeSystemCallback(h, 0, static_cast<intptr_t>(wParam));
      return 0;
    // A frame nested in another window answers with the rectangle of the outermost window, in
    // screen coordinates, not with its own.
    case FRM_LEFT: case FRM_TOP: case FRM_WIDTH: case FRM_HEIGHT: {
      RECT r = topLevelRect(h);
      return msg == FRM_LEFT ? r.left : msg == FRM_TOP ? r.top : msg == FRM_WIDTH ? r.right - r.left : r.bottom - r.top;
    }
    case FRM_LAYOUT:
      frameLayout(h, wParam != 0);
      return 0;
    default:
      if (g_frameQuery && msg == g_frameQuery) return reinterpret_cast<LRESULT>(h);
      return DefWindowProc(h, msg, wParam, lParam);
  }
}

// ---- session bar ----

struct Part {
  // The right edge in client coordinates; a negative value means the right end of the bar,
  // whatever its current width.
  int32_t right;
  uint32_t style;
  char text[128];
};
// The style bits lie in the second byte, so SBAR_SETTEXT can carry them in one wParam with the
// part index in the low byte.
constexpr uint32_t kFramed = 0x100, kSunken = 0x200, kSpring = 0x400;

// The bar's window data: {count, parts, CallBackProc (32), Tooltips (128)}.
struct BarData {
  // At least 1 after WM_CREATE, as SBAR_SETPARTS adds a closing part to those it is given;
  // freeParts sets it to 0.
  uint32_t count;
  uint32_t pad;
  // An array from calloc that belongs to the bar; freeParts must run before the window data
  // holding this pointer is freed.
  Part *parts;
};

// A control's report to its parent: WM_COMMAND with the id and the notification code.
void notifyParent(HWND h, int code) {
  if (HWND parent = GetParent(h))
    SendMessage(parent, WM_COMMAND, static_cast<WPARAM>((idOf(h) & 0xFFFF) | (code << 16)), reinterpret_cast<LPARAM>(h));
}

BarData *barData(HWND h) { return static_cast<BarData *>(GetWinData(h, nullptr)); }

// The left and right edges of every part, with the spring part's extra width.
std::vector<std::pair<int, int>> partEdges(HWND bar) {
  std::vector<std::pair<int, int>> out;
  BarData *d = barData(bar);
  // Without data the list is empty, and both layout and painting then go through no parts.
  if (!d || !d->parts) return out;
  RECT client{};
  GetClientRect(bar, &client);
  int width = client.right - client.left;
  // Works on a copy, so the stored edges keep the values they were set to and each call starts
  // again from the current width.
  std::vector<int> rights(d->count);
  for (uint32_t i = 0; i < d->count; ++i) rights[i] = d->parts[i].right < 0 ? width : d->parts[i].right;
  for (uint32_t i = 0; i < d->count; ++i) {
    if (!(d->parts[i].style & kSpring)) continue;
    int following = 0;
    for (uint32_t j = i + 1; j < d->count; ++j) {
      following += rights[j] - rights[j - 1];
      if (d->parts[j].right < 0) break;
    }
    int extra = std::max(0, width - rights[i] - following);
    for (uint32_t j = i; j < d->count; ++j)
      if (d->parts[j].right >= 0) rights[j] += extra;
    break;
  }
  // Each part begins where the one before it ended, so the edges leave no gap; the visible gap is
  // made by paintBar.
  int left = client.left;
  for (uint32_t i = 0; i < d->count; ++i) {
    out.emplace_back(left, rights[i]);
    left = rights[i];
  }
  return out;
}

// A child's id tells its part: part p takes ids 1000 * p to 1000 * p + 999, so id 2005 belongs to
// part 2. Within a part the children stand from left to right by id.
void barLayout(HWND bar) {
  BarData *d = barData(bar);
  if (!d) return;
  RECT client{};
  GetClientRect(bar, &client);
  std::vector<HWND> kids = visibleChildren(bar);
  std::stable_sort(kids.begin(), kids.end(), [](HWND a, HWND b) { return idOf(a) < idOf(b); });
  auto edges = partEdges(bar);
  for (size_t p = 0; p < edges.size(); ++p) {
    std::vector<HWND> mine;
    for (HWND c : kids)
      if (idOf(c) >= static_cast<int>(1000 * p) && idOf(c) <= static_cast<int>(1000 * p + 999)) mine.push_back(c);
    if (mine.empty()) continue;
    bool spring = d->parts[p].style & kSpring;
    // Later parts skip the two-pixel strip and the one-pixel border that paintBar draws at their
    // left; part 0 has no strip, so 1 is enough.
    int start = p == 0 ? 1 : edges[p - 1].second + 3;
    int height = client.bottom - client.top - 4;
    // Sets the part's children side by side, with the given width or, for 0, each with its own,
    // and tells whether they ran past the inner right edge.
    auto place = [&](int fixedWidth) {
      int x = start;
      bool past = false;
      for (HWND c : mine) {
        int w = fixedWidth > 0 ? fixedWidth : widthOf(c);
        MoveWindow(c, x, 3, w, height, TRUE);
        x += w;
        if (x > edges[p].second - 2) past = true;
      }
      return past;
    };
    // A spring part first tries 80 pixels for each child and divides the space only when that is
    // too much. Five children in a part 0 that ends at 300 would reach 401, past 298, so each gets
    // 298 / 5 = 59. The lower bound of 1 matters because a width of 0 would mean the child's own
    // width.
    if (place(spring ? 80 : 0) && spring)
      place(std::max(1, (edges[p].second - 2) / static_cast<int>(mine.size())));
  }
}

// Leaves a null array and a count of 0, so a bar read after this simply has no parts.
void freeParts(BarData *d) {
  free(d->parts);
  d->parts = nullptr;
  d->count = 0;
}

void paintBar(HWND h) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT client{};
  GetClientRect(h, &client);
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  // WM_ERASEBKGND draws nothing for the bar, so painting has to cover these top rows itself; the
  // parts begin at the third row.
  RECT topRows{client.left, client.top, client.right, client.top + 3};
  FillRect(dc, &topRows, face);
  BarData *d = barData(h);
  auto edges = partEdges(h);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; d && i < edges.size(); ++i) {
    RECT r{edges[i].first, client.top + 2, edges[i].second, client.bottom};
    // A part that does not start at 0 gives its first two pixels to a strip in the face colour:
    // one from 100 to 200 is drawn from 102.
    if (r.left != 0) {
      RECT strip{r.left, r.top, r.left + 2, r.bottom};
      FillRect(dc, &strip, face);
      r.left += 2;
    }
    const Part &part = d->parts[i];
    if (part.style & (kSunken | kFramed)) {
      DrawEdge(dc, &r, (part.style & kSunken) ? BDR_SUNKENOUTER : EDGE_ETCHED, BF_RECT);
      // Shrinks the area by one pixel on each side so that the fill below leaves the outer line of
      // the edge standing.
      r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    FillRect(dc, &r, GetSysColorBrush((part.style & kSunken) ? COLOR_BTNSHADOW : COLOR_BTNFACE));
    if (part.text[0]) {
      RECT t{r.left + 1, r.top, r.right - 1, r.bottom};
      SetTextColor(dc, (part.style & kSunken) ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNTEXT));
      // DT_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
      DrawText(dc, part.text, -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
  }
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

LRESULT sessBarProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      // Keeps paintBar from drawing over the icons and other children.
      SetWindowLongPtr(h, GWL_STYLE, GetWindowLongPtr(h, GWL_STYLE) | WS_CLIPCHILDREN);
      auto *d = static_cast<BarData *>(AllocWinData(h, kSessBarDataSize, nullptr));
      if (!d) return -1;
      // A new bar has a single sunken part that reaches the right end, so text can be set before
      // any SBAR_SETPARTS.
      d->parts = static_cast<Part *>(calloc(1, sizeof(Part)));
      if (!d->parts) return -1;
      d->count = 1;
      d->parts[0].right = -1;
      d->parts[0].style = kSunken;
      // The service may be unset, so it is tested first. Registering the bar itself gives its
      // children tooltips apart from those of the form around it.
      if (ObjGetDialogServices().registerFormTooltips) ObjGetDialogServices().registerFormTooltips(h);
      return 0;
    }
    case WM_DESTROY:
      if (ObjGetDialogServices().removeFormTooltips) ObjGetDialogServices().removeFormTooltips(h);
      // The parts go before the window data, since their only pointer is kept in it.
      if (BarData *d = barData(h)) freeParts(d);
      FreeWinData(h, nullptr);
      return 0;
    case WM_SIZE:
      if (wParam == SIZE_RESTORED || wParam == kSizeMaximized) barLayout(h);
      return 0;
    case WM_PAINT:
      paintBar(h);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    // The codes 3, 4 and 2 are the positions of MouseDn, MouseUp and DblClick in
    // kControlEventNames.
    case WM_LBUTTONDOWN: notifyParent(h, 3); return 0;
    case WM_LBUTTONUP: notifyParent(h, 4); return 0;
    case WM_LBUTTONDBLCLK: notifyParent(h, 2); return 0;
    case WM_COMMAND: {
      int id = static_cast<int>(wParam & 0xFFFF), code = static_cast<int>((wParam >> 16) & 0xFFFF);
      HWND ctl = reinterpret_cast<HWND>(lParam);
      TraceLog(TRACE_DRIVER, "sessbar command id=%d, code=%d, hwnd=%x, hwndctl=%x\n", id, code,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctl)));
      // A child's notification becomes a command event of the bar itself, with the child's id; its
      // notification code is only traced.
      FireCommandEvent(h, ctl, FORM_COMMAND, id);
      return 0;
    }
    case SBAR_LAYOUT:
      barLayout(h);
      return 0;
    case SBAR_SETPARTS: {
      BarData *d = barData(h);
      if (!d) return 0;
      size_t n = static_cast<size_t>(wParam);
      // With the closing part this allows 256 parts, as many as the one-byte index of SBAR_SETTEXT
      // can reach.
      if (n > 255) return 0;
      // The new array is made before the old one is freed, so a failed allocation leaves the bar
      // unchanged. Texts and styles are not carried over: every part starts empty and plain.
      auto *parts = static_cast<Part *>(calloc(n + 1, sizeof(Part)));
      if (!parts) return 0;
      const int32_t *rights = reinterpret_cast<const int32_t *>(lParam);
      for (size_t i = 0; i < n; ++i) parts[i].right = rights ? rights[i] : -1;
      // The closing part takes the rest of the bar: edges 100 and 200 give three parts, the last
      // from 200 to the right end.
      parts[n].right = -1;
      freeParts(d);
      d->parts = parts;
      d->count = static_cast<uint32_t>(n + 1);
      InvalidateRect(h, nullptr, TRUE);
      return 1;
    }
    case SBAR_SETTEXT: {
      BarData *d = barData(h);
      uint32_t index = static_cast<uint32_t>(wParam & 0xFF);
      if (!d || index >= d->count) return 0;
      Part &p = d->parts[index];
      // The style is replaced as a whole, not merged with the old one, and a null or empty text
      // clears the part.
      p.style = static_cast<uint32_t>(wParam & 0xFF00);
      const char *t = reinterpret_cast<const char *>(lParam);
      // Text beyond 127 bytes is cut, which leaves room for the closing zero.
      size_t n = t ? strnlen(t, sizeof p.text - 1) : 0;
      if (n) memcpy(p.text, t, n);
      p.text[n] = 0;
      InvalidateRect(h, nullptr, TRUE);
      return 1;
    }
    case SBAR_ADDICON: {
      PictureRegisterClass(ObjProgramInstance());
      ObjRecord *bar = ObjFindByHWND(nullptr, h);
      // Only the width of 17 matters for long: barLayout sets the position and height at once, and
      // finds the part from the icon's id.
      ObjRecord *icon = CreateObject("", "zelPicture", 0, WS_CHILD | WS_VISIBLE, 0, 0, 17, 16,
                                     reinterpret_cast<const char *>(lParam), static_cast<UINT>(wParam), bar);
      if (icon) barLayout(h);
      // The caller gets a handle rather than an address; a failed creation gives 0, as ObjHandleOf
      // answers 0 for null.
      return static_cast<LRESULT>(ObjHandleOf(icon));
    }
    default:
      return DefWindowProc(h, msg, wParam, lParam);
  }
}

}  // namespace

// ---- objects from window classes ----

ObjRecord *CreateObject(const char *name, const char *cls, DWORD exStyle, DWORD style, int x, int y, int cx, int cy,
                        const char *caption, UINT id, ObjRecord *parent) {
  if (parent && !ObjIsValid(parent)) return nullptr;
  if (!cls) return nullptr;
  HWND parentWindow = parent ? parent->hwnd : nullptr;
  bool frame = strcasecmp(cls, "[FRAME]") == 0 || strcasecmp(cls, "zelFrame") == 0;
  const char *windowClass = frame ? "zelFrame" : cls;
  if (!frame && (cls[0] == '[' || cls[0] == '{')) {
    // A hosted control: "[progid]" loses its brackets, "{clsid}" keeps its braces.
    size_t n = strlen(cls);
    // The length includes both brackets, so the shortest name accepted has one character between
    // them.
    if (n > 64 || n < 3) return nullptr;
    std::string text = cls[0] == '[' ? std::string(cls + 1, n - 2) : std::string(cls);
    AxEnableContainer();
    ObjGenericOps &ops = ObjGetGenericOps();
    HWND h = ops.create ? ops.create(name, text.c_str(), style, x, y, cx, cy, caption, id, parentWindow) : nullptr;
    // The record is looked up by window, so the create operation must have registered one by the
    // time it returns.
    return h ? ObjFindByHWND(nullptr, h) : nullptr;
  }
  // An id counts only for child windows; other objects are registered with id 0.
  UINT childId = (style & WS_CHILD) ? id : 0;
  HWND h = CreateWindowEx(exStyle, windowClass, caption ? caption : "", style, x, y, cx, cy, parentWindow, nullptr);
  if (!h) return nullptr;
  // The window is created without an id, so it is set here, before the registration and before the
  // parent hears of the child.
  if (childId) SetWindowLongPtr(h, GWLP_ID, static_cast<LONG_PTR>(childId));
  ObjRecord *obj = ObjRegisterInstance(windowClass, name, h, childId, parent);
  if (!obj) {
    // A window that could not be registered is destroyed, so the caller never has to clean up
    // after a null result.
    DestroyWindow(h);
    return nullptr;
  }
  // The parent hears of its new child, as the platform tells it (the window layer does not): the
  // on-screen keyboard makes it a tool of its tooltips.
  if (parentWindow && (style & WS_CHILD))
    SendMessage(parentWindow, kWmParentNotify, static_cast<WPARAM>(WM_CREATE | (childId << 16)),
                reinterpret_cast<LPARAM>(h));
  // A frame parent lays its bands out again for the new child.
  if (parentWindow && (style & WS_CHILD)) {
    char pc[16] = "";
    GetClassName(parentWindow, pc, sizeof pc);
    // The layout is posted, not sent, so it runs when the queue is next served and not in the
    // middle of the creation.
    if (strcasecmp(pc, "zelFrame") == 0) PostMessage(parentWindow, FRM_LAYOUT, 1, 0);
  }
  // Load is fired last, when the record can be found and the parent has been told.
  if (frame) FireFormEvent(h, FORM_LOAD, 0);
  return obj;
}

int DestroyObject(ObjRecord *obj) {
  if (!ObjIsValid(obj)) return 0;
  // The window is read first because ObjDestroyInstance frees the record. The records of the
  // object and its children go before the window does.
  HWND h = obj->hwnd;
  if (!h) TraceLog(TRACE_DRIVER, "DestroyObject: NULL hwnd\n");
  ObjDestroyInstance(nullptr, h);
  return DestroyWindow(h) ? 1 : 0;
}

HWND CreateFrameWindow(const char *name, DWORD style, int x, int y, int cx, int cy, const char *caption, HWND parent) {
  HWND h = CreateWindowEx(0, "zelFrame", caption ? caption : "", style, x, y, cx, cy, parent, nullptr);
  if (!h) return nullptr;
  // A parent window that has no record does not stop the creation; the frame's object then goes to
  // the root list.
  if (!ObjRegisterInstance("zelFrame", name, h, 0, parent ? ObjFindByHWND(nullptr, parent) : nullptr)) {
    DestroyWindow(h);
    return nullptr;
  }
  FireFormEvent(h, FORM_LOAD, 0);
  return h;
}

ATOM RegisterFrameClass(HMODULE instance) {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = frameProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIcon(instance, "#1");
  wc.hIconSm = LoadIcon(instance, "#2");
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.background = GetSysColor(COLOR_BTNFACE);
  wc.lpszClassName = "zelFrame";
  return RegisterClassEx(&wc);
}

int PictureRegisterClass(HMODULE instance) {
  (void)instance;  // classes are not kept per module
  WNDCLASSEX wc{};
  if (GetClassInfoEx(nullptr, "zelPicture", &wc)) return 1;
  HMODULE library = ObjClassModule("zelPicture");
  auto registerClasses = library ? reinterpret_cast<int (*)()>(DrvGetProcAddress(library, "RegisterControlClasses"))
                                 : nullptr;
  if (!registerClasses) {
    TraceLog(TRACE_WINDOW | TRACE_FAIL, "PictureRegisterClass: no library supplies zelPicture\n");
    return 0;
  }
  registerClasses();
  // Success is judged by whether the class is there now, not by what the library's function
  // returned.
  return GetClassInfoEx(nullptr, "zelPicture", &wc) ? 1 : 0;
}

ATOM SessBarRegisterClass(HMODULE instance) {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  // The redraw styles repaint the whole bar on a resize, which is needed because part edges can
  // follow the bar's width.
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = sessBarProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.background = GetSysColor(COLOR_BTNFACE);
  wc.lpszClassName = "zelSessBar";
  return RegisterClassEx(&wc);
}

bool ParseHexColor(const char *text, uint32_t *colour) {
  if (!text || text[0] != '#') return false;
  size_t n = 0;
  while (isxdigit(static_cast<unsigned char>(text[1 + n]))) ++n;
  if (n < 6) return false;
  // A 32-bit colour holds eight digits; more are not read.
  uint32_t v = static_cast<uint32_t>(strtoul(std::string(text + 1, std::min<size_t>(n, 8)).c_str(), nullptr, 16));
  // Six digits get a low byte of 255: "#102030" becomes 0x102030FF. With seven or more digits the
  // number read is taken as it stands.
  if (colour) *colour = n == 6 ? v * 256 + 255 : v;
  return true;
}

// The count includes the closing part that SBAR_SETPARTS adds.
int SessBarPartCount(HWND bar) {
  BarData *d = barData(bar);
  return d ? static_cast<int>(d->count) : 0;
}
int SessBarPartRight(HWND bar, int index) {
  BarData *d = barData(bar);
  return d && index >= 0 && static_cast<uint32_t>(index) < d->count ? d->parts[index].right : 0;
}
// The pointer leads into the bar's own array and is good only until the next SBAR_SETPARTS or the
// bar's end.
const char *SessBarPartText(HWND bar, int index) {
  BarData *d = barData(bar);
  return d && index >= 0 && static_cast<uint32_t>(index) < d->count ? d->parts[index].text : "";
}

int FrameReCalc(HWND frame, int order) { return static_cast<int>(SendMessage(frame, FRM_LAYOUT, static_cast<WPARAM>(order), 0)); }
int SessBarReCalc(HWND bar) { return static_cast<int>(SendMessage(bar, SBAR_LAYOUT, 0, 0)); }
int SessBarSetText(HWND bar, int index, const char *text, int style) {
  // Index and style travel in one word: part 2 with style 0x200 is sent as 0x202.
  return static_cast<int>(SendMessage(bar, SBAR_SETTEXT, static_cast<WPARAM>((index & 0xFF) | (style & 0xFF00)),
                                      reinterpret_cast<LPARAM>(text)));
}
int SessBarSetParts(HWND bar, int n, ...) {
  if (n < 0 || n > 255) return 0;
  std::vector<int32_t> rights(static_cast<size_t>(n));
  va_list ap;
  va_start(ap, n);
  // Each edge is read as a pointer-sized word, as ObjCallProcFromArgList passes them; a C++ caller
  // must therefore pass intptr_t, not a plain int.
  for (int i = 0; i < n; ++i) rights[static_cast<size_t>(i)] = static_cast<int32_t>(va_arg(ap, intptr_t));
  va_end(ap);
  return static_cast<int>(SendMessage(bar, SBAR_SETPARTS, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(rights.data())));
}
intptr_t SessBarAddIcon(HWND bar, int id, const char *picture) {
  return SendMessage(bar, SBAR_ADDICON, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(picture));
}
