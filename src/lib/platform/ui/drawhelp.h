// Drawing helpers of the toolkit: text in a rectangle (with ellipsis and word breaks), 3-D
// edges, focus rectangles, frame controls (check boxes, radio buttons, push buttons, scroll
// arrows, the caption close box), icons and cursors made of a colour bitmap and a mask, the
// font families that fontconfig knows, HLS colour conversion and bitmaps on the clipboard.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/sysui.h"
#include "platform/ui/window.h"

// DrawText formats.
constexpr UINT DT_TOP = 0x0000, DT_LEFT = 0x0000, DT_CENTER = 0x0001, DT_RIGHT = 0x0002, DT_VCENTER = 0x0004,
               DT_BOTTOM = 0x0008, DT_WORDBREAK = 0x0010, DT_SINGLELINE = 0x0020, DT_EXPANDTABS = 0x0040,
               DT_NOCLIP = 0x0100, DT_CALCRECT = 0x0400, DT_NOPREFIX = 0x0800, DT_PATH_ELLIPSIS = 0x4000,
               DT_END_ELLIPSIS = 0x8000, DT_MODIFYSTRING = 0x10000, DT_WORD_ELLIPSIS = 0x40000;
// Draws the text in the rectangle; returns the height of the text drawn (with DT_CALCRECT the
// rectangle is set to the text's extent and nothing is drawn). "&" marks the next character's
// underline unless DT_NOPREFIX; "&&" is one "&". count -1: up to the zero byte.
int DrawText(HDC dc, const char *text, int count, RECT *rect, UINT format);

// Edges.
constexpr UINT BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8;
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER, EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
               EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER, EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
constexpr UINT BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_RECT = 0xF, BF_MIDDLE = 0x800,
               BF_SOFT = 0x1000, BF_ADJUST = 0x2000, BF_FLAT = 0x4000, BF_MONO = 0x8000;
BOOL DrawEdge(HDC dc, RECT *rect, UINT edge, UINT flags);
// A dotted rectangle drawn by inverting, so drawing it twice removes it.
BOOL DrawFocusRect(HDC dc, const RECT *rect);
int FrameRect(HDC dc, const RECT *rect, HBRUSH brush);
// A brush of a system colour (kept by the layer: never delete it).
HBRUSH GetSysColorBrush(int index);

// Frame controls.
constexpr UINT DFC_CAPTION = 1, DFC_MENU = 2, DFC_SCROLL = 3, DFC_BUTTON = 4;
constexpr UINT DFCS_CAPTIONCLOSE = 0x0, DFCS_SCROLLUP = 0x0, DFCS_SCROLLDOWN = 0x1, DFCS_SCROLLLEFT = 0x2,
               DFCS_SCROLLRIGHT = 0x3, DFCS_SCROLLCOMBOBOX = 0x5, DFCS_MENUCHECK = 0x1, DFCS_BUTTONCHECK = 0x0,
               DFCS_BUTTONRADIO = 0x4, DFCS_BUTTON3STATE = 0x8, DFCS_BUTTONPUSH = 0x10, DFCS_INACTIVE = 0x100,
               DFCS_PUSHED = 0x200, DFCS_CHECKED = 0x400, DFCS_FLAT = 0x4000;
BOOL DrawFrameControl(HDC dc, RECT *rect, UINT kind, UINT state);

// Icons and cursors: a colour bitmap and a monochrome mask (1 = transparent), with a hot spot.
struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot, yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
typedef void *HICON;
HICON CreateIconIndirect(const ICONINFO *info);
BOOL GetIconInfo(HICON icon, ICONINFO *out);  // the bitmaps are copies the caller deletes
BOOL DestroyIcon(HICON icon);
inline BOOL DestroyCursor(HCURSOR c) { return DestroyIcon(reinterpret_cast<HICON>(c)); }
constexpr UINT DI_MASK = 1, DI_IMAGE = 2, DI_NORMAL = 3;
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flicker, UINT flags);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
namespace plat {
bool isIcon(const void *handle);
}  // namespace plat

// Font families: one call per family name that fontconfig lists (sorted, each once), with
// FIXED_PITCH in lfPitchAndFamily when every face of the family is monospaced.
struct ENUMLOGFONTA {
  LOGFONTA elfLogFont;
};
typedef int (*FONTENUMPROCA)(const LOGFONTA *font, const TEXTMETRICW *metrics, DWORD type, LPARAM lParam);
constexpr DWORD TRUETYPE_FONTTYPE = 4;
// With a face name in `filter` only that family is reported. The result is the last callback's.
int EnumFontFamiliesEx(HDC dc, const LOGFONTA *filter, FONTENUMPROCA proc, LPARAM lParam, DWORD flags);

// Hue, luminance and saturation on the 0..240 scale.
void ColorRGBToHLS(COLORREF rgb, WORD *hue, WORD *luminance, WORD *saturation);
COLORREF ColorHLSToRGB(WORD hue, WORD luminance, WORD saturation);

// A bitmap on the clipboard: stored as a device-independent bitmap (CF_DIB), and read back as a
// new bitmap (which the caller deletes). The clipboard must be open.
constexpr UINT CF_BITMAP = 2;
namespace plat {
bool setClipboardBitmap(HBITMAP bitmap);
HBITMAP clipboardBitmap();
}  // namespace plat
