// System values, the caret blink time, the cursor position, message boxes, the clipboard and
// movable memory blocks: the small system services the window code asks for, without a display.
#pragma once

#include <cstddef>

#include "platform/ui/window.h"

typedef void *HANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef size_t SIZE_T;

// System metrics of the headless screen (a 1920 x 1080 display with standard frame sizes).
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CYMENU = 15;
constexpr int SM_MOUSEPRESENT = 19;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CMOUSEBUTTONS = 43;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;
// 0 for an index the layer does not know.
int GetSystemMetrics(int index);

// System colours (the standard light scheme).
constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
// 0 (black) for an index the layer does not know.
COLORREF GetSysColor(int index);

// The caret blink time in milliseconds (530 at start). 0 is refused.
BOOL SetCaretBlinkTime(UINT ms);
UINT GetCaretBlinkTime();

// The mouse position in screen coordinates; input sources (and tests) set it.
BOOL GetCursorPos(POINT *pt);
namespace plat {
void setCursorPos(int x, int y);
}  // namespace plat

// Message boxes. Buttons, icons and default-button flags, and the results.
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
// Hands the box to the notice service and returns at once, whatever thread calls: the result is
// the box's default button (the first, or the one MB_DEFBUTTON2/3 names). 0 when the notice
// cannot be shown (no presenter, or too many waiting).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Movable memory blocks behind opaque handles (never pointers): GlobalLock gives the block's
// memory and counts locks, GlobalUnlock returns TRUE while locks remain. Blocks are always
// zero-filled. A stale handle fails: GlobalLock null, GlobalSize 0, GlobalFree returns it.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalFree(HGLOBAL mem);  // null when freed
void *GlobalLock(HGLOBAL mem);    // null for a stale handle or an empty block
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL mem);
void *LocalLock(HLOCAL mem);
BOOL LocalUnlock(HLOCAL mem);

// The clipboard, in memory. One thread has it open at a time; setting and reading need it open.
// A block handed to SetClipboardData belongs to the clipboard from then on (EmptyClipboard or a
// later block of the same format frees it). The three text formats stand in for each other:
// asking for a missing one converts a present one (bytes are taken as Latin-1; characters beyond
// it become '?').
constexpr UINT CF_TEXT = 1;
// Spreadsheet cells as SYLK text (zero-terminated bytes); offered to other programs of the
// display beside the text.
constexpr UINT CF_SYLK = 4;
constexpr UINT CF_OEMTEXT = 7;
constexpr UINT CF_UNICODETEXT = 13;
// A device-independent bitmap: BITMAPINFOHEADER, then the pixel rows (no colour table at 32 bits).
constexpr UINT CF_DIB = 8;
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE GetClipboardData(UINT format);
HANDLE SetClipboardData(UINT format, HANDLE mem);
BOOL IsClipboardFormatAvailable(UINT format);
// The formats held, in ascending order: the one after format (0 for the first); 0 after the last.
// The clipboard must be open.
UINT EnumClipboardFormats(UINT format);
// A format named by the program (its data is whatever the program puts there): the same name,
// without regard to case, gives the same number, 0xC000 or above, in the whole process.
// 0 for an empty name.
UINT RegisterClipboardFormat(const char *name);
// The name of a format into name (at most size - 1 characters and a zero); the characters
// written, 0 for a number with no name.
int GetClipboardFormatName(UINT format, char *name, int size);
