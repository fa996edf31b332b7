/*
 * Shows the modal file, folder, font, printer and message dialogs for scripts and turns their
 * outcomes into plain strings and integers, and also draws a scrolling text effect in a window.
 * The four short file functions all go through StdFileDialog. Text results are kept in shared
 * strings, so a returned pointer holds only until the next dialog of its kind, and an empty string
 * means nothing was chosen. A printer context stays in a slot table: StdPrint returns a number for
 * it and StdPrintDC turns that number back into the context. StdDialogsInstall puts the dialog
 * functions into the service table.
 */
#include "exe/JVQRun/forms/stddlg.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/commdlg.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/filedlg.h"
#include "util/paths.h"
#include "util/trace.h"

namespace {

// g_path serves open, save, button and preview alike, so a save overwrites the text returned by an
// earlier open.
std::string g_path, g_folder, g_font;

// Keeps the slash for the root: "/a.txt" gives "/", "/x/a.txt" gives "/x", and "a.txt" gives an
// empty string.
std::string dirPart(const std::string &p) {
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash == 0 ? 1 : slash);
}
std::string filePart(const std::string &p) {
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Device contexts of chosen printers: scripts hold 32-bit numbers, so they get a slot number
// (with a generation) in place of the context itself.
struct PrintSlot {
  // Null marks a free slot, which StdPrint may fill again.
  HDC dc = nullptr;
  uint16_t gen = 0;
};
std::vector<PrintSlot> g_printSlots;

// Pairs of label and patterns; the closing "|" is required, as StdFileDialog refuses a filter
// without it.
const char *kPreviewFilter =
    "All Graphics Images|*.bmp;*.ico;*.jpg;*.gif;*.pcx|Windows BMP Files|*.bmp|Windows Icon Files|*.ico|JPEG "
    "Files|*.jpg|Animated GIF Files|*.gif|PCX Files|*.pcx|";

}  // namespace

const char *StdFileDialog(const char *path, const char *filter, const char *ext, const char *title,
                          const char *buttonLabel, int templateId, int save) {
  g_path.clear();
  std::string f = filter ? filter : "";
  // An unfinished filter returns the empty string without showing a dialog.
  if (!f.empty() && f.back() != '|') return g_path.c_str();
  // "Text|*.txt|" becomes two zero-ended strings, and the zero that c_str adds behind them ends
  // the list as the dialog expects.
  std::replace(f.begin(), f.end(), '|', '\0');
  std::string initial = path ? path : "";
  std::string folder = dirPart(initial);
  // The chosen path is kept whole, however long.
  std::vector<char> file(std::max<size_t>(PATH_MAX, initial.size() + 1), 0);
  // The buffer is preset with the file name only; the folder travels in lpstrInitialDir. The
  // buffer is zero-filled and longer than the initial path, so the name is always terminated.
  std::string name = filePart(initial);
  std::copy(name.begin(), name.end(), file.begin());
  OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetFocus();
  ofn.lpstrFilter = f.empty() ? nullptr : f.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrTitle = title && *title ? title : nullptr;
  ofn.lpstrDefExt = ext && *ext ? ext : nullptr;
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | (save ? OFN_OVERWRITEPROMPT : 0);
  // The template with the extra button (2) carries the caller's label.
  std::string label = buttonLabel && *buttonLabel ? buttonLabel : "";
  if (templateId == 2) ofn.lpstrExtraButton = label.empty() ? "..." : label.c_str();
  // The preview template shows the selected picture in a picture control.
  if (templateId == 1) ofn.lpstrPreviewClass = "zelPicture";
  // The current folder is noted and restored after the dialog, so that relative paths keep their
  // meaning if the dialog moved it.
  char cwd[PATH_MAX];
  bool haveCwd = getcwd(cwd, sizeof cwd) != nullptr;
  BOOL ok = save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn);
  if (haveCwd && chdir(cwd) != 0) TraceLog(TRACE_FAIL, "StdFileDialog: cannot return to %s\n", cwd);
  // Three outcomes: the chosen path, "*button" when the extra button ended the dialog, or the
  // empty string set at the start.
  if (ok)
    g_path = file.data();
  else if (ofn.extraPressed)
    g_path = "*button";
  return g_path.c_str();
}

const char *StdOpen(const char *path, const char *filter, const char *ext, const char *title) {
  return StdFileDialog(path, filter, ext, title, nullptr, 0, 0);
}
const char *StdSave(const char *path, const char *filter, const char *ext, const char *title) {
  return StdFileDialog(path, filter, ext, title, nullptr, 0, 1);
}
const char *StdOpenButton(const char *path, const char *filter, const char *ext, const char *title,
                          const char *button, int save) {
  return StdFileDialog(path, filter, ext, title, button, 2, save);
}
const char *StdPreview(const char *path, const char *title) {
  return StdFileDialog(path, kPreviewFilter, "bmp", title, nullptr, 1, 0);
}

namespace {
// Runs inside SHBrowseForFolder. data is the folder that StdDirectory passed as the callback's
// parameter; TRUE tells the browser that it is a path and not an item list. The selection has to
// wait until the browser reports itself initialised.
int selectInitial(HWND browser, UINT msg, LPARAM, LPARAM data) {
  const char *folder = reinterpret_cast<const char *>(data);
  if (msg == BFFM_INITIALIZED && folder && *folder) SendMessage(browser, BFFM_SETSELECTIONA, TRUE, data);
  return 0;
}
}  // namespace

const char *StdDirectory(const char *folder, const char *title) {
  g_folder.clear();
  char name[MAX_PATH] = "";
  BROWSEINFO bi{GetFocus(), nullptr, name, title, BIF_RETURNONLYFSDIRS, selectInitial,
                reinterpret_cast<LPARAM>(folder), 0};
  // A cancelled dialog gives null and leaves the result empty. The item list belongs to this
  // function and is freed once its path has been taken.
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolder(&bi)) {
    g_folder = plat::pathOfIdList(item);
    ILFree(item);
  }
  return g_folder.c_str();
}

// The result is "face,width,height": Arial with width 0 and height -13 gives "Arial,0,13".
const char *StdFont() {
  g_font.clear();
  LOGFONTA lf{};
  CHOOSEFONT cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = GetFocus();
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_NOVERTFONTS | CF_LIMITSIZE;
  // These limits in points take effect only together with CF_LIMITSIZE.
  cf.nSizeMin = 3;
  cf.nSizeMax = 20;
  if (!ChooseFont(&cf)) return g_font.c_str();
  TraceLog(TRACE_DRIVER, "lfHeight\t\t%d\n", static_cast<int>(lf.lfHeight));
  TraceLog(TRACE_DRIVER, "lfWidth\t\t%d\n", static_cast<int>(lf.lfWidth));
  TraceLog(TRACE_DRIVER, "lfEscapement\t%d\n", static_cast<int>(lf.lfEscapement));
  TraceLog(TRACE_DRIVER, "lfOrientation\t%d\n", static_cast<int>(lf.lfOrientation));
  TraceLog(TRACE_DRIVER, "lfWeight\t\t%d\n", static_cast<int>(lf.lfWeight));
  TraceLog(TRACE_DRIVER, "lfItalic\t\t%d\n", lf.lfItalic);
  TraceLog(TRACE_DRIVER, "lfUnderline\t%d\n", lf.lfUnderline);
  TraceLog(TRACE_DRIVER, "lfStrikeOut\t%d\n", lf.lfStrikeOut);
  TraceLog(TRACE_DRIVER, "lfCharSet\t\t%d\n", lf.lfCharSet);
  TraceLog(TRACE_DRIVER, "lfOutPrecision\t%d\n", lf.lfOutPrecision);
  TraceLog(TRACE_DRIVER, "lfClipPrecision\t%d\n", lf.lfClipPrecision);
  TraceLog(TRACE_DRIVER, "lfQuality\t\t%d\n", lf.lfQuality);
  TraceLog(TRACE_DRIVER, "lfPitchAndFamily\t%d\n", lf.lfPitchAndFamily);
  TraceLog(TRACE_DRIVER, "lfFacename\t%s\n", lf.lfFaceName);
  // lfHeight is negative when it states the character height, hence the absolute value.
  g_font = std::string(lf.lfFaceName) + "," + std::to_string(lf.lfWidth) + "," + std::to_string(std::abs(lf.lfHeight));
  return g_font.c_str();
}

// The handle holds the generation in the high 16 bits and the slot index plus one in the low 16.
// The first printer gives generation 1 and slot 0, so 0x10001. The low half is at least 1, which
// keeps 0 free for cancel or failure.
int StdPrint() {
  PRINTDLG pd{};
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_HIDEPRINTTOFILE;
  if (!PrintDlg(&pd) || !pd.hDC) return 0;
  if (pd.hDevNames) GlobalFree(pd.hDevNames);
  size_t i = 0;
  while (i < g_printSlots.size() && g_printSlots[i].dc) ++i;
  if (i == g_printSlots.size()) {
    // The low half can number only 0xFFFF slots. With all of them taken the new context is
    // deleted, as no handle could refer to it.
    if (i >= 0xFFFF) {
      DeleteDC(pd.hDC);
      return 0;
    }
    g_printSlots.emplace_back();
  }
  PrintSlot &s = g_printSlots[i];
  s.dc = pd.hDC;
  s.gen = static_cast<uint16_t>(s.gen + 1 ? s.gen + 1 : 1);
  return static_cast<int>((static_cast<uint32_t>(s.gen) << 16) | static_cast<uint32_t>(i + 1));
}

HDC StdPrintDC(int handle) {
  size_t i = static_cast<size_t>(handle & 0xFFFF);
  if (i == 0 || i > g_printSlots.size()) return nullptr;
  PrintSlot &s = g_printSlots[i - 1];
  // The generation must match too, so an old number does not reach the context of a later printer
  // in the same slot. The shift is done unsigned because a handle with a high generation is
  // negative as an int.
  return s.dc && s.gen == static_cast<uint16_t>(static_cast<uint32_t>(handle) >> 16) ? s.dc : nullptr;
}

// Kinds 0 to 3 are fixed button sets; any other value is used as message box flags directly.
int StdMsgBox(const char *text, const char *caption, int kind) {
  UINT flags;
  switch (kind) {
    case 0: flags = MB_OK | MB_ICONEXCLAMATION; break;
    case 1: flags = MB_OKCANCEL | MB_ICONQUESTION; break;
    case 2: flags = MB_YESNO | MB_ICONQUESTION; break;
    case 3: flags = MB_YESNOCANCEL | MB_ICONQUESTION; break;
    default: flags = static_cast<UINT>(kind); break;
  }
  int r = MessageBoxA(GetFocus(), text, caption, flags | MB_TASKMODAL);
  if (r == IDOK || r == IDYES) return 0;
  if (r == IDNO) return 1;
  // Cancel is 2 only where No already takes 1, that is with Yes, No and Cancel; with OK and Cancel
  // it is 1.
  return (flags & 0x0F) == MB_YESNOCANCEL ? 2 : 1;
}

// Rolls the text in from the bottom edge and lets the window's former content follow it. The whole
// effect runs inside this call, and the return value is 0 in each case.
int FxScrollWindow(HWND window, const char *text, int step) {
  // A step below 1 would never end the effect.
  if (!IsWindow(window) || step < 1) return 0;
  SetCapture(window);
  RECT client;
  GetClientRect(window, &client);
  int width = client.right, height = client.bottom;
  LOGFONTA lf{};
  lf.lfHeight = -16;  // 12 points
  lf.lfWeight = 700;
  snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Barbedor T");
  HFONT font = CreateFontIndirectA(&lf);
  HDC dc = GetDC(window);
  HDC textDc = CreateCompatibleDC(dc), savedDc = CreateCompatibleDC(dc);
  HGDIOBJ oldFont = SelectObject(textDc, font);
  std::string t = text ? text : "";
  RECT measure{0, 0, width, 0};
  // DT_CALCRECT only measures: it sets measure.bottom to the height of the wrapped text. The other
  // flags must equal those of the real draw below, or the bitmap would not fit the text.
  DrawText(textDc, t.c_str(), -1, &measure, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  int textHeight = std::max<int>(1, measure.bottom);
  // The text in the window's colours (the text colour on light grey), and the content as it is.
  HBITMAP textBmp = CreateCompatibleBitmap(dc, std::max(1, width), textHeight);
  HBITMAP savedBmp = CreateCompatibleBitmap(dc, std::max(1, width), std::max(1, height));
  HGDIOBJ oldText = SelectObject(textDc, textBmp), oldSaved = SelectObject(savedDc, savedBmp);
  RECT all{0, 0, width, textHeight};
  HBRUSH grey = CreateSolidBrush(0xC0C0C0);
  FillRect(textDc, &all, grey);
  DeleteObject(grey);
  SetTextColor(textDc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkMode(textDc, TRANSPARENT);
  RECT drawAt{0, 0, width, textHeight};
  DrawText(textDc, t.c_str(), -1, &drawAt, DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  // Has to happen before the first scroll, since the loop overwrites the window and later draws
  // from this copy.
  BitBlt(savedDc, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  // Each pass moves the window up by step and fills the strip freed at the bottom. With height
  // 100, text height 30 and step 8, the pass at y = 24 puts the last 6 text rows at 92 to 97 and
  // saved rows 0 and 1 at 98 and 99; the next pass starts at saved row 2.
  for (int y = 0; y < height + textHeight; y += step) {
    RECT area{0, 0, width, height};
    ScrollDC(dc, 0, -step, &area, &area, nullptr, nullptr);
    int rows = std::min(step, height);
    if (y < textHeight)
      BitBlt(dc, 0, height - rows, width, std::min(rows, textHeight - y), textDc, 0, y, SRCCOPY);
    int fromSaved = y + rows - textHeight;  // rows of this strip that come from the saved content
    if (fromSaved > 0) {
      int start = std::max(0, y - textHeight);
      int count = std::min(rows, fromSaved);
      BitBlt(dc, 0, height - count, width, count, savedDc, 0, start, SRCCOPY);
    }
  }
  // The old objects go back in first, because a bitmap or font should not be deleted while
  // selected into a context. The window's context is released, the two created ones are deleted.
  SelectObject(textDc, oldText);
  SelectObject(textDc, oldFont);
  SelectObject(savedDc, oldSaved);
  DeleteObject(textBmp);
  DeleteObject(savedBmp);
  DeleteDC(textDc);
  DeleteDC(savedDc);
  ReleaseDC(window, dc);
  DeleteObject(font);
  ReleaseCapture();
  return 0;
}

// Sets just these members and leaves the rest of the table as it was.
void StdDialogsInstall(ObjDialogServices &d) {
  d.stdOpen = StdOpen;
  d.stdSave = StdSave;
  d.stdOpenButton = StdOpenButton;
  d.stdPreview = StdPreview;
  d.stdDirectory = StdDirectory;
  d.stdFont = StdFont;
  d.stdPrint = StdPrint;
  d.stdMsgBox = StdMsgBox;
  d.inputBoxEx = InputBoxEx;
}
