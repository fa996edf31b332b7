/*
 * Runs the modal session editor: a frame dialog with a description field, tabs and three child
 * pages that all edit one shared settings object. Values reach the controls through SetControls
 * and come back through GetControls, which the Validate methods call before checking them. Loading
 * copies file values in page by page, while saving writes the whole object at once. A page holding
 * a new session's defaults ignores loads until its flag is cleared. The subclassed description and
 * host fields report typing to the frame, which enables OK only while both hold text.
 */
#include "nqdlgconfig.h"

#include <cstdio>
#include <exception>

#include "nqdlglayout.h"
#include "nqscramble.h"
#include "nqtrace.h"
#include "nqtypes.h"
#include "platform/ui/controls.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/sysui.h"
#include "platform/ui/tabctrl.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window.h"

namespace {

// Name of the window property that links an edit control to its NqEditImpl; Proc has no other way
// to find the object.
constexpr const char *kEditProp = "NqEditImpl";

void diag(const wchar_t *text) { traceText(kRouteDiagnostic, text); }

void refuse(const wchar_t *text) {
  traceText(kRouteStatusBar, text);
  traceText(kRouteMessageBox, text);
}

// String 57345 of the language library ("Ready") on the status bar.
void showReady() {
  if (wchar_t *ready = loadLanguageString(57345)) traceMessage(kRouteStatusBar, newVariantStringTake(ready));
  else traceText(kRouteStatusBar, L"Ready");
}

std::wstring windowText(HWND h) {
  if (!h) return {};
  // The field is read as narrow text with room for four bytes per character and a terminator: 299
  // * 4 + 1 = 1197 bytes. The zero fill makes a failed read come back as an empty string, and the
  // widened text is then cut to 299 characters.
  char buf[nqcfg::kFieldMax * 4 + 1] = {};
  GetWindowText(h, buf, sizeof buf);
  std::wstring text = widen(buf);
  if (text.size() > nqcfg::kFieldMax) text.resize(nqcfg::kFieldMax);
  return text;
}

// The logon name of the user running the client; empty when the system gives none.
std::wstring logonName() { return NqSessionSettings::NewSession().userName; }

}  // namespace

// ---- NqEditImpl ----

bool NqEditImpl::SubclassWindow(HWND edit) {
  // An object serves one control at a time: while it still holds a handle it refuses another, so
  // callers run Unsubclass first.
  if (hwnd_ || !IsWindow(edit)) return false;
  hwnd_ = edit;
  // The property has to be in place before the procedure is swapped, because Proc looks the object
  // up through it and falls back to DefWindowProc when it finds none.
  SetProp(edit, kEditProp, reinterpret_cast<HANDLE>(this));
  old_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NqEditImpl::Proc)));
  return true;
}

void NqEditImpl::Unsubclass() {
  // A window that is already gone is not touched, but the fields are cleared either way, so a
  // second call does nothing and SubclassWindow can be used again.
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtr(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old_));
    RemoveProp(hwnd_, kEditProp);
  }
  hwnd_ = nullptr;
  old_ = nullptr;
}

LRESULT NqEditImpl::Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<NqEditImpl *>(GetProp(h, kEditProp));
  if (!self) return DefWindowProc(h, msg, wParam, lParam);
  // Copied before the WM_NCDESTROY branch clears old_, so that this last message still reaches the
  // control's own procedure.
  WNDPROC old = self->old_;
  if (msg == WM_KEYUP) {
    // Every key release tells the notify window whether the field now holds text; the release
    // itself goes no further.
    bool has = !windowText(h).empty();
    // Posted, not sent, so the frame handles it after this procedure has returned. The id travels
    // in lParam and tells OnPresence which field is meant.
    if (self->notify_ && IsWindow(self->notify_))
      PostMessage(self->notify_, WM_NQ_EDIT_TEXT, has ? 1 : 0, self->notifyId_);
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    RemoveProp(h, kEditProp);
    self->hwnd_ = nullptr;
    self->old_ = nullptr;
  }
  return old ? CallWindowProc(old, h, msg, wParam, lParam) : DefWindowProc(h, msg, wParam, lParam);
}

// ---- NqDlgConfigPage ----

NqDlgConfigPage::NqDlgConfigPage(NqDlgConfig &owner, const wchar_t *section, int templateId, int top,
                                 const wchar_t *name)
    : owner_(owner), s_(owner.values_), template_(templateId), top_(top), name_(name) {
  // s_ refers to the owner's values_, so the pages hold no copies of their own. That member is
  // declared ahead of the pages in NqDlgConfig and therefore exists when they are constructed.
  store_.SetSection(section);
}

NqDlgConfigPage::~NqDlgConfigPage() { Close(); }

bool NqDlgConfigPage::Create(HMODULE module, HWND parent) {
  std::vector<uint8_t> t;
  // Calling this for a page that already has a window is harmless: the template is not looked up
  // and the result is true. Without a window, a missing template gives false.
  if (hwnd_ || !nqcfg::dialogTemplate(module, template_, t)) return hwnd_ != nullptr;
  positionOnShow_ = true;
  hwnd_ = plat::dlg::createDialog(nullptr, t.data(), t.size(), parent, &NqDlgConfigPage::Proc,
                                  reinterpret_cast<LPARAM>(this));
  return hwnd_ != nullptr;
}

INT_PTR NqDlgConfigPage::Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer, so the other cases test it before use.
  auto *self = reinterpret_cast<NqDlgConfigPage *>(GetWindowLongPtr(h, DWLP_USER));
  try {
    switch (msg) {
      case WM_INITDIALOG:
        self = reinterpret_cast<NqDlgConfigPage *>(lParam);
        SetWindowLongPtr(h, DWLP_USER, lParam);
        // Set here and not only from createDialog's result, because OnInitDialog and SetControls
        // need the handle while that call is still running.
        self->hwnd_ = h;
        self->positionOnShow_ = true;
        self->OnInitDialog();
        self->LoadSettings(true);
        return TRUE;
      case WM_COMMAND:
        return self && self->OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
      case WM_NCDESTROY:
        // The window may also be destroyed along with its parent; clearing the handle here keeps
        // Close and Item from using a dead one.
        if (self) self->hwnd_ = nullptr;
        return FALSE;
    }
  } catch (const std::exception &) {
    // Exceptions stop here because they must not travel through the window system that called this
    // procedure.
    traceMessage1(kRouteDiagnostic, L"Exception occurred in %s.", newVariantString(self ? self->name_ : L"page"));
  }
  return FALSE;
}

void NqDlgConfigPage::LoadSettings(bool show) {
  // This skips SetControls as well, so a new session's freshly created pages are filled later by
  // NqDlgConfig::SetControls, at the end of the frame's OnInitDialog.
  if (newSession_) return;
  // Starts as a copy of the shared values, so a field that loading does not set returns to them
  // unchanged. Take then copies only the fields this page is responsible for.
  NqSessionSettings loaded = s_;
  std::wstring path = owner_.GetSessionFileName();
  loadSessionFile(path, loaded);
  Take(loaded);
  if (show) SetControls();
}

void NqDlgConfigPage::Show() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  if (!positionOnShow_) return;
  // Cleared before the move, so the placing is tried once for each created window, even if it
  // fails.
  positionOnShow_ = false;
  RECT r{};
  if (!GetClientRect(hwnd_, &r)) return;
  // The size is taken from the page's own client area less the offsets. With top_ 68 and a client
  // area of 400 by 300, the page goes to (15, 68) and becomes 385 wide and 232 high, so its edges
  // end at 400 and 300.
  if (!MoveWindow(hwnd_, 15, top_, (r.right - r.left) - 15, (r.bottom - r.top) - top_, TRUE))
    traceMessage1(kRouteDiagnostic, L"%s tab dialogue NOT moved", newVariantString(name_));
}

void NqDlgConfigPage::Hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

void NqDlgConfigPage::Close() {
  // DestroyWindow delivers WM_NCDESTROY to Proc before it returns, which already clears hwnd_; the
  // assignment below covers a window that had gone earlier.
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

HWND NqDlgConfigPage::Item(int id) const { return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr; }

void NqDlgConfigPage::SetText(int id, const std::wstring &text) const {
  if (HWND h = Item(id)) SetWindowText(h, narrow(text).c_str());
}

std::wstring NqDlgConfigPage::GetText(int id) const { return windowText(Item(id)); }

// Any state other than unchecked counts as on. Without a window the answer is false, which is why
// each GetControls returns early then instead of storing false and empty values.
bool NqDlgConfigPage::Checked(int id) const { return hwnd_ && IsDlgButtonChecked(hwnd_, id) != BST_UNCHECKED; }

void NqDlgConfigPage::Check(int id, bool on) const {
  if (hwnd_) CheckDlgButton(hwnd_, id, on ? BST_CHECKED : BST_UNCHECKED);
}

// ---- Server page ----

NqDlgConfigServer::NqDlgConfigServer(NqDlgConfig &owner)
    : NqDlgConfigPage(owner, L"Server", nqcfg::kServerTemplate, 68, L"Server") {}

// Runs before the base destructor destroys the page window, so the host field has its own
// procedure back by then.
NqDlgConfigServer::~NqDlgConfigServer() { host_.Unsubclass(); }

void NqDlgConfigServer::OnInitDialog() {
  // The page window is made anew for each run of the dialog, and SubclassWindow refuses while an
  // earlier handle is still held.
  host_.Unsubclass();
  host_.SubclassWindow(Item(nqcfg::kHost));
  // Id 0 stands for the host field; the frame gives its description field id 1.
  host_.SetNotify(GetParent(hwnd_), 0);
}

void NqDlgConfigServer::Take(const NqSessionSettings &l) {
  s_.protocol = l.protocol;
  s_.hostName = l.hostName;
  s_.userName = l.userName;
  s_.password = l.password;
  s_.anonymous = l.anonymous;
  s_.sourceRemote = l.sourceRemote;
  s_.destinationRemote = l.destinationRemote;
  s_.source = l.source;
  s_.destination = l.destination;
  s_.temporary = l.temporary;
}

void NqDlgConfigServer::Reset() {
  NqSessionSettings fresh = NqSessionSettings::NewSession();
  s_.protocol = 1;
  s_.hostName.clear();
  s_.password.clear();
  s_.anonymous = false;
  s_.sourceRemote = false;
  s_.destinationRemote = true;
  s_.source = fresh.source;
  s_.destination = fresh.destination;
  s_.userName = fresh.userName;
  // From now on LoadSettings leaves this page alone until ResetModified, so creating the page
  // window does not replace the defaults with file values.
  newSession_ = true;
}

// Anonymous login shows the password (an e-mail style address) in clear and locks the user name.
void NqDlgConfigServer::ShowAnonymous(bool on) {
  if (HWND user = Item(nqcfg::kUser)) EnableWindow(user, on ? FALSE : TRUE);
  if (HWND pass = Item(nqcfg::kPassword)) {
    LONG_PTR style = GetWindowLongPtr(pass, GWL_STYLE);
    style = on ? (style & ~static_cast<LONG_PTR>(ES_PASSWORD)) : (style | ES_PASSWORD);
    SetWindowLongPtr(pass, GWL_STYLE, style);
    InvalidateRect(pass, nullptr, TRUE);
  }
}

void NqDlgConfigServer::SetControls() {
  if (!hwnd_) return;
  // Kinds 0 and 2 leave all three buttons clear. GetControls then keeps 2 but turns 0 into 1, so a
  // session never loaded is read back as plain FTP.
  Check(nqcfg::kFtp, s_.protocol == 1);
  Check(nqcfg::kSecureScp, s_.protocol == 3);
  Check(nqcfg::kSecureSftp, s_.protocol == 4);
  // An empty value is not written, so the control keeps the text it already shows.
  auto put = [&](int id, const std::wstring &v) {
    if (!v.empty()) SetText(id, v);
  };
  put(nqcfg::kHost, s_.hostName);
  put(nqcfg::kUser, s_.userName);
  put(nqcfg::kPassword, s_.password);
  put(nqcfg::kDestination, s_.destination);
  put(nqcfg::kSource, s_.source);
  Check(nqcfg::kAnonymous, s_.anonymous);
  ShowAnonymous(s_.anonymous);
  Check(s_.sourceRemote ? nqcfg::kSourceRemote : nqcfg::kSourceLocal, true);
  Check(s_.sourceRemote ? nqcfg::kSourceLocal : nqcfg::kSourceRemote, false);
  Check(s_.destinationRemote ? nqcfg::kDestRemote : nqcfg::kDestLocal, true);
  Check(s_.destinationRemote ? nqcfg::kDestLocal : nqcfg::kDestRemote, false);
}

void NqDlgConfigServer::GetControls() {
  // Without a window the stored values stay as they are, and Validate then checks those.
  if (!hwnd_) return;
  // A session over FTP over SSH, which has no button of its own, shows none checked and keeps
  // its kind until another is picked.
  if (Checked(nqcfg::kSecureSftp))
    s_.protocol = 4;
  else if (Checked(nqcfg::kSecureScp))
    s_.protocol = 3;
  else if (Checked(nqcfg::kFtp) || s_.protocol != 2)
    s_.protocol = 1;
  s_.hostName = GetText(nqcfg::kHost);
  s_.userName = GetText(nqcfg::kUser);
  s_.password = GetText(nqcfg::kPassword);
  s_.destination = GetText(nqcfg::kDestination);
  s_.source = GetText(nqcfg::kSource);
  s_.anonymous = Checked(nqcfg::kAnonymous);
  s_.sourceRemote = Checked(nqcfg::kSourceRemote);
  s_.destinationRemote = Checked(nqcfg::kDestRemote);
}

bool NqDlgConfigServer::Validate() {
  refused_ = 0;
  // The shared settings take the typed values before they are checked; a refusal does not put the
  // earlier ones back.
  GetControls();
  if (!validateServerSettings(s_)) {
    refused_ = nqcfg::kHost;
    return false;
  }
  // The stored form cannot hold a longer password: taking it would lose it at the next save.
  if (!NqPasswordScrambler::Fits(s_.password)) {
    refuse(L"Password is too long.");
    refused_ = nqcfg::kPassword;
    return false;
  }
  return true;
}

bool NqDlgConfigServer::OnCommand(int id, int code) {
  if (id != nqcfg::kAnonymous || code != BN_CLICKED) return false;
  if (Checked(nqcfg::kAnonymous)) {
    // The typed name and password are kept aside before the anonymous ones overwrite the fields,
    // so that clearing the box can bring them back.
    savedUser_ = GetText(nqcfg::kUser);
    savedPassword_ = GetText(nqcfg::kPassword);
    std::wstring logon = logonName();
    s_.userName = L"Anonymous";
    // A logon name of "user1" gives "user1@"; without a logon name the result is "Guest@".
    s_.password = (logon.empty() ? std::wstring(L"Guest") : logon) + L"@";
    SetText(nqcfg::kUser, s_.userName);
    SetText(nqcfg::kPassword, s_.password);
    ShowAnonymous(true);
  } else {
    // Nothing was kept aside if the session was loaded as anonymous and the box was not ticked
    // since. The user then becomes the logon name and the password becomes empty.
    s_.userName = savedUser_.empty() ? logonName() : savedUser_;
    s_.password = savedPassword_;
    SetText(nqcfg::kUser, s_.userName);
    SetText(nqcfg::kPassword, s_.password);
    ShowAnonymous(false);
  }
  return true;
}

// ---- Transfer page ----

NqDlgConfigTransfer::NqDlgConfigTransfer(NqDlgConfig &owner)
    : NqDlgConfigPage(owner, L"Transfer", nqcfg::kTransferTemplate, 70, L"Transfer") {}

void NqDlgConfigTransfer::OnInitDialog() {
  SendDlgItemMessage(hwnd_, nqcfg::kFireType, CB_RESETCONTENT, 0, 0);
  // The entries go in by the order of kFirewallTypes, because SetControls selects by the number
  // from firewallTypeIndex and both must mean the same entry.
  for (const wchar_t *type : kFirewallTypes)
    SendDlgItemMessage(hwnd_, nqcfg::kFireType, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(narrow(type).c_str()));
}

void NqDlgConfigTransfer::Take(const NqSessionSettings &l) {
  s_.binaryMode = l.binaryMode;
  s_.fireHostName = l.fireHostName;
  s_.fireUserName = l.fireUserName;
  s_.firePassword = l.firePassword;
  s_.firewallType = l.firewallType;
  s_.promptDrag = l.promptDrag;
  s_.promptTimeout = l.promptTimeout;
}

void NqDlgConfigTransfer::Reset() {
  s_.binaryMode = true;
  s_.fireHostName.clear();
  s_.fireUserName.clear();
  s_.firePassword.clear();
  s_.firewallType.clear();
  s_.promptDrag = false;
  s_.promptTimeout = false;
  newSession_ = true;
}

void NqDlgConfigTransfer::SetControls() {
  if (!hwnd_) return;
  Check(nqcfg::kText, !s_.binaryMode);
  Check(nqcfg::kBinary, s_.binaryMode);
  if (!s_.fireHostName.empty()) SetText(nqcfg::kFireHost, s_.fireHostName);
  if (!s_.fireUserName.empty()) SetText(nqcfg::kFireUser, s_.fireUserName);
  if (!s_.firePassword.empty()) SetText(nqcfg::kFirePassword, s_.firePassword);
  if (!s_.firewallType.empty()) {
    int index = firewallTypeIndex(s_.firewallType);  // traces an unknown text
    if (index >= 0) SendDlgItemMessage(hwnd_, nqcfg::kFireType, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  Check(nqcfg::kPromptDrag, s_.promptDrag);
  Check(nqcfg::kPromptTimeout, s_.promptTimeout);
}

void NqDlgConfigTransfer::GetControls() {
  if (!hwnd_) return;
  // Only the text button is asked, so with neither button checked the mode is binary.
  s_.binaryMode = !Checked(nqcfg::kText);
  s_.fireHostName = GetText(nqcfg::kFireHost);
  s_.fireUserName = GetText(nqcfg::kFireUser);
  s_.firePassword = GetText(nqcfg::kFirePassword);
  // The type is kept as the text shown in the combo box, not as an index; SetControls looks the
  // index up again.
  s_.firewallType = GetText(nqcfg::kFireType);
  s_.promptDrag = Checked(nqcfg::kPromptDrag);
  s_.promptTimeout = Checked(nqcfg::kPromptTimeout);
}

bool NqDlgConfigTransfer::Validate() {
  refused_ = 0;
  GetControls();
  if (!validateTransferSettings(s_)) {
    refused_ = nqcfg::kFireHost;
    return false;
  }
  if (!NqPasswordScrambler::Fits(s_.firePassword)) {
    refuse(L"Firewall password is too long.");
    refused_ = nqcfg::kFirePassword;
    return false;
  }
  return true;
}

// ---- View/Sort page ----

NqDlgConfigViewSort::NqDlgConfigViewSort(NqDlgConfig &owner)
    : NqDlgConfigPage(owner, L"ViewSort", nqcfg::kViewSortTemplate, 70, L"View/Sort") {}

NqSessionSettings NqDlgConfigViewSort::read() {
  // Begins with a fresh settings object, not the shared one, so the file can be queried without
  // disturbing what the page holds.
  NqSessionSettings l;
  loadSessionFile(owner_.GetSessionFileName(), l);
  return l;
}

void NqDlgConfigViewSort::LoadDirStructure(std::wstring &text) {
  NqSessionSettings l;
  // The caller's text goes in as the fallback and comes back unchanged if loading does not set the
  // field.
  l.dirStructure = text;
  loadSessionFile(owner_.GetSessionFileName(), l);
  text = l.dirStructure;
}
// Each of these readers loads the session file again for a single field, so the answer follows the
// file as it is at the call, not the edited values.
int NqDlgConfigViewSort::LoadSorting() { return read().sorting; }
bool NqDlgConfigViewSort::LoadReverse() { return read().reverse; }
int NqDlgConfigViewSort::LoadSortingExt() { return read().sortingExt; }
bool NqDlgConfigViewSort::LoadDetailFileSize() { return read().detailSize; }
bool NqDlgConfigViewSort::LoadDetailFileDate() { return read().detailDate; }
bool NqDlgConfigViewSort::LoadDetailFileAttr() { return read().detailAttr; }
bool NqDlgConfigViewSort::LoadDetailFileUnix() { return read().detailUnix; }
bool NqDlgConfigViewSort::LoadSortCase() { return read().sortCase; }

void NqDlgConfigViewSort::Take(const NqSessionSettings &l) {
  s_.detailSize = l.detailSize;
  s_.detailDate = l.detailDate;
  s_.detailAttr = l.detailAttr;
  s_.detailUnix = l.detailUnix;
  s_.sorting = l.sorting;
  s_.reverse = l.reverse;
  s_.sortingExt = l.sortingExt;
  s_.sortCase = l.sortCase;
  s_.dirStructure = l.dirStructure;
}

void NqDlgConfigViewSort::Reset() {
  s_.detailSize = s_.detailDate = s_.detailAttr = s_.detailUnix = false;
  // Sorting 0 selects the name button and sortingExt 2 the mixed one, by the tables in
  // SetControls.
  s_.sorting = 0;
  s_.reverse = false;
  s_.sortingExt = 2;
  s_.sortCase = false;
  s_.dirStructure = kDefaultDirStructure;
  newSession_ = true;
}

void NqDlgConfigViewSort::SetControls() {
  if (!hwnd_) return;
  Check(nqcfg::kDetailSize, s_.detailSize);
  Check(nqcfg::kDetailDate, s_.detailDate);
  Check(nqcfg::kDetailAttr, s_.detailAttr);
  Check(nqcfg::kDetailUnix, s_.detailUnix);
  // The position in the array is the stored value: sorting 2 checks kSortSize and clears the other
  // three. The order must agree with the numbers in GetControls, or a session would change its
  // sorting just by being shown and read back.
  const int sorts[] = {nqcfg::kSortName, nqcfg::kSortExt, nqcfg::kSortSize, nqcfg::kSortDate};
  for (int i = 0; i < 4; ++i) Check(sorts[i], s_.sorting == i);
  Check(nqcfg::kReverse, s_.reverse);
  const int mixes[] = {nqcfg::kFilesDirs, nqcfg::kDirsFiles, nqcfg::kMixed};
  for (int i = 0; i < 3; ++i) Check(mixes[i], s_.sortingExt == i);
  Check(nqcfg::kSortCase, s_.sortCase);
  if (!s_.dirStructure.empty()) SetText(nqcfg::kDirStructure, s_.dirStructure);
}

void NqDlgConfigViewSort::GetControls() {
  if (!hwnd_) return;
  s_.detailSize = Checked(nqcfg::kDetailSize);
  s_.detailDate = Checked(nqcfg::kDetailDate);
  s_.detailAttr = Checked(nqcfg::kDetailAttr);
  s_.detailUnix = Checked(nqcfg::kDetailUnix);
  // The first checked button in this chain wins. With none checked, sorting falls back to 0 here
  // and sortingExt to 2 below.
  s_.sorting = Checked(nqcfg::kSortExt) ? 1 : Checked(nqcfg::kSortSize) ? 2 : Checked(nqcfg::kSortDate) ? 3 : 0;
  s_.reverse = Checked(nqcfg::kReverse);
  s_.sortingExt = Checked(nqcfg::kFilesDirs) ? 0 : Checked(nqcfg::kDirsFiles) ? 1 : 2;
  s_.sortCase = Checked(nqcfg::kSortCase);
  s_.dirStructure = GetText(nqcfg::kDirStructure);
}

bool NqDlgConfigViewSort::Validate() {
  GetControls();
  return true;
}

bool NqDlgConfigViewSort::OnCommand(int id, int code) {
  if (id != nqcfg::kSetDefault || code != BN_CLICKED) return false;
  s_.dirStructure = kDefaultDirStructure;
  SetText(nqcfg::kDirStructure, s_.dirStructure);
  return true;
}

// ---- NqDlgConfig ----

NqDlgConfig::NqDlgConfig() : server_(*this), transfer_(*this), viewSort_(*this) {
  // Nothing is known of a session before the first load.
  values_.protocol = 0;
  values_.destinationRemote = true;
  values_.binaryMode = false;
  values_.detailSize = values_.detailDate = values_.detailAttr = true;
  // Used by LoadDescription; the pages have stores with sections of their own.
  store_.SetSection(L"Configure");
}

NqDlgConfig::~NqDlgConfig() {
  description_.Unsubclass();
  // Closing here lets the pages handle their last window messages while the objects are still
  // whole; the Close in the page destructor then finds no window.
  server_.Close();
  transfer_.Close();
  viewSort_.Close();
}

void NqDlgConfig::SetSessionFile(const std::wstring &path) {
  // The path is held both here, where the pages' LoadSettings and the file readers take it from,
  // and in four stores, so all must change together. Nothing is loaded yet: LoadSession has to
  // follow.
  session_ = path;
  store_.SetFileName(path);
  server_.Store().SetFileName(path);
  transfer_.Store().SetFileName(path);
  viewSort_.Store().SetFileName(path);
}

void NqDlgConfig::LoadSession() {
  // Pages still marked as a new session skip their part, so ResetModified must come first when an
  // existing file is to replace one.
  LoadDescription();
  server_.LoadSettings(false);
  transfer_.LoadSettings(false);
  viewSort_.LoadSettings(false);
}

void NqDlgConfig::ResetModified() {
  server_.ResetModified();
  transfer_.ResetModified();
  viewSort_.ResetModified();
}

void NqDlgConfig::LoadDescription() {
  // A missing or empty value keeps the description as it was (a new session's name included).
  std::wstring stored;
  if (store_.GetString(L"SessionDescription", stored) && !stored.empty()) values_.description = stored;
}

bool NqDlgConfig::SaveDescription() {
  if (session_.empty()) {
    diag(L"SessionDescription not saved");
    return false;
  }
  bool ok = saveSessionFile(session_, values_);
  if (!ok) diag(L"Session not saved completely");
  // With the flags cleared, the file is the pages' source again and the next LoadSettings reads
  // from it.
  server_.ResetModified();
  transfer_.ResetModified();
  viewSort_.ResetModified();
  return ok;
}

NqDlgConfigPage *NqDlgConfig::page(int index) {
  // The numbers follow the order of the tabs. Anything else gives null, which SelectPage relies on
  // while current_ is still -1.
  switch (index) {
    case 0: return &server_;
    case 1: return &transfer_;
    case 2: return &viewSort_;
  }
  return nullptr;
}

INT_PTR NqDlgConfig::DoModal(HMODULE module, HWND parent, int start) {
  std::vector<uint8_t> t;
  if (module) module_ = module;
  if (!nqcfg::dialogTemplate(module, nqcfg::kDialogTemplate, t)) return -1;
  // Kept in a member because the dialog's single creation parameter already carries the object
  // pointer.
  start_ = start;
  INT_PTR result = plat::dlg::dialogBox(nullptr, t.data(), t.size(), parent, &NqDlgConfig::Proc,
                                        reinterpret_cast<LPARAM>(this));
  // The pages never outlive a run, whatever ended it.
  server_.Close();
  transfer_.Close();
  viewSort_.Close();
  description_.Unsubclass();
  hwnd_ = nullptr;
  return result;
}

INT_PTR NqDlgConfig::Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<NqDlgConfig *>(GetWindowLongPtr(h, DWLP_USER));
  try {
    switch (msg) {
      case WM_INITDIALOG:
        self = reinterpret_cast<NqDlgConfig *>(lParam);
        SetWindowLongPtr(h, DWLP_USER, lParam);
        self->hwnd_ = h;
        self->OnInitDialog(self->start_);
        return TRUE;
      case WM_NOTIFY: {
        // A negative result means there is no tab to switch to, and the notification is left to
        // default handling.
        const int sel = self ? orvexTabChosen(h, nqcfg::kTabs, lParam) : -1;
        if (sel < 0) return FALSE;
        self->SelectPage(sel, false);
        return TRUE;
      }
      case WM_COMMAND:
        if (!self) return FALSE;
        switch (LOWORD(wParam)) {
          case IDOK:
            showReady();
            // OK closes the dialog with the values kept in memory; it does not write the session
            // file, which within the dialog is OnSave's work.
            if (self->Validate()) self->CloseAll(IDOK, false);
            return TRUE;
          case IDCANCEL:
            // Cancelling does not call GetControls, so text typed since the last read is not
            // copied into the settings.
            self->CloseAll(IDCANCEL, true);
            return TRUE;
          case nqcfg::kSave: self->OnSave(); return TRUE;
          case nqcfg::kHelp: return TRUE;
        }
        return FALSE;
      case WM_CLOSE:
        if (self) self->CloseAll(IDCANCEL, false);
        return TRUE;
      case WM_NQ_EDIT_TEXT:
        if (self) self->OnPresence(wParam != 0, lParam);
        return TRUE;
    }
  } catch (const std::exception &) {
    diag(L"Exception occurred in NqDlgConfig::DialogProc.");
  }
  return FALSE;
}

bool NqDlgConfig::OnInitDialog(int start) {
  description_.Unsubclass();
  description_.SubclassWindow(GetDlgItem(hwnd_, nqcfg::kDescription));
  static constexpr OrvexTab kTabs[] = {{"Server", L"Server tab not created"},
                                       {"Transfer", L"Transfer tab not created"},
                                       {"View/Sort", L"View/Sort tab not created"}};
  const bool tabsReady = orvexInsertTabs(GetDlgItem(hwnd_, nqcfg::kTabs), 48, kTabs);
  if (tabsReady) SelectPage(start, true);
  LoadDescription();
  // Needed after the pages exist, since those of a new session were created without filling their
  // controls.
  SetControls();
  description_.SetNotify(hwnd_, 1);
  // Key releases report only later changes, so the starting state comes from the values. A new
  // session has a description but an empty host, so OK starts disabled until something is typed as
  // host.
  descriptionPresent_ = !values_.description.empty();
  hostPresent_ = !server_.GetHostName().empty();
  if (HWND ok = GetDlgItem(hwnd_, IDOK)) EnableWindow(ok, descriptionPresent_ && hostPresent_ ? TRUE : FALSE);
  return tabsReady;
}

void NqDlgConfig::SelectPage(int page, bool reload) {
  if (page == nqcfg::kNewSession) {
    values_.description = L"My new session";
    // The defaults and their flags must be set before CreatePages runs below, because each page
    // tries to load from the file as it is created.
    server_.Reset();
    transfer_.Reset();
    viewSort_.Reset();
    page = 0;
  } else if (page < 0 || page > 2) {
    return;
  }
  if (NqDlgConfigPage *old = this->page(current_)) {
    if (reload) LoadDescription();
    // The pages share the same area of the dialog, so the old one is hidden before the next is
    // shown.
    old->Hide();
  }
  current_ = page;
  // When the user clicked the tab, it is already selected and nothing is sent. TCM_SETCURSEL
  // raises no selection notification, so this does not lead back into SelectPage.
  if (HWND tabs = GetDlgItem(hwnd_, nqcfg::kTabs))
    if (SendMessage(tabs, TCM_GETCURSEL, 0, 0) != page) SendMessage(tabs, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
  NqDlgConfigPage *now = this->page(page);
  // The first selection creates all three pages, not just the wanted one, so that Validate can
  // read every page's controls even if the user never opened it.
  if (!now->Window()) CreatePages();
  if (now->Window()) now->Show();
}

void NqDlgConfig::CreatePages() {
  const struct {
    NqDlgConfigPage *page;
    const wchar_t *made, *failed;
  } pages[] = {{&server_, L"Server tab dialogue created", L"Server tab dialogue NOT created"},
               {&transfer_, L"Transfer tab dialogue created", L"Transfer tab dialogue NOT created"},
               {&viewSort_, L"View/Sort tab dialogue created", L"View/Sort tab dialogue NOT created"}};
  for (const auto &p : pages) diag(p.page->Create(module_, hwnd_) ? p.made : p.failed);
}

void NqDlgConfig::SetControls() {
  if (HWND d = GetDlgItem(hwnd_, nqcfg::kDescription)) SetWindowText(d, narrow(values_.description).c_str());
  server_.SetControls();
  transfer_.SetControls();
  viewSort_.SetControls();
}

bool NqDlgConfig::Validate() {
  values_.description = windowText(GetDlgItem(hwnd_, nqcfg::kDescription));
  if (values_.description.empty()) {
    refuse(L"Connection description is empty.");
    FocusRefused(-1, nqcfg::kDescription);
    return false;
  }
  // Checking stops at the first refusal, so the controls of the pages after it have not been read
  // at that point.
  for (int i = 0; i < 3; ++i)
    if (!page(i)->Validate()) {
      FocusRefused(i, page(i)->RefusedField());
      return false;
    }
  return true;
}

void NqDlgConfig::FocusRefused(int index, int id) {
  if (!hwnd_ || id == 0) return;
  // Without this, the focus stays where the command came from (the OK button the user
  // clicked), and what is typed after the message goes nowhere.
  if (index >= 0 && index != current_) SelectPage(index, false);
  HWND holder = index >= 0 ? page(index)->Window() : hwnd_;
  HWND field = holder ? GetDlgItem(holder, id) : nullptr;
  // TRUE says that wParam is a window handle and not a direction. This message also selects an
  // edit's text and keeps the default button right, which SetFocus alone would not do.
  if (field && IsWindowEnabled(field)) SendMessage(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
}

void NqDlgConfig::OnPresence(bool hasText, LPARAM id) {
  // Id 1 updates the description flag, any other id the host flag. The reference writes through to
  // the member, while the other flag is only read: typing a host while the description is empty
  // leaves OK disabled.
  bool &mine = id == 1 ? descriptionPresent_ : hostPresent_;
  bool other = id == 1 ? hostPresent_ : descriptionPresent_;
  mine = hasText;
  if (HWND ok = GetDlgItem(hwnd_, IDOK)) EnableWindow(ok, hasText && other ? TRUE : FALSE);
}

void NqDlgConfig::CloseAll(INT_PTR result, bool status) {
  if (status) showReady();
  // The pages' controls are gone after this, so Validate must have read them before a close that
  // is to keep the input.
  server_.Close();
  transfer_.Close();
  viewSort_.Close();
  EndDialog(hwnd_, result);
}

void NqDlgConfig::OnSave() {
  showReady();
  // A session that already has a file is checked and saved without asking for a name; the dialog
  // stays open in both cases.
  if (!session_.empty()) {
    if (Validate()) SaveDescription();
    return;
  }
  std::wstring folder;
  getApplicationDirectory(folder);
  traceMessage1(kRouteDiagnostic, L"Setting save dialogue path to \"%s\"", newVariantString(folder));
  std::string filter = narrow(kSessionFilter);
  // The dialog expects label and pattern each ended by a null character, with one more null
  // closing the list. narrow's text is appended without its terminator, so they are added by hand.
  filter.push_back('\0');
  filter += narrow(kSessionPattern);
  filter.push_back('\0');
  filter.push_back('\0');
  std::string dir = narrow(folder), ext = narrow(kSessionExtension);
  // Serves both ways: it proposes this name and receives the chosen path. The strings the
  // structure points to are locals that must live until the call returns.
  char file[4096] = "NewSession.orx";
  OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = dir.c_str();
  ofn.lpstrDefExt = ext.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST;
  // If the user cancels or the dialog fails, the session stays without a file and nothing is
  // saved.
  if (!GetSaveFileName(&ofn)) return;
  // The path is adopted before the check, so if Validate refuses, the next Save uses it without
  // asking again.
  if (file[0]) SetSessionFile(widen(file));
  if (Validate()) SaveDescription();
}
