// The standard controls as window classes of the toolkit: "BUTTON", "EDIT", "LISTBOX", "COMBOBOX"
// (with its drop-down list "ComboLBox"), "STATIC", "SCROLLBAR", the status bar
// "msctls_statusbar32", the progress bar "msctls_progress32" and the tooltip window "tooltips_class32". They keep their state on the
// window's thread, answer the platform's messages and tell the parent what the user did with
// WM_COMMAND notifications (control id in the low word, code in the high word, the control as
// lParam). They are registered when the toolkit loads and can be superclassed (GetClassInfo).
#pragma once

#include "platform/ui/toolkit.h"

// ---- buttons ----
constexpr DWORD BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2, BS_AUTOCHECKBOX = 0x3,
                BS_RADIOBUTTON = 0x4, BS_3STATE = 0x5, BS_AUTO3STATE = 0x6, BS_GROUPBOX = 0x7,
                BS_AUTORADIOBUTTON = 0x9, BS_OWNERDRAW = 0xB, BS_TYPEMASK = 0xF;
constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTATE = 0x00F3,
               BM_SETSTYLE = 0x00F4, BM_CLICK = 0x00F5;
constexpr UINT BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2, BST_PUSHED = 4, BST_FOCUS = 8;
constexpr UINT BN_CLICKED = 0, BN_DOUBLECLICKED = 5;

// ---- edits ----
constexpr DWORD ES_LEFT = 0x0, ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4, ES_UPPERCASE = 0x8,
                ES_LOWERCASE = 0x10, ES_PASSWORD = 0x20, ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80,
                ES_READONLY = 0x800, ES_WANTRETURN = 0x1000, ES_NUMBER = 0x2000;
constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_GETLINECOUNT = 0x00BA, EM_REPLACESEL = 0x00C2,
               EM_LIMITTEXT = 0x00C5, EM_SETLIMITTEXT = 0x00C5, EM_GETLIMITTEXT = 0x00D5, EM_SETREADONLY = 0x00CF,
               EM_GETMODIFY = 0x00B8, EM_SETMODIFY = 0x00B9;
constexpr UINT EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300, EN_UPDATE = 0x0400,
               EN_MAXTEXT = 0x0501;

// ---- list boxes ----
constexpr DWORD LBS_NOTIFY = 0x1, LBS_SORT = 0x2, LBS_OWNERDRAWFIXED = 0x10, LBS_OWNERDRAWVARIABLE = 0x20,
                LBS_HASSTRINGS = 0x40, LBS_NOINTEGRALHEIGHT = 0x100, LBS_STANDARD = 0xA00003;
constexpr UINT LB_ADDSTRING = 0x0180, LB_INSERTSTRING = 0x0181, LB_DELETESTRING = 0x0182, LB_RESETCONTENT = 0x0184,
               LB_SETSEL = 0x0185, LB_SETCURSEL = 0x0186, LB_GETSEL = 0x0187, LB_GETCURSEL = 0x0188,
               LB_GETTEXT = 0x0189, LB_GETTEXTLEN = 0x018A, LB_GETCOUNT = 0x018B, LB_SELECTSTRING = 0x018C,
               LB_GETTOPINDEX = 0x018E, LB_FINDSTRING = 0x018F, LB_SETTOPINDEX = 0x0197, LB_GETITEMRECT = 0x0198,
               LB_GETITEMDATA = 0x0199, LB_SETITEMDATA = 0x019A, LB_SETITEMHEIGHT = 0x01A0,
               LB_GETITEMHEIGHT = 0x01A1, LB_FINDSTRINGEXACT = 0x01A2, LB_ITEMFROMPOINT = 0x01A9;
constexpr LRESULT LB_ERR = -1, LB_ERRSPACE = -2;
constexpr UINT LBN_SELCHANGE = 1, LBN_DBLCLK = 2, LBN_SELCANCEL = 3, LBN_SETFOCUS = 4, LBN_KILLFOCUS = 5;

// ---- combo boxes ----
constexpr DWORD CBS_SIMPLE = 0x1, CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3, CBS_OWNERDRAWFIXED = 0x10,
                CBS_OWNERDRAWVARIABLE = 0x20, CBS_AUTOHSCROLL = 0x40, CBS_SORT = 0x100, CBS_HASSTRINGS = 0x200;
constexpr UINT CB_GETEDITSEL = 0x0140, CB_LIMITTEXT = 0x0141, CB_SETEDITSEL = 0x0142, CB_ADDSTRING = 0x0143,
               CB_DELETESTRING = 0x0144, CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148,
               CB_GETLBTEXTLEN = 0x0149, CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B, CB_FINDSTRING = 0x014C,
               CB_SELECTSTRING = 0x014D, CB_SETCURSEL = 0x014E, CB_SHOWDROPDOWN = 0x014F, CB_GETITEMDATA = 0x0150,
               CB_SETITEMDATA = 0x0151, CB_SETITEMHEIGHT = 0x0153, CB_GETITEMHEIGHT = 0x0154,
               CB_GETDROPPEDSTATE = 0x0157, CB_FINDSTRINGEXACT = 0x0158;
constexpr LRESULT CB_ERR = -1, CB_ERRSPACE = -2;
constexpr UINT CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4, CBN_EDITCHANGE = 5,
               CBN_EDITUPDATE = 6, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8, CBN_SELENDOK = 9, CBN_SELENDCANCEL = 10;
// The id of a combo box's edit child.
constexpr int kComboEditId = 1001;

// ---- statics ----
constexpr DWORD SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_ICON = 0x3, SS_BLACKRECT = 0x4,
                SS_GRAYRECT = 0x5, SS_WHITERECT = 0x6, SS_BLACKFRAME = 0x7, SS_SIMPLE = 0xB,
                SS_LEFTNOWORDWRAP = 0xC, SS_OWNERDRAW = 0xD, SS_BITMAP = 0xE, SS_ETCHEDFRAME = 0x12,
                SS_TYPEMASK = 0x1F, SS_NOPREFIX = 0x80, SS_NOTIFY = 0x100, SS_SUNKEN = 0x1000;
constexpr UINT STM_SETICON = 0x0170, STM_GETICON = 0x0171, STM_SETIMAGE = 0x0172, STM_GETIMAGE = 0x0173;
constexpr UINT STN_CLICKED = 0, STN_DBLCLK = 1;

// ---- scroll bars ----
constexpr DWORD SBS_HORZ = 0x0, SBS_VERT = 0x1;
constexpr UINT SBM_SETPOS = 0x00E0, SBM_GETPOS = 0x00E1, SBM_SETRANGE = 0x00E2, SBM_GETRANGE = 0x00E3;
constexpr WPARAM SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3,
                 SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8;

// ---- status bar ----
constexpr UINT SB_SETTEXTA = WM_USER + 1, SB_GETTEXTA = WM_USER + 2, SB_GETTEXTLENGTHA = WM_USER + 3,
               SB_SETPARTS = WM_USER + 4, SB_GETPARTS = WM_USER + 6, SB_SIMPLE = WM_USER + 9,
               SB_ISSIMPLE = WM_USER + 14, SB_SETICON = WM_USER + 15, SB_SETTIPTEXTA = WM_USER + 16,
               SB_GETTIPTEXTA = WM_USER + 18, SB_GETICON = WM_USER + 20;
// SB_SETICON: the pane in wParam, the icon (not owned, null removes it) in lParam; drawn at the
// pane's left before its text. SB_SETTIPTEXTA: the pane in wParam, the text in lParam.
// SB_GETTIPTEXTA: the pane in the low word of wParam, the buffer's size in the high word; the
// text is cut to fit and always ends in a NUL.
constexpr WPARAM SB_SIMPLEID = 0xFF, SBT_NOBORDERS = 0x0100;  // SB_SETTEXT: pane in the low byte, drawing in the next

// ---- progress bar "msctls_progress32": a position within a range, drawn as a filled bar ----
constexpr const char *PROGRESS_CLASS = "msctls_progress32";
constexpr UINT PBM_SETPOS = WM_USER + 2, PBM_DELTAPOS = WM_USER + 3, PBM_SETSTEP = WM_USER + 4,
               PBM_STEPIT = WM_USER + 5, PBM_SETRANGE32 = WM_USER + 6, PBM_GETRANGE = WM_USER + 7,
               PBM_GETPOS = WM_USER + 8;
struct PBRANGE {
  int iLow, iHigh;
};

// ---- tooltip window: shows its window text on light yellow, sized to it ----
constexpr const char *TOOLTIPS_CLASS = "tooltips_class32";
// Its tools: windows (TTF_IDISHWND, the window in uId) or rectangles of a window's client area
// (the window in hwnd, an id of the caller's in uId), with a text each. Mouse messages relayed to
// it (TTM_RELAYEVENT) show the text of the tool under the pointer beside the pointer, or centred
// below the tool with TTF_CENTERTIP (above it when the screen ends first), and hide it when the
// pointer leaves the tools or a button is pressed.
constexpr DWORD TTS_ALWAYSTIP = 0x01, TTS_NOPREFIX = 0x02;
constexpr UINT TTF_IDISHWND = 0x0001, TTF_CENTERTIP = 0x0002, TTF_SUBCLASS = 0x0010;
struct TOOLINFO {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;  // the tool's window with TTF_IDISHWND
  RECT rect;     // client coordinates of hwnd; a tool without TTF_IDISHWND covers it
  HINSTANCE hinst;
  char *lpszText;
  LPARAM lParam;
};
// TTM_HITTESTA: the tool at a client point of a window; TRUE with its flags, window, id and
// rectangle in ti (the text stays where it is: TTM_GETTEXTA reads it).
struct TTHITTESTINFO {
  HWND hwnd;
  POINT pt;
  TOOLINFO ti;
};
// TTM_NEWTOOLRECTA takes the rectangle of the tool named by hwnd and uId; TTM_SETTOOLINFOA its
// flags, rectangle and text.
constexpr UINT TTM_ACTIVATE = WM_USER + 1, TTM_ADDTOOLA = WM_USER + 4, TTM_DELTOOLA = WM_USER + 5,
               TTM_NEWTOOLRECTA = WM_USER + 6, TTM_RELAYEVENT = WM_USER + 7, TTM_SETTOOLINFOA = WM_USER + 9,
               TTM_HITTESTA = WM_USER + 10, TTM_GETTEXTA = WM_USER + 11, TTM_UPDATETIPTEXTA = WM_USER + 12,
               TTM_GETTOOLCOUNT = WM_USER + 13;

// ---- drag lists: a list box whose drags are told to its parent by a registered message ----
constexpr const char *DRAGLISTMSGSTRING = "commctrl_DragListMsg";
constexpr UINT DL_BEGINDRAG = WM_USER + 133, DL_DRAGGING = WM_USER + 134, DL_DROPPED = WM_USER + 135,
               DL_CANCELDRAG = WM_USER + 136;
struct DRAGLISTINFO {
  UINT uNotification;
  HWND hWnd;
  POINT ptCursor;  // screen coordinates
};
BOOL MakeDragList(HWND listBox);
int LBItemFromPt(HWND listBox, POINT screenPt, BOOL autoScroll);

// ---- owner drawing ----
constexpr UINT ODT_MENU = 1, ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4, ODT_STATIC = 5;
constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
constexpr UINT ODS_SELECTED = 1, ODS_GRAYED = 2, ODS_DISABLED = 4, ODS_CHECKED = 8, ODS_FOCUS = 0x10;
struct DRAWITEMSTRUCT {
  UINT CtlType, CtlID, itemID, itemAction, itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
struct MEASUREITEMSTRUCT {
  UINT CtlType, CtlID, itemID, itemWidth, itemHeight;
  ULONG_PTR itemData;
};
struct DELETEITEMSTRUCT {
  UINT CtlType, CtlID, itemID;
  HWND hwndItem;
  ULONG_PTR itemData;
};

namespace plat {
// Registers the standard classes (done when the toolkit loads; again after they were removed).
void registerStandardControls();
}  // namespace plat
