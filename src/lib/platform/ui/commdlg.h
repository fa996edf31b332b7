// The common dialogs beside the file dialog: the folder browser, the font chooser (the faces
// fontconfig knows), the colour chooser, the print dialog (the CUPS printer list), the page-setup dialog (which a
// program may extend with its own template and hook), the message box, and help files.
//
// Each request goes to its answerer when one is installed (tests play the user with it); else,
// on the display thread, a dialog made from a template shows it; headless it is cancelled. The
// message box headless goes to the notice service and answers its default button.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/draw/print.h"
#include "platform/ui/dialog.h"

// ---- folder browser ----
typedef int (*BFFCALLBACK)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFO {
  HWND hwndOwner;
  const void *pidlRoot;
  char *pszDisplayName;  // receives the chosen folder's name (MAX_PATH)
  const char *lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
constexpr UINT BIF_RETURNONLYFSDIRS = 0x1, BIF_EDITBOX = 0x10, BIF_NEWDIALOGSTYLE = 0x40;
constexpr UINT BFFM_INITIALIZED = 1, BFFM_SELCHANGED = 2;
constexpr UINT BFFM_SETSTATUSTEXTA = WM_USER + 100, BFFM_ENABLEOK = WM_USER + 101, BFFM_SETSELECTIONA = WM_USER + 102;
constexpr int MAX_PATH = 260;
typedef struct ItemIdList__ *PIDLIST_ABSOLUTE;
// The chosen folder (free it with ILFree), null on cancel. The callback hears BFFM_INITIALIZED
// with the browser's window, to which it may send BFFM_SETSELECTIONA (wParam TRUE, lParam a path).
PIDLIST_ABSOLUTE SHBrowseForFolder(BROWSEINFO *info);
BOOL SHGetPathFromIDList(PIDLIST_ABSOLUTE item, char *path);
void ILFree(PIDLIST_ABSOLUTE item);
namespace plat {
// The whole path of a chosen folder, however long.
std::string pathOfIdList(PIDLIST_ABSOLUTE item);
}  // namespace plat

// ---- font chooser ----
struct CHOOSEFONT {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LOGFONTA *lpLogFont;
  INT iPointSize;  // tenths of a point
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  void *lpfnHook;
  const char *lpTemplateName;
  HINSTANCE hInstance;
  char *lpszStyle;
  WORD nFontType;
  INT nSizeMin, nSizeMax;
};
constexpr DWORD CF_SCREENFONTS = 0x1, CF_PRINTERFONTS = 0x2, CF_INITTOLOGFONTSTRUCT = 0x40, CF_EFFECTS = 0x100,
                CF_LIMITSIZE = 0x2000, CF_FIXEDPITCHONLY = 0x4000, CF_FORCEFONTEXIST = 0x10000,
                CF_NOVERTFONTS = 0x01000000;
// Fills the description: the face, lfHeight = -(points at 96 dots per inch), width 0, weight
// and italic; FALSE on cancel or for an answer outside the faces or sizes offered.
// CF_FIXEDPITCHONLY offers only the families whose faces all have one advance for every glyph.
BOOL ChooseFont(CHOOSEFONT *choose);

// ---- colour chooser ----
struct CHOOSECOLOR {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;     // the starting colour with CC_RGBINIT; the colour chosen on OK
  COLORREF *lpCustColors;  // 16 custom colours, read at the start and written back on OK
  DWORD Flags;
  LPARAM lCustData;
  void *lpfnHook;
  const char *lpTemplateName;
};
constexpr DWORD CC_RGBINIT = 0x1, CC_FULLOPEN = 0x2, CC_PREVENTFULLOPEN = 0x4, CC_SOLIDCOLOR = 0x80,
                CC_ANYCOLOR = 0x100;
constexpr int kCustomColours = 16;
// The dialog's controls: the list of basic and custom colours, the red, green and blue fields
// and the button that puts the colour in them among the custom colours. The fields show at once
// with CC_FULLOPEN, else after "&Define Custom Colors >>" (disabled by CC_PREVENTFULLOPEN).
constexpr int kColourList = 0x2c0, kColourRed = 0x2c2, kColourGreen = 0x2c3, kColourBlue = 0x2c4,
              kColourAddCustom = 0x2c8, kColourDefine = 0x2cf;
// TRUE with rgbResult set (and the custom colours written back) when the user chose a colour;
// FALSE on cancel, for a record that is not one, without custom colours, or headless.
BOOL ChooseColor(CHOOSECOLOR *choose);

// ---- print dialog ----
struct PRINTDLG {
  DWORD lStructSize;
  HWND hwndOwner;
  HGLOBAL hDevMode;
  HGLOBAL hDevNames;  // a DEVNAMES block with UTF-16 names: driver, device, port
  HDC hDC;
  DWORD Flags;
  WORD nFromPage, nToPage, nMinPage, nMaxPage, nCopies;
  HINSTANCE hInstance;
  LPARAM lCustData;
};
constexpr DWORD PD_ALLPAGES = 0x0, PD_SELECTION = 0x1, PD_PAGENUMS = 0x2, PD_NOSELECTION = 0x4, PD_NOPAGENUMS = 0x8,
                PD_RETURNDC = 0x100, PD_RETURNDEFAULT = 0x400, PD_HIDEPRINTTOFILE = 0x100000;
// With PD_RETURNDC the chosen printer's device context (the caller deletes it).
BOOL PrintDlg(PRINTDLG *print);

// ---- page setup ----
constexpr DWORD PSD_MARGINS = 0x2, PSD_RETURNDEFAULT = 0x400, PSD_ENABLEPAGESETUPHOOK = 0x2000,
                PSD_ENABLEPAGESETUPTEMPLATE = 0x8000;
// The page-setup dialog's controls that a program's template keeps: the printer list and the
// four margins (in the record's units: thousandths of inches or hundredths of millimetres).
constexpr int kPageSetupPrinter = 0x0473, kPageSetupLeft = 0x0483, kPageSetupTop = 0x0484,
              kPageSetupRight = 0x0485, kPageSetupBottom = 0x0486;
// Runs the dialog (the program's template and hook when the flags ask); on OK the record has
// the margins and a DEVNAMES block of the chosen printer. PSD_RETURNDEFAULT fills the default
// printer without a dialog. FALSE on cancel, or when there is no printer. Headless without a
// modal observer the record is accepted as it stands.
BOOL PageSetupDlgW(PAGESETUPDLGW *setup);
// The device name of a DEVNAMES block ("" when none).
std::u16string devNamesDevice(HGLOBAL devNames);
// A DEVNAMES block for a printer (driver "WINSPOOL", no port).
HGLOBAL makeDevNames(const std::u16string &device);

// ---- message box ----
constexpr UINT MB_TASKMODAL = 0x00002000, MB_SYSTEMMODAL = 0x00001000, MB_TOPMOST = 0x00040000;
// A modal box that waits for the user's answer (IDOK, IDCANCEL, IDYES, ...). Texts are UTF-8.
int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type);

// ---- help ----
constexpr UINT HH_DISPLAY_TOPIC = 0x0, HH_DISPLAY_TEXT_POPUP = 0x0E, HH_HELP_CONTEXT = 0x0F,
               HH_TP_HELP_CONTEXTMENU = 0x10, HH_TP_HELP_WM_HELP = 0x11;
// Opens the help file (the part before "::" of a "file::/topic" path) with the desktop's handler,
// xdg-open, by argument vector. Non-null (the caller, or the desktop) when it was handed over.
HWND HtmlHelpA(HWND caller, const char *file, UINT command, DWORD_PTR data);

namespace plat {

struct FolderRequest {
  HWND owner;
  std::string title;
  std::string selection;  // what the callback selected (BFFM_SETSELECTIONA)
  UINT flags;
};
using FolderAnswerer = std::function<bool(const FolderRequest &, std::string &path)>;
void setFolderAnswerer(FolderAnswerer answerer);

struct FontRequest {
  HWND owner;
  std::vector<std::string> faces;  // the families fontconfig lists
  LOGFONTA initial;
  int sizeMin, sizeMax;  // points; 0 when not limited
  DWORD flags;
};
struct FontAnswer {
  std::string face;
  int pointSize = 10;
  int weight = 400;
  bool italic = false;
};
using FontAnswerer = std::function<bool(const FontRequest &, FontAnswer &)>;
void setFontAnswerer(FontAnswerer answerer);

struct ColourRequest {
  HWND owner;
  COLORREF initial;  // black without CC_RGBINIT
  DWORD flags;
};
// The answerer sets the colour and may change the custom colours, as the user would.
using ColourAnswerer = std::function<bool(const ColourRequest &, COLORREF &colour, COLORREF (&custom)[kCustomColours])>;
void setColourAnswerer(ColourAnswerer answerer);

struct PrintRequest {
  HWND owner;
  std::vector<std::string> printers;
  std::string defaultPrinter;
  DWORD flags;
};
struct PrintAnswer {
  std::string printer;
  int copies = 1;
};
using PrintAnswerer = std::function<bool(const PrintRequest &, PrintAnswer &)>;
void setPrintAnswerer(PrintAnswerer answerer);

struct MessageBoxRequest {
  HWND owner;
  std::string text, caption;
  UINT type;
  std::vector<int> buttons;  // the results the box offers, left to right
  int defaultButton;
};
// Returns the button the user chose; one not offered counts as the default.
using MessageBoxAnswerer = std::function<int(const MessageBoxRequest &)>;
void setMessageBoxAnswerer(MessageBoxAnswerer answerer);

}  // namespace plat
