#include "langdialog.h"

#include <cstring>

#include "langlib.h"
#include "orvexres.h"
#include "platform/dynlib.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"

namespace {

// Window class and style of a control kind of the library's tables.
bool controlClass(const char *kind, std::string &cls, DWORD &style) {
  struct Kind {
    const char *kind, *cls;
    DWORD style;
  };
  static const Kind kinds[] = {
      {"LTEXT", "STATIC", SS_LEFT},
      {"CTEXT", "STATIC", SS_CENTER},
      {"RTEXT", "STATIC", SS_RIGHT},
      {"STATIC", "STATIC", SS_LEFT},
      {"ICON", "STATIC", SS_ICON},
      {"EDITTEXT", "EDIT", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
      {"PUSHBUTTON", "BUTTON", WS_TABSTOP | BS_PUSHBUTTON},
      {"DEFPUSHBUTTON", "BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON},
      {"AUTOCHECKBOX", "BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX},
      {"CHECKBOX", "BUTTON", WS_TABSTOP | BS_CHECKBOX},
      {"AUTO3STATE", "BUTTON", WS_TABSTOP | BS_AUTO3STATE},
      {"AUTORADIOBUTTON", "BUTTON", BS_AUTORADIOBUTTON},
      {"GROUPBOX", "BUTTON", BS_GROUPBOX},
      {"COMBOBOX", "COMBOBOX", WS_TABSTOP | CBS_DROPDOWNLIST},
      {"LISTBOX", "LISTBOX", WS_BORDER | WS_TABSTOP | LBS_NOTIFY},
  };
  for (const Kind &k : kinds)
    if (std::strcmp(kind, k.kind) == 0) {
      cls = k.cls;
      style = k.style;
      return true;
    }
  cls = kind;  // a window class named as it is
  style = 0;
  return true;
}

const OrvexResDialog *findDialog(const OrvexResources *res, int id) {
  if (!res || !res->dialogs || res->dialogCount <= 0) return nullptr;
  for (int i = 0; i < res->dialogCount; ++i)
    if (res->dialogs[i].id == id && id != 0) return &res->dialogs[i];
  return nullptr;
}

}  // namespace

bool orvexDialogTemplate(HMODULE module, int id, std::vector<uint8_t> &out) {
  if (!module) return false;
  auto *res = static_cast<const OrvexResources *>(plat::symbolOf(module, kOrvexResourceSymbol));
  const OrvexResDialog *d = findDialog(res, id);
  if (!d) return false;
  plat::dlg::Template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  t.cx = d->cx;
  t.cy = d->cy;
  t.title = d->caption ? d->caption : "";
  t.pointSize = static_cast<WORD>(res->pointSize > 0 ? res->pointSize : 8);
  t.face = res->fontName ? res->fontName : "MS Sans Serif";
  for (int i = 0; d->controls && i < d->controlCount; ++i) {
    const OrvexResControl &c = d->controls[i];
    if (!c.kind) continue;
    plat::dlg::Item item;
    std::string cls;
    DWORD style = 0;
    controlClass(c.kind, cls, style);
    item.style = WS_CHILD | style | ((c.state & kResHidden) ? 0 : WS_VISIBLE) |
                 ((c.state & kResDisabled) ? WS_DISABLED : 0);
    item.x = c.x;
    item.y = c.y;
    item.cx = c.cx;
    item.cy = c.cy;
    item.id = c.id < 0 ? 0xFFFF : static_cast<DWORD>(c.id);
    item.cls.present = true;
    item.cls.text = cls;
    item.text.present = true;
    item.text.text = c.text ? c.text : "";
    t.items.push_back(std::move(item));
  }
  out = plat::dlg::writeTemplate(t);
  return true;
}

INT_PTR orvexDialogBox(HMODULE module, int id, HWND owner, DLGPROC proc, LPARAM param) {
  std::vector<uint8_t> t;
  if (!orvexDialogTemplate(module, id, t)) return -1;
  return DialogBoxIndirectParam(nullptr, reinterpret_cast<const DLGTEMPLATE *>(t.data()), owner, proc, param);
}

INT_PTR NqDlgDirectory::DoModal(HMODULE module, HWND owner) {
  return orvexDialogBox(module, kDialogId, owner, &NqDlgDirectory::DialogProc,
                        reinterpret_cast<LPARAM>(this));
}

INT_PTR NqDlgDirectory::DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<NqDlgDirectory *>(GetWindowLongPtr(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      self = reinterpret_cast<NqDlgDirectory *>(lParam);
      SetWindowLongPtr(dlg, DWLP_USER, lParam);
      SetWindowText(dlg, "Norvane Orvex - Change Directory");
      SetDlgItemText(dlg, kTextId, orvexNarrow(L"Current Directory: " + self->current_).c_str());
      SetDlgItemText(dlg, kEditId, orvexNarrow(self->next_).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK && self) {
        char buf[kMaxChars * 4 + 1] = {};
        GetDlgItemText(dlg, kEditId, buf, sizeof buf);
        std::wstring typed = orvexWiden(buf);
        if (typed.size() > kMaxChars) typed.resize(kMaxChars);
        if (!typed.empty()) self->next_ = typed;
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}
