/*
 * Carries the results of file transfer operations into the local and remote panes. One thread
 * waits on the callback's event; ProcessEvent then walks the packages, takes each ready operation
 * and lets dispatch pick a handler by its type, which pops the operation's events and changes the
 * pane's nodes. The node routines leave the affected parent in remembered_, which the transfer
 * handlers clear beforehand and use for a redraw. A connect refused over its host key leaves a
 * request in reconnect_, started at the end of that package's turn. The package list has its own
 * lock, and the registry helpers serve the host-key question.
 */
#include "nqeventproc.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "nqlanguage.h"
#include "nqpath.h"
#include "nqsession.h"
#include "nqstorage.h"
#include "nqtrace.h"
#include "platform/registry/registry.h"

// ---------------------------------------------------------------------------------------------
// Package list

void NqPackageList::Add(std::shared_ptr<NqFileXferObjPackage> p) {
  std::lock_guard<std::mutex> g(lock_);
  packages_.push_back(std::move(p));
}

// Matches by address, so a package that is not in the list changes nothing. The entries are moved
// to a local list first, which outlives the inner lock scope.
void NqPackageList::Remove(const NqFileXferObjPackage *p) {
  std::list<std::shared_ptr<NqFileXferObjPackage>> gone;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = packages_.begin(); it != packages_.end();) {
      if (it->get() == p) {
        gone.push_back(std::move(*it));
        it = packages_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Destroyed (when nobody else holds it) outside the lock: a package disconnects as it goes.
}

// The copies share ownership, so a package removed meanwhile stays alive until the caller drops
// the snapshot.
std::vector<std::shared_ptr<NqFileXferObjPackage>> NqPackageList::Snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  return {packages_.begin(), packages_.end()};
}

std::shared_ptr<NqFileXferObjPackage> NqPackageList::First() const {
  std::lock_guard<std::mutex> g(lock_);
  return packages_.empty() ? nullptr : packages_.front();
}

// The local list is declared before the guard and so is destroyed after it: the packages go when
// the lock is already free, as in Remove.
void NqPackageList::Clear() {
  std::list<std::shared_ptr<NqFileXferObjPackage>> gone;
  std::lock_guard<std::mutex> g(lock_);
  gone.swap(packages_);
}

// ---------------------------------------------------------------------------------------------
// Host-key dialog and store

namespace {
// Atomic, because the event thread reads it while another thread may be setting it.
std::atomic<NqOrvex_RSA::Asker> gAsker{nullptr};
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
}  // namespace

void NqOrvex_RSA::SetAsker(Asker asker) { gAsker = asker; }

std::wstring NqOrvex_RSA::QuestionText() const {
  return form_ == 1 ? L"Host key has changed.  This RSA fingerprint is:"
                    : L"No matching host key was found.  This RSA fingerprint is:";
}

// The pointer is loaded once, so the check and the call see the same asker. Without one the answer
// is IDCANCEL, which hostKeyQuestion takes as a refusal.
int NqOrvex_RSA::DoModal(HMODULE module) {
  Asker a = gAsker.load();
  return a ? a(*this, module) : IDCANCEL;
}

// Returns the number of bytes read, 0 when the value is missing, empty or unreadable, -1 when it
// is larger than the buffer, and -2 when the key cannot be opened. The size is asked for first, so
// an oversized value is never read in part. No terminator is added: callers that want text pass a
// zeroed buffer and one byte less than its size.
int readRegistryBinary(const std::string &subKey, const std::string &name, plat::HKEY root, unsigned char *buffer,
                       int bufferSize) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyEx(root, subKey, 0, plat::KEY_READ, &key) != 0) return -2;
  DWORD type = 0, size = 0;
  int result;
  if (plat::RegQueryValueEx(key, name, &type, nullptr, &size) != 0) {
    result = 0;
  } else if (size > static_cast<DWORD>(bufferSize)) {
    result = -1;
  } else {
    DWORD got = size;
    result = plat::RegQueryValueEx(key, name, &type, buffer, &got) == 0 ? static_cast<int>(got) : 0;
  }
  plat::RegCloseKey(key);
  return result;
}

// An existing value keeps its type; the binary flag matters just for a new one. Failures are not
// reported to the caller.
void writeRegistryValue(const std::string &subKey, const std::string &name, const unsigned char *data, int size,
                        plat::HKEY root, bool binary) {
  plat::HKEY key = nullptr;
  if (plat::RegCreateKeyEx(root, subKey, plat::KEY_ALL_ACCESS, &key) != 0) return;
  DWORD type = 0, existing = 0;
  if (plat::RegQueryValueEx(key, name, &type, nullptr, &existing) != 0) type = binary ? plat::REG_BINARY : plat::REG_SZ;
  plat::RegSetValueEx(key, name, type, data, static_cast<DWORD>(size));
  plat::RegCloseKey(key);
}

// Local paths of this platform are separated by slashes.
namespace {
constexpr const wchar_t *kLocalSeparators = L"/";
}

// ---------------------------------------------------------------------------------------------
// Thread

NqOrvex_EventProcessor::NqOrvex_EventProcessor() = default;

// Waits for the thread, which may take a full event wait of one second besides the pass in
// progress. It must not run on the event thread, since a thread cannot join itself.
NqOrvex_EventProcessor::~NqOrvex_EventProcessor() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void NqOrvex_EventProcessor::StartThread() {
  if (active_) return;
  try {
    stop_ = false;
    // Set before the thread starts: set afterwards, it could overwrite the false that a thread
    // ending at once has already stored.
    active_ = true;
    thread_ = std::thread([this] { EventProcessor(); });
    traceText(kRouteDiagnostic, L"Event processing thread active.");
  } catch (...) {
    active_ = false;
    traceText(kRouteDiagnostic, L"Event processing thread not started!");
  }
}

// Once this returns, the thread is joined and active_ is false, so StartThread can be called
// again.
void NqOrvex_EventProcessor::Shutdown() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  active_ = false;
}

// The loop's own catch ends the thread. Exceptions from handlers do not get that far, because
// ProcessEvent catches them and the loop goes on.
void NqOrvex_EventProcessor::EventProcessor() {
  setThreadName("Orvex: Event Processor");
  try {
    while (!stop_) {
      plat::ipc::Event e = NqOrvex_Callback::GetEventHandle();
      if (!e) {
        traceMessage1(kRouteDiagnostic, L"WaitForSingleObject failed with error %d.", newVariantInt(6));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      // The wait is limited to 1000 ms so that stop_ is noticed even when no event comes.
      if (e.wait(1000)) ProcessEvent();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
    traceText(kRouteDiagnostic, L"Exception occurred in NqOrvex_EventProcessor::EventProcessor");
  }
  active_ = false;
}

// Appends to the caller's list. The result goes to GetNextId, which needs the ids already taken by
// packages, since a connect operation uses its package's id as its own.
void NqOrvex_EventProcessor::GetPackageIds(std::list<int> &ids) {
  if (!packages_) return;
  for (const auto &p : packages_->Snapshot()) ids.push_back(p->GetId());
}

NqFileXferObjPackage *NqOrvex_EventProcessor::first() {
  auto f = packages_ ? packages_->First() : nullptr;
  return f.get();  // the list keeps it alive while the pass runs (only this thread removes)
}

// Works on a snapshot, so packages can be removed during the walk. Position 0 is treated apart: a
// disconnect there does not remove the package, its processed operations are cleared on each pass,
// and its lack of a connection does not empty the remote pane.
void NqOrvex_EventProcessor::ProcessEvent() {
  if (!packages_) return;
  try {
    auto all = packages_->Snapshot();
    for (size_t i = 0; i < all.size(); ++i) {
      NqFileXferObjPackage &p = *all[i];
      NqOrvex_Callback *cb = p.GetCallback();
      if (!cb) continue;
      int handled = 0;
      while (NqQueuedOperation *op = cb->GetNextReadyOperation()) {
        ++handled;
        dispatch(p, *op);
        // Marking does not yet remove the operation. It is still read below, so the removal waits
        // until the inner loop is over.
        if (op->IsFinished()) cb->MarkProcessed(*op);
        // Stored after the dispatch, so that a handler still sees the type of the operation before
        // its own. OnGetCurrentDirectory relies on this to recognise the first answer after a
        // connect.
        p.SetLastOperation(op->GetType());
        if (op->GetType() == kOpDisconnect && i != 0) {
          p.HideProgressDialog();
          all[0]->HideProgressDialog();
          // The request holds a plain pointer to the package, which would dangle once the package
          // is gone.
          if (reconnect_ && reconnect_->package == &p) reconnect_.reset();  // the package goes
          packages_->Remove(&p);
          // The operation belonged to the removed package, so the loops cannot go on with it.
          // Packages further down the snapshot wait for a later pass.
          return;  // the snapshot's reference goes last, after the pass
        }
      }
      if (handled > 0) cb->RemoveProcessedOperations();
      startReconnect(p);
      if (i == 0)
        cb->RemoveProcessedOperations();
      else if (!p.IsConnected() && remote_)
        remote_->ClearNodes();
    }
  } catch (...) {
    // A request left over from a failed pass is dropped, so it is not started on a later one.
    reconnect_.reset();
    traceText(kRouteDiagnostic, L"Exception occurred in NqOrvex_EventProcessor::ProcessEvent");
  }
}

// Variants of one action share a handler, which tells the sides apart by IsLocal. An unknown type
// is ignored here, but ProcessEvent still marks it as processed once it is finished.
void NqOrvex_EventProcessor::dispatch(NqFileXferObjPackage &p, NqQueuedOperation &op) {
  switch (op.GetType()) {
    case kOpGetCurrentDirectory:
      OnGetCurrentDirectory(p, op);
      break;
    case kOpDirCopy:
    case kOpDirGet:
    case kOpDirGetSync:
      OnDirGet(p, op);
      break;
    case kOpDirCreate:
      OnDirCreate(p, op);
      break;
    case kOpDirDelete:
    case kOpFileDelete:
      OnDelete(p, op);
      break;
    case kOpDirExpand:
      OnDirExpand(p, op);
      break;
    case kOpDirPut:
    case kOpDirPutSync:
      OnDirPut(p, op);
      break;
    case kOpDirRename:
    case kOpFileRename:
      OnRename(p, op);
      break;
    case kOpFileCopy:
    case kOpFileGet:
    case kOpFileGetSync:
      OnFileGet(p, op);
      break;
    case kOpFilePut:
    case kOpFilePutSync:
      OnFilePut(p, op);
      break;
    case kOpConnect:
      OnConnect(p, op);
      break;
    case kOpDisconnect:
      OnDisconnect(p, op);
      break;
    case kOpMakeDirectory:
      OnMakeDirectory(p, op);
      break;
    // A marker has no events to read; it just closes the progress dialogs of the first package and
    // of its own.
    case kOpTransactionMarker:
      if (NqFileXferObjPackage *f = first()) f->HideProgressDialog();
      p.HideProgressDialog();
      break;
    case kOpListIBMFiles:
      OnListIBMFiles(p, op);
      break;
    default:
      break;
  }
}

void NqOrvex_EventProcessor::postToggle() {
  if (!poster_ || !poster_(WM_TOGGLE_CONNECTION_ENABLE, 1, 0, posterContext_))
    traceText(kRouteDiagnostic, L"WM_TOGGLE_CONNECTION_ENABLE event not posted.");
}

void NqOrvex_EventProcessor::fillColumns(NqDlgListViewBase *pane, NqPaneNode *node) {
  pane->SetSizeText(node);
  pane->SetDateText(node);
  pane->SetTimeText(node);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void NqOrvex_EventProcessor::OnGetCurrentDirectory(NqFileXferObjPackage &p, NqQueuedOperation &op) {
  NqOperationEvent e;
  if (!op.PopEvent(e)) return;
  // Only the answer that directly follows a connect sets up the remote pane; a later request for
  // the current directory must not add a second root.
  if (p.GetLastOperation() != kOpConnect || !p.GetFTObject() || op.IsLocal() || !remote_) return;
  NqNewNode n;
  n.entry = e.fileInfo;
  n.entry.directory = true;
  n.label = n.entry.name;
  n.collapsed = false;
  n.hasChildren = 1;
  n.image = folderIcon_;
  remote_->AddChildNode(nullptr, n, 0);
  std::list<int> used;
  GetPackageIds(used);
  int id = ids_.GetNextId(used);
  NqQueuedOperation expand(id, kOpDirExpand, false);
  expand.SetSourceItem(e.fileInfo.name);
  // The operation is queued before the request goes out, so that a quick answer finds it. The same
  // order is kept wherever a request is made here.
  p.GetCallback()->AddOperation(expand);
  p.GetFTObject()->DirExpand(id, e.fileInfo.name);
}

// Each entry event is handled as it comes, and the finishing event then opens the node and sorts
// the pane. Local entries add no node; they just set remembered_.
void NqOrvex_EventProcessor::OnDirExpand(NqFileXferObjPackage &, NqQueuedOperation &op) {
  NqOperationEvent e;
  while (op.PopEvent(e)) {
    if (e.kind == kEvDirectoryFinished) {
      if (!op.IsLocal() && remote_) {
        if (NqPaneNode *node = remote_->FindItemById(op.GetSourceId())) {
          NqPaneGrid *grid = remote_->GetGrid();
          // OnGetCurrentDirectory adds the root as not collapsed, so it is marked collapsed before
          // the grid is asked to expand it.
          if (!node->GetParent()) node->SetCollapsed(true);
          if (grid) {
            grid->Expand(node, node->GetRow());
            grid->InvalidateAll();
            grid->Resort();
            grid->EnsureVisible(node->GetRow());
          }
        }
      }
      return;  // later events go with the operation
    }
    if (e.fileInfo.directory) {
      if (op.IsLocal())
        FindLocalParentForDirectory(e);
      else
        AddRemoteDirectoryNode(e);
    } else {
      if (op.IsLocal())
        FindLocalParentForFile(e);
      else
        AddRemoteFileNode(e);
    }
  }
}

// Progress and failure events are skipped: the pane changes on a finished event that names a
// directory.
void NqOrvex_EventProcessor::OnDirCreate(NqFileXferObjPackage &, NqQueuedOperation &op) {
  NqOperationEvent e;
  while (op.PopEvent(e)) {
    if (e.kind != kEvDirectoryFinished || !e.fileInfo.directory) continue;
    if (op.IsLocal())
      FindLocalParentForDirectory(e);
    else
      AddRemoteDirectoryNode(e);
  }
}

void NqOrvex_EventProcessor::OnDirGet(NqFileXferObjPackage &, NqQueuedOperation &op) {
  NqOperationEvent e;
  while (op.PopEvent(e)) {
    if (e.kind != kEvDirectoryFinished || !e.fileInfo.directory) continue;
    // Ends the state in which OnFileGet holds back its refresh for each file.
    if (NqFileXferObjPackage *f = first()) f->SetDirectoryTransfer(false);
    if (op.IsLocal()) {
      // Cleared first, because the lookup leaves the old value in place when it gives up early,
      // and the wrong folder would then be refreshed. A collapsed parent has nothing on show to
      // refresh.
      remembered_ = nullptr;
      FindLocalParentForDirectory(e);
      if (remembered_ && !remembered_->IsCollapsed() && local_ && local_->GetGrid())
        local_->GetGrid()->RefreshNode(remembered_);
    }
  }
}

// Unlike OnDirGet, this clears the transfer flag on the operation's own package, the one OnFilePut
// asks.
void NqOrvex_EventProcessor::OnDirPut(NqFileXferObjPackage &p, NqQueuedOperation &op) {
  NqOperationEvent e;
  while (op.PopEvent(e)) {
    if (e.kind != kEvDirectoryFinished || !e.fileInfo.directory) continue;
    p.SetDirectoryTransfer(false);
    if (!op.IsLocal()) {
      remembered_ = nullptr;
      AddRemoteDirectoryNode(e);
      if (remembered_ && !remembered_->IsCollapsed() && remote_ && remote_->GetGrid()) {
        // Closing and reopening the parent rebuilds its visible rows with the new directory among
        // them. remembered_ stays null when no node was added, and then nothing is redrawn.
        remote_->GetGrid()->Collapse(remembered_);
        remote_->GetGrid()->Expand(remembered_, remembered_->GetRow());
      }
    }
  }
}

void NqOrvex_EventProcessor::OnFileGet(NqFileXferObjPackage &, NqQueuedOperation &op) {
  NqOperationEvent e;
  while (op.PopEvent(e)) {
    if (e.kind != kEvFileFinished || e.fileInfo.directory || !op.IsLocal()) continue;
    remembered_ = nullptr;
    FindLocalParentForFile(e);
    NqFileXferObjPackage *f = first();
    // During a directory transfer the refresh is left to OnDirGet, which does it once at the end
    // instead of once for each file.
    if (f && !f->IsDirectoryTransfer() && remembered_ && !remembered_->IsCollapsed() && local_ && local_->GetGrid())
      local_->GetGrid()->RefreshNode(remembered_);
  }
}

void NqOrvex_EventProcessor::OnFilePut(NqFileXferObjPackage &p, NqQueuedOperation &op) {
  NqOperationEvent e;
  while (op.PopEvent(e)) {
    if (e.kind != kEvFileFinished || e.fileInfo.directory || op.IsLocal()) continue;
    remembered_ = nullptr;
    AddRemoteFileNode(e);
    // The node is added in any case; just the sorting is put off while a whole directory is being
    // sent.
    if (!p.IsDirectoryTransfer() && remembered_ && !remembered_->IsCollapsed() && remote_ && remote_->GetGrid())
      remote_->GetGrid()->Resort();
  }
}

// The outcome is read from the operation, not from the event, so a missing event does no harm. On
// success the node goes. On failure it is refreshed, for a remote item not before the operation is
// finished.
void NqOrvex_EventProcessor::OnDelete(NqFileXferObjPackage &, NqQueuedOperation &op) {
  NqOperationEvent e;
  op.PopEvent(e);
  NqDlgListViewBase *pane = op.IsLocal() ? local_ : remote_;
  if (!pane) return;
  if (op.Succeeded()) {
    if (NqPaneNode *node = pane->FindItemById(op.GetSourceId()))
      if (pane->GetGrid()) pane->GetGrid()->DeleteNode(node, node->GetRow());
  } else if (op.IsLocal()) {
    pane->RefreshNodeById(op.GetSourceId());
  } else if (op.IsFinished()) {
    pane->RefreshNodeById(op.GetSourceId());
  }
}

void NqOrvex_EventProcessor::OnRename(NqFileXferObjPackage &, NqQueuedOperation &op) {
  NqOperationEvent e;
  op.PopEvent(e);
  NqDlgListViewBase *pane = op.IsLocal() ? local_ : remote_;
  if (!pane) return;
  const wchar_t *sep = op.IsLocal() ? kLocalSeparators : L"/";
  // The pane may already show the new name, so a failed rename puts back the last part of the
  // source path: for a source of /pub/old the label is old again.
  if (!op.Succeeded()) {
    std::wstring old;
    if (getLastComponent(op.GetSourceItem(), sep, old) && !old.empty()) pane->SetNodeLabel(old, op.GetSourceId());
    return;
  }
  NqPaneNode *node = pane->FindItemById(op.GetSourceId());
  NqPaneGrid *grid = pane->GetGrid();
  if (!node || !grid) return;
  // The event carries the full new path. For /pub/new the label becomes new, while the entry keeps
  // /pub/new, the form in which parents are looked up.
  std::wstring name;
  getLastComponent(e.fileInfo.name, sep, name);
  bool directory = op.GetType() == kOpDirRename;
  if (op.IsLocal()) {
    if (!name.empty()) {
      node->SetLabel(name);
      node->Entry().name = e.fileInfo.name;
      pane->UpdateNode(node);
    }
    grid->RedrawItem(node->GetRow());
    if (node->GetParent()) grid->Sort(node->GetParent(), directory);
    grid->SelectNode(node);
    grid->Resort();
  } else if (!name.empty()) {
    node->SetLabel(name);
    node->Entry().name = e.fileInfo.name;
    // The nodes below a directory hold full paths too, so they must follow the new name; a file
    // needs just its own row redrawn.
    if (directory)
      grid->UpdateChildPaths(node);
    else
      grid->RedrawItem(node->GetRow());
    if (node->GetParent()) grid->Sort(node->GetParent(), false);
    grid->SelectNode(node);
    grid->Resort();
  }
}

void NqOrvex_EventProcessor::OnDisconnect(NqFileXferObjPackage &, NqQueuedOperation &op) {
  NqOperationEvent e;
  op.PopEvent(e);
  if (op.IsLocal()) return;
  if (remote_) remote_->ClearNodes();
  postToggle();
}

// Acts on a failed local creation alone: the node that stands for the directory is taken out
// again.
void NqOrvex_EventProcessor::OnMakeDirectory(NqFileXferObjPackage &, NqQueuedOperation &op) {
  NqOperationEvent e;
  op.PopEvent(e);
  if (op.Succeeded() || !op.IsLocal() || !local_) return;
  if (NqPaneNode *node = local_->FindItemById(op.GetSourceId()))
    if (local_->GetGrid()) local_->GetGrid()->DeleteNode(node, node->GetRow());
}

// Reads all events before touching the pane, because the library nodes must exist before the files
// can go under them. The set sorts the libraries and drops duplicates: owners B, A, B give the two
// nodes A and B.
void NqOrvex_EventProcessor::OnListIBMFiles(NqFileXferObjPackage &, NqQueuedOperation &op) {
  std::vector<NqFileInfo> entries;
  std::set<std::wstring> libraries;
  NqOperationEvent e;
  while (op.PopEvent(e)) {
    if (e.kind != kEvFileFinished) continue;
    libraries.insert(e.fileInfo.owner);
    entries.push_back(e.fileInfo);
  }
  if (!remote_) return;
  std::map<std::wstring, NqPaneNode *> nodes;
  for (const std::wstring &lib : libraries) {
    NqNewNode n;
    n.entry = NqFileInfo(NqFileInfo::kIbm);
    n.entry.directory = true;
    n.entry.name = lib;
    n.label = lib;
    n.collapsed = true;
    n.hasChildren = 1;
    n.image = folderIcon_;
    nodes[lib] = remote_->AddChildNode(nullptr, n, 0);
  }
  for (const NqFileInfo &entry : entries) {
    NqPaneNode *parent = nodes[entry.owner];
    NqNewNode n;
    n.entry = entry;
    size_t slash = entry.name.find_last_of(L'/');
    // The label is what follows the last slash, so LIB/FILE shows as FILE.
    n.label = slash == std::wstring::npos ? L"" : entry.name.substr(slash + 1);
    n.collapsed = false;
    n.image = 0;
    if (NqPaneNode *added = remote_->AddChildNode(parent, n, 0)) fillColumns(remote_, added);
  }
}

// ---------------------------------------------------------------------------------------------
// Connect and the host-key question

namespace {
std::wstring dialogLanguage() {
  // Only read: the question never creates the machine's key as a side effect.
  unsigned char value[100] = {};
  // One byte of the zeroed buffer is held back as a terminator. A value that is missing or longer
  // than 99 bytes gives no positive count, and the name falls back to English.
  int n = readRegistryBinary("Software\\Norvane Software", "Language", plat::HKEY_LOCAL_MACHINE, value,
                             sizeof value - 1);
  std::wstring name = n > 0 ? widen(std::string(reinterpret_cast<const char *>(value),
                                                strnlen(reinterpret_cast<const char *>(value), sizeof value)))
                            : std::wstring();
  return name.empty() ? L"English" : name;
}
}  // namespace

void NqOrvex_EventProcessor::OnConnect(NqFileXferObjPackage &p, NqQueuedOperation &op) {
  // Kept in this function's scope so that its module is still there while the host-key dialog uses
  // it.
  NqLanguageResource language(dialogLanguage());
  NqOperationEvent e;
  if (!op.PopEvent(e)) return;
  if (e.kind == kEvHostKeyChanged || e.kind == kEvHostKeyUnknown) {
    // The rest of the attempt's events (its failed result) go with the operation.
    hostKeyQuestion(p, e.kind, language.GetModule());
  } else if (e.kind == kEvConnected) {
    connectResult(p, op);
  }
}

// Shows the stored fingerprint and asks the user. The event thread waits for the answer, so no
// other operation is handled while the dialog is open. On a yes, the key is stored under the
// host's name and a reconnect with the session file's user and password is noted for
// startReconnect.
void NqOrvex_EventProcessor::hostKeyQuestion(NqFileXferObjPackage &p, int kind, HMODULE module) {
  unsigned char fp[1024] = {};
  int n = readRegistryBinary(kHostKeysKey, "last_fp", plat::HKEY_CURRENT_USER, fp, sizeof fp - 1);
  rsa_.SetForm(kind == kEvHostKeyUnknown ? 0 : 1);
  rsa_.SetFingerprint(n > 0 ? widen(std::string(reinterpret_cast<const char *>(fp), strnlen(reinterpret_cast<const char *>(fp), sizeof fp))) : L"");
  if (!module) return;  // no language library: no dialog, the answer is No
  if (rsa_.DoModal(module) != IDOK) return;

  unsigned char key[1024] = {};
  // The key is binary, so the whole buffer may be filled; the fingerprint above is text and needs
  // its terminator.
  int keySize = readRegistryBinary(kHostKeysKey, "last_key", plat::HKEY_CURRENT_USER, key, sizeof key);
  const std::wstring &file = p.GetSessionEntry().GetFilePath();
  std::wstring host, user, password;
  readSessionHostName(file, host);
  if (keySize > 0 && !host.empty()) {
    std::string name = narrow(host);
    if (name.size() > 1024) name.resize(1024);
    writeRegistryValue(kHostKeysKey, name, key, keySize, plat::HKEY_CURRENT_USER, true);
  }
  readSessionUserName(file, user);
  readSessionPassword(file, password);
  // The reconnect's operation has the package's id, as the refused attempt's has. That one is
  // removed only at the end of the package's turn, and until then it would take the answer of
  // a reconnect that fails at once: the reconnect starts after the turn.
  reconnect_ = Reconnect{&p, file, host, user, password};
}

// Runs at the end of each package's turn and does nothing unless the request is for that package.
// The request is taken out before the connect is made, so each yes leads to one attempt, and a new
// question can leave a new request.
void NqOrvex_EventProcessor::startReconnect(NqFileXferObjPackage &p) {
  if (!reconnect_ || reconnect_->package != &p) return;
  Reconnect r = std::move(*reconnect_);
  reconnect_.reset();
  NqQueuedOperation connect(p.GetId(), kOpConnect, false);
  connect.SetSourceItem(r.file);
  p.GetCallback()->AddOperation(connect);
  if (p.GetFTObject()) p.GetFTObject()->Connect(p.GetId(), r.host, r.user, r.password, L"");
}

// A successful remote connect goes on to fill the remote pane: host types 10, 11 and 12 get a
// listing of IBM files, others are asked for their current directory, which OnGetCurrentDirectory
// turns into the root. A failed remote connect ends with postToggle.
void NqOrvex_EventProcessor::connectResult(NqFileXferObjPackage &p, NqQueuedOperation &op) {
  if (op.Succeeded() && p.GetFTObject() && !op.IsLocal()) {
    std::list<int> used;
    GetPackageIds(used);
    int id = ids_.GetNextId(used);
    int system = p.GetHostSystemType();
    if (system == 10 || system == 11 || system == 12) {
      p.GetCallback()->AddOperation(NqQueuedOperation(id, kOpListIBMFiles, false));
      p.GetFTObject()->ListIBMFiles(id);
      return;
    }
    p.GetCallback()->AddOperation(NqQueuedOperation(id, kOpGetCurrentDirectory, false));
    p.GetFTObject()->GetCurrentDirectory(id);
  }
  if (!op.IsLocal()) postToggle();
}

// ---------------------------------------------------------------------------------------------
// Node routines

void NqOrvex_EventProcessor::FindLocalParentForDirectory(const NqOperationEvent &e) {
  if (e.fileInfo.name.empty()) return;
  FindLocalParentForFile(e);
}

// Adds no node: it finds the pane's node for the folder that holds the item, so that the caller
// can refresh it. For /home/a/x.txt that is the node of /home/a, or null when the pane does not
// have it.
void NqOrvex_EventProcessor::FindLocalParentForFile(const NqOperationEvent &e) {
  if (!local_ || !local_->GetGrid() || local_->GetGrid()->GetRowCount() == 0) return;
  std::wstring parent = e.fileInfo.name;
  if (stripLastComponent(parent, kLocalSeparators)) remembered_ = local_->FindItem(parent);
}

// Splits a full path into the parent's node and the last part of the name. For /pub/a.txt it looks
// up /pub and gives a.txt. The name is set just when a node is returned, and the caller must have
// checked remote_ beforehand.
NqPaneNode *NqOrvex_EventProcessor::remoteParentFor(const NqOperationEvent &e, std::wstring &newName) {
  if (e.fileInfo.name.empty()) return nullptr;
  std::wstring parent = e.fileInfo.name;
  if (!stripLastComponent(parent, L"/")) return nullptr;
  // Roots are stored with their slash, so it is put back when stripping took it: an empty parent
  // becomes / and C: becomes C:/.
  if (parent.empty()) parent = L"/";
  if (parent.size() == 2 && parent[1] == L':' &&
      ((parent[0] >= L'A' && parent[0] <= L'Z') || (parent[0] >= L'a' && parent[0] <= L'z')))
    parent += L"/";
  NqPaneNode *node = remote_->FindItem(parent);
  if (!node) return nullptr;
  getLastComponent(e.fileInfo.name, L"/", newName);
  return node;
}

void NqOrvex_EventProcessor::AddRemoteDirectoryNode(const NqOperationEvent &e) {
  if (!remote_ || !remote_->GetGrid()) return;
  // In an empty pane the directory becomes the root and shows its full path, as there is no parent
  // to look for.
  if (remote_->GetGrid()->GetRowCount() == 0) {
    NqNewNode n;
    n.entry = e.fileInfo;
    n.label = e.fileInfo.name;
    n.collapsed = false;
    n.hasChildren = 1;
    n.image = folderIcon_;
    if (NqPaneNode *added = remote_->AddChildNode(nullptr, n, 0)) fillColumns(remote_, added);
    return;
  }
  std::wstring name;
  NqPaneNode *parent = remoteParentFor(e, name);
  // An entry whose parent is not in the pane is dropped.
  if (!parent) return;
  if (!name.empty()) {
    NqNewNode n;
    n.entry = e.fileInfo;
    n.label = name;
    // Added closed but marked as having children, so it can be opened before its contents are
    // known.
    n.collapsed = true;
    n.hasChildren = 1;
    n.image = folderIcon_;
    if (NqPaneNode *added = remote_->AddChildNode(parent, n, 0)) {
      fillColumns(remote_, added);
      remembered_ = parent;
    }
  }
  remote_->GetGrid()->SortChildren(parent);
}

// A file needs a parent, so nothing is added to an empty pane. The new node is not sorted here;
// OnDirExpand and OnFilePut see to that.
void NqOrvex_EventProcessor::AddRemoteFileNode(const NqOperationEvent &e) {
  if (!remote_ || !remote_->GetGrid() || remote_->GetGrid()->GetRowCount() == 0) return;
  std::wstring name;
  NqPaneNode *parent = remoteParentFor(e, name);
  if (!parent || name.empty()) return;
  NqNewNode n;
  n.entry = e.fileInfo;
  n.label = name;
  n.collapsed = true;
  // The icon goes by everything from the first dot: archive.tar.gz asks for .tar.gz, and a name
  // without a dot asks with an empty text.
  size_t dot = name.find(L'.');
  n.image = fileIcon_ ? fileIcon_(dot == std::wstring::npos ? L"" : name.substr(dot)) : 0;
  if (NqPaneNode *added = remote_->AddChildNode(parent, n, 0)) {
    fillColumns(remote_, added);
    remembered_ = parent;
  }
}
