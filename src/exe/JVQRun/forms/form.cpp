/*
 * Builds script forms from dialog resources, runs them modally and takes them down. CreateForm
 * finds the template and makes a plain dialog or a tab sheet; WM_INITDIALOG then reaches
 * FormDialogProc, which has LoadFormObjects attach script objects before the load event fires.
 * Later messages become form events or control callbacks. A modal form ends through a posted
 * message, which ModalLoop takes from the queue to enable the owner and destroy the window, so the
 * window is not destroyed while its own procedure is still running. g_currentParent carries the
 * parent object from CreateForm to LoadFormObjects.
 */
#include "exe/JVQRun/forms/form.h"

#include <strings.h>

#include <string>

#include "exe/JVQRun/forms/resources.h"
#include "exe/JVQRun/forms/stddlg.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/lereader.h"
#include "platform/ui/menu.h"
#include "platform/utf.h"
#include "util/trace.h"

namespace {

// ModalForm puts this property on the window it runs. FormExit reads it to choose between posting
// the end message and destroying at once, and ModalLoop reads it to decide whether a non-zero code
// ends the loop.
constexpr const char *kModalProp = "zelmodal";
constexpr int kObjDataVersion = 129, kTabVersion = 128;
constexpr int kWindowFail = TRACE_WINDOW | TRACE_FAIL;

// The parent object of the form being made: its object data registers the form below it.
ObjRecord *g_currentParent = nullptr;
std::string g_helpFile;

UINT destroyMessage() { return ObjFormDestroyMessage(); }

// The ZELTABDIALOG template starts with its version and signature words.
bool isTabTemplate(const void *p, size_t size) {
  // The signature alone is not enough: an extended dialog template also has 0xFFFF as its second
  // word, but 1 as its first, so the version must match too.
  plat::LeReader r(static_cast<const uint8_t *>(p), size);
  uint16_t v = r.u16(), sig = r.u16();
  return r.ok() && v == kTabVersion && sig == 0xFFFF;
}

std::string className(HWND h) { return plat::detail::windowClassName(h); }

// A control notification that marks a tab page as changed.
bool marksChanged(HWND control, UINT code) {
  // Code 0 is BN_CLICKED. The other codes are numbered per control class, so the class name has to
  // decide: 1 is a selection change in a list box or combo box, but not in an edit control.
  if (code == 0) return true;
  std::string cls = className(control);
  if (strcasecmp(cls.c_str(), "EDIT") == 0) return code == EN_UPDATE || code == EN_CHANGE;
  if (strcasecmp(cls.c_str(), "COMBOBOX") == 0) return code == CBN_SELCHANGE || code == CBN_EDITCHANGE || code == CBN_EDITUPDATE;
  if (strcasecmp(cls.c_str(), "LISTBOX") == 0 || strcasecmp(cls.c_str(), "zelFieldListbox") == 0)
    return code == LBN_SELCHANGE;
  return false;
}

// Ends a form from its own procedure: the exit event, its tooltips and objects go, and the
// modal loop destroys the window.
void endForm(HWND dlg, int code, HWND target) {
  // The exit event comes first because its handler may still use the form's objects. The window to
  // destroy travels in lParam, since target can be the sheet around dlg.
  FireFormEvent(dlg, FORM_EXIT, 0);
  ObjRemoveFormTooltips(dlg);
  ObjDeleteFormObjects(dlg);
  PostMessage(dlg, destroyMessage(), static_cast<WPARAM>(code), reinterpret_cast<LPARAM>(target));
}

void dropObjects(HWND w) {
  // Recurses into the children before testing w itself, so that pages inside a sheet without an
  // object are still reached.
  for (HWND c : plat::childWindows(w)) dropObjects(c);
  if (ObjFindByHWND(nullptr, w)) {
    ObjRemoveFormTooltips(w);
    ObjDeleteFormObjects(w);
  }
}

// Gives the layout of the structure that WM_HELP's lParam points to, so the order and types of the
// fields must stay as they are.
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
};

}  // namespace

HWND CreateForm(HINSTANCE instance, int formId, ObjRecord *parent, DLGPROC proc, int startPage) {
  g_currentParent = parent;
  TraceLog(TRACE_WINDOW, "CreateForm(%d)\n", formId);
  const char *name = MAKEINTRESOURCE(static_cast<WORD>(formId));
  ResSource *src = nullptr;
  const plat::res::Entry *e = ResFindResource(&src, name, "ZELTABDIALOG", 0);
  if (!e) {
    src = nullptr;
    e = ResFindResource(&src, name, MAKEINTRESOURCE(RT_DIALOG), 0);
  }
  if (!e) {
    TraceLog(kWindowFail, "CreateForm: can't find dialog resource %d\n", formId);
    return nullptr;
  }
  uint32_t size = 0;
  ResBlock *block = ResLoadResource(src, e, &size);
  const void *tmpl = ResLockResource(src, block);
  HWND parentWindow = parent ? ObjGetHWND(parent) : nullptr;
  HWND h = nullptr;
  if (tmpl && isTabTemplate(tmpl, size))
    h = CreateTabDialogIndirect(instance, tmpl, size, parentWindow, proc, startPage);
  else if (tmpl)
    h = plat::dlg::createDialog(instance, static_cast<const uint8_t *>(tmpl), size, parentWindow, proc, formId);
  if (!h)
    TraceLog(kWindowFail, "CreateForm: can't create form %d\n", formId);
  else if (formId >= 0 && formId < 0x10000)
    SetWindowLongPtr(h, GWLP_ID, formId);
  // The template is needed only while the window is being made. Pages of a tab dialog do not
  // depend on this block, because each holds its own in its TabPageRecord.
  ResUnlockResource(src, block);
  ResFreeResource(src, block);
  return h;
}

int ModalForm(HINSTANCE instance, int formId, ObjRecord *parent, DLGPROC proc, int startPage) {
  TraceLog(TRACE_WINDOW, "ModalForm(%d)\n", formId);
  HWND form = CreateForm(instance, formId, parent, proc, startPage);
  if (!form) return 0;
  // Climbs past child windows to the top-level one, which is the window to block. EnableWindow
  // returns non-zero when the window was already disabled; ModalLoop then gets a null owner and
  // leaves it alone.
  HWND owner = parent ? ObjGetHWND(parent) : nullptr;
  while (owner && (GetWindowLongPtr(owner, GWL_STYLE) & WS_CHILD)) owner = GetParent(owner);
  // An owner the script had disabled stays disabled after the form.
  bool wasDisabled = owner ? EnableWindow(owner, FALSE) != FALSE : false;
  SetProp(form, kModalProp, reinterpret_cast<HANDLE>(static_cast<intptr_t>(1)));
  plat::dlg::observeModal(form);
  return ModalLoop(wasDisabled ? nullptr : owner, form);
}

int ModalLoop(HWND owner, HWND form) {
  TraceLog(TRACE_WINDOW, "ModalLoop %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)));
  const UINT destroy = destroyMessage();
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0)) {
    if (m.message == destroy) {
      HWND w = reinterpret_cast<HWND>(m.lParam);
      int code = static_cast<int>(m.wParam);
      // Must be read before the property is removed below. A window that is already gone counts as
      // not modal, so then only a match with form can end the loop.
      intptr_t modal = IsWindow(w) ? reinterpret_cast<intptr_t>(GetProp(w, kModalProp)) : 0;
      TraceLog(TRACE_WINDOW, "ModalLoop %x got WM_DESTROYFORM %d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)), static_cast<int>(modal));
      // The owner is enabled before the window is destroyed; otherwise the system could not
      // activate it and would bring another window to the front.
      if (modal && owner) EnableWindow(owner, TRUE);
      if (IsWindow(w)) {
        RemoveProp(w, kModalProp);
        // The objects of the window and of the pages or forms inside it go with it, however it
        // ended (a finished wizard's pages get no exit of their own).
        dropObjects(w);
        DestroyWindow(w);
      }
      // A form cancelled with IDCANCEL returns 2 here. A modeless form that ends while this loop
      // runs is destroyed above, but the loop goes on unless it is form itself.
      if ((modal && code != 0) || (form && w == form)) {
        TraceLog(TRACE_WINDOW, "ModalLoop %x return %d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)),
                 code);
        return code;
      }
      continue;
    }
    // The windows above the message's window that are not children are offered it, nearest first.
    bool taken = false;
    // The climb starts above the message's own window. For an edit control on a tab page, the page
    // is skipped as a child and the sheet is asked, which handles Tab, Enter and Escape.
    HWND h = m.hwnd;
    while (h && !taken) {
      HWND up = GetParent(h);
      h = up ? up : GetWindow(h, GW_OWNER);
      if (!h || (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD)) continue;
      taken = SendMessage(h, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&m)) || IsDialogMessage(h, &m);
    }
    if (!taken) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  TraceLog(TRACE_WINDOW, "ModalLoop QUIT %d\n", static_cast<int>(m.wParam));
  return static_cast<int>(m.wParam);
}

void FormExit(HWND window, int exitCode) {
  FireFormEvent(window, FORM_EXIT, 0);
  ObjRemoveFormTooltips(window);
  // A tab sheet has no object of its own: its pages' objects go with it.
  dropObjects(window);
  // A modal form must end through the queue so that its loop sees the code. Without the property
  // the window is destroyed at once and exitCode is not used.
  if (GetProp(window, kModalProp))
    PostMessage(window, destroyMessage(), static_cast<WPARAM>(exitCode), reinterpret_cast<LPARAM>(window));
  else
    DestroyWindow(window);
}

INT_PTR FormDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Quick exit that relies on message numbers: WM_NOTIFY (0x4E) is the lowest and WM_COMMAND
  // (0x111) the highest of those handled below. A new case outside this range would not be reached
  // unless the test is widened.
  if (msg < WM_NOTIFY || msg > WM_COMMAND) return FALSE;
  switch (msg) {
    case WM_INITDIALOG: {
      int formId = static_cast<int>(lParam);
      // A plain form gets its id in lParam, below 0x10000. A tab page gets a pointer to its
      // PROPSHEETPAGE instead, so its id comes from the page record that TabPageCallback has just
      // noted.
      if (static_cast<uintptr_t>(lParam) >= 0x10000) formId = WizardAttachPage(dlg, TabPageBeingCreated());
      LoadFormObjects(dlg, formId);
      // The form id goes into the high word: form 5 gives 327680, with the low word left 0.
      SetWindowContextHelpId(dlg, static_cast<DWORD>(formId) * 65536u);
      ObjRegisterFormTooltips(dlg);
      FireFormEvent(dlg, FORM_LOAD, 0);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      UINT code = HIWORD(wParam);
      HWND ctl = reinterpret_cast<HWND>(lParam);
      TraceLog(TRACE_WINDOW, "dlgproc command id=%d, code=%d, hwnd=%x, hwndctl=%x\n", id, static_cast<int>(code),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(dlg)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctl)));
      if (id == IDOK) FireFormEvent(dlg, FORM_APPLY, 0);
      if (id == IDOK || id == IDCANCEL) {
        // A tab page ends its sheet (the reset of a sheet names the sheet as the command's window).
        HWND target = ctl && ctl == GetParent(dlg) ? ctl : dlg;
        endForm(dlg, id, target);
        return TRUE;
      }
      ObjHandleControlCallback(dlg, ctl, static_cast<UINT>(id), static_cast<int>(code));
      // The callback may have run script that closed the form, so dlg is tested again before its
      // parent is told of the change.
      if (IsWindow(dlg) && ctl && marksChanged(ctl, code) && GetParent(dlg))
        SendMessage(GetParent(dlg), PSM_CHANGED, reinterpret_cast<WPARAM>(dlg), 0);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto *n = reinterpret_cast<const NMHDR *>(lParam);
      if (!n) return TRUE;
      HWND sheet = GetParent(dlg);
      switch (n->code) {
        case PSN_SETACTIVE: WizardSetButtons(dlg); return TRUE;
        case PSN_APPLY:
          FireFormEvent(dlg, FORM_APPLY, 0);
          // The notification's lParam is 1 when the sheet was closed with OK and 0 for Apply,
          // which keeps the sheet open.
          if (reinterpret_cast<const PSHNOTIFY *>(lParam)->lParam == 1) endForm(dlg, 1, sheet);
          return TRUE;
        case PSN_RESET:
          // Passing the sheet as the control makes the WM_COMMAND branch pick it as the target, so
          // the whole sheet ends with code 2.
          PostMessage(dlg, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(sheet));
          return TRUE;
        case PSN_WIZNEXT:
        case PSN_WIZBACK: {
          int r = FireFormEvent(dlg, n->code == PSN_WIZNEXT ? FORM_NEXT : FORM_BACK, 0);
          // The script names the page to go to by its id; 0 goes on in order.
          if (r != 0) SetWindowLongPtr(dlg, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(WizardPageTemplate(r)));
          return TRUE;
        }
        case PSN_WIZFINISH: {
          // Applies the pages, then drops end messages already queued and posts one with code 1.
          // The cancel press is queued ahead of it, but the WM_COMMAND that PSN_RESET posts lands
          // behind it, so the loop sees 1 before 2.
          SendMessage(sheet, PSM_APPLY, 0, 0);
          PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
          MSG waiting;
          while (PeekMessage(&waiting, nullptr, destroyMessage(), destroyMessage(), PM_REMOVE)) {
          }
          PostMessage(dlg, destroyMessage(), 1, reinterpret_cast<LPARAM>(sheet));
          return TRUE;
        }
        default: return TRUE;
      }
    }
    case WM_HELP: {
      auto *hi = reinterpret_cast<const HELPINFO *>(lParam);
      if (!g_helpFile.empty() && hi) {
        DWORD ids[2] = {static_cast<DWORD>(hi->iCtrlId), static_cast<DWORD>(hi->iCtrlId)};
        HtmlHelpA(static_cast<HWND>(hi->hItemHandle), "bvus.chm::/cshelp.txt", HH_TP_HELP_WM_HELP,
                  reinterpret_cast<DWORD_PTR>(ids));
      }
      return FALSE;
    }
    case WM_CONTEXTMENU: {
      HWND clicked = reinterpret_cast<HWND>(wParam);
      ObjRecord *o = ObjFindByHWND(nullptr, clicked);
      int32_t menuId = 0;
      if (!o || !ObjGetPropInt(o, "ContextMenuID", &menuId) || menuId == 0) return FALSE;
      HMENU menu = ResLoadMenu(nullptr, MAKEINTRESOURCE(static_cast<WORD>(menuId)));
      if (!menu) return FALSE;
      // The chosen command goes to the owner, so for a control it is the parent. The SHORT casts
      // below keep the sign of screen coordinates, which are negative left of or above the primary
      // monitor: 0xFFF6 is -10.
      HWND owner = (GetWindowLongPtr(clicked, GWL_STYLE) & WS_CHILD) ? GetParent(clicked) : clicked;
      if (HMENU sub = GetSubMenu(menu, 0))
        TrackPopupMenu(sub, TPM_RIGHTBUTTON, static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)), 0,
                       owner, nullptr);
      DestroyMenu(menu);
      return FALSE;
    }
    default: return FALSE;
  }
}

// Reads a header, then one record per control, each followed by its properties. A truncated record
// returns 0 at once, and objects registered up to then stay; a missing control or a refused value
// only makes the final result 0.
int LoadFormObjects(HWND form, int formId) {
  ResSource *src = nullptr;
  const plat::res::Entry *e = ResFindResource(&src, MAKEINTRESOURCE(static_cast<WORD>(formId)), "ZELOBJDLGDATA", 0);
  if (!e) {
    TraceLog(TRACE_DRIVER, "No objdlgdata resource for form %d\n", formId);
    return 0;
  }
  plat::LeReader r(e->data.data(), e->data.size());
  uint16_t version = r.u16(), sig = r.u16();
  if (!r.ok() || version != kObjDataVersion || sig != 0xFFFF) return 0;
  uint16_t count = r.u16();
  uint16_t formControlId = r.u16();
  std::string formName = plat::utf16ToUtf8(r.text16());
  if (!r.ok()) return 0;
  ObjRecord *formObj = ObjRegisterInstance("Form", formName.c_str(), form, formControlId, g_currentParent);
  bool all = formObj != nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t id = r.u16();
    std::string cls = plat::utf16ToUtf8(r.text16());
    std::string name = plat::utf16ToUtf8(r.text16());
    uint16_t props = r.u16();
    if (!r.ok()) return 0;
    HWND c = GetDlgItem(form, id);
    // Without a control or form object o stays null, yet the properties are still read below,
    // because the next record starts only after them.
    ObjRecord *o = c && formObj ? ObjRegisterInstance(cls.c_str(), name.c_str(), c, id, formObj) : nullptr;
    if (!o) all = false;
    for (uint16_t k = 0; k < props; ++k) {
      uint16_t kind = r.u16();
      std::string prop = plat::utf16ToUtf8(r.text16());
      if (!r.ok()) return 0;
      if (kind == 0) {
        uint32_t lo = r.u16(), hi = r.u16();
        if (!r.ok()) return 0;
        // The value is stored as two words, low one first: 1 then 2 gives 0x00020001, or 131073.
        if (o && !ObjSetPropInt(o, prop.c_str(), static_cast<int32_t>(lo | (hi << 16)))) {
          TraceLog(TRACE_DRIVER, "Form %s ctlid %d SetPropInt '%s' failed\n", name.c_str(), id, prop.c_str());
          all = false;
        }
      } else if (kind == 1) {
        std::string text = plat::utf16ToUtf8(r.text16());
        if (!r.ok()) return 0;
        if (o && !ObjSetPropStr(o, prop.c_str(), text.c_str())) {
          TraceLog(TRACE_DRIVER, "Form %s ctlid %d SetPropStr '%s' failed\n", name.c_str(), id, prop.c_str());
          all = false;
        }
      } else {
        // The length of an unknown kind's value is not known, so the reader cannot find the next
        // property.
        return 0;
      }
    }
  }
  return all ? 1 : 0;
}

void FormSetHelpFile(const char *path) { g_helpFile = path ? path : ""; }

void FormsInstallDialogServices() {
  // The reference fills the shared table in place. The lambdas supply the program instance and
  // FormDialogProc, so callers pass only an id, a parent and a start page.
  ObjDialogServices &d = ObjGetDialogServices();
  d.modalForm = [](int id, ObjRecord *parent, int start) {
    return ModalForm(ObjProgramInstance(), id, parent, FormDialogProc, start);
  };
  d.createForm = [](int id, ObjRecord *parent, int start) {
    return CreateForm(ObjProgramInstance(), id, parent, FormDialogProc, start);
  };
  d.formExit = [](HWND h, int code) {
    FormExit(h, code);
    return 1;
  };
  d.removeFormTooltips = ObjRemoveFormTooltips;
  d.registerFormTooltips = ObjRegisterFormTooltips;
  d.setTooltipsEnabled = SetTooltipsEnabled;
  StdDialogsInstall(d);
}
