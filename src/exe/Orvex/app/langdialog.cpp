/*
 * Turns the dialog tables of a language library into in-memory dialog templates and runs four
 * modal dialogs on them. Each DoModal hands its own object through orvexDialogBox to a static
 * dialog procedure, which gets it as the lParam of WM_INITDIALOG; the procedures that need it
 * again keep it in DWLP_USER. The result is the value given to EndDialog, or -1 when no template
 * could be made. A typed directory and the pending files stay in the object, so they can be read
 * once DoModal has returned.
 */
#include "langdialog.h"

#include <algorithm>
#include <cstring>

#include "langlib.h"
#include "nqcallback.h"
#include "nqtrace.h"
#include "orvexres.h"
#include "platform/dynlib.h"
#include "platform/ui/controls.h"
#include "platform/ui/listview.h"
#include "platform/ui/toolkit.h"

namespace {

// Window class and style of a control kind of the library's tables.
bool controlClass(const char *kind, std::string &cls, DWORD &style) {
  struct Kind {
    const char *kind, *cls;
    DWORD style;
  };
  // LISTBOX leaves out LBS_SORT, which matters to NqDlgTransfer: string 0 of its list has to stay
  // the first file added. Names are compared exactly, case included.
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
      {"SysListView32", "SysListView32", WS_BORDER | WS_TABSTOP | LVS_REPORT},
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

// The result points into the library's own table, so it is valid only while the module stays
// loaded. Id 0 matches nothing, even if an entry carries it, and of two equal ids the first wins.
const OrvexResDialog *findDialog(const OrvexResources *res, int id) {
  if (!res || !res->dialogs || res->dialogCount <= 0) return nullptr;
  for (int i = 0; i < res->dialogCount; ++i)
    if (res->dialogs[i].id == id && id != 0) return &res->dialogs[i];
  return nullptr;
}

}  // namespace

// Leaves out untouched on failure. A null module, a library without resource data and an unknown
// id all end in the same false, which orvexDialogBox reports as -1.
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
  // A point size of 0 or less falls back to 8, so a table without font data still gives a usable
  // DS_SETFONT template.
  t.pointSize = static_cast<WORD>(res->pointSize > 0 ? res->pointSize : 8);
  t.face = res->fontName ? res->fontName : "MS Sans Serif";
  for (int i = 0; d->controls && i < d->controlCount; ++i) {
    const OrvexResControl &c = d->controls[i];
    // An entry without a kind has no window class to create, so it is left out and the following
    // ones still go in.
    if (!c.kind) continue;
    plat::dlg::Item item;
    std::string cls;
    DWORD style = 0;
    controlClass(c.kind, cls, style);
    // Controls are visible and enabled unless the state bits say otherwise. A disabled EDITTEXT,
    // for example, gets WS_CHILD, its three table styles, WS_VISIBLE and WS_DISABLED.
    item.style = WS_CHILD | style | ((c.state & kResHidden) ? 0 : WS_VISIBLE) |
                 ((c.state & kResDisabled) ? WS_DISABLED : 0);
    item.x = c.x;
    item.y = c.y;
    item.cx = c.cx;
    item.cy = c.cy;
    // Negative ids, used for controls nobody addresses, become 0xFFFF; a plain cast of -1 would
    // give 0xFFFFFFFF instead.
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
  // The template lives in this local buffer, which is enough because the call below returns only
  // after the dialog has closed.
  std::vector<uint8_t> t;
  if (!orvexDialogTemplate(module, id, t)) return -1;
  return DialogBoxIndirectParam(nullptr, reinterpret_cast<const DLGTEMPLATE *>(t.data()), owner, proc, param);
}

INT_PTR NqDlgDirectory::DoModal(HMODULE module, HWND owner) {
  return orvexDialogBox(module, kDialogId, owner, &NqDlgDirectory::DialogProc,
                        reinterpret_cast<LPARAM>(this));
}

INT_PTR NqDlgDirectory::DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for messages that come before WM_INITDIALOG, since the slot is filled there; later
  // branches test it for that reason.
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
        // The window layer's text is UTF-8, with up to four bytes a character: 258 * 4 + 1 gives
        // 1033 bytes with the terminator. Plain ASCII could fill that with 1032 characters, so the
        // result is cut to 258 after widening.
        char buf[kMaxChars * 4 + 1] = {};
        GetDlgItemText(dlg, kEditId, buf, sizeof buf);
        std::wstring typed = orvexWiden(buf);
        if (typed.size() > kMaxChars) typed.resize(kMaxChars);
        // An empty field keeps the directory set before, and the dialog still ends with IDOK.
        // Cancel does not touch next_ either.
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

// ---- Active Tasks ----

const wchar_t *NqDlgQueuedOperations::TypeName(unsigned type) {
  // Types 0 to 27 go through as they are; 28 and above, including a negative value turned
  // unsigned, are looked up as -1.
  return operationTypeName(type > 27 ? -1 : static_cast<int>(type));
}

INT_PTR NqDlgQueuedOperations::DoModal(HMODULE module, HWND owner) {
  return orvexDialogBox(module, kDialogId, owner, &NqDlgQueuedOperations::DialogProc,
                        reinterpret_cast<LPARAM>(this));
}

void NqDlgQueuedOperations::ClearRows() {
  // The handle is loaded once and tested with IsWindow, as the dialog may be closed, or never
  // opened, when a refill arrives.
  HWND list = list_.load();
  if (list && IsWindow(list)) ListView_DeleteAllItems(list);
}

void NqDlgQueuedOperations::AddOperationRow(int id, unsigned type, const std::wstring &source,
                                            unsigned sourceId, bool local) {
  HWND list = list_.load();
  if (!list || !IsWindow(list)) return;
  std::string idText = std::to_string(id);
  LVITEM item{};
  item.mask = LVIF_TEXT;
  // Inserting at the current count appends, so rows keep the order of the calls. The id is the
  // item's own text, and the other four cells are subitems 1 to 4.
  item.iItem = ListView_GetItemCount(list);
  item.pszText = idText.data();
  int row = ListView_InsertItem(list, &item);
  if (row < 0) {
    traceText(kRouteDiagnostic, L"Item not inserted into list of active operations.");
    return;
  }
  // A source id of -1 means there is none and leaves its cell blank rather than showing
  // 4294967295.
  const std::string cells[4] = {
      orvexNarrow(TypeName(type)), orvexNarrow(source),
      sourceId == static_cast<unsigned>(-1) ? std::string() : std::to_string(sourceId),
      local ? "local" : "remote"};
  for (int i = 0; i < 4; ++i)
    if (!ListView_SetItemText(list, row, i + 1, cells[i].c_str()))
      traceText(kRouteDiagnostic, L"Item not inserted into list of active operations.");
}

void NqDlgQueuedOperations::layout(HWND dlg) {
  HWND list = list_.load();
  RECT r{};
  if (!list || !GetClientRect(dlg, &r)) return;
  // Leaves a margin of 16 on each side: a client width of 400 gives a list 368 wide, and one of 20
  // gives 0 instead of a negative width.
  if (!MoveWindow(list, 16, 16, std::max(0, static_cast<int>(r.right) - 32),
                  std::max(0, static_cast<int>(r.bottom) - 32), TRUE))
    traceText(kRouteDiagnostic, L"List view control of queued operations not moved.");
}

INT_PTR NqDlgQueuedOperations::DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<NqDlgQueuedOperations *>(GetWindowLongPtr(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      self = reinterpret_cast<NqDlgQueuedOperations *>(lParam);
      SetWindowLongPtr(dlg, DWLP_USER, lParam);
      HWND list = GetDlgItem(dlg, kListId);
      struct Column {
        const char *heading;
        int width;
      };
      const Column columns[] = {{"Command Id", 100},
                                {"Command Type", 150},
                                {"Source Item", 100},
                                {"Source Id", 100},
                                {"Machine Queue", 100}};
      for (int i = 0; i < 5; ++i) {
        LVCOLUMN c{};
        c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        c.fmt = LVCFMT_LEFT;
        c.cx = columns[i].width;
        std::string heading = columns[i].heading;
        c.pszText = heading.data();
        if (!list || ListView_InsertColumn(list, i, &c) < 0)
          traceText(kRouteDiagnostic, L"Column not inserted in NqDlgQueuedOperations::OnInitDialog");
      }
      // Published only after the columns exist. From here on the status-bar thread can see the
      // window and start sending rows.
      self->dialog_ = dlg;
      self->list_ = list;
      self->layout(dlg);
      return TRUE;
    }
    case WM_SIZE:
      // WM_SIZE can arrive before WM_INITDIALOG has stored the object, hence the test.
      if (self) self->layout(dlg);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
        EndDialog(dlg, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      // Cleared while the windows still exist, so ClearRows and AddOperationRow stop using the
      // list before its handle goes stale.
      if (self) {
        self->list_ = nullptr;
        self->dialog_ = nullptr;
      }
      return FALSE;
  }
  return FALSE;
}

// ---- delete query ----

INT_PTR NqDlgQueryDelete::DoModal(HMODULE module, HWND owner) {
  return orvexDialogBox(module, kDialogId, owner, &NqDlgQueryDelete::DialogProc,
                        reinterpret_cast<LPARAM>(this));
}

// The object is needed for WM_INITDIALOG alone, so nothing is stored in DWLP_USER. The button ids
// double as the results of DoModal.
INT_PTR NqDlgQueryDelete::DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto *self = reinterpret_cast<NqDlgQueryDelete *>(lParam);
      SetDlgItemText(dlg, kNameId, orvexNarrow(self->name_).c_str());
      if (!self->yesToAll_) ShowWindow(GetDlgItem(dlg, kYesToAll), SW_HIDE);
      return TRUE;
    }
    case WM_COMMAND: {
      WORD id = LOWORD(wParam);
      if (id == kYes || id == kYesToAll || id == kNo || id == IDCANCEL) {
        EndDialog(dlg, id);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// ---- file selection ----

void NqDlgTransfer::ClearFiles() {
  // Works with the dialog open or closed: the vector is emptied in both cases, the list box only
  // while its window exists.
  files_.clear();
  if (dialog_ && IsWindow(dialog_)) SendDlgItemMessage(dialog_, kListId, LB_RESETCONTENT, 0, 0);
}

INT_PTR NqDlgTransfer::DoModal(HMODULE module, HWND owner) {
  INT_PTR r =
      orvexDialogBox(module, kDialogId, owner, &NqDlgTransfer::DialogProc, reinterpret_cast<LPARAM>(this));
  // Forgets the closed window, so a later ClearFiles does not send to a dead handle.
  dialog_ = nullptr;
  return r;
}

// Removes entry 0 from the vector and from the list box together. Both must keep the same order,
// or the name shown first would not be the file acted on.
void NqDlgTransfer::takeFirst(const wchar_t *failure) {
  if (!files_.empty()) files_.erase(files_.begin());
  if (SendDlgItemMessage(dialog_, kListId, LB_DELETESTRING, 0, 0) == LB_ERR)
    traceText(kRouteDiagnostic, failure);
}

INT_PTR NqDlgTransfer::DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<NqDlgTransfer *>(GetWindowLongPtr(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      self = reinterpret_cast<NqDlgTransfer *>(lParam);
      SetWindowLongPtr(dlg, DWLP_USER, lParam);
      self->dialog_ = dlg;
      SetDlgItemText(dlg, kDestinationId, orvexNarrow(self->destination_).c_str());
      EnableWindow(GetDlgItem(dlg, kDestinationId), FALSE);
      SendDlgItemMessage(dlg, kListId, LB_RESETCONTENT, 0, 0);
      for (const std::wstring &f : self->files_)
        SendDlgItemMessage(dlg, kListId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(orvexNarrow(f).c_str()));
      return TRUE;
    }
    case WM_COMMAND: {
      if (!self) return FALSE;
      switch (LOWORD(wParam)) {
        case kCopyAllId:
          EndDialog(dlg, IDOK);
          return TRUE;
        case kCopyNextId:
          // With nothing left to hand out, the dialog closes without notifying; a message here
          // would make the grid take an item that is not there.
          if (self->files_.empty()) {
            EndDialog(dlg, IDCANCEL);
            return TRUE;
          }
          self->takeFirst(L"First item in list not removed in NqDlgTransfer::OnCopyNextFile.");
          // Sent, not posted: the item is copied before the next one can go.
          if (self->notify_ && IsWindow(self->notify_))
            SendMessage(self->notify_, kTransferNext, self->value_, 0);
          // IDCANCEL also ends a finished run. With three files copied one by one, the third click
          // empties the list, and IDOK would ask the caller to copy all of them again.
          if (self->files_.empty()) EndDialog(dlg, IDCANCEL);
          return TRUE;
        case kSkipId:
          if (self->files_.empty()) {
            EndDialog(dlg, IDCANCEL);
            return TRUE;
          }
          self->takeFirst(L"First item in list not removed in NqDlgTransfer::OnSkipNextFile.");
          // Skipping tells the grid as well, so that its pending items stay in step with files_.
          if (self->notify_ && IsWindow(self->notify_)) SendMessage(self->notify_, kSkipNext, 0, 0);
          if (self->files_.empty()) EndDialog(dlg, IDCANCEL);
          return TRUE;
        case kCancelId:
        case IDCANCEL:
          // Emptied before closing, so GetFiles returns nothing after a cancel. Copy all leaves
          // files_ as it is, because the rest is still to be copied.
          self->ClearFiles();
          EndDialog(dlg, IDCANCEL);
          return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}
