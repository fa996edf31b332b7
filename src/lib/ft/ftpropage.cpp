// The control's property page and the modal sheet that shows it for a control.
#include "ft/ftpropage.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/ui/commdlg.h"
#include "platform/ui/controls.h"
#include "platform/ui/sysui.h"
#include "platform/ui/toolkit.h"

using plat::ctl::Variant;

namespace {

// Shows a control's properties on a single page in a modal sheet and writes changed ones back
// through IDispatch. ZelFTShowProperties creates the page, hands it the control and opens the
// sheet; PageProc fills the lists and has DoDataExchange load the fields. An edit only tells the
// sheet that the page changed, and PSN_APPLY runs DoDataExchange again to save. Between the two
// passes loaded_ keeps the text of each field, so that a field left alone is not written.
const char *const kProtocols[] = {"Ascii",  "CompuServe B", "Email",   "Extern",   "FTP",    "HTTP",  "Kermit",
                                  "Serial", "WexoCRC",      "WwexoCRC", "XModem", "YModem", "ZModem"};
const char *const kSeparators[] = {"Colon", "Comma", "Semi colon", "Tab"};
const char *const kUserInterfaces[] = {"None", "Dialog Progress", "Status Bar Progress"};

// How a field is bound to its property.
enum class Bind { Text, Number, Index, None };

// Ties a dialog control to a property name and to the way its value is converted. A null property
// makes the row inert: GetProperty returns nothing for it and the save pass skips it.
struct Field {
  int id;
  const char *property;  // null: not bound
  Bind bind;
};

// In the order they are written: Protocol first, so that the values after it go to the protocol
// chosen with them. "Display" names a property the control does not have: nothing is stored.
const Field kFields[] = {
    {IDC_FT_PROTOCOL, "Protocol", Bind::Text},   {IDC_FT_SEPARATOR, "Separator", Bind::Text},
    {IDC_FT_HOSTNAME, "HostName", Bind::Text},   {IDC_FT_USERNAME, "UserName", Bind::Text},
    {IDC_FT_PASSWORD, "Password", Bind::Text},   {IDC_FT_TAPFILE, "TapFile", Bind::Text},
    {IDC_FT_FLAG, "Flag", Bind::Number},         {IDC_FT_USERINTERFACE, "Display", Bind::Index},
    {IDC_FT_COMMAND, nullptr, Bind::None},       {IDC_FT_MSGNUMBER, nullptr, Bind::None},
};

// Ordinals that a dialog template accepts in place of the window class names.
constexpr WORD kEdit = 0x81, kStatic = 0x82, kCombo = 0x85;

// WS_CHILD and WS_VISIBLE are added here, so callers pass only the styles that differ.
plat::dlg::Item item(WORD cls, int id, const char *text, DWORD style, short x, short y, short cx, short cy) {
  plat::dlg::Item i;
  i.cls = plat::dlg::NameOrOrd{true, true, cls, {}};
  if (text) i.text = plat::dlg::NameOrOrd{true, false, 0, text};
  i.style = WS_CHILD | WS_VISIBLE | style;
  i.id = static_cast<DWORD>(id);
  i.x = x, i.y = y, i.cx = cx, i.cy = cy;
  return i;
}

std::vector<uint8_t> buildDialog() {
  plat::dlg::Template t;
  // DS_CONTROL lets the dialog act as a child of the sheet, so the Tab key moves between its
  // controls and the sheet's buttons.
  t.style = WS_CHILD | DS_SETFONT | DS_CONTROL;
  t.cx = 250, t.cy = 136;
  t.pointSize = 8;
  t.face = "Sans";
  t.title = "General";
  auto label = [&](const char *text, short x, short y, short cx = 54) {
    // Labels sit 2 units below the given y to line up with the text of the field beside them: y =
    // 7 puts the label at 9 and the edit box at 7. The id is -1 because no code looks a label up.
    t.items.push_back(item(kStatic, -1, text, SS_LEFT, x, y + 2, cx, 9));
  };
  auto edit = [&](int id, DWORD style, short x, short y, short cx) {
    t.items.push_back(item(kEdit, id, nullptr, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | style, x, y, cx, 12));
  };
  auto combo = [&](int id, DWORD style, short x, short y, short cx) {
    // The height of 90 includes the dropped list, not just the closed box.
    t.items.push_back(item(kCombo, id, nullptr, WS_TABSTOP | WS_VSCROLL | style, x, y, cx, 90));
  };
  label("Protocol:", 7, 7);
  combo(IDC_FT_PROTOCOL, CBS_DROPDOWN, 62, 7, 70);
  label("Separator:", 7, 24);
  combo(IDC_FT_SEPARATOR, CBS_DROPDOWN, 62, 24, 70);
  label("Host Name:", 7, 41);
  edit(IDC_FT_HOSTNAME, 0, 62, 41, 70);
  label("User Name:", 7, 58);
  edit(IDC_FT_USERNAME, 0, 62, 58, 70);
  label("Password:", 7, 75);
  edit(IDC_FT_PASSWORD, ES_PASSWORD, 62, 75, 70);
  label("Tap File:", 7, 92);
  edit(IDC_FT_TAPFILE, 0, 62, 92, 70);
  label("Flag:", 7, 109);
  edit(IDC_FT_FLAG, 0, 62, 109, 70);
  label("User Interface:", 140, 5, 100);
  // A drop-down list takes no typed text, which is why this field is exchanged by index while the
  // other two combo boxes are exchanged by text.
  combo(IDC_FT_USERINTERFACE, CBS_DROPDOWNLIST, 140, 18, 100);
  label("Command:", 140, 39, 100);
  edit(IDC_FT_COMMAND, 0, 140, 52, 100);
  label("Msg Number:", 140, 73, 100);
  edit(IDC_FT_MSGNUMBER, 0, 140, 86, 100);
  return plat::dlg::writeTemplate(t);
}

// Reads at most 1023 characters, the buffer less its terminator. Both passes of DoDataExchange
// read through here, so their texts compare alike.
std::string fieldText(HWND page, int id) {
  char text[1024] = "";
  const UINT n = GetDlgItemText(page, id, text, sizeof text);
  return std::string(text, n < sizeof text ? n : 0);
}

void fillCombo(HWND page, int id, const char *const *items, size_t n) {
  for (size_t i = 0; i < n; ++i) SendDlgItemMessage(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
}

// Shows a text in a combo box with an edit field: the list item it names (case aside) is
// selected, any other text stands in the field as it is.
void showComboText(HWND page, int id, const std::string &text) {
  // Starting at -1 searches the list from its first item.
  const LRESULT i = SendDlgItemMessage(page, id, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(text.c_str()));
  // With no match i is CB_ERR, which is -1 and clears the selection. That also empties the edit
  // field, so the text has to be set afterwards.
  SendDlgItemMessage(page, id, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  if (i == CB_ERR) SetDlgItemText(page, id, text.c_str());
}

// A whole number as the Flag field takes it: decimal, or hexadecimal after 0x.
bool parseNumber(const std::string &text, LONG &out) {
  const char *s = text.c_str();
  while (*s == ' ') ++s;
  // A blank field counts as 0 and is not refused.
  if (!*s) {
    out = 0;
    return true;
  }
  errno = 0;
  char *end = nullptr;
  // Base 0 lets the prefix choose the radix: 10 gives 10 and 0x10 gives 16.
  const long long v = std::strtoll(s, &end, 0);
  while (end && *end == ' ') ++end;
  // Text left over after the number refuses it, as in 12x. The range spans signed and unsigned
  // 32-bit values, so -1 and 4294967295 are both accepted and end up as the same 32 bits.
  if (errno || !end || *end || v < INT_MIN || v > UINT_MAX) return false;
  out = static_cast<LONG>(static_cast<uint32_t>(v));
  return true;
}

}  // namespace

HRESULT CZelFTPropPage::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown *>(this);
    // The caller receives a reference of its own and has to release it.
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CZelFTPropPage::Release() {
  // The count is kept in a local because the object may be gone by the return.
  ULONG n = ref_.release();
  if (n == 0) delete this;
  return n;
}

const std::vector<uint8_t> &CZelFTPropPage::Dialog() {
  // Built on the first call and kept until the program ends. SheetPage hands out a pointer into
  // these bytes, so they must not change or move.
  static const std::vector<uint8_t> bytes = buildDialog();
  return bytes;
}

void CZelFTPropPage::SetObject(IDispatch *object) {
  // adopt takes over a reference without adding one, so it is added here. Doing this before the
  // old pointer is replaced also keeps the object alive when the same one is set again.
  if (object) object->AddRef();
  object_ = plat::com::ComPtr<IDispatch>::adopt(object);
}

PROPSHEETPAGE CZelFTPropPage::SheetPage() {
  PROPSHEETPAGE p{};
  p.dwSize = sizeof p;
  p.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
  p.pResource = reinterpret_cast<const DLGTEMPLATE *>(Dialog().data());
  p.pszTitle = "General";
  p.pfnDlgProc = PageProc;
  // A plain pointer that holds no reference: the page must outlive the sheet. PageProc gets it
  // back in WM_INITDIALOG.
  p.lParam = reinterpret_cast<LPARAM>(this);
  return p;
}

std::optional<Variant> CZelFTPropPage::GetProperty(const char *name) {
  if (!object_ || !name) return std::nullopt;
  // Widens char by char, which is right for plain ASCII names such as those in kFields.
  const std::u16string wide(name, name + std::strlen(name));
  DISPID id = 0;
  if (FAILED(object_->GetIDsOfNames(reinterpret_cast<LPCOLESTR>(wide.c_str()), &id))) return std::nullopt;
  Variant v;
  DISPPARAMS none{nullptr, 0};
  if (FAILED(object_->Invoke(id, DISPATCH_PROPERTYGET, &none, v.get()))) return std::nullopt;
  return v;
}

bool CZelFTPropPage::PutProperty(const char *name, Variant value) {
  if (!object_ || !name) return false;
  const std::u16string wide(name, name + std::strlen(name));
  DISPID id = 0;
  if (FAILED(object_->GetIDsOfNames(reinterpret_cast<LPCOLESTR>(wide.c_str()), &id))) return false;
  // A property put passes the new value as an argument named DISPID_PROPERTYPUT, hence one
  // argument and one name.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS p{value.get(), 1, &named, 1};
  return SUCCEEDED(object_->Invoke(id, DISPATCH_PROPERTYPUT, &p, nullptr));
}

bool CZelFTPropPage::DoDataExchange(HWND page, bool save) {
  if (!save) {
    // Filling the fields sends change notifications to PageProc; this flag makes it ignore them,
    // or the page would count as edited as soon as it opened.
    loading_ = true;
    loaded_.clear();
    for (const Field &f : kFields) {
      const auto v = GetProperty(f.property);
      switch (f.bind) {
        case Bind::Text:
          if (f.id == IDC_FT_PROTOCOL || f.id == IDC_FT_SEPARATOR)
            showComboText(page, f.id, v ? v->asText() : std::string());
          else
            SetDlgItemText(page, f.id, v ? v->asText().c_str() : "");
          break;
        case Bind::Number:
          SetDlgItemText(page, f.id, v ? std::to_string(v->asLong()).c_str() : "0");
          break;
        case Bind::Index:
          // The page opens with the first choice, whatever the object holds.
          SendDlgItemMessage(page, f.id, CB_SETCURSEL, 0, 0);
          break;
        case Bind::None:
          break;
      }
      // Records what the field shows, not what the property returned. A protocol of "ftp" selects
      // the item "FTP", and comparing with "ftp" later would look like an edit. The entries follow
      // the order of kFields, which the save pass inherits.
      loaded_.emplace_back(f.id, f.bind == Bind::Index
                                     ? std::to_string(SendDlgItemMessage(page, f.id, CB_GETCURSEL, 0, 0))
                                     : fieldText(page, f.id));
    }
    loading_ = false;
    return true;
  }
  // Every value is checked before the first is written: a refused page changes nothing.
  LONG flag = 0;
  // Checked even when the Flag field was not touched.
  if (!parseNumber(fieldText(page, IDC_FT_FLAG), flag)) {
    MessageBoxA(page, "Flag must be a whole number.", "General", MB_OK | MB_ICONWARNING);
    SetFocus(GetDlgItem(page, IDC_FT_FLAG));
    return false;
  }
  for (auto &[id, before] : loaded_) {
    const Field *f = nullptr;
    for (const Field &k : kFields)
      if (k.id == id) f = &k;
    if (!f || !f->property) continue;
    const std::string now =
        f->bind == Bind::Index ? std::to_string(SendDlgItemMessage(page, id, CB_GETCURSEL, 0, 0)) : fieldText(page, id);
    // Compares texts, not values: changing 16 to 0x10 still writes the property, with 16 again.
    if (now == before) continue;
    switch (f->bind) {
      case Bind::Text: PutProperty(f->property, Variant::fromText(now)); break;
      case Bind::Number: PutProperty(f->property, Variant::fromLong(flag)); break;
      case Bind::Index: PutProperty(f->property, Variant::fromLong(std::atol(now.c_str()))); break;
      case Bind::None: break;
    }
    // The new text becomes the base for the next Apply, so pressing it twice without an edit
    // writes nothing the second time.
    before = now;
  }
  return true;
}

INT_PTR CZelFTPropPage::PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG stores the pointer, so the messages that can arrive earlier test it.
  auto *self = reinterpret_cast<CZelFTPropPage *>(GetWindowLongPtr(page, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      self = reinterpret_cast<CZelFTPropPage *>(reinterpret_cast<PROPSHEETPAGE *>(lParam)->lParam);
      SetWindowLongPtr(page, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
      // The lists are filled before the load because showComboText looks for its text among the
      // items.
      fillCombo(page, IDC_FT_PROTOCOL, kProtocols, std::size(kProtocols));
      fillCombo(page, IDC_FT_SEPARATOR, kSeparators, std::size(kSeparators));
      fillCombo(page, IDC_FT_USERINTERFACE, kUserInterfaces, std::size(kUserInterfaces));
      self->DoDataExchange(page, false);
      return TRUE;
    }
    case WM_COMMAND: {
      if (!self || self->loading_) return FALSE;
      const UINT code = HIWORD(wParam);
      if (code == EN_CHANGE || code == CBN_EDITCHANGE || code == CBN_SELCHANGE)
        SendMessage(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
      return FALSE;
    }
    case WM_NOTIFY: {
      if (!self) return FALSE;
      const auto *n = reinterpret_cast<const NMHDR *>(lParam);
      if (n->code == PSN_APPLY) {
        // The sheet reads the outcome from DWLP_MSGRESULT, and TRUE only says that the message was
        // handled. A refused save keeps the sheet open on this page.
        SetWindowLongPtr(page, DWLP_MSGRESULT,
                         self->DoDataExchange(page, true) ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

HRESULT CZelFTPropPageFactory::CreateInstance(IUnknown *outer, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto page = plat::com::ComPtr<CZelFTPropPage>::adopt(new CZelFTPropPage);
  // QueryInterface adds the caller's reference and the local one ends on return. With an
  // unsupported interface no other reference exists, so the new page is deleted.
  return page->QueryInterface(riid, ppv);
}

CZelFTPropPageFactory &CZelFTPropPageFactory::instance() {
  static CZelFTPropPageFactory factory;
  return factory;
}

INT_PTR ZelFTShowProperties(HWND owner, IDispatch *control) {
  // PropertySheet also reports failure as -1, so a caller has one value to test.
  if (!control) return -1;
  auto page = plat::com::ComPtr<CZelFTPropPage>::adopt(new CZelFTPropPage);
  page->SetObject(control);
  const PROPSHEETPAGE record = page->SheetPage();
  HPROPSHEETPAGE pages[1] = {CreatePropertySheetPage(&record)};
  if (!pages[0]) return -1;
  PROPSHEETHEADER h{};
  h.dwSize = sizeof h;
  h.hwndParent = owner;
  h.pszCaption = "ZelFT Control Properties";
  h.nPages = 1;
  h.phpage = pages;
  // Returns only once the modal sheet has closed, so the local reference keeps the page alive for
  // as long as PageProc uses it.
  return PropertySheet(&h);
}
