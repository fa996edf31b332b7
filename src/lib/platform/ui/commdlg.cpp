/*
 * Shows the common dialogs (folder, font, colour, print, page setup, message box) and opens help
 * files through the desktop. The folder, font, colour, print and message entry points build a
 * request and offer it to an installed answerer first, then to a dialog if the caller is on the
 * display thread. With neither, the first four report a refusal and the message box goes to the
 * notice service. Page setup has no answerer and works on the caller's record directly. Dialogs
 * are built in memory as templates and run modally, and each dialog procedure finds its run state
 * through DWLP_USER. The answerer slots are the shared state, guarded by one mutex.
 */
#include "platform/ui/commdlg.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/desktop.h"
#include "platform/notify.h"
#include "platform/thread.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/res.h"
#include "platform/utf.h"

// What a PIDLIST_ABSOLUTE points to here: just the chosen path. SHBrowseForFolder allocates it and
// the caller gives it back through ILFree.
struct ItemIdList__ {
  std::string path;
};

namespace {

// Guards the five answerer slots below; hold it only to copy or replace a slot.
std::mutex g_mu;
plat::FolderAnswerer g_folder;
plat::FontAnswerer g_font;
plat::ColourAnswerer g_colour;
plat::PrintAnswerer g_print;
plat::MessageBoxAnswerer g_box;

// Returns a copy made under the lock, so the answerer itself runs with the mutex free. It may
// therefore block, open another dialog or install a new answerer without a deadlock, and replacing
// the slot does not disturb a call in progress.
template <typename T>
T answerer(const T &slot) {
  std::lock_guard<std::mutex> lock(g_mu);
  return slot;
}

// A dialog may only be run by the thread that owns the display; a call from another thread is
// treated as if there were no display.
bool onDisplay() { return plat::displayBackend() && plat::displayThread() == plat::currentThreadId(); }

using plat::dlg::Item;
using plat::dlg::NameOrOrd;
using plat::dlg::Template;

// Names a window class by its predefined number instead of by a string.
NameOrOrd atom(WORD a) { return NameOrOrd{true, true, a, {}}; }

// Builds one visible child control for a template. Positions and sizes are in dialog units. An id
// of -1, which the fixed labels use, marks a control that no code looks up.
Item control(WORD cls, const std::string &text, DWORD style, int id, short x, short y, short cx, short cy) {
  Item it;
  it.cls = atom(cls);
  it.text = NameOrOrd{true, false, 0, text};
  it.style = WS_CHILD | WS_VISIBLE | style;
  it.id = static_cast<DWORD>(id);
  it.x = x, it.y = y, it.cx = cx, it.cy = cy;
  return it;
}

// The frame that the dialogs here share: centred, with a caption and a system menu. DS_SETFONT
// goes together with pointSize and face, because a template carries a font only when that style is
// set.
Template box(const std::string &title, short cx, short cy) {
  Template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
  t.cx = cx, t.cy = cy;
  t.title = title;
  t.pointSize = 9;
  t.face = "Sans";
  return t;
}

// ---- the chooser shown on a display: a list of choices and a text field ----

constexpr int kChoiceList = 1120, kChoiceText = 1152;

// Input and result of runChooser in one: the caller fills it in, and chooserProc writes the final
// selection and text back. selected is an index into items, with -1 for no selection.
struct Chooser {
  std::vector<std::string> items;
  int selected = -1;
  std::string text;
  bool textFollowsList = false;
};

// Dialog procedure of the plain chooser. The Chooser arrives as the start parameter and is kept in
// DWLP_USER; messages that come before WM_INITDIALOG find a null pointer there and are left
// unhandled.
INT_PTR chooserProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto *c = reinterpret_cast<Chooser *>(GetWindowLongPtr(h, DWLP_USER));
  if (m == WM_INITDIALOG) {
    c = reinterpret_cast<Chooser *>(l);
    SetWindowLongPtr(h, DWLP_USER, l);
    // The list box has no sorting style, so row i stays items[i]. The selection read back later
    // depends on that.
    for (const auto &s : c->items) SendDlgItemMessage(h, kChoiceList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    if (c->selected >= 0) SendDlgItemMessage(h, kChoiceList, LB_SETCURSEL, static_cast<WPARAM>(c->selected), 0);
    SetDlgItemText(h, kChoiceText, c->text.c_str());
    return TRUE;
  }
  if (!c || m != WM_COMMAND) return FALSE;
  if (LOWORD(w) == kChoiceList && HIWORD(w) == LBN_SELCHANGE && c->textFollowsList) {
    int i = static_cast<int>(SendDlgItemMessage(h, kChoiceList, LB_GETCURSEL, 0, 0));
    if (i >= 0 && static_cast<size_t>(i) < c->items.size()) SetDlgItemText(h, kChoiceText, c->items[static_cast<size_t>(i)].c_str());
  }
  if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
    // The controls must be read before EndDialog. This also happens on Cancel, so callers have to
    // check runChooser's result before they use the values.
    c->selected = static_cast<int>(SendDlgItemMessage(h, kChoiceList, LB_GETCURSEL, 0, 0));
    // Bounds the text that can be entered: at most 4095 bytes and the terminator are taken.
    char text[4096];
    GetDlgItemText(h, kChoiceText, text, sizeof text);
    c->text = text;
    EndDialog(h, LOWORD(w));
  }
  (void)l;
  return TRUE;
}

// Runs the chooser modally and returns true only for OK; a cancelled or failed dialog gives false.
// Both c and the template bytes are used by address, which works because dialogBox returns only
// when the dialog is over.
bool runChooser(HWND owner, const std::string &title, const std::string &textLabel, Chooser &c) {
  Template t = box(title, 220, 170);
  t.items = {
      control(0x83, "", LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP, kChoiceList, 7, 7, 206, 110),
      control(0x82, textLabel, SS_LEFT, -1, 7, 123, 50, 10),
      control(0x81, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kChoiceText, 60, 121, 153, 12),
      control(0x80, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 107, 145, 50, 14),
      control(0x80, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 163, 145, 50, 14),
  };
  std::vector<uint8_t> bytes = plat::dlg::writeTemplate(t);
  return plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), owner, chooserProc, reinterpret_cast<LPARAM>(&c)) ==
         IDOK;
}

// Copies as much as fits and terminates the result: "abcdef" into a buffer of 4 gives "abc". A
// null buffer or a size of 0 is left alone. The size counts bytes.
void copyOut(char *to, size_t size, const std::string &s) {
  if (!to || !size) return;
  size_t n = std::min(size - 1, s.size());
  memcpy(to, s.data(), n);
  to[n] = 0;
}

// ---- folder browser ----

// The browser's window while a callback runs: it hears BFFM_SETSELECTIONA.
constexpr const char *kBrowserClass = "PlatFolderBrowser";
// Lets a browse callback preset the folder. The window's user data points at the selection string
// of the running request, and the path is copied into it. Only the form with a nonzero w is taken,
// where l is a path string; the other form goes to the default handling.
LRESULT browserProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == BFFM_SETSELECTIONA && w && l) {
    auto *sel = reinterpret_cast<std::string *>(GetWindowLongPtr(h, GWLP_USERDATA));
    if (sel) *sel = reinterpret_cast<const char *>(l);
    return TRUE;
  }
  return DefWindowProc(h, m, w, l);
}

// ---- message box ----

struct BoxButton {
  int id;
  const char *label;
};
// Holds a label for each button id that the sets in MessageBoxA use. A new id in those sets needs
// an entry here, or its button shows "?".
const BoxButton kBoxLabels[] = {{IDOK, "OK"},       {IDCANCEL, "Cancel"}, {IDABORT, "&Abort"}, {IDRETRY, "&Retry"},
                                {IDIGNORE, "&Ignore"}, {IDYES, "&Yes"},      {IDNO, "&No"}};
const char *labelOf(int id) {
  for (const auto &b : kBoxLabels)
    if (b.id == id) return b.label;
  return "?";
}

// Ends the box with the id of the clicked button as its result. An Escape passes the BN_CLICKED
// test too, since it arrives as a command with a zero high word.
INT_PTR boxProc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
    int id = LOWORD(w);
    // Escape (IDCANCEL) only counts when the box has a way to cancel.
    if (id == IDCANCEL && !GetDlgItem(h, IDCANCEL)) return TRUE;
    EndDialog(h, id);
    return TRUE;
  }
  return FALSE;
}

int showBox(const plat::MessageBoxRequest &r) {
  // Wide enough for the text (within bounds) and always for the row of buttons.
  size_t buttonsWidth = 56 * r.buttons.size() + 14;
  // The text is estimated at 4 units a byte plus 20, capped at 360, and the result is never below
  // 160 or the button row. With 20 bytes of text and three buttons the candidates are 160, 100 and
  // 182, so the box is 182 wide.
  short width = static_cast<short>(
      std::max<size_t>({160, std::min<size_t>(360, r.text.size() * 4 + 20), buttonsWidth}));
  Template t = box(r.caption, width, 70);
  t.items.push_back(control(0x82, r.text, SS_LEFT | SS_NOPREFIX, -1, 10, 10, static_cast<short>(width - 20), 30));
  // Right-aligns the row: each button is 50 wide with a gap of 6, and the last one ends 10 units
  // before the edge. For width 182 and three buttons x starts at 10, the buttons stand at 10, 66
  // and 122, and the last ends at 172.
  short x = static_cast<short>(width - 10 - 56 * static_cast<int>(r.buttons.size()) + 6);
  for (int id : r.buttons) {
    t.items.push_back(control(0x80, labelOf(id), (id == r.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP,
                              id, x, 48, 50, 14));
    x = static_cast<short>(x + 56);
  }
  std::vector<uint8_t> bytes = plat::dlg::writeTemplate(t);
  HWND dlgOwner = r.owner;
  // Wraps boxProc to handle the start of the dialog differently; every other message is passed on
  // to it.
  INT_PTR res = plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), dlgOwner, [](HWND h, UINT m, WPARAM w,
                                                                                       LPARAM l) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      // The default button takes the focus, as a message box opens.
      LRESULT d = SendMessage(h, DM_GETDEFID, 0, 0);
      if (HWND b = GetDlgItem(h, LOWORD(d))) SendMessage(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(b), TRUE);
      // FALSE tells the dialog manager that the focus has been set already; TRUE would let it
      // choose the control itself.
      return FALSE;
    }
    return boxProc(h, m, w, l);
  }, 0);
  // A dialog that could not be run gives no positive result. The default button then answers, so
  // the caller still gets an id from its own set.
  return res > 0 ? static_cast<int>(res) : r.defaultButton;
}

// ---- page setup ----

struct PageSetupRun {
  // The caller's record, not a copy: OK writes the margins and the printer straight into it.
  PAGESETUPDLGW *psd;
  // In the order of the combo box, so that the selected index finds the name.
  std::vector<std::string> printers;
};

// Selects the unit of the margins: hundredths of a millimetre when the flag is set, otherwise
// thousandths of an inch.
bool inMillimetres(const PAGESETUPDLGW &p) { return (p.Flags & PSD_INHUNDREDTHSOFMILLIMETERS) != 0; }

// Turns a stored margin into the number shown: 2540 gives "25.4" in millimetres, and 1250 gives
// "1.25" in inches. readMargin does the reverse and has to use the same factors.
std::string marginText(const PAGESETUPDLGW &p, LONG v) {
  char buf[32];
  if (inMillimetres(p))
    snprintf(buf, sizeof buf, "%.1f", v / 100.0);
  else
    snprintf(buf, sizeof buf, "%.2f", v / 1000.0);
  return buf;
}

// Parses one margin field into the record's unit. It returns false, with out unchanged, when the
// field does not start with a number or the number is outside 0 to 1000 in the displayed unit.
bool readMargin(HWND h, int id, const PAGESETUPDLGW &p, LONG &out) {
  char buf[32];
  // A caller's own template may leave a margin field out; that margin then keeps its value and
  // counts as valid.
  if (!GetDlgItem(h, id)) return true;
  GetDlgItemText(h, id, buf, sizeof buf);
  char *end = nullptr;
  double v = strtod(buf, &end);
  if (end == buf || v < 0 || v > 1000) return false;
  // The added 0.5 rounds to the nearest unit, since the cast alone would cut a product such as
  // 2539.9999 down to 2539. "25.4" becomes 2540 in millimetres, "1.25" becomes 1250 in inches.
  out = static_cast<LONG>(v * (inMillimetres(p) ? 100.0 : 1000.0) + 0.5);
  return true;
}

// Dialog procedure for both the built-in template and one the caller brings. The caller's hook
// sees each message after the start first and can take it over.
INT_PTR pageSetupProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto *run = reinterpret_cast<PageSetupRun *>(GetWindowLongPtr(h, DWLP_USER));
  // DWLP_USER is not set yet at this point, so the run is taken from the start parameter.
  if (m == WM_INITDIALOG) run = reinterpret_cast<PageSetupRun *>(l);
  PAGESETUPDLGW *psd = run ? run->psd : nullptr;
  // Needs both the flag and a function. Before the start message psd is null, so early messages
  // never reach the hook.
  bool hooked = psd && (psd->Flags & PSD_ENABLEPAGESETUPHOOK) && psd->lpfnPageSetupHook;
  if (m == WM_INITDIALOG) {
    SetWindowLongPtr(h, DWLP_USER, l);
    HWND list = GetDlgItem(h, kPageSetupPrinter);
    std::string current = plat::utf16ToUtf8(devNamesDevice(psd->hDevNames));
    for (size_t i = 0; i < run->printers.size(); ++i) {
      SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(run->printers[i].c_str()));
      // Preselects the printer named in the record by exact comparison. If it is no longer
      // installed, nothing is selected and OK leaves hDevNames as it is.
      if (run->printers[i] == current) SendMessage(list, CB_SETCURSEL, i, 0);
    }
    // Runs parallel to ids below: left, top, right, bottom in both arrays.
    const LONG v[4] = {psd->rtMargin.left, psd->rtMargin.top, psd->rtMargin.right, psd->rtMargin.bottom};
    const int ids[4] = {kPageSetupLeft, kPageSetupTop, kPageSetupRight, kPageSetupBottom};
    for (int i = 0; i < 4; ++i) SetDlgItemText(h, ids[i], marginText(*psd, v[i]).c_str());
    // The hook starts with the record, as the dialog's own start does.
    if (hooked) psd->lpfnPageSetupHook(h, WM_INITDIALOG, w, reinterpret_cast<LPARAM>(psd));
    return TRUE;
  }
  // A nonzero result from the hook means it has dealt with the message, and the handling below is
  // skipped, even for OK and Cancel.
  if (hooked && psd->lpfnPageSetupHook(h, m, w, l)) return TRUE;
  if (!psd || m != WM_COMMAND || HIWORD(w) != BN_CLICKED) return FALSE;
  if (LOWORD(w) == IDOK) {
    // Works on a copy, so that one bad field leaves all four margins of the record untouched and
    // the dialog open.
    RECT r = psd->rtMargin;
    if (!readMargin(h, kPageSetupLeft, *psd, r.left) || !readMargin(h, kPageSetupTop, *psd, r.top) ||
        !readMargin(h, kPageSetupRight, *psd, r.right) || !readMargin(h, kPageSetupBottom, *psd, r.bottom)) {
      MessageBeep(MB_ICONEXCLAMATION);
      return TRUE;
    }
    psd->rtMargin = r;
    int sel = static_cast<int>(SendDlgItemMessage(h, kPageSetupPrinter, CB_GETCURSEL, 0, 0));
    if (sel >= 0 && static_cast<size_t>(sel) < run->printers.size()) {
      // The block is replaced, not edited, because the new name may need more room. The handle in
      // the record changes, so a copy of the old one is no longer valid after OK.
      if (psd->hDevNames) GlobalFree(psd->hDevNames);
      psd->hDevNames = makeDevNames(plat::utf8ToUtf16(run->printers[static_cast<size_t>(sel)]));
    }
    EndDialog(h, IDOK);
    return TRUE;
  }
  if (LOWORD(w) == IDCANCEL) {
    EndDialog(h, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

// The dialog's own template, for programs that bring none.
std::vector<uint8_t> defaultPageSetupTemplate() {
  // Each label comes directly before its field, because the mnemonic of a label moves the focus to
  // the control that follows it. Keep these pairs together when adding controls.
  Template t = box("Page Setup", 220, 120);
  t.items = {
      control(0x82, "&Printer:", SS_LEFT, -1, 7, 9, 40, 10),
      control(0x85, "", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, kPageSetupPrinter, 50, 7, 163, 80),
      control(0x82, "&Left:", SS_LEFT, -1, 7, 30, 40, 10),
      control(0x81, "", WS_BORDER | WS_TABSTOP, kPageSetupLeft, 50, 28, 50, 12),
      control(0x82, "&Right:", SS_LEFT, -1, 113, 30, 40, 10),
      control(0x81, "", WS_BORDER | WS_TABSTOP, kPageSetupRight, 163, 28, 50, 12),
      control(0x82, "&Top:", SS_LEFT, -1, 7, 48, 40, 10),
      control(0x81, "", WS_BORDER | WS_TABSTOP, kPageSetupTop, 50, 46, 50, 12),
      control(0x82, "&Bottom:", SS_LEFT, -1, 113, 48, 40, 10),
      control(0x81, "", WS_BORDER | WS_TABSTOP, kPageSetupBottom, 163, 46, 50, 12),
      control(0x80, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 107, 99, 50, 14),
      control(0x80, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 163, 99, 50, 14),
  };
  return plat::dlg::writeTemplate(t);
}

// ---- colour chooser ----

struct NamedColour {
  const char *name;
  COLORREF rgb;
};
const NamedColour kBasicColours[] = {
    {"Black", RGB(0, 0, 0)},         {"Maroon", RGB(128, 0, 0)},    {"Green", RGB(0, 128, 0)},
    {"Olive", RGB(128, 128, 0)},     {"Navy", RGB(0, 0, 128)},      {"Purple", RGB(128, 0, 128)},
    {"Teal", RGB(0, 128, 128)},      {"Gray", RGB(128, 128, 128)},  {"Silver", RGB(192, 192, 192)},
    {"Red", RGB(255, 0, 0)},         {"Lime", RGB(0, 255, 0)},      {"Yellow", RGB(255, 255, 0)},
    {"Blue", RGB(0, 0, 255)},        {"Fuchsia", RGB(255, 0, 255)}, {"Aqua", RGB(0, 255, 255)},
    {"White", RGB(255, 255, 255)}};
// Also the row of the first custom colour in the list: rows 0 to 15 are the basic colours, and
// custom slot i is row 16 + i.
constexpr int kBasicCount = static_cast<int>(sizeof kBasicColours / sizeof kBasicColours[0]);

// The working copy for one run. The caller's custom colours are copied in and go back only after
// OK, so a cancelled dialog changes nothing for the caller.
struct ColourRun {
  COLORREF colour;
  COLORREF custom[kCustomColours];
  DWORD flags;
  // The slot that the next added colour goes into; it wraps to 0 after the last one.
  int nextCustom = 0;
};

std::string colourEntry(const char *name, COLORREF c) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s (%d, %d, %d)", name, GetRValue(c), GetGValue(c), GetBValue(c));
  return buf;
}
// Slots count from 0 but are shown from 1: slot 0 reads "Custom 1 (r, g, b)".
std::string customEntry(int i, COLORREF c) { return colourEntry(("Custom " + std::to_string(i + 1)).c_str(), c); }

const int kColourFields[] = {kColourRed, kColourGreen, kColourBlue};
// The labels have ids of their own, unlike in the other dialogs, because showColourFields has to
// hide them along with their fields.
constexpr int kColourLabelRed = 0x2d2, kColourLabelGreen = 0x2d3, kColourLabelBlue = 0x2d4;

void showColourFields(HWND h, BOOL on) {
  for (int id : {kColourRed, kColourGreen, kColourBlue, kColourLabelRed, kColourLabelGreen, kColourLabelBlue,
                 kColourAddCustom})
    ShowWindow(GetDlgItem(h, id), on ? SW_SHOW : SW_HIDE);
}

// Fills the fields even while they are hidden. They hold the current colour, and OK reads it from
// there.
void setColourFields(HWND h, COLORREF c) {
  const int v[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
  for (int i = 0; i < 3; ++i) SetDlgItemText(h, kColourFields[i], std::to_string(v[i]).c_str());
}

// The colour in the three fields; false (with the field in error focused) unless each holds a
// whole number from 0 to 255 and nothing else.
bool readColourFields(HWND h, COLORREF &out) {
  int v[3];
  for (int i = 0; i < 3; ++i) {
    char buf[16] = "";
    GetDlgItemText(h, kColourFields[i], buf, sizeof buf);
    char *end = nullptr;
    long n = strtol(buf, &end, 10);
    while (end && *end == ' ') ++end;
    // Catches an empty field (nothing parsed), trailing characters as in "12x", and numbers out of
    // range such as 256. "200 " passes, since the loop above skips the blanks after the number.
    if (end == buf || !end || *end || n < 0 || n > 255) {
      SendMessage(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(h, kColourFields[i])), TRUE);
      return false;
    }
    v[i] = static_cast<int>(n);
  }
  // Reached only when all three fields are good, so out is never partly written.
  out = RGB(v[0], v[1], v[2]);
  return true;
}

// Dialog procedure of the colour chooser. A list selection goes into the three fields, and both
// "Add to Custom Colors" and OK take the colour from the fields, so a typed value and a picked one
// follow the same path.
INT_PTR colourProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto *run = reinterpret_cast<ColourRun *>(GetWindowLongPtr(h, DWLP_USER));
  if (m == WM_INITDIALOG) {
    run = reinterpret_cast<ColourRun *>(l);
    SetWindowLongPtr(h, DWLP_USER, l);
    HWND list = GetDlgItem(h, kColourList);
    int selected = -1;
    for (int i = 0; i < kBasicCount; ++i) {
      SendMessage(list, LB_ADDSTRING, 0,
                  reinterpret_cast<LPARAM>(colourEntry(kBasicColours[i].name, kBasicColours[i].rgb).c_str()));
      // The first match wins, and the basic colours come first: black selects the basic row even
      // if unused custom slots hold 0 as well. A colour in neither group leaves the list without a
      // selection and appears only in the fields.
      if (selected < 0 && kBasicColours[i].rgb == run->colour) selected = i;
    }
    for (int i = 0; i < kCustomColours; ++i) {
      SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(customEntry(i, run->custom[i]).c_str()));
      if (selected < 0 && run->custom[i] == run->colour) selected = kBasicCount + i;
    }
    if (selected >= 0) SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    setColourFields(h, run->colour);
    bool open = (run->flags & CC_FULLOPEN) != 0;
    showColourFields(h, open);
    // The button opens the custom part, so it is of use only while that part is closed and the
    // caller has not forbidden it with CC_PREVENTFULLOPEN.
    EnableWindow(GetDlgItem(h, kColourDefine), !open && !(run->flags & CC_PREVENTFULLOPEN));
    return TRUE;
  }
  if (!run || m != WM_COMMAND) return FALSE;
  int id = LOWORD(w);
  if (id == kColourList && HIWORD(w) == LBN_SELCHANGE) {
    int i = static_cast<int>(SendDlgItemMessage(h, kColourList, LB_GETCURSEL, 0, 0));
    if (i >= 0 && i < kBasicCount) setColourFields(h, kBasicColours[i].rgb);
    else if (i >= kBasicCount && i < kBasicCount + kCustomColours) setColourFields(h, run->custom[i - kBasicCount]);
    return TRUE;
  }
  // Drops the remaining notifications, such as those an edit field sends while the user types.
  if (HIWORD(w) != BN_CLICKED) return FALSE;
  if (id == kColourDefine) {
    showColourFields(h, TRUE);
    // The focus moves on before the button is disabled, so it does not stay on a control that can
    // no longer take keys.
    SendMessage(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(h, kColourRed)), TRUE);
    EnableWindow(GetDlgItem(h, kColourDefine), FALSE);
    return TRUE;
  }
  if (id == kColourAddCustom) {
    COLORREF c;
    if (!readColourFields(h, c)) {
      MessageBeep(MB_ICONEXCLAMATION);
      return TRUE;
    }
    // Slots are filled in turn from 0 in each run, whatever they held before; once all are used,
    // the oldest addition is overwritten.
    int slot = run->nextCustom;
    run->custom[slot] = c;
    run->nextCustom = (slot + 1) % kCustomColours;
    HWND list = GetDlgItem(h, kColourList);
    // The row's text is replaced by deleting it and inserting it at the same index, which keeps
    // the rows in step with the slots. The selection is set again afterwards, because it does not
    // follow the new row by itself.
    SendMessage(list, LB_DELETESTRING, static_cast<WPARAM>(kBasicCount + slot), 0);
    SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(kBasicCount + slot),
                reinterpret_cast<LPARAM>(customEntry(slot, c).c_str()));
    SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(kBasicCount + slot), 0);
    return TRUE;
  }
  if (id == IDOK) {
    COLORREF c;
    if (!readColourFields(h, c)) {
      MessageBeep(MB_ICONEXCLAMATION);
      return TRUE;
    }
    run->colour = c;
    EndDialog(h, IDOK);
    return TRUE;
  }
  if (id == IDCANCEL) {
    EndDialog(h, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

// Runs the dialog on the working copy and returns true only for OK. run.custom may have changed
// even when the result is false, so the caller must drop it then.
bool runColourChooser(HWND owner, ColourRun &run) {
  Template t = box("Color", 232, 182);
  t.items = {
      control(0x83, "", LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP, kColourList, 7, 7, 112, 146),
      control(0x80, "&Define Custom Colors >>", BS_PUSHBUTTON | WS_TABSTOP, kColourDefine, 7, 160, 112, 14),
      control(0x82, "&Red:", SS_LEFT, kColourLabelRed, 127, 9, 34, 10),
      control(0x81, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kColourRed, 165, 7, 30, 12),
      control(0x82, "&Green:", SS_LEFT, kColourLabelGreen, 127, 27, 34, 10),
      control(0x81, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kColourGreen, 165, 25, 30, 12),
      control(0x82, "&Blue:", SS_LEFT, kColourLabelBlue, 127, 45, 34, 10),
      control(0x81, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kColourBlue, 165, 43, 30, 12),
      control(0x80, "&Add to Custom Colors", BS_PUSHBUTTON | WS_TABSTOP, kColourAddCustom, 127, 63, 98, 14),
      control(0x80, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 127, 160, 48, 14),
      control(0x80, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 177, 160, 48, 14),
  };
  std::vector<uint8_t> bytes = plat::dlg::writeTemplate(t);
  return plat::dlg::dialogBox(nullptr, bytes.data(), bytes.size(), owner, colourProc, reinterpret_cast<LPARAM>(&run)) ==
         IDOK;
}

}  // namespace

// ---- folder browser ----

PIDLIST_ABSOLUTE SHBrowseForFolder(BROWSEINFO *bi) {
  if (!bi) return nullptr;
  plat::FolderRequest req{bi->hwndOwner, bi->lpszTitle ? bi->lpszTitle : "", "", bi->ulFlags};
  if (bi->lpfn) {
    // The static registers the class once for the process, and its initialisation is safe when
    // several threads arrive together. If it fails, the callback is skipped and the browser goes
    // on without it.
    static bool registered = [] {
      WNDCLASS wc{0, browserProc, 0, nullptr, kBrowserClass};
      return RegisterClass(&wc) != 0;
    }();
    if (registered) {
      HWND h = CreateWindow(kBrowserClass, req.title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr);
      if (h) {
        // Must come before the callback: a BFFM_SETSELECTIONA sent from within it is written
        // through this pointer into req.selection. The window is destroyed right after the call,
        // so the callback must not keep its handle.
        SetWindowLongPtr(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&req.selection));
        bi->lpfn(h, BFFM_INITIALIZED, 0, bi->lParam);
        DestroyWindow(h);
      }
    }
  }
  std::string path;
  bool ok;
  if (auto answer = answerer(g_folder)) {
    ok = answer(req, path);
  } else if (onDisplay()) {
    Chooser c;
    c.text = req.selection;
    ok = runChooser(req.owner, req.title.empty() ? "Browse for Folder" : req.title, "&Folder:", c);
    path = c.text;
  } else {
    ok = false;
  }
  if (!ok || path.empty()) return nullptr;
  // Only folders are chosen (BIF_RETURNONLYFSDIRS asks for what the file system holds).
  struct stat st;
  // stat follows symbolic links, so a link to a folder is accepted. A typed path that does not
  // exist or names a file gives the same null result as a cancel.
  if ((bi->ulFlags & BIF_RETURNONLYFSDIRS) && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return nullptr;
  // The display name is the last part of the path: "/srv/data" gives "data". The caller's buffer
  // must hold MAX_PATH bytes.
  if (bi->pszDisplayName) {
    size_t slash = path.find_last_of('/');
    copyOut(bi->pszDisplayName, MAX_PATH, slash == std::string::npos ? path : path.substr(slash + 1));
  }
  return new ItemIdList__{path};
}

BOOL SHGetPathFromIDList(PIDLIST_ABSOLUTE item, char *path) {
  if (!item || !path) return FALSE;
  // A path that does not fit with its terminator is refused, since a shortened one would name
  // something else. pathOfIdList has no such limit.
  if (item->path.size() >= static_cast<size_t>(MAX_PATH)) {
    path[0] = 0;
    return FALSE;
  }
  copyOut(path, MAX_PATH, item->path);
  return TRUE;
}

void ILFree(PIDLIST_ABSOLUTE item) { delete item; }
std::string plat::pathOfIdList(PIDLIST_ABSOLUTE item) { return item ? item->path : std::string(); }

// ---- font chooser ----

BOOL ChooseFont(CHOOSEFONT *cf) {
  if (!cf || cf->lStructSize != sizeof(CHOOSEFONT) || !cf->lpLogFont) return FALSE;
  plat::FontRequest req{cf->hwndOwner, {}, {}, 0, 0, cf->Flags};
  // Without the flag the record's font is ignored, so req.initial stays empty and the answerer or
  // chooser starts without a preferred face.
  if (cf->Flags & CF_INITTOLOGFONTSTRUCT) req.initial = *cf->lpLogFont;
  if (cf->Flags & CF_LIMITSIZE) {
    req.sizeMin = cf->nSizeMin;
    req.sizeMax = cf->nSizeMax;
  }
  struct Listing {
    std::vector<std::string> *faces;
    bool fixedOnly;
  } listing{&req.faces, (cf->Flags & CF_FIXEDPITCHONLY) != 0};
  EnumFontFamiliesEx(
      nullptr, nullptr,
      [](const LOGFONTA *lf, const TEXTMETRICW *, DWORD, LPARAM p) {
        auto *l = reinterpret_cast<Listing *>(p);
        // The low two bits of the pitch field say whether the face is fixed or variable; the bits
        // above them hold the family and must be masked off.
        if (!l->fixedOnly || (lf->lfPitchAndFamily & 0x3) == FIXED_PITCH) l->faces->push_back(lf->lfFaceName);
        // A nonzero result keeps the enumeration going.
        return 1;
      },
      reinterpret_cast<LPARAM>(&listing), 0);
  plat::FontAnswer a;
  bool ok;
  if (auto answer = answerer(g_font)) {
    ok = answer(req, a);
  } else if (onDisplay()) {
    Chooser c;
    c.items = req.faces;
    c.textFollowsList = false;
    c.text = "10";
    for (size_t i = 0; i < c.items.size(); ++i)
      if (strcasecmp(c.items[i].c_str(), req.initial.lfFaceName) == 0) c.selected = static_cast<int>(i);
    ok = runChooser(req.owner, "Font", "&Size:", c) && c.selected >= 0;
    if (ok) {
      a.face = c.items[static_cast<size_t>(c.selected)];
      // Text that is not a number gives 0, which the size check below rejects.
      a.pointSize = atoi(c.text.c_str());
    }
  } else {
    ok = false;
  }
  if (!ok) return FALSE;
  // Only a face that is offered, at a size within the limits, is taken.
  auto face = std::find_if(req.faces.begin(), req.faces.end(),
                           [&](const std::string &f) { return strcasecmp(f.c_str(), a.face.c_str()) == 0; });
  // Uses the list's own entry from here on: the comparison ignores case, and the record gets the
  // spelling under which the font was enumerated.
  if (face == req.faces.end() || a.pointSize <= 0) return FALSE;
  // A size outside the limits fails the whole call; it is not moved to the nearest limit.
  if ((cf->Flags & CF_LIMITSIZE) && (a.pointSize < cf->nSizeMin || a.pointSize > cf->nSizeMax)) return FALSE;
  LOGFONTA lf{};
  // Converts points to pixels at 96 per inch, with 36 added to round to the nearest: 11 points
  // give (1056 + 36) / 72 = 15. The minus sign marks a character height, not a cell height.
  lf.lfHeight = -((a.pointSize * 96 + 36) / 72);
  lf.lfWeight = a.weight;
  lf.lfItalic = a.italic ? 1 : 0;
  lf.lfOutPrecision = 3;
  lf.lfClipPrecision = 2;
  lf.lfQuality = 1;
  copyOut(lf.lfFaceName, sizeof lf.lfFaceName, *face);
  *cf->lpLogFont = lf;
  // The record counts in tenths of a point, so 11 points are stored as 110.
  cf->iPointSize = a.pointSize * 10;
  cf->nFontType = 0x2000;  // a screen font
  return TRUE;
}

// ---- colour chooser ----

BOOL ChooseColor(CHOOSECOLOR *cc) {
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLOR) || !cc->lpCustColors) return FALSE;
  ColourRun run{};
  // Keeps only the three colour bytes, so that stray high bits do not spoil the comparison with
  // the list entries.
  run.colour = (cc->Flags & CC_RGBINIT) ? (cc->rgbResult & 0x00FFFFFF) : RGB(0, 0, 0);
  run.flags = cc->Flags;
  // The caller's array must have room for kCustomColours entries; as many are read here and
  // written back on success.
  std::copy(cc->lpCustColors, cc->lpCustColors + kCustomColours, run.custom);
  plat::ColourRequest req{cc->hwndOwner, run.colour, cc->Flags};
  bool ok;
  if (auto answer = answerer(g_colour)) {
    // The answerer edits the working colour and custom slots directly; if it then returns false,
    // its changes are dropped with run.
    ok = answer(req, run.colour, run.custom);
  } else if (onDisplay()) {
    ok = runColourChooser(req.owner, run);
  } else {
    ok = false;
  }
  if (!ok) return FALSE;
  cc->rgbResult = run.colour & 0x00FFFFFF;
  std::copy(run.custom, run.custom + kCustomColours, cc->lpCustColors);
  return TRUE;
}

// ---- print dialog ----

std::u16string devNamesDevice(HGLOBAL devNames) {
  if (!devNames) return {};
  SIZE_T size = GlobalSize(devNames);
  auto *p = static_cast<const uint8_t *>(GlobalLock(devNames));
  std::u16string out;
  // A block too small for the header is not read at all, and the result is an empty name.
  if (p && size >= sizeof(DEVNAMES)) {
    DEVNAMES dn;
    memcpy(&dn, p, sizeof dn);
    // Offsets count characters from the block's start; the name must end within the block.
    for (size_t at = static_cast<size_t>(dn.wDeviceOffset) * 2; at + 2 <= size; at += 2) {
      char16_t c;
      // Copied by bytes because the offset comes from the block and p is only a byte pointer. A
      // name without a terminator ends at the block's end.
      memcpy(&c, p + at, 2);
      if (!c) break;
      out += c;
    }
  }
  if (p) GlobalUnlock(devNames);
  return out;
}

// Builds a movable block that the caller owns and releases with GlobalFree. After the header of 4
// characters come the driver, the device and an empty output name. For the device "Lab" the
// offsets are 4, 13 and 17, in a block of 18 characters.
HGLOBAL makeDevNames(const std::u16string &device) {
  const std::u16string driver = u"WINSPOOL";
  size_t chars = sizeof(DEVNAMES) / 2 + driver.size() + 1 + device.size() + 1 + 1;
  // GHND fills the block with zeros, which supplies the terminators and the empty output name;
  // only the characters are copied below.
  HGLOBAL h = GlobalAlloc(GHND, chars * 2);
  auto *p = static_cast<char16_t *>(GlobalLock(h));
  if (!p) return h;
  DEVNAMES dn{static_cast<WORD>(sizeof(DEVNAMES) / 2), 0, 0, 0};
  dn.wDeviceOffset = static_cast<WORD>(dn.wDriverOffset + driver.size() + 1);
  dn.wOutputOffset = static_cast<WORD>(dn.wDeviceOffset + device.size() + 1);
  memcpy(p, &dn, sizeof dn);
  memcpy(p + dn.wDriverOffset, driver.data(), driver.size() * 2);
  memcpy(p + dn.wDeviceOffset, device.data(), device.size() * 2);
  GlobalUnlock(h);
  return h;
}

BOOL PrintDlg(PRINTDLG *pd) {
  if (!pd || pd->lStructSize != sizeof(PRINTDLG)) return FALSE;
  plat::PrintRequest req{pd->hwndOwner, plat::printerNames(), plat::defaultPrinter(), pd->Flags};
  plat::PrintAnswer a;
  bool ok;
  // The default printer is returned without asking anyone, so this comes before the answerer and
  // the display.
  if (pd->Flags & PD_RETURNDEFAULT) {
    a.printer = req.defaultPrinter;
    ok = !a.printer.empty();
  } else if (auto answer = answerer(g_print)) {
    ok = answer(req, a);
  } else if (onDisplay()) {
    Chooser c;
    c.items = req.printers;
    c.text = "1";
    for (size_t i = 0; i < c.items.size(); ++i)
      if (c.items[i] == req.defaultPrinter) c.selected = static_cast<int>(i);
    ok = runChooser(req.owner, "Print", "&Copies:", c) && c.selected >= 0;
    if (ok) {
      a.printer = c.items[static_cast<size_t>(c.selected)];
      // Text that is not a number, zero and negative counts all become one copy.
      a.copies = std::max(1, atoi(c.text.c_str()));
    }
  } else {
    ok = false;
  }
  // Only a printer of the list is taken.
  if (!ok || std::find(req.printers.begin(), req.printers.end(), a.printer) == req.printers.end()) return FALSE;
  std::u16string device = plat::utf8ToUtf16(a.printer);
  // The device context is created before hDevNames is touched, so a failure here leaves the
  // caller's printer block valid. On success the caller owns the context.
  if (pd->Flags & PD_RETURNDC) {
    pd->hDC = CreateDCW(u"WINSPOOL", device.c_str(), nullptr, nullptr);
    if (!pd->hDC) return FALSE;
  }
  if (pd->hDevNames) GlobalFree(pd->hDevNames);
  pd->hDevNames = makeDevNames(device);
  // Limits the count from an answerer too: 5000 becomes 999 and 0 becomes 1.
  pd->nCopies = static_cast<WORD>(std::clamp(a.copies, 1, 999));
  return TRUE;
}

// ---- page setup ----

BOOL PageSetupDlgW(PAGESETUPDLGW *psd) {
  if (!psd || psd->lStructSize != sizeof(PAGESETUPDLGW)) return FALSE;
  PageSetupRun run{psd, plat::printerNames()};
  // A record that names no device gets the default printer, so the dialog has one to preselect.
  // PSD_RETURNDEFAULT forces this even over a named device and returns before the margins are
  // touched. Without a default printer the call fails and the old block stays.
  if (!devNamesDevice(psd->hDevNames).size() || (psd->Flags & PSD_RETURNDEFAULT)) {
    std::string def = plat::defaultPrinter();
    if (def.empty()) return FALSE;
    if (psd->hDevNames) GlobalFree(psd->hDevNames);
    psd->hDevNames = makeDevNames(plat::utf8ToUtf16(def));
    if (psd->Flags & PSD_RETURNDEFAULT) return TRUE;
  }
  // Margins that the caller has not marked as set are started from zero, not from whatever the
  // record holds.
  if (!(psd->Flags & PSD_MARGINS)) psd->rtMargin = RECT{0, 0, 0, 0};
  // Headless, with nobody to play the user, the settings are taken as they stand (printing
  // without a display goes on with the record it has).
  if (!onDisplay() && !plat::dlg::hasModalObserver()) return TRUE;
  const uint8_t *data;
  size_t size;
  // Declared out here because data points into it until dialogBox returns.
  std::vector<uint8_t> own;
  if (psd->Flags & PSD_ENABLEPAGESETUPTEMPLATE) {
    HRSRC r = FindResource(static_cast<HMODULE>(psd->hInstance), psd->lpPageSetupTemplateName,
                           MAKEINTRESOURCE(RT_DIALOG));
    if (!r) return FALSE;
    data = r->data.data();
    size = r->data.size();
  } else {
    own = defaultPageSetupTemplate();
    data = own.data();
    size = own.size();
  }
  // Nothing needs copying back: pageSetupProc has written into the caller's record by the time OK
  // ends the dialog.
  return plat::dlg::dialogBox(psd->hInstance, data, size, psd->hwndOwner, pageSetupProc,
                              reinterpret_cast<LPARAM>(&run)) == IDOK;
}

// ---- message box ----

int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type) {
  // Indexed by the low four bits of type, so the order of the sets is fixed by the MB_ constants.
  static const std::vector<int> kSets[] = {{IDOK},         {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
                                           {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO},    {IDRETRY, IDCANCEL}};
  UINT kind = type & 0x0F;
  // An unknown kind is shown with a single OK button, which also keeps the index within the table.
  if (kind > 5) kind = 0;
  plat::MessageBoxRequest req{owner, text ? text : "", caption ? caption : "Error", type, kSets[kind], 0};
  // Bits 8 to 11 hold the index of the default button. Type 0x104 is the Yes/No set with index 1,
  // so No is the default; 0x304 asks for a fourth button, which that set lacks, and falls back to
  // Yes.
  size_t def = (type >> 8) & 0x0F;
  req.defaultButton = req.buttons[def < req.buttons.size() ? def : 0];
  if (auto answer = answerer(g_box)) {
    int r = answer(req);
    // Callers compare the result with the buttons they asked for, so a reply that is not among
    // them is replaced by the default.
    return std::find(req.buttons.begin(), req.buttons.end(), r) != req.buttons.end() ? r : req.defaultButton;
  }
  if (onDisplay()) return showBox(req);
  // Headless: the notice service shows it where it can, and the default answers.
  return MessageBoxW(owner, plat::utf8ToUtf16(req.text).c_str(), plat::utf8ToUtf16(req.caption).c_str(), type);
}

// ---- help ----

HWND HtmlHelpA(HWND caller, const char *file, UINT, DWORD_PTR) {
  if (!file || !*file) return nullptr;
  std::string path = file;
  // The desktop opens whole files, so the topic after "::" is cut off: "manual.chm::/intro.htm"
  // opens "manual.chm".
  size_t topic = path.find("::");
  if (topic != std::string::npos) path.resize(topic);
  if (path.empty() || plat::OpenWithDesktop(path) != 0) return nullptr;
  // Callers test the result against null for success. Without a caller window there is no real
  // handle to give, so 1 stands for success and must not be used as a window.
  return caller ? caller : reinterpret_cast<HWND>(static_cast<intptr_t>(1));
}

namespace plat {
// This setter and the four below replace one slot each. An empty answerer removes the current one,
// and later calls go back to the dialog or the behaviour without a display.
void setFolderAnswerer(FolderAnswerer a) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_folder = std::move(a);
}
void setFontAnswerer(FontAnswerer a) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_font = std::move(a);
}
void setColourAnswerer(ColourAnswerer a) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_colour = std::move(a);
}
void setPrintAnswerer(PrintAnswerer a) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_print = std::move(a);
}
void setMessageBoxAnswerer(MessageBoxAnswerer a) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_box = std::move(a);
}
}  // namespace plat
