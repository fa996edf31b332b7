// The session commands of the main window: New, Open, Save and Save As of the current session,
// Connect, Disconnect and the toolbar's toggle, Edit > Setup, and the session file named on the
// command line.
#include <cwctype>
#include <list>

#include "mainframe.h"
#include "nqsession.h"
#include "orvexids.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/sysui.h"

using namespace orvex;

namespace {

// Used as the title of the message box in RefusedWhileConnected; the main window's own title comes
// from the language library instead.
constexpr const wchar_t *kSessionCaption = L"Norvane Software Orvex";

// The minutes of a stored time-out text: its leading digits (at most 19 characters are read),
// 0 when there are none.
int timeoutMinutes(const std::wstring &text) {
  // Parsing stops at the first character that is not a digit: "15 min" gives 15, while "min 15", a
  // leading blank or a leading minus gives 0.
  std::string narrowText = orvexNarrow(text.substr(0, 19));
  long long value = 0;
  for (char c : narrowText) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps value far below the limit of long long and makes the cast at
    // the end lossless. "9999999999" passes the bound at its tenth digit and gives 2147483647.
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return static_cast<int>(value);
}

// The open or save dialog of session files; the chosen path, empty after a cancel.
std::wstring sessionFileDialog(HWND owner, bool save, const std::wstring &initialName) {
  std::wstring dir;
  getApplicationDirectory(dir);
  std::string folder = orvexNarrow(dir);
  std::string filter = orvexNarrow(kSessionFilter);
  // The dialog reads the filter as a label and a pattern, each ended by a NUL, with a further NUL
  // closing the list. The NULs are pushed one by one because appending a C string would stop at
  // the first of them.
  filter.push_back('\0');
  filter += orvexNarrow(kSessionPattern);
  filter.push_back('\0');
  filter.push_back('\0');
  char file[260] = "";
  char title[256] = "";
  std::string start = orvexNarrow(initialName.substr(0, 259));
  // copy() writes no terminator. At most 259 of the 260 zero-filled bytes are overwritten, so the
  // last one stays NUL; the length is limited again here because it now counts narrow bytes, not
  // wide characters.
  start.copy(file, std::min<size_t>(start.size(), sizeof file - 1));
  std::string ext = orvexNarrow(kSessionExtension);
  // The structure holds bare pointers into filter, folder, ext and the two arrays, so these must
  // stay alive and unchanged until the dialog has returned.
  OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = sizeof title;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.lpstrDefExt = ext.c_str();
  // An existing file is demanded for opening alone, since Save As may name a new one.
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_EXPLORER | (save ? 0 : OFN_FILEMUSTEXIST);
  BOOL ok = save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn);
  return ok ? orvexWiden(file) : std::wstring();
}

}  // namespace

// The path of a session file named on a command line: the text up to its first dot and three
// characters after it; quotes around a path without blanks are removed. Empty when the text
// holds no dot.
std::wstring commandLineSessionPath(const std::wstring &text) {
  // With "/home/u/a.orx" -x as the text, quotes included, the first dot is the one after a. The
  // cut leaves "/home/u/a.orx without its closing quote, and dropping the opening quote gives
  // /home/u/a.orx.
  size_t dot = text.find(L'.');
  if (dot == std::wstring::npos) return {};
  std::wstring path = text.substr(0, std::min(text.size(), dot + 4));
  // Quotes go also around a path with blanks, which could not be found with them.
  if (!path.empty() && path.front() == L'"') path.erase(0, 1);
  // A closing quote is still there when fewer than three characters stand between the dot and the
  // quote: "a.or" in quotes is kept whole by the cut and loses its last character here.
  if (!path.empty() && path.back() == L'"') path.pop_back();
  return path;
}

// Pushes the collision choices and the time-out into transfer objects that exist already, so that
// changed preferences reach them too. The loop starts at 1 because the first package is the local
// one. OnSessionConnect sets the same three values for the package it connects.
void CMainFrame::ApplyConnectionPreferences() {
  if (!packages_) return;
  std::wstring timeout;
  prefs_.Misc().GetTimeOut(timeout);
  std::vector<std::shared_ptr<NqFileXferObjPackage>> list = packages_->Snapshot();
  for (size_t i = 1; i < list.size(); ++i)
    if (NqFTObjectProxy *e = list[i]->GetFTObject()) {
      e->SetLocalNameCollision(prefs_.Options().GetLocalNameCollision());
      e->SetRemoteNameCollision(prefs_.Options().GetRemoteNameCollision());
      e->SetTimeout(timeoutMinutes(timeout));
    }
}

// The list holds the local package first, so the remote one is the second entry, and a shorter
// list gives nullptr. The returned shared_ptr keeps the package alive even if it is removed from
// the list meanwhile.
std::shared_ptr<NqFileXferObjPackage> CMainFrame::GetRemotePackage() const {
  if (!packages_) return nullptr;
  std::vector<std::shared_ptr<NqFileXferObjPackage>> list = packages_->Snapshot();
  return list.size() > 1 ? list[1] : nullptr;
}

// The button doubles as a busy mark: connect and disconnect refuse to start while it is disabled.
// A missing toolbar counts as disabled, so neither command runs without one.
bool CMainFrame::IsToggleEnabled() const {
  HWND t = toolBar_.GetHwnd();
  return t && SendMessage(t, TB_ISBUTTONENABLED, ID_SESSION_TOGGLE, 0);
}

// TB_ENABLEBUTTON answers FALSE when no button carries the command. That case and a missing
// toolbar are traced, and the caller goes on.
void CMainFrame::SetToggleEnabled(bool on) {
  HWND t = toolBar_.GetHwnd();
  if (!t || !SendMessage(t, TB_ENABLEBUTTON, ID_SESSION_TOGGLE, on))
    traceText(kRouteDiagnostic, on ? L"Toggle connection button not enabled." : L"Toggle connection button not disabled.");
}

// The remote pane takes the package as its own, the local pane as its partner, so both must be
// told whenever the remote package changes.
void CMainFrame::GivePackageToPanes(const std::shared_ptr<NqFileXferObjPackage> &package) {
  if (remotePane_) remotePane_->SetPackage(package);
  if (localPane_) localPane_->SetPartnerPackage(package);
}

// Starts connecting the remote package. It does nothing when the last package is connected already
// or the toggle button is disabled, and it may hand over to OnSessionNew or OnSessionToggle when
// something needed is missing.
void CMainFrame::OnSessionConnect() {
  guardedCommand(L"OnSessionConnect", [&] {
    std::vector<std::shared_ptr<NqFileXferObjPackage>> list = packages_ ? packages_->Snapshot() : decltype(list)();
    if (list.size() > 1 && list.back()->IsConnected()) return;
    if (!IsToggleEnabled()) return;
    Ready();
    // Without a file name or a description there is no session to connect. The New dialog opens
    // instead, and the user has to ask for the connection again afterwards.
    if (session_.GetSessionFileName().empty() || session_.GetSessionDescription().empty()) {
      OnSessionNew();
      return;
    }
    std::shared_ptr<NqFileXferObjPackage> p = GetRemotePackage();
    // The toggle creates the missing package and calls back here, where the second pass finds it.
    // If no package could be added, the toggle returns by itself, which ends the recursion.
    if (!p) {
      OnSessionToggle();
      return;
    }
    NqFTObjectProxy *e = p->GetFTObject();
    // The operation is queued and the panes are given the package before Connect is called, so
    // whatever Connect sets off finds both in place.
    NqQueuedOperation op(p->GetId(), kOpConnect, false);
    op.SetSourceItem(session_.GetSessionFileName());
    p->GetCallback()->AddOperation(op);
    GivePackageToPanes(p);
    NqDlgConfigServer &server = session_.GetServerPage();
    if (e) {
      // The session's destination is the remote directory and its source the local one; both are
      // handed over ahead of Connect.
      e->SetRemoteStartDirectory(server.GetDestination());
      e->SetLocalStartDirectory(server.GetSource());
      e->Connect(p->GetId(), server.GetHostName(), server.GetUserName(), server.GetPassword(), L"");
      e->SetLocalNameCollision(prefs_.Options().GetLocalNameCollision());
      e->SetRemoteNameCollision(prefs_.Options().GetRemoteNameCollision());
      std::wstring timeout;
      prefs_.Misc().GetTimeOut(timeout);
      e->SetTimeout(timeoutMinutes(timeout));
    }
    SetToggleEnabled(false);
  });
}

// Mirror of OnSessionConnect: the disconnect operation is queued first, then the transfer object
// is asked to disconnect, and the toggle button is disabled.
void CMainFrame::OnSessionDisconnect() {
  guardedCommand(L"OnSessionDisconnect", [&] {
    std::vector<std::shared_ptr<NqFileXferObjPackage>> list = packages_ ? packages_->Snapshot() : decltype(list)();
    // With the local package alone this test does not return, so the missing session is reported
    // further down instead of being passed over in silence.
    if (list.size() > 1 && !list.back()->IsConnected()) return;
    if (!IsToggleEnabled()) return;
    Ready();
    std::shared_ptr<NqFileXferObjPackage> p = GetRemotePackage();
    if (!p) {
      traceMessage1(255, L"Could not find session \"%s\".", newVariantString(session_.GetSessionDescription()));
      return;
    }
    // The test above looked at the last package, this one looks at the second. They are the same
    // package as long as there is a single remote one.
    if (!p->IsConnected()) return;
    p->GetCallback()->AddOperation(NqQueuedOperation(p->GetId(), kOpDisconnect, false));
    if (NqFTObjectProxy *e = p->GetFTObject()) e->Disconnect(p->GetId());
    SetToggleEnabled(false);
  });
}

// Chooses between connect and disconnect by the state of the remote package, and creates that
// package first when there is none. An empty list, without even the local package, ends it at
// once.
void CMainFrame::OnSessionToggle() {
  guardedCommand(L"OnSessionToggle", [&] {
    if (!packages_ || packages_->Snapshot().empty()) return;
    if (std::shared_ptr<NqFileXferObjPackage> p = GetRemotePackage()) {
      if (p->IsConnected())
        OnSessionDisconnect();
      else
        OnSessionConnect();
      return;
    }
    if (session_.GetSessionFileName().empty()) {
      OnSessionNew();
      return;
    }
    // This can add nothing, when a package of the same session is listed already, so the remote
    // package is looked up again and may still be null.
    AddSessionPackage(session_.GetSessionFileName());
    std::shared_ptr<NqFileXferObjPackage> p = GetRemotePackage();
    if (!p) return;
    NqFTObjectProxy *e = p->GetFTObject();
    // Kinds 1 and 2 are the ones UpdateProtocolPane shows as FTP and FTPSSH. These set-up commands
    // are given once, when the toggle has just made the package; a later toggle returns before
    // reaching them.
    if (e && (e->GetProtocolKind() == 1 || e->GetProtocolKind() == 2)) {
      NqDlgConfigTransfer &transfer = session_.GetTransferPage();
      std::wstring firewall;
      transfer.GetFirewallType(firewall);
      if (firewall == L"passive from host") e->SendCommand(0, L"pasv");
      e->SendCommand(0, transfer.IsBinaryMode() ? L"binary" : L"ascii");
      if (transfer.GetPromptTimeout()) e->SendCommand(0, L"keepAlive 60");
    }
    if (p->IsConnected())
      OnSessionDisconnect();
    else
      OnSessionConnect();
  });
}

// True tells the caller to give up its command, after the user has seen the text in the status bar
// and in a box. Fewer than two packages means there is no remote one, so nothing can be connected.
bool CMainFrame::RefusedWhileConnected(const wchar_t *text) {
  std::vector<std::shared_ptr<NqFileXferObjPackage>> list = packages_ ? packages_->Snapshot() : decltype(list)();
  if (list.size() < 2 || !list.back()->IsConnected()) return false;
  traceText(kRouteStatusBar, text);
  MessageBoxA(hwnd_.load(), orvexNarrow(text).c_str(), orvexNarrow(kSessionCaption).c_str(), MB_OK);
  return true;
}

// The path must be set before LoadSession, which takes none and works on the session's current
// file.
void CMainFrame::LoadSessionFile(const std::wstring &path) {
  session_.SetSessionFile(path);
  session_.ResetModified();
  session_.LoadSession();
}

void CMainFrame::ApplyDropPrompt() {
  const bool prompt = session_.GetTransferPage().GetPromptDrag();
  if (localPane_) localPane_->Grid().SetConfirmDrop(prompt);
  if (remotePane_) remotePane_->Grid().SetConfirmDrop(prompt);
}

void CMainFrame::ShowSessionState() {
  UpdateWindowTitle();
  UpdateModePane();
  UpdateProtocolPane();
}

void CMainFrame::OnSessionNew() {
  guardedCommand(L"OnSessionNew", [&] {
    Ready();
    if (RefusedWhileConnected(L"Disconnect before attempting to create a new session.")) return;
    session_.SetResourceModule(GetLanguageModule());
    // The dialog edits session_ itself and starts with an empty file name, so the old name is kept
    // here for the way back.
    std::wstring remembered = session_.GetSessionFileName();
    session_.SetSessionFile(L"");
    HWND owner = GetActiveWindow();
    if (!owner) owner = hwnd_.load();
    if (session_.DoModal(GetLanguageModule(), owner, nqcfg::kNewSession) == IDOK) {
      traceMessage1(kRouteDiagnostic, L"User added session (.orx) file:\"%s\"",
                    newVariantString(session_.GetSessionFileName()));
      // Runs after the dialog has filled session_, because the package is built from its
      // description, file name and protocol.
      AddNewSessionPackage();
      ApplyDropPrompt();
      ShowSessionState();
    } else {
      // After a cancel session_ no longer holds the former session, so it is read again from the
      // remembered file.
      LoadSessionFile(remembered);
    }
  });
}

void CMainFrame::OnSessionOpen() {
  guardedCommand(L"OnSessionOpen", [&] {
    Ready();
    if (RefusedWhileConnected(L"Disconnect before attempting to open a new session.")) return;
    // Opening loads the settings and refreshes the title and status panes; it neither adds a
    // package nor connects.
    std::wstring path = sessionFileDialog(hwnd_.load(), false, L"");
    if (path.empty()) return;
    LoadSessionFile(path);
    ShowSessionState();
  });
}

void CMainFrame::OnSessionSave() {
  guardedCommand(L"OnSessionSave", [&] {
    Ready();
    // A session that has no file yet cannot be saved in place, so the user is asked for a name.
    if (session_.GetSessionFileName().empty()) {
      OnSessionSaveAs();
      return;
    }
    session_.SaveSession();
    ShowSessionState();
  });
}

void CMainFrame::OnSessionSaveAs() {
  guardedCommand(L"OnSessionSaveAs", [&] {
    Ready();
    std::wstring path = sessionFileDialog(hwnd_.load(), true, session_.GetSessionDescription());
    if (path.empty()) return;
    // The new name replaces the old one before saving, so later saves go to the chosen file as
    // well. A cancel has returned by now and leaves the name as it was.
    session_.SetSessionFile(path);
    session_.SaveSession();
    ShowSessionState();
  });
}

void CMainFrame::OnEditSetup() {
  guardedCommand(L"OnEditSetup", [&] {
    Ready();
    session_.SetResourceModule(GetLanguageModule());
    if (session_.DoModal(GetLanguageModule(), hwnd_.load(), 0) != IDOK) return;
    ApplyDropPrompt();
    ShowSessionState();
  });
}

void CMainFrame::ProcessCommandLine(const std::wstring &text) {
  if (text.empty()) return;
  traceMessage1(kRouteDiagnostic, L"Command line arguments:\"%s\"", newVariantString(text));
  std::wstring path = commandLineSessionPath(text);
  if (path.empty()) return;
  traceMessage1(kRouteDiagnostic, L"Connection settings file path:\"%s\"", newVariantString(path));
  LoadSessionFile(path);
  ShowSessionState();
  // A temporary session is read once: its file is wiped and removed, the session stays loaded.
  if (session_.IsTemporarySession() && !wipeTemporarySessionFile(path))
    traceMessage1(kRouteDiagnostic, L"Temporary session file \"%s\" not removed.", newVariantString(path));
}

// Tells whether another listed package stands for the same session. The package itself is skipped
// by address, so one that is already in the list does not count as its own duplicate.
bool CMainFrame::FindSessionPackage(const NqFileXferObjPackage &package) {
  if (!packages_) return false;
  for (const auto &p : packages_->Snapshot())
    if (p.get() != &package && p->IsSameSession(package)) return true;
  return false;
}

// Passes the session's sort settings on as texts, then sorts the local grid anew. The qualified
// call runs the Resort of CSuperGridCtrl itself, even if the grid's own class overrides it.
void CMainFrame::ApplySortOrder() {
  NqDlgConfigViewSort &view = session_.GetViewSortPage();
  NqListingSort::FromSession(view.GetReverse() ? L"1" : L"0", std::to_wstring(view.GetSortingExt()),
                             std::to_wstring(view.GetSorting()));
  if (localPane_) localPane_->Grid().CSuperGridCtrl::Resort();
}

// Adds a package for the given path unless its session is listed already, and returns whether it
// did. The sort order is applied in both cases.
bool CMainFrame::AddSessionPackage(const std::wstring &path) {
  if (!packages_) return false;
  bool added = false;
  NqSessionEntry entry(session_.GetSessionDescription(), path);
  // The ids in use are collected first, so that GetNextId can choose with them in view.
  std::list<int> used;
  for (const auto &p : packages_->Snapshot()) used.push_back(p->GetId());
  auto created = std::make_shared<NqFileXferObjPackage>(session_.GetServerPage().GetProtocolKind(), entry,
                                                        ids_.GetNextId(used));
  if (!FindSessionPackage(*created)) {
    InstallSessionPackage(created);
    if (NqFTObjectProxy *e = created->GetFTObject()) e->SetDirStructure(session_.GetViewSortPage().GetDirStructure());
    added = true;
  }
  ApplySortOrder();
  return added;
}

// Counterpart of AddSessionPackage for a session just made in the New dialog: it may overwrite or
// replace a remote package, and it takes the ids in use from the processor.
void CMainFrame::AddNewSessionPackage() {
  if (!packages_) return;
  NqSessionEntry entry(session_.GetSessionDescription(), session_.GetSessionFileName());
  std::list<int> used;
  if (processor_) processor_->GetPackageIds(used);
  auto created = std::make_shared<NqFileXferObjPackage>(session_.GetServerPage().GetProtocolKind(), entry,
                                                        ids_.GetNextId(used));
  // A listed package of the same session is overwritten in place, so pointers to it held by panes
  // or by its partner stay valid. The local package is left out of the search.
  for (const auto &p : packages_->Snapshot())
    if (p != packages_->First() && p->IsSameSession(*created)) {
      *p = *created;
      return;
    }
  // A session of its own replaces the remote package that is not connected.
  if (std::shared_ptr<NqFileXferObjPackage> old = GetRemotePackage()) {
    // A connected package is not replaced; the new one is dropped and the list stays as it is.
    if (old->IsConnected()) return;
    packages_->Remove(old.get());
  }
  InstallSessionPackage(created);
}

// Completes a new remote package: progress window, partner links, list entry, panes. Without a
// main window it gets no progress window.
void CMainFrame::InstallSessionPackage(const std::shared_ptr<NqFileXferObjPackage> &created) {
  if (HWND h = hwnd_.load()) {
    progress_.push_back(std::make_shared<NqDlgXferProgressWindow>(GetLanguageModule(), h));
    created->SetProgressDialog(progress_.back());
  }
  if (std::shared_ptr<NqFileXferObjPackage> local = packages_->First()) {
    // Partners are linked both ways by raw pointers, which own nothing; the shared pointers in the
    // package list are what keeps the two alive.
    local->SetPartner(created.get());
    created->SetPartner(local.get());
  }
  packages_->Add(created);
  GivePackageToPanes(created);
}

void CMainFrame::UpdateWindowTitle() {
  std::wstring title = GetLanguageString(IDS_TITLE);
  // An empty text means the language library gave no title; the window then keeps its present one.
  if (title.empty()) return;
  title += L" - " + session_.GetServerPage().GetHostName();
  if (HWND h = hwnd_.load()) SetWindowText(h, orvexNarrow(title).c_str());
}

void CMainFrame::UpdateModePane() {
  if (statusBar_)
    SendMessage(statusBar_, SB_SETTEXTA, 1,
                reinterpret_cast<LPARAM>(session_.GetTransferPage().IsBinaryMode() ? "Binary" : "Text"));
}

void CMainFrame::UpdateProtocolPane() {
  static const char *const names[] = {nullptr, "FTP", "FTPSSH", "SCP", "SFTP"};
  // The kind indexes names directly, so the range test below guards the array. Entry 0 is a
  // filler, and a kind outside 1 to 4 leaves the pane's text unchanged.
  int kind = session_.GetServerPage().GetProtocolKind();
  if (statusBar_ && kind >= 1 && kind <= 4) SendMessage(statusBar_, SB_SETTEXTA, 3, reinterpret_cast<LPARAM>(names[kind]));
}

