// The main window's file, directory and transfer-mode commands. The file and directory commands
// act on the pane that holds the keyboard focus, the remote pane first; with neither focused
// they do nothing beyond the status text.
#include "langdialog.h"
#include "mainframe.h"
#include "orvexids.h"

NqDlgListViewPane *CMainFrame::GetFocusedPane() const {
  if (remotePane_ && remotePane_->HasFocus()) return remotePane_.get();
  if (localPane_ && localPane_->HasFocus()) return localPane_.get();
  return nullptr;
}

void CMainFrame::OnFileDelete() {
  guardedCommand(L"OnFileDelete", [&] {
    Ready();
    if (NqDlgListViewPane *pane = GetFocusedPane()) pane->Grid().DeleteSelection();
  });
}

void CMainFrame::OnFileRename() {
  guardedCommand(L"OnFileRename", [&] {
    Ready();
    NqDlgListViewPane *pane = GetFocusedPane();
    if (!pane) return;
    if (pane == remotePane_.get())
      remotePane_->RenameSelected();
    else
      localPane_->RenameSelected();
  });
}

void CMainFrame::OnFileProperties() {
  guardedCommand(L"OnFileProperties", [&] {
    if (NqDlgListViewPane *pane = GetFocusedPane()) pane->ShowSelectedProperties();
  });
}

void CMainFrame::OnEditDirCreate() {
  guardedCommand(L"OnEditDirCreate", [&] {
    Ready();
    NqDlgListViewPane *pane = GetFocusedPane();
    if (!pane) return;
    if (pane == remotePane_.get())
      remotePane_->CreateDirectory(nullptr);
    else
      localPane_->NewFolder(nullptr);
  });
}

void CMainFrame::OnEditDirChange() {
  guardedCommand(L"OnEditDirChange", [&] {
    Ready();
    if (!remotePane_) return;
    if (HWND pane = remotePane_->GetPaneWindow()) SetFocus(pane);
    if (!remotePane_->HasFocus() || remotePane_->Grid().GetRowCount() < 1) return;
    CSuperGridNode *first = remotePane_->GetNodeAt(0);
    std::wstring current = first ? first->item.GetText() : std::wstring();
    if (current.size() > NqDlgDirectory::kMaxChars) current.resize(NqDlgDirectory::kMaxChars);
    if (current.empty()) return;
    NqDlgDirectory dialog;
    dialog.SetCurrentDirectory(current);
    dialog.SetNewDirectory(L"");
    HWND owner = GetActiveWindow();
    if (dialog.DoModal(GetLanguageModule(), owner ? owner : hwnd_.load()) == IDOK &&
        !dialog.GetNewDirectory().empty())
      remotePane_->SetRootDirectory(dialog.GetNewDirectory());
  });
}

void CMainFrame::OnEditDirRefresh() {
  guardedCommand(L"OnEditDirRefresh", [&] {
    Ready();
    if (NqDlgListViewPane *pane = GetFocusedPane()) pane->RefreshSelected();
  });
}

void CMainFrame::OnEditDirSync() {
  guardedCommand(L"OnEditDirSync", [&] {
    Ready();
    if (NqDlgListViewPane *pane = GetFocusedPane()) pane->Grid().SynchronizeSelection();
  });
}

void CMainFrame::OnSynchronize(bool get) {
  guardedCommand(get ? L"OnSynchronizeGet" : L"OnSychronizePut", [&] {
    NqDlgListViewPane *pane = get ? static_cast<NqDlgListViewPane *>(localPane_.get()) : remotePane_.get();
    if (pane) pane->Grid().SynchronizeSelection();
  });
}

void CMainFrame::OnModeChange(bool text) {
  guardedCommand(text ? L"OnModeText" : L"OnModeBinary", [&] {
    std::shared_ptr<NqFileXferObjPackage> remote = GetRemotePackage();
    if (!remote || !remote->IsConnected()) return;
    // No queued operation stands for the change: the engine answers it with a bare command
    // finished, which completes no operation, and one left waiting would hold up every later
    // operation of the connection (its listings and its disconnect).
    remote->GetFTObject()->SendCommand(remote->GetId(), text ? L"ascii" : L"binary");
    traceText(kRouteStatusBar | kRouteOutputWindow,
              text ? L"File transfer mode set to text." : L"File transfer mode set to binary.");
    if (statusBar_) SendMessage(statusBar_, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>(text ? "Text" : "Binary"));
  });
}
