/*
 * Shows the transfer's forms as real windows. The kControls table describes the three pages of the
 * settings sheet and the progress dialog: TemplateOf builds dialog templates from it, Put fills
 * controls from a form and Take reads them back. Run shows the sheet modally and shares a Running
 * record with the page procedure, which notes there the page windows and the button pressed. Open,
 * Update and Close keep modeless dialogs in open_ by form id.
 */
#include "ite/emu3270/indfile/window_forms.h"

#include <cstring>

#include "platform/ui/commdlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/propsheet.h"

namespace emu3270::indfile {

namespace {

// kShown is a static text filled from the form but never read back. kFirstRadio opens a radio
// group, which kRadio entries after it join.
enum Kind { kLabel, kEdit, kShown, kCheck, kRadio, kFirstRadio, kGroup, kButton };

// One control of a form: the page (form id) it is on, its id (0 for plain labels), its kind and
// text, its place in dialog units and, for edits, the most characters it takes.
struct Control {
  int page, id;
  Kind kind;
  const char *text;
  short x, y, cx, cy;
  int limit;
};

constexpr int kLocalFile = 2300, kRemoteFile = 2301, kBrowse = 2302, kRecordSize = 2307, kBlockSize = 2321,
              kPrimary = 2326, kSecondary = 2327, kFormatDefault = 2330, kFixed = 2328, kVariable = 2329,
              kUnitDefault = 2325, kTracks = 2322, kCylinders = 2323, kBlocks = 2324, kSend = 2340, kReceive = 2341,
              kAbort = 2310;

// Ids are unique only within a page: 2302 is the Browse button on 2147 and the status text on
// 2144, so lookups must also match the page. The order of entries is the tab order and decides
// which radio buttons belong together.
const Control kControls[] = {
    // "File Transfer"
    {2147, 0, kLabel, "Local file:", 6, 8, 52, 10, 0},
    {2147, kLocalFile, kEdit, "", 60, 6, 140, 12, 256},
    {2147, kBrowse, kButton, "Browse...", 204, 5, 50, 14, 0},
    {2147, 0, kLabel, "Remote file:", 6, 26, 52, 10, 0},
    {2147, kRemoteFile, kEdit, "", 60, 24, 140, 12, 128},
    {2147, 2304, kCheck, "&EBCDIC <-> ASCII", 6, 44, 140, 10, 0},
    {2147, 2305, kCheck, "CR/L&F conversion", 6, 56, 140, 10, 0},
    {2147, 2308, kCheck, "&Append to file", 6, 68, 140, 10, 0},
    {2147, 0, kLabel, "Last message:", 6, 86, 100, 10, 0},
    {2147, 2342, kShown, "", 6, 96, 248, 12, 0},
    {2147, kSend, kButton, "&Send", 60, 118, 60, 14, 0},
    {2147, kReceive, kButton, "&Receive", 130, 118, 60, 14, 0},
    // "Send Options"
    {2145, 0, kGroup, "&Remote file format", 6, 4, 120, 72, 0},
    {2145, kFormatDefault, kFirstRadio, "&Default", 12, 16, 100, 10, 0},
    {2145, kFixed, kRadio, "&Fixed", 12, 28, 100, 10, 0},
    {2145, kVariable, kRadio, "&Variable", 12, 40, 100, 10, 0},
    {2145, 0, kLabel, "Record &size:", 12, 58, 56, 10, 0},
    {2145, kRecordSize, kEdit, "", 70, 56, 44, 12, 10},
    {2145, 2333, kGroup, "&TSO media options", 132, 4, 122, 140, 0},
    {2145, kUnitDefault, kFirstRadio, "D&efault", 138, 16, 100, 10, 0},
    {2145, kTracks, kRadio, "Tr&acks", 138, 28, 100, 10, 0},
    {2145, kCylinders, kRadio, "&Cylinders", 138, 40, 100, 10, 0},
    {2145, kBlocks, kRadio, "&Blocks", 138, 52, 100, 10, 0},
    {2145, 2336, kLabel, "Ma&ximum block size", 138, 66, 110, 10, 0},
    {2145, kBlockSize, kEdit, "", 138, 76, 60, 12, 10},
    {2145, 2332, kLabel, "Mi&nimum space size", 138, 92, 110, 10, 0},
    {2145, kPrimary, kEdit, "", 138, 102, 60, 12, 10},
    {2145, 2335, kLabel, "Maximum s&pace size", 138, 118, 110, 10, 0},
    {2145, kSecondary, kEdit, "", 138, 128, 60, 12, 10},
    // "Host Options"
    {2146, 2313, kFirstRadio, "C&MS", 6, 6, 80, 10, 0},
    {2146, 2314, kRadio, "&TSO", 6, 18, 80, 10, 0},
    {2146, 2315, kRadio, "C&ICS", 6, 30, 80, 10, 0},
    {2146, 2306, kCheck, "&Verify host screen", 6, 48, 120, 10, 0},
    {2146, 0, kLabel, "&Host transfer command", 6, 66, 100, 10, 0},
    {2146, 2312, kEdit, "", 110, 64, 144, 12, 128},
    {2146, 0, kLabel, "&Additional command options", 6, 84, 100, 10, 0},
    {2146, 2309, kEdit, "", 110, 82, 144, 12, 128},
    {2146, 0, kLabel, "H&ost Timeout", 6, 102, 100, 10, 0},
    {2146, 2320, kEdit, "", 110, 100, 44, 12, 10},
    // The progress dialog
    {2144, 0, kLabel, "Local file:", 6, 8, 54, 10, 0},
    {2144, kLocalFile, kShown, "", 62, 8, 184, 10, 0},
    {2144, 0, kLabel, "Remote file:", 6, 22, 54, 10, 0},
    {2144, kRemoteFile, kShown, "", 62, 22, 184, 10, 0},
    {2144, 0, kLabel, "Status:", 6, 36, 48, 10, 0},
    {2144, 2302, kShown, "", 62, 36, 184, 10, 0},
    {2144, 0, kLabel, "Progress:", 6, 50, 48, 10, 0},
    {2144, 2303, kShown, "", 62, 50, 184, 10, 0},
    {2144, kAbort, kButton, "Abort", 98, 68, 56, 14, 0},
};

// The pages of the sheet, in their order.
const struct {
  // The position in this list is also the index into Running::pages and the value of
  // PageData::index.
  int id;
  const char *title;
} kPages[] = {{2147, "File Transfer"}, {2145, "Send Options"}, {2146, "Host Options"}};

bool IsButtonState(Kind k) { return k == kCheck || k == kRadio || k == kFirstRadio; }

std::vector<uint8_t> TemplateOf(int form, const char *title, DWORD style, short cx, short cy) {
  plat::dlg::Template t;
  t.style = style | DS_SETFONT;
  t.cx = cx;
  t.cy = cy;
  t.title = title;
  t.pointSize = 8;
  t.face = "MS Shell Dlg";
  for (const Control &c : kControls) {
    if (c.page != form) continue;
    plat::dlg::Item it;
    it.id = static_cast<DWORD>(c.id ? c.id : -1);
    it.x = c.x;
    it.y = c.y;
    it.cx = c.cx;
    it.cy = c.cy;
    it.cls.present = it.cls.ordinal = true;
    it.text.present = true;
    it.text.text = c.text;
    DWORD s = WS_CHILD | WS_VISIBLE;
    // The ordinals name the predefined window classes: 0x80 is a button, 0x81 an edit and 0x82 a
    // static control.
    switch (c.kind) {
      case kLabel: it.cls.ord = 0x82; s |= SS_LEFT; break;
      // SS_NOPREFIX keeps an ampersand in a file name visible, where a plain label would turn it
      // into an underline.
      case kShown: it.cls.ord = 0x82; s |= SS_LEFT | SS_NOPREFIX; break;
      case kEdit: it.cls.ord = 0x81; s |= WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL; break;
      case kCheck: it.cls.ord = 0x80; s |= BS_AUTOCHECKBOX | WS_TABSTOP; break;
      // WS_GROUP limits which buttons clear one another. Without it on the unit radios, choosing
      // Tracks would also clear the chosen record format.
      case kFirstRadio: it.cls.ord = 0x80; s |= BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP; break;
      case kRadio: it.cls.ord = 0x80; s |= BS_AUTORADIOBUTTON; break;
      case kGroup: it.cls.ord = 0x80; s |= BS_GROUPBOX | WS_GROUP; break;
      case kButton: it.cls.ord = 0x80; s |= BS_PUSHBUTTON | WS_TABSTOP; break;
    }
    it.style = s;
    t.items.push_back(std::move(it));
  }
  return plat::dlg::writeTemplate(t);
}

// The form's fields into the controls of one page (or dialog), with the enabled states.
void Put(HWND dlg, int page, const Form &form) {
  for (const Control &c : kControls) {
    if (c.page != page || !c.id) continue;
    HWND h = GetDlgItem(dlg, c.id);
    if (!h) continue;
    auto f = form.fields.find(c.id);
    // A field the form does not hold leaves its control untouched. Labels and group boxes with an
    // id take no text from the form, only the enabled state below.
    if (f != form.fields.end()) {
      if (IsButtonState(c.kind))
        SendMessage(h, BM_SETCHECK, f->second == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
      else if (c.kind == kEdit || c.kind == kShown)
        SetWindowText(h, f->second.c_str());
    }
    // This limits what the user types, not text set by the program.
    if (c.limit) SendMessage(h, EM_LIMITTEXT, static_cast<WPARAM>(c.limit), 0);
    auto e = form.enabled.find(c.id);
    if (e != form.enabled.end()) EnableWindow(h, e->second);
  }
}

// What the user made of one page back into the form.
void Take(HWND dlg, int page, Form &form) {
  for (const Control &c : kControls) {
    if (c.page != page || !c.id) continue;
    HWND h = GetDlgItem(dlg, c.id);
    if (!h) continue;
    if (IsButtonState(c.kind)) {
      form.fields[c.id] = SendMessage(h, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0";
    } else if (c.kind == kEdit) {
      // The largest typing limit in kControls is 256, so typed text fits with its ending zero.
      char buf[512] = "";
      GetWindowText(h, buf, sizeof buf);
      form.fields[c.id] = buf;
    }
  }
}

void Enable(HWND page, std::initializer_list<int> ids, bool on) {
  for (int id : ids) EnableWindow(GetDlgItem(page, id), on);
}

// The "Send Options" page answers its radio buttons: a format enables the record size, a unit
// the space fields (Blocks also the block size); Default shows the fixed values and disables.
void SendOptionsClicked(HWND page, int id) {
  // The unit radio's enabled state, which Put sets from the form, tells whether the TSO options
  // apply; when it is off, the media fields are left alone.
  const bool tso = IsWindowEnabled(GetDlgItem(page, kUnitDefault));
  // Automatic radio buttons change their check marks before the click is reported, so these reads
  // see the new choice.
  const bool format = SendMessage(GetDlgItem(page, kFormatDefault), BM_GETCHECK, 0, 0) != BST_CHECKED;
  const bool blocks = SendMessage(GetDlgItem(page, kBlocks), BM_GETCHECK, 0, 0) == BST_CHECKED;
  switch (id) {
    case kFormatDefault:
      SetDlgItemText(page, kRecordSize, "80");
      Enable(page, {kRecordSize}, false);
      if (tso) {
        SetDlgItemText(page, kBlockSize, "0");
        Enable(page, {kBlockSize}, false);
      }
      break;
    case kFixed:
    case kVariable:
      Enable(page, {kRecordSize}, true);
      // Block size needs both a record format and Blocks. Choosing Fixed after Blocks enables it
      // here; choosing Blocks after Fixed enables it in the kBlocks case.
      if (tso && blocks) Enable(page, {kBlockSize}, true);
      break;
    case kTracks:
    case kCylinders:
      if (tso) Enable(page, {kPrimary, kSecondary}, true);
      break;
    case kBlocks:
      if (!tso) break;
      Enable(page, {kPrimary, kSecondary}, true);
      Enable(page, {kBlockSize}, format);
      break;
    case kUnitDefault:
      // 0 is the value for which BuildTsoTransferCommand leaves out BLKSIZE and SPACE.
      for (int f : {kBlockSize, kPrimary, kSecondary}) SetDlgItemText(page, f, "0");
      Enable(page, {kBlockSize, kPrimary, kSecondary}, false);
      break;
    default: break;
  }
}

}  // namespace

// The sheet while it runs: the form, the page windows made so far and the button that ended it.
struct WindowForms::Running {
  Form *form;
  // An entry stays null until its page is first shown, because a property sheet creates pages on
  // demand. TakeAll skips such pages, and their fields keep the form's values.
  HWND pages[3] = {};
  int button = 0;
  void TakeAll() {
    for (int i = 0; i < 3; ++i)
      if (pages[i]) Take(pages[i], kPages[i].id, *form);
  }
};

namespace {

// Handed to a page through its lParam. Run owns the records on its stack, which is enough because
// PropertySheet returns only after the sheet has closed.
struct PageData {
  WindowForms::Running *run;
  int index;
};

INT_PTR PageProc(HWND page, UINT msg, WPARAM w, LPARAM l) {
  auto *data = reinterpret_cast<PageData *>(GetWindowLongPtr(page, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      // A property page gets its PROPSHEETPAGE at initialization, not the bare value, so the
      // PageData pointer is one step further in.
      data = reinterpret_cast<PageData *>(reinterpret_cast<PROPSHEETPAGE *>(l)->lParam);
      SetWindowLongPtr(page, DWLP_USER, reinterpret_cast<LONG_PTR>(data));
      data->run->pages[data->index] = page;
      Put(page, kPages[data->index].id, *data->run->form);
      return TRUE;
    }
    case WM_COMMAND: {
      // Messages can arrive before WM_INITDIALOG has stored data, and edits send WM_COMMAND for
      // changes that are not clicks.
      if (!data || HIWORD(w) != BN_CLICKED) return FALSE;
      const int id = LOWORD(w);
      if (kPages[data->index].id == 2145) SendOptionsClicked(page, id);
      if (id == kSend || id == kReceive || id == kBrowse) {
        // The sheet closes with the fields as they stand; the caller acts on the button.
        data->run->button = id;
        data->run->TakeAll();
        // Posted rather than sent, so this click is fully handled before the sheet starts to
        // close.
        PostMessage(GetParent(page), PSM_PRESSBUTTON, PSBTN_OK, 0);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      if (!data) return FALSE;
      const UINT code = reinterpret_cast<NMHDR *>(l)->code;
      // The page is read when the user leaves it and again on OK, so the form is already changed
      // while the sheet still runs.
      if (code == PSN_KILLACTIVE || code == PSN_APPLY) Take(page, kPages[data->index].id, *data->run->form);
      // A dialog procedure answers notifications through DWLP_MSGRESULT; this value lets the page
      // change or the closing go ahead.
      SetWindowLongPtr(page, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    default: return FALSE;
  }
}

INT_PTR ProgressProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG: SetWindowLongPtr(dlg, DWLP_USER, l); return TRUE;
    case WM_COMMAND: {
      auto *form = reinterpret_cast<Form *>(GetWindowLongPtr(dlg, DWLP_USER));
      if (form && LOWORD(w) == kAbort && HIWORD(w) == BN_CLICKED && form->onButton) form->onButton(kAbort);
      return TRUE;
    }
    case WM_CLOSE: return TRUE;  // the transfer closes it; Abort stops the transfer
    default: return FALSE;
  }
}

}  // namespace

WindowForms::~WindowForms() {
  for (auto &[id, h] : open_) DestroyWindow(h);
}

int WindowForms::Run(Form &form) {
  if (form.id != 2147) return kButtonCancel;
  // Pages write into the form during the run, so undoing them on Cancel needs a full copy.
  const Form before = form;
  Running run{&form};
  // While this is set, Update and WindowOf work on the sheet's pages.
  running_ = &run;
  std::vector<uint8_t> templates[3];
  PageData data[3];
  PROPSHEETPAGE psp[3]{};
  for (int i = 0; i < 3; ++i) {
    // pResource points into these bytes, so the templates must live until PropertySheet returns.
    templates[i] = TemplateOf(kPages[i].id, kPages[i].title, WS_CHILD | WS_VISIBLE, 260, 150);
    data[i] = {&run, i};
    psp[i].dwSize = sizeof psp[i];
    psp[i].dwFlags = PSP_DLGINDIRECT;
    psp[i].pResource = reinterpret_cast<const DLGTEMPLATE *>(templates[i].data());
    psp[i].pfnDlgProc = PageProc;
    psp[i].lParam = reinterpret_cast<LPARAM>(&data[i]);
  }
  PROPSHEETHEADER h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  h.hwndParent = owner_;
  h.pszCaption = form.title.c_str();
  h.nPages = 3;
  h.ppsp = psp;
  const INT_PTR r = PropertySheet(&h);
  running_ = nullptr;
  // Send, Receive and Browse close the sheet through its OK button, so their id has to be tested
  // before the result: Send answers 2340, a plain OK answers 1.
  if (run.button) return run.button;
  if (r == 1) return 1;
  form = before;  // Cancel keeps what the form held
  return kButtonCancel;
}

bool WindowForms::Open(Form &form) {
  // Opening the same id twice would otherwise overwrite the entry in open_ and leave the first
  // window without an owner.
  Close(form);
  const std::vector<uint8_t> t =
      TemplateOf(form.id, form.title.c_str(), WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME | DS_CENTER, 252, 88);
  // The dialog keeps the address of the form for its Abort button, so the caller's form must
  // outlive the window.
  HWND h = plat::dlg::createDialog(nullptr, t.data(), t.size(), owner_, ProgressProc, reinterpret_cast<LPARAM>(&form));
  if (!h) return false;
  Put(h, form.id, form);
  open_[form.id] = h;
  return true;
}

void WindowForms::Update(Form &form) {
  if (running_ && running_->form == &form) {
    // The running sheet shows what changed in its read-only fields; what the user is typing
    // stays.
    for (int i = 0; i < 3; ++i)
      for (const Control &c : kControls)
        if (running_->pages[i] && c.page == kPages[i].id && c.kind == kShown && form.fields.count(c.id))
          SetDlgItemText(running_->pages[i], c.id, form.fields.at(c.id).c_str());
    return;
  }
  auto it = open_.find(form.id);
  if (it == open_.end()) return;
  SetWindowText(it->second, form.title.c_str());
  Put(it->second, form.id, form);
}

void WindowForms::Close(Form &form) {
  auto it = open_.find(form.id);
  if (it == open_.end()) return;
  DestroyWindow(it->second);
  open_.erase(it);
}

HWND WindowForms::WindowOf(int formId) const {
  // While the sheet runs, its page ids are answered from it, with null for a page not yet shown;
  // other ids fall through to open_.
  if (running_)
    for (int i = 0; i < 3; ++i)
      if (kPages[i].id == formId) return running_->pages[i];
  auto it = open_.find(formId);
  return it == open_.end() ? nullptr : it->second;
}

int WindowForms::MessageBox(const std::string &text, const std::string &caption, int kind) {
  // The kind bits and answers, such as 6 for Yes, match the platform's own values and pass through
  // unchanged.
  return MessageBoxA(owner_, text.c_str(), caption.c_str(), static_cast<UINT>(kind));
}

std::string WindowForms::OpenFile(const std::string &title, const std::string &filter, const std::string &start) {
  // "description|pattern" pairs become the dialog's zero-separated list.
  std::string pairs = filter;
  for (char &ch : pairs)
    if (ch == '|') ch = '\0';
  // The list has to end with an empty string: "Text|*.txt" becomes Text, zero, *.txt, zero, zero.
  pairs.append(2, '\0');
  char file[1024] = "";
  // The buffer starts zeroed and its last byte is never written, so a start path longer than 1023
  // characters is cut but still terminated.
  std::strncpy(file, start.c_str(), sizeof file - 1);
  OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner_;
  ofn.lpstrFilter = pairs.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_EXPLORER;
  return GetOpenFileName(&ofn) ? std::string(file) : std::string();
}

}  // namespace emu3270::indfile
