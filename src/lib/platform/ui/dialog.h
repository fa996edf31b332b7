// Dialogs: dialog templates (the classic and the extended layout) become a dialog window of the
// class "#32770" with its controls, sized in dialog units of the template's font; the dialog
// manager (DefDlgProc) runs the dialog procedure and keeps the default button; modal dialogs run
// their own loop, which disables the owner and gives it back the state it had; IsDialogMessage
// gives the keyboard its dialog meaning (Tab, arrows within groups, Enter, Escape, mnemonics).
//
// Templates are outside data when they come from resource files: the parser reads them through
// bounded reads and refuses a template that does not fit in the bytes it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/controls.h"

// Dialog styles.
constexpr DWORD DS_ABSALIGN = 0x01, DS_SYSMODAL = 0x02, DS_3DLOOK = 0x04, DS_FIXEDSYS = 0x08, DS_NOFAILCREATE = 0x10,
                DS_LOCALEDIT = 0x20, DS_SETFONT = 0x40, DS_MODALFRAME = 0x80, DS_NOIDLEMSG = 0x100,
                DS_SETFOREGROUND = 0x200, DS_CONTROL = 0x400, DS_CENTER = 0x800, DS_CENTERMOUSE = 0x1000,
                DS_CONTEXTHELP = 0x2000, DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;
// A child whose own children take part in its parent dialog's keyboard walk (tab pages).
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001, WS_EX_CONTEXTHELP = 0x00000400,
                WS_EX_CONTROLPARENT = 0x00010000;

// The dialog class and its window bytes: the message result, the dialog procedure, the user value.
inline const char *const WC_DIALOG = "#32770";
constexpr int DWLP_MSGRESULT = 0, DWLP_DLGPROC = 8, DWLP_USER = 16;
constexpr int DLGWINDOWEXTRA = 48;

constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132, WM_CTLCOLOREDIT = 0x0133, WM_CTLCOLORLISTBOX = 0x0134,
               WM_CTLCOLORBTN = 0x0135, WM_CTLCOLORDLG = 0x0136, WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_COMPAREITEM = 0x0039, WM_VKEYTOITEM = 0x002E, WM_CHARTOITEM = 0x002F, WM_QUERYDRAGICON = 0x0037;
constexpr UINT DM_GETDEFID = WM_USER + 0, DM_SETDEFID = WM_USER + 1, DM_REPOSITION = WM_USER + 2;
constexpr WORD DC_HASDEFID = 0x534B;

// What a control tells the dialog manager it wants of the keyboard (WM_GETDLGCODE).
constexpr LRESULT DLGC_WANTARROWS = 0x0001, DLGC_WANTTAB = 0x0002, DLGC_WANTALLKEYS = 0x0004,
                  DLGC_WANTMESSAGE = 0x0004, DLGC_HASSETSEL = 0x0008, DLGC_DEFPUSHBUTTON = 0x0010,
                  DLGC_UNDEFPUSHBUTTON = 0x0020, DLGC_RADIOBUTTON = 0x0040, DLGC_WANTCHARS = 0x0080,
                  DLGC_STATIC = 0x0100, DLGC_BUTTON = 0x2000;

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#pragma pack(push, 2)
// The fixed heads of the classic layout; the variable parts (menu, class, title, font, the
// item's class, text and creation data) follow as the parser reads them.
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x, y, cx, cy;
};
struct DLGITEMTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  short x, y, cx, cy;
  WORD id;
};
#pragma pack(pop)

// Creates a modeless dialog (shown when the template has WS_VISIBLE). Null when the template is
// malformed or the dialog or one of its controls cannot be created (without DS_NOFAILCREATE).
// The template is read within the resource entry or registered template memory that holds it;
// a template in no such memory is taken as the program's own.
HWND CreateDialogIndirectParam(HINSTANCE instance, const DLGTEMPLATE *tmpl, HWND parent, DLGPROC proc, LPARAM param);
// The same from the RT_DIALOG resource of a module's bundle.
HWND CreateDialogParam(HINSTANCE instance, const char *name, HWND parent, DLGPROC proc, LPARAM param);
// Runs a modal dialog: the owner's top-level window is disabled while it runs and left as it was
// before (enabled again only when it was enabled). Returns EndDialog's result; -1 when the
// dialog could not be made or the loop met WM_QUIT (which is posted again for the outer loop).
INT_PTR DialogBoxIndirectParam(HINSTANCE instance, const DLGTEMPLATE *tmpl, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParam(HINSTANCE instance, const char *name, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// TRUE when the message was for the dialog (or one of its controls) and has been handled,
// dispatched included.
BOOL IsDialogMessage(HWND dialog, MSG *msg);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Dialog units to pixels with the dialog's font.
BOOL MapDialogRect(HWND dialog, RECT *rect);
// The base units of the default dialog font: width in the low word, height in the high word.
LONG GetDialogBaseUnits();
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
// The context-help id of a window (0 when none was set).
BOOL SetWindowContextHelpId(HWND hwnd, DWORD id);
DWORD GetWindowContextHelpId(HWND hwnd);

namespace plat::dlg {

// A class or a text of a template: an ordinal (0xFFFF then the number), a text, or nothing.
struct NameOrOrd {
  bool present = false;
  bool ordinal = false;
  WORD ord = 0;
  std::string text;  // UTF-8
};

struct Item {
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  NameOrOrd cls, text;
  std::vector<uint8_t> creationData;
};

struct Template {
  bool extended = false;
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  NameOrOrd menu, cls;
  std::string title;
  // Present when the style has DS_SETFONT.
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::string face;
  std::vector<Item> items;
};

// Reads a classic or extended template; false (with the reason) when a field or a text runs
// past the end or the item count promises more items than the bytes hold.
bool parseTemplate(const uint8_t *data, size_t size, Template &out, std::string *error = nullptr);
// Writes a template (extended when `extended` is set), what programs build in memory and the
// resource packer stores.
std::vector<uint8_t> writeTemplate(const Template &tmpl);

// The window class a template item names (the six predefined atoms give their class names).
std::string itemClassName(const NameOrOrd &cls);

// The client size in pixels that a template's dialog units give in its font; false when the
// template is malformed.
bool templatePixelSize(const uint8_t *data, size_t size, SIZE &out);

// Creates a dialog from template bytes of a known size; `modal` leaves it hidden for the modal
// loop to show.
HWND createDialog(HINSTANCE instance, const uint8_t *data, size_t size, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR dialogBox(HINSTANCE instance, const uint8_t *data, size_t size, HWND owner, DLGPROC proc, LPARAM param);

// Registers memory that holds templates, so that the pointer calls read within it: the resource
// sources call this for the files they hold. The registration ends with the object.
class TemplateMemory {
 public:
  TemplateMemory(const void *data, size_t size);
  ~TemplateMemory();
  TemplateMemory(const TemplateMemory &) = delete;
  TemplateMemory &operator=(const TemplateMemory &) = delete;

 private:
  const void *data_;
};

// Called on the dialog's thread with each modal dialog once it is shown and before its loop
// runs: a test plays the user here (it posts keys, sets texts, ends the dialog). Empty: none.
using ModalObserver = std::function<void(HWND dialog)>;
void setModalObserver(ModalObserver observer);
bool hasModalObserver();
// Hands a modal window that is about to run its loop to the observer (the layer's modal loops).
void observeModal(HWND dialog);
// The activation around a modal window's loop. beginModal, once the modal window is shown, makes
// it the active one (the window active before hears WM_ACTIVATE with WA_INACTIVE) and keeps what
// the caller took before making it: the focus then (a dialog owner keeps that control as its
// last focused one), the owner and whether the owner was disabled already. endModal, once the
// loop is over and before the modal window goes, enables the owner again unless it was disabled
// before, and hands the activation back to it (with no owner, to the window active before while
// it is there and enabled); the focus goes back to the control that had it when the window
// activated does not take it within itself, so typing goes on where it was before the box.
struct ModalRun {
  HWND owner = nullptr;
  bool ownerWasDisabled = false;
  HWND focusBefore = nullptr;
  HWND activeBefore = nullptr;
};
void beginModal(HWND modal, ModalRun &run);
void endModal(HWND modal, const ModalRun &run);

// Types keys into the calling thread's windows as the display would: each key goes to the window
// that has the focus once the keys before it have been handled (so a Tab moves where the next
// letters land), as WM_KEYDOWN, WM_CHAR when it has a character, and WM_KEYUP (the system-key
// messages with Alt; Shift held as GetKeyState reports it). Headless tests type with it.
struct KeyStroke {
  int vk = 0;
  char16_t ch = 0;
  bool shift = false;
  bool alt = false;
};
void typeKeys(std::vector<KeyStroke> keys);
// The strokes of a plain ASCII text.
std::vector<KeyStroke> keysOfText(std::string_view text);

// The group of a control: from the nearest WS_GROUP sibling at or before it up to the next one
// (what arrow keys walk and what an automatic radio button clears).
std::vector<HWND> groupOf(HWND ctl);

// The bytes a caller holding only a template pointer may read from it: up to the end of the
// registered template memory or resource entry that holds it; a template in neither is the
// program's own and is read up to its natural end.
size_t boundOfTemplate(const void *tmpl);

}  // namespace plat::dlg
