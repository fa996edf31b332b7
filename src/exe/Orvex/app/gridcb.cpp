/*
 * Turns a grid's request on a node into engine work: an id is drawn, the operation is entered in a
 * package's event sink, and the engine call follows with that id. Uploads and downloads both end
 * in the shared Transfer, which differs by direction, operation type and the package that does the
 * work. The local callback reaches the remote connection through partner_ for downloads and
 * markers, and uses package_ for the rest; the remote callback has only package_. A weak reference
 * is locked on entry, and a request whose package is gone is dropped.
 */
#include "gridcb.h"

#include <list>

#include "nqcallback.h"
#include "nqtrace.h"

namespace {

bool endsWith(const std::wstring &text, wchar_t c) { return !text.empty() && text.back() == c; }

// The text after the last of the separators; false when the path holds none of them.
bool fileNameOf(const std::wstring &path, const wchar_t *separators, std::wstring &name) {
  // A path that ends in a separator gives an empty name and still returns true, so the caller has
  // to reject empty names itself.
  size_t at = path.find_last_of(separators);
  if (at == std::wstring::npos) return false;
  name = path.substr(at + 1);
  return true;
}

void dropOnFile() {
  traceText(kRouteStatusBar, kDropOnFileMessage);
  traceText(kRouteMessageBox, kDropOnFileMessage);
}

}  // namespace

bool transferDestination(NqTransferWay way, int protocolKind, const std::wstring &targetDir,
                         const std::wstring &sourcePath, std::wstring &destination) {
  if (protocolKind == 3) {
    // Secure copy names the target directory; the file keeps its name there.
    destination = targetDir;
    return true;
  }
  // A backslash separates only in an upload's source path. On a download it is part of the host's
  // file name and is replaced below, so "/home/a\b.txt" gives "a_b.txt" rather than "b.txt".
  const wchar_t *separators = way == NqTransferWay::Upload ? L"/\\" : L"/";
  std::wstring name;
  if (!fileNameOf(sourcePath, separators, name)) return false;
  // Only the name is cleaned, before the target directory is put in front, so the colon of a drive
  // in that directory survives.
  if (way == NqTransferWay::Download)
    for (wchar_t &c : name)
      if (c == L'"' || c == L'*' || c == L':' || c == L'<' || c == L'>' || c == L'?' || c == L'\\' || c == L'|')
        c = L'_';
  // A name the host reports must never lead out of the directory it is put in.
  if (name.empty() || name == L"." || name == L"..") return false;
  destination = targetDir;
  if (!endsWith(destination, L'/')) destination += L'/';
  destination += name;
  return true;
}

// ---- the shared operations ----

int NqSG_CallbackBase::Register(NqFileXferObjPackage &target, int type, bool local, const CSuperGridNode *source,
                                bool withPath) {
  std::list<int> avoid;
  if (auto own = package_.lock()) avoid.push_back(own->GetId());
  int id = ids_.GetNextId(avoid);
  // The node's id is stored as the source id, which IsOperationPending searches for later. A
  // transaction marker has no node and is entered as not local.
  NqQueuedOperation op = source ? NqQueuedOperation(id, type, local, static_cast<int>(source->id))
                                : NqQueuedOperation(id, type, false);
  if (source && withPath) op.SetSourceItem(source->file.name);
  // The sink must know the operation before the engine can report on it.
  if (NqOrvex_Callback *sink = target.GetCallback()) sink->AddOperation(op);
  return id;
}

// The engine takes the new path first and the old one second. The node is left unchanged here, so
// its file.name still supplies the old path to both the sink and the engine.
void NqSG_CallbackBase::OnRename(CSuperGridNode *node, const std::wstring &newPath) {
  auto own = package_.lock();
  if (!own || !node) return;
  bool dir = node->file.directory;
  int id = Register(*own, dir ? kOpDirRename : kOpFileRename, IsLocalSide(), node, true);
  if (NqFTObjectProxy *e = own->GetFTObject()) {
    if (dir)
      e->DirRename(id, newPath, node->file.name);
    else
      e->FileRename(id, newPath, node->file.name);
  }
}

void NqSG_CallbackBase::OnDelete(CSuperGridNode *node) {
  auto own = package_.lock();
  if (!own || !node) return;
  bool dir = node->file.directory;
  int id = Register(*own, dir ? kOpDirDelete : kOpFileDelete, IsLocalSide(), node, true);
  if (NqFTObjectProxy *e = own->GetFTObject()) {
    if (dir)
      e->DirDelete(id, node->file.name);
    else
      e->FileDelete(id, node->file.name);
  }
}

void NqSG_CallbackBase::OnStartProgress() {
  if (auto own = package_.lock()) own->StartProgressThread();
}

void NqSG_CallbackBase::OnSetProgress(uint32_t low, uint32_t high, int force) {
  if (auto own = package_.lock()) own->SetProgress(low, high, force != 0);
}

// Looks for an operation whose source id is this item. Without a package or a sink the answer is
// false, so the item counts as free.
bool NqSG_CallbackBase::IsOperationPending(uint32_t itemId) {
  auto own = package_.lock();
  NqOrvex_Callback *sink = own ? own->GetCallback() : nullptr;
  return sink && sink->FindOperationBySourceId(static_cast<int>(itemId));
}

void NqSG_CallbackBase::Transfer(NqFileXferObjPackage &worker, CSuperGridNode *source, CSuperGridNode *target,
                                 NqTransferWay way, bool sync, int dirType, int fileType) {
  if (!source || !target) return;
  // Refused before an id is drawn, so the user gets the message and no operation is entered.
  if (!target->file.directory) {
    dropOnFile();
    return;
  }
  NqFTObjectProxy *e = worker.GetFTObject();
  // This is the side of the pane that receives the items, not of the source: true for downloads
  // and local copies, false for uploads.
  bool local = IsLocalSide();
  // A directory goes to the engine as target directory and source path; no destination name is
  // built or cleaned for it here.
  if (source->file.directory) {
    int id = Register(worker, dirType, local, source, false);
    if (!e) return;
    if (way == NqTransferWay::Download)
      e->DirGet(id, target->file.name, source->file.name, sync ? 1 : 0);
    else if (way == NqTransferWay::Upload)
      e->DirPut(id, target->file.name, source->file.name, sync ? 1 : 0);
    else
      e->DirCopy(id, target->file.name, source->file.name);
    return;
  }
  std::wstring destination;
  int kind = e ? e->GetProtocolKind() : worker.GetFTObject() ? worker.GetFTObject()->GetProtocolKind() : 0;
  // Worked out before Register, so a rejected name leaves no operation behind in the sink that the
  // engine would never report on.
  if (!transferDestination(way, kind, target->file.name, source->file.name, destination)) return;
  int id = Register(worker, fileType, local, source, false);
  if (!e) return;
  // Downloading "/srv/a:b.txt" into "C:/in" with a protocol kind other than 3 calls FileGet with
  // "C:/in/a_b.txt" as destination and the untouched "/srv/a:b.txt" as source.
  if (way == NqTransferWay::Download)
    e->FileGet(id, destination, source->file.name, sync ? 1 : 0);
  else if (way == NqTransferWay::Upload)
    e->FilePut(id, destination, source->file.name, sync ? 1 : 0);
  else
    e->FileCopy(id, destination, source->file.name);
}

// ---- the local pane's callback ----

void NqSG_CallbackLocal::OnTransfer(CSuperGridNode *source, CSuperGridNode *target) {
  // Downloads are done by the remote connection's worker.
  if (auto partner = partner_.lock())
    Transfer(*partner, source, target, NqTransferWay::Download, false, kOpDirGet, kOpFileGet);
}

void NqSG_CallbackLocal::OnSynchronize(CSuperGridNode *source, CSuperGridNode *target) {
  if (auto partner = partner_.lock())
    Transfer(*partner, source, target, NqTransferWay::Download, true, kOpDirGetSync, kOpFileGetSync);
}

void NqSG_CallbackLocal::OnCopy(CSuperGridNode *source, CSuperGridNode *target) {
  if (auto own = package_.lock())
    Transfer(*own, source, target, NqTransferWay::LocalCopy, false, kOpDirCopy, kOpFileCopy);
}

void NqSG_CallbackLocal::OnTransactionMarker() {
  auto partner = partner_.lock();
  // The marker goes to the partner because this pane's downloads are queued there. The engine is
  // checked before Register so that no marker is entered without its call.
  if (!partner || !partner->GetFTObject()) return;
  int id = Register(*partner, kOpTransactionMarker, false, nullptr, false);
  partner->GetFTObject()->TransactionMarker(id);
}

// ---- the remote pane's callback ----

void NqSG_CallbackRemote::OnExpand(CSuperGridNode *node) {
  auto own = package_.lock();
  // Files are turned away before an id is drawn; only directories can be listed.
  if (!own || !node || !node->file.directory) return;
  int id = Register(*own, kOpDirExpand, false, node, true);
  if (NqFTObjectProxy *e = own->GetFTObject()) e->DirExpand(id, node->file.name);
}

void NqSG_CallbackRemote::OnTransfer(CSuperGridNode *source, CSuperGridNode *target) {
  if (auto own = package_.lock())
    Transfer(*own, source, target, NqTransferWay::Upload, false, kOpDirPut, kOpFilePut);
}

void NqSG_CallbackRemote::OnSynchronize(CSuperGridNode *source, CSuperGridNode *target) {
  if (auto own = package_.lock())
    Transfer(*own, source, target, NqTransferWay::Upload, true, kOpDirPutSync, kOpFilePutSync);
}

void NqSG_CallbackRemote::OnTransactionMarker() {
  auto own = package_.lock();
  if (!own || !own->GetFTObject()) return;
  int id = Register(*own, kOpTransactionMarker, false, nullptr, false);
  own->GetFTObject()->TransactionMarker(id);
}
