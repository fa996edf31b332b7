// The picture push button (zelButton): a flat or raised button with a caption and a small
// (possibly animated) picture, a context menu and a drop-down menu on its picture; it answers
// the standard button messages and tells its owner of a click as a push button does.
#include <cstring>

#include <algorithm>

#include "platform/ui/keys.h"
#include "platform/ui/menu.h"
#include "util/gif.h"
#include "util/objhost.h"
#include "util/picrender.h"
#include "util/picture.h"
#include "winio/classprocs.h"
#include "winio/kernels.h"

namespace winio {

// ---- kernel ----

ButtonFace buttonFace(int w, int h, DWORD style, int picW, int picH, int textW, int textH, bool pressed, int screenW,
                      int screenH) {
  ButtonFace f{};
  // The four style bits place the caption, and the picture takes the opposite side: 0x100 puts the
  // caption left and the picture right, 0x200 the reverse, 0x400 the caption at the top and the
  // picture at the bottom, 0x800 the reverse. With a picture and no bit set, 0x200 is used.
  DWORD layout = style & 0xF00;
  if ((picW || picH) && !layout) layout = 0x200;
  int d = pressed ? 1 : 0;
  // The centred forms are computed without sign: a picture larger than the button lands far
  // off, and is then put at 0.
  auto centred = [&](int room, int size) { return static_cast<int>(static_cast<unsigned>(room - size) / 2u) + d; };
  // Picture 32 wide on a button 20 wide: -12 as unsigned is 4294967284, half of it 2147483642,
  // beyond screenW and so put at 0 below. The long long is needed at the edge, as a picture one
  // pixel too wide gives 2147483647 and the shift of a pressed button would overflow an int.
  long long px = (layout & 0x100) ? w - 4 - picW + d : (layout & 0x200) ? 4 + d : static_cast<long long>(static_cast<unsigned>(w - picW) / 2u) + d;
  long long py = (layout & 0x400) ? h - 4 - picH + d : (layout & 0x800) ? 4 + d : static_cast<long long>(static_cast<unsigned>(h - picH) / 2u) + d;
  if (px > screenW) px = 0;
  if (py > screenH) py = 0;
  f.pictureX = static_cast<int>(px);
  f.pictureY = static_cast<int>(py);
  if (textW <= 0 && textH <= 0) {
    f.layout = layout;
    return f;
  }
  DWORD cap = layout;
  // A caption too wide for the button starts at the left edge whatever the style says. The picture
  // keeps the place worked out above; the changed bits go back in f.layout, where 0x100 is one of
  // paintButton's conditions for shortening the text.
  if (textW > w - 2) cap = (cap & ~0x300u) | 0x100;
  int x = (cap & 0x100) ? 4 + d : (cap & 0x200) ? picW + 6 + d : (w - textW) / 2 + d;
  if (textW <= w - 2) {
    // Pulls an overhanging caption back to 4 pixels from the right edge: w 100, picW 32 and textW
    // 70 with 0x200 start at 38, would end at 108 and are moved to 26. The next line must run
    // after it because the pull itself can give 0 to 3; textW 94 gives 2, which becomes 4.
    if (x + textW > w) x = w - 4 - textW;
    if (x >= 0 && x <= 3) x = 4;
  }
  int y = (cap & 0x400) ? 4 + d : (cap & 0x800) ? h - textH - 3 + d : (h - textH) / 2 + d;
  (void)centred;
  f.caption = RECT{x, y, x + textW, y + textH};
  f.layout = cap;
  return f;
}

namespace {

constexpr DWORD kPressed = 1, kHighlighted = 2, kDisabled = 4, kDefault = 8;
constexpr UINT kHoverTimer = 10;

// AllocWinData hands this out as zeroed memory and FreeWinData releases it with no constructor or
// destructor run, so every field must be valid as zero bytes, and an owned font and the picture
// are released by hand in WM_DESTROY. picX and picY keep the place of the last painting for the
// menu hit test and the animation.
struct ButtonData {
  DWORD state;
  int tracking, armed, depth, ownsFont, menuId, picX, picY;
  ScriptTexts texts;
  HFONT font;
  Picture *picture;
};

ButtonData *dataOf(HWND h) { return static_cast<ButtonData *>(GetWinData(h, nullptr)); }

// Raises the update depth for one message; a state changed by it repaints the button at once
// when the outermost message ends (a button destroyed meanwhile is left alone).
class UpdateScope {
 public:
  UpdateScope(HWND h, ButtonData *d) : h_(h), d_(d), entry_(d ? d->state : 0) {
    if (d_) ++d_->depth;
  }
  ~UpdateScope() {
    if (!d_ || !IsWindow(h_) || dataOf(h_) != d_) return;
    // SetFocus inside WM_LBUTTONDOWN brings a nested WM_SETFOCUS; its scope ends at depth 1 and
    // leaves the painting to the outer one, so the highlight and the press show in a single
    // repaint.
    if (--d_->depth == 0 && d_->state != entry_ && IsWindowVisible(h_)) UpdateWindow(h_);
  }
  UpdateScope(const UpdateScope &) = delete;
  UpdateScope &operator=(const UpdateScope &) = delete;

 private:
  HWND h_;
  ButtonData *d_;
  DWORD entry_;
};

void setState(HWND h, ButtonData *d, DWORD bits, bool on) {
  DWORD s = on ? (d->state | bits) : (d->state & ~bits);
  if (s == d->state) return;
  d->state = s;
  InvalidateRect(h, nullptr, FALSE);
}

HWND ownerOf(HWND h) {
  auto owner = reinterpret_cast<HWND>(GetWindowLongPtr(h, GWLP_HWNDPARENT));
  return owner ? owner : GetParent(h);
}

// Tells the owner of a click. The owner may destroy the button while handling it.
void click(HWND h) {
  if (HWND owner = ownerOf(h))
    SendMessage(owner, WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(h)), 0), reinterpret_cast<LPARAM>(h));
}

void openMenu(HWND h, ButtonData *d, bool rightButton) {
  if (!d->menuId) return;
  auto menu = static_cast<HMENU>(ObjResLoadMenu(nullptr, reinterpret_cast<const char *>(static_cast<uintptr_t>(d->menuId))));
  if (!menu) return;
  if (HMENU sub = GetSubMenu(menu, 0)) {
    POINT p;
    GetCursorPos(&p);
    // The button owns the popup, so the chosen command arrives at ButtonProc, whose WM_COMMAND
    // case hands it on to the owner. d is not read after this call, during which other handlers
    // run.
    TrackPopupMenu(sub, rightButton ? TPM_RIGHTBUTTON : 0, p.x, p.y, 0, h, nullptr);
  }
  DestroyMenu(menu);
}

void stopAnimation(HWND h) { KillTimer(h, PIC_ANIMATION_TIMER); }

void drawFrame(HDC dc, RECT &r, int top, int bottom) {
  Draw3DFrame(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, GetSysColor(top), GetSysColor(bottom));
  InflateRect(&r, -1, -1);
}

void paintButton(HWND h, HDC target, ButtonData *d) {
  RECT c;
  GetClientRect(h, &c);
  int w = c.right, ht = c.bottom;
  if (w <= 0 || ht <= 0) return;
  DWORD style = styleOf(h);
  bool disabled = d->state & kDisabled, pressed = !disabled && (d->state & kPressed);
  bool highlighted = !disabled && !pressed && (d->state & kHighlighted);
  bool isDefault = !disabled && !pressed && (d->state & kDefault);
  bool flat = style & 0x8000;

  HDC dc = CreateCompatibleDC(target);
  HBITMAP bmp = CreateCompatibleBitmap(target, w, ht);
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  SendMessage(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  if (HWND owner = ownerOf(h)) SendMessage(owner, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h));
  if (!IsWindow(h) || dataOf(h) != d) {
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
    return;
  }

  RECT face = c;
  if (pressed) {
    if (flat) drawFrame(dc, face, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    else {
      drawFrame(dc, face, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
      drawFrame(dc, face, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
    }
  } else if (flat) {
    if (highlighted) drawFrame(dc, face, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
  } else {
    if (isDefault) drawFrame(dc, face, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
    drawFrame(dc, face, COLOR_BTNHIGHLIGHT, COLOR_WINDOWFRAME);
    drawFrame(dc, face, COLOR_3DLIGHT, COLOR_BTNSHADOW);
  }
  FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));

  char text[256] = "";
  GetWindowText(h, text, sizeof text);
  HFONT made = nullptr, font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  LOGFONTA lf{};
  if (GetObjectA(font, sizeof lf, &lf) && lf.lfWeight != FW_NORMAL) {
    int ppi = GetDeviceCaps(dc, LOGPIXELSY);
    // Five points in pixels, rounded by the added 36, half of 72: at 96 pixels per inch (480 + 36)
    // / 72 is 7, so -7. The negative sign asks for character height without internal leading.
    lf.lfHeight = -((5 * ppi + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    strncpy(lf.lfFaceName, "Helv", LF_FACESIZE - 1);
    made = CreateFontIndirectA(&lf);
    if (made) font = made;
  }
  HGDIOBJ oldFont = SelectObject(dc, font);
  SIZE ts{0, 0};
  if (*text) {
    RECT m{0, 0, 0, 0};
    DrawText(dc, text, -1, &m, DT_CALCRECT | DT_SINGLELINE);
    ts.cx = m.right - m.left;
    ts.cy = m.bottom - m.top;
  }
  int picW = d->picture ? d->picture->width : 0, picH = d->picture ? d->picture->height : 0;
  ButtonFace f = buttonFace(w, ht, style, picW, picH, ts.cx, ts.cy, pressed, GetSystemMetrics(SM_CXSCREEN),
                            GetSystemMetrics(SM_CYSCREEN));
  if (d->picture) {
    d->picture->drawFlags = disabled ? (d->picture->drawFlags | 1) : (d->picture->drawFlags & ~1);
    d->picX = f.pictureX;
    d->picY = f.pictureY;
    PicStartAnimation(h, dc, d->picture, f.pictureX, f.pictureY);
  }
  if (*text) {
    RECT r = f.caption;
    char shown[512];
    strncpy(shown, text, sizeof shown - 1);
    shown[sizeof shown - 1] = 0;
    if ((style & 0xF) && (f.layout & 0x100) && d->picture) {
      // The caption may reach as far as the picture's left edge: w 100 and picW 32 put the picture
      // at 64, and a caption from 4 has 60 pixels. The max guards against a picture that lies left
      // of the caption.
      FitTextEllipsis(dc, std::max<int>(f.pictureX - static_cast<int>(r.left), 0), text, shown);
      r.right = f.pictureX;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    DrawText(dc, shown, -1, &r, DT_SINGLELINE);
  }
  SelectObject(dc, oldFont);
  if (made) DeleteObject(made);
  if ((pressed || highlighted) && !(style & 0x8000) && !(style & 0x10)) {
    RECT fr = c;
    InflateRect(&fr, -4, -4);
    DrawFocusRect(dc, &fr);
  }
  BitBlt(target, 0, 0, w, ht, dc, 0, 0, SRCCOPY);
  SelectObject(dc, oldBmp);
  DeleteObject(bmp);
  DeleteDC(dc);
}

bool inside(HWND h, LPARAM lParam) {
  RECT c;
  GetClientRect(h, &c);
  return PtInRect(&c, pointOf(lParam));
}

void freePicture(HWND h, ButtonData *d) {
  stopAnimation(h);
  if (d->picture) PicFree(d->picture);
  d->picture = nullptr;
}

LRESULT setPicture(HWND h, ButtonData *d, WPARAM wParam, const char *name) {
  freePicture(h, d);
  if (!name || !*name) {
    InvalidateRect(h, nullptr, FALSE);
    return 0;
  }
  d->picture = PicOpen(name);
  if (d->picture) {
    // A wParam of -1, in 32 or 64 bits, means no transparent colour. Any other holds a pixel
    // position, x in the low word and y in the high: 0x00050003 is x 3, y 5. It is applied before
    // PicScale, while the position still refers to the picture as opened.
    if (static_cast<intptr_t>(wParam) != -1 && static_cast<DWORD>(wParam) != 0xFFFFFFFFu)
      PicSetTransparentFromPixel(d->picture, LOWORD(wParam), HIWORD(wParam));
    PicScale(d->picture, 32, 32);
  }
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
  return 1;
}

}  // namespace

LRESULT ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  ButtonData *d = dataOf(h);
  if (msg == WM_CREATE) {
    d = static_cast<ButtonData *>(AllocWinData(h, sizeof(ButtonData), nullptr));
    if (!d) return -1;
    DWORD style = styleOf(h);
    if ((style & 0xF) == 1) d->state |= kDefault;
    if ((style & WS_DISABLED) || !IsWindowEnabled(h)) d->state |= kDisabled;
    // The message comes back into ButtonProc at once and finds its data through dataOf, so it must
    // follow AllocWinData.
    if (style & 0xF) SendMessage(h, WM_USER + 1, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("#sessb"));
    return 0;
  }
  if (!d) return DefWindowProc(h, msg, wParam, lParam);
  switch (msg) {
    case WM_DESTROY:
      if (d->ownsFont && d->font) DeleteObject(d->font);
      freePicture(h, d);
      KillTimer(h, kHoverTimer);
      FreeWinData(h, nullptr);
      return 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProc(h, msg, wParam, lParam);
      InvalidateRect(h, nullptr, FALSE);
      UpdateWindow(h);
      return r;
    }
    case WM_ENABLE: {
      UpdateScope u(h, d);
      setState(h, d, kDisabled, !wParam);
      return 0;
    }
    case WM_SETFOCUS: {
      UpdateScope u(h, d);
      if (!(d->state & kDisabled)) setState(h, d, kHighlighted, true);
      return 0;
    }
    case WM_KILLFOCUS: {
      UpdateScope u(h, d);
      setState(h, d, kHighlighted, false);
      return 0;
    }
    case WM_SETFONT: {
      if (d->ownsFont && d->font) DeleteObject(d->font);
      d->font = reinterpret_cast<HFONT>(wParam);
      d->ownsFont = 0;
      LOGFONTA lf{};
      // A font that is not of normal weight is replaced by a copy that is, and ownsFont marks the
      // copy as the button's to delete; the caller's own font is left alone. WM_GETFONT may
      // therefore return another handle than the one set.
      if (d->font && GetObjectA(d->font, sizeof lf, &lf) && lf.lfWeight != FW_NORMAL) {
        lf.lfWeight = FW_NORMAL;
        if (HFONT copy = CreateFontIndirectA(&lf)) {
          d->font = copy;
          d->ownsFont = 1;
        }
      }
      if (lParam) InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d->font);
    case WM_GETDLGCODE: return DLGC_BUTTON;
    case WM_ERASEBKGND: return 1;
    case BM_GETCHECK:
    case BM_GETSTATE: return (d->state & kPressed) ? 1 : 0;
    case BM_SETCHECK:
    case BM_SETSTATE: {
      UpdateScope u(h, d);
      setState(h, d, kPressed, wParam != 0);
      return 0;
    }
    case BM_SETSTYLE: {
      UpdateScope u(h, d);
      setState(h, d, kDefault, (wParam & 0xF) == 1);
      return 0;
    }
    case WM_KEYDOWN:
      // Bit 30 is set when the key was down already, so auto-repeat does not press the button
      // again.
      if (wParam == VK_SPACE && !(lParam & (1 << 30))) {
        UpdateScope u(h, d);
        setState(h, d, kPressed, true);
      }
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE) {
        // Read before the release clears it. The click waits until the scope has closed, so the
        // button shows released before the owner acts, and d is not used after it.
        bool wasPressed = d->state & kPressed;
        {
          UpdateScope u(h, d);
          setState(h, d, kPressed, false);
        }
        if (wasPressed && (d->state & kHighlighted)) click(h);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      DWORD style = styleOf(h);
      if ((style & 0xF) == 0xF && d->picture && d->menuId) {
        int x = pointOf(lParam).x;
        // The picture and 4 pixels to its right open the menu: picX 4 and width 32 take x from 4
        // to 39. Elsewhere the press is an ordinary one.
        if (x >= d->picX && x < d->picX + d->picture->width + 4) {
          openMenu(h, d, false);
          return 0;
        }
      }
      UpdateScope u(h, d);
      SetCapture(h);
      SetFocus(h);
      if (!IsWindow(h) || dataOf(h) != d) return 0;
      d->tracking = 1;
      d->armed = 1;
      setState(h, d, kPressed, true);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d->tracking) {
        UpdateScope u(h, d);
        bool in = inside(h, lParam);
        d->armed = in ? 1 : 0;
        setState(h, d, kPressed, in);
      } else if (styleOf(h) & 0x8000) {
        UpdateScope u(h, d);
        setState(h, d, kHighlighted, true);
        // The timer polls the pointer, for without capture a window gets no mouse move once the
        // pointer is outside. Each move restarts the same timer, and WM_TIMER stops it when the
        // pointer has left.
        SetTimer(h, kHoverTimer, 50, nullptr);
      }
      return 0;
    case WM_LBUTTONUP: {
      bool armed = d->armed;
      {
        UpdateScope u(h, d);
        if (plat::captureWindow() == h) setState(h, d, kPressed, false);
      }
      ReleaseCapture();
      d->armed = 0;
      if (armed && d->tracking) {
        click(h);
        // The owner may have destroyed the button in its click handler.
        if (!IsWindow(h) || dataOf(h) != d) return 0;
      }
      d->tracking = 0;
      return 0;
    }
    case WM_RBUTTONUP: openMenu(h, d, true); return 0;
    case WM_TIMER:
      if (wParam == kHoverTimer) {
        POINT p;
        GetCursorPos(&p);
        RECT r = plat::screenRect(h);
        if (!PtInRect(&r, p)) {
          KillTimer(h, kHoverTimer);
          UpdateScope u(h, d);
          // A button with the focus keeps its highlight when the pointer leaves, since one bit
          // serves both hovering and focus.
          setState(h, d, kHighlighted, GetFocus() == h && !(d->state & kDisabled));
          if (GetFocus() != h) setState(h, d, kHighlighted, false);
        }
        return 0;
      }
      if (wParam == PIC_ANIMATION_TIMER) {
        if (d->picture) PicNextFrame(h, nullptr, d->picture, d->picX, d->picY);
        return 0;
      }
      break;
    case WM_COMMAND:
      // Menu commands keep their id in wParam, but lParam becomes the button's handle, so the
      // owner can tell which button's menu was used.
      if (HWND owner = ownerOf(h)) return SendMessage(owner, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(h));
      return 0;
    case WM_INITMENU: ObjSystemCallback(h, 1, static_cast<intptr_t>(wParam)); return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) { paintButton(h, dc, d); });
      return 0;
    case WM_USER + 0:
      if (lParam && wParam) reinterpret_cast<char *>(lParam)[0] = 0;
      return 0;
    case WM_USER + 1: return setPicture(h, d, wParam, reinterpret_cast<const char *>(lParam));
    case WM_USER + 2: return d->menuId;
    case WM_USER + 3: {
      int old = d->menuId;
      // An id of 0 turns both menus off, as openMenu and the picture test in WM_LBUTTONDOWN ask
      // for a nonzero one.
      d->menuId = static_cast<int>(wParam);
      return old;
    }
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace winio
