// The road of the engine's events back to the window. Before asking the engine for work, a
// component registers an NqQueuedOperation with the event sink (NqOrvex_Callback) of the package
// whose engine object does it, then calls the engine with the same id. The engine's worker thread
// calls the sink, which traces, feeds the transfer-progress display, queues an NqOperationEvent
// on the operation, marks it and sets the one shared events-waiting event; the event processor
// thread then takes the ready operations and applies them to the panes.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "nqtypes.h"
#include "platform/ipc/ipc.h"

class NqFileXferObjPackage;

// Operation types.
enum NqOperationType : int32_t {
  kOpGetCurrentDirectory = 0,
  kOpDirCopy = 1,
  kOpDirCreate = 2,
  kOpDirCreate2 = 3,
  kOpDirDelete = 4,
  kOpDirExpand = 5,
  kOpDirExpand2 = 6,
  kOpDirGet = 7,
  kOpDirProperties = 8,
  kOpDirPut = 9,
  kOpDirRename = 10,
  kOpFileCopy = 11,
  kOpFileDelete = 12,
  kOpFileGet = 13,
  kOpFileProperties = 14,
  kOpFilePut = 15,
  kOpFileRename = 16,
  kOpConnect = 17,
  kOpDisconnect = 18,
  kOpSendCommand = 19,
  kOpMakeDirectory = 20,
  kOpBinary = 21,
  kOpText = 22,
  kOpDirGetSync = 23,
  kOpDirPutSync = 24,
  kOpFileGetSync = 25,
  kOpFilePutSync = 26,
  kOpTransactionMarker = 27,
  kOpListIBMFiles = 28,
  kOpNone = 29,
};
// The name the queued-operations list shows for a type ("Unknown" beyond 27).
const wchar_t *operationTypeName(int type);

// Event kinds queued on an operation.
enum NqEventKind : int32_t {
  kEvCurrentDirectory = 0,
  kEvHostKeyChanged = 1,
  kEvHostKeyUnknown = 2,
  kEvDirectoryFinished = 3,
  kEvFileFinished = 4,
  kEvDirectoryStatus = 5,
  kEvFileStatus = 6,
  kEvDirectoryFound = 7,
  kEvFileFound = 8,
  kEvCommandFinished = 10,
  kEvDisconnected = 11,
  kEvConnected = 12,
  kEvTransactionMarker = 13,
  kEvNone = 14,
};

struct NqOperationEvent {
  int32_t kind = kEvNone;
  NqFileInfo fileInfo;
};

class NqQueuedOperation {
 public:
  NqQueuedOperation() = default;
  NqQueuedOperation(int id, int type, bool local) : id_(id), type_(type), local_(local) {}
  NqQueuedOperation(int id, int type, bool local, int sourceId)
      : id_(id), type_(type), sourceId_(sourceId), local_(local) {}
  // A copy has its own lock and an empty event queue.
  NqQueuedOperation(const NqQueuedOperation &other) { CopyFrom(other); }
  NqQueuedOperation &operator=(const NqQueuedOperation &other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }

  int GetId() const { return id_; }
  int GetType() const { return type_; }
  int GetSourceId() const { return sourceId_; }
  bool IsLocal() const { return local_; }
  const std::wstring &GetSourceItem() const { return sourceItem_; }
  bool IsFinished() const { return finished_; }
  bool HasNewEvents() const { return newEvents_; }
  bool IsProcessed() const { return processed_; }
  bool Succeeded() const { return succeeded_; }
  void SetSourceItem(const std::wstring &path) { sourceItem_ = path; }
  void SetFinished(bool on) { finished_ = on; }
  void SetNewEvents(bool on) { newEvents_ = on; }
  void SetProcessed(bool on) { processed_ = on; }
  void SetSucceeded(bool on) { succeeded_ = on; }

  // Queues an event whose file info is a copy of entry with its name replaced by path.
  void PushEvent(int kind, const std::wstring &path, const NqFileInfo &entry);
  // Takes the oldest event; false when there is none.
  bool PopEvent(NqOperationEvent &out);
  size_t EventCount();
  // Copies everything but the event queue.
  void CopyFrom(const NqQueuedOperation &other);

 private:
  int id_ = -1;
  bool finished_ = false, newEvents_ = false, processed_ = false;
  int type_ = kOpNone;
  int sourceId_ = -1;
  bool local_ = false;
  std::wstring sourceItem_;
  bool succeeded_ = false;
  std::deque<NqOperationEvent> events_;
  std::mutex lock_;
};

// The text of an engine result code.
void ftResultText(int code, std::wstring &text);
std::wstring ftResultText(int code);

class NqOrvex_Callback : public NqFTCallback {
 public:
  explicit NqOrvex_Callback(NqFileXferObjPackage &package);
  ~NqOrvex_Callback() override;
  NqOrvex_Callback(const NqOrvex_Callback &) = delete;
  NqOrvex_Callback &operator=(const NqOrvex_Callback &) = delete;

  void SetPartner(NqFileXferObjPackage *partner) { partner_ = partner; }
  NqFileXferObjPackage *GetPartner() const { return partner_; }

  void AddOperation(const NqQueuedOperation &op);
  void GetOperations(std::list<NqQueuedOperation> &out);
  int GetOperationCount();
  bool FindOperationBySourceId(int sourceId);
  // The operation the engine's reports for the id go to: the first unfinished one with the id,
  // else the first finished one not yet processed; null when there is none. It stays valid
  // while the operation is in the list.
  NqQueuedOperation *FindOperationById(int id);
  void MarkFinished(NqQueuedOperation &op, bool succeeded);
  void MarkNewEvents(NqQueuedOperation &op);
  // The first operation with new events (the flag is cleared) or finished and not processed.
  // The operation stays alive until the caller's RemoveProcessedOperations, also when
  // ClearOperations runs meanwhile on another thread.
  NqQueuedOperation *GetNextReadyOperation();
  void MarkProcessed(int id);
  // The very operation GetNextReadyOperation handed out.
  void MarkProcessed(NqQueuedOperation &op);
  void RemoveProcessedOperations();
  void ClearOperations();
  static const plat::ipc::Event &GetEventHandle();

  // NqFTCallback
  int fileStarted(int id, const std::wstring &source, const std::wstring &destination, int64_t size,
                  int result) override;
  int directoryFinished(int id, const std::wstring &path, int result) override;
  int ibmListFilesFinished(int id, const std::vector<NqFileInfo> &entries, int result) override;
  int fileFinished(int id, const std::wstring &path, int result, int size) override;
  int directoryStatus(int id, int files, int directories, const std::wstring &path, int result) override;
  int fileStatus(int id, int64_t total, int64_t copied, const std::wstring &path, int result) override;
  int directoryFound(int id, const std::wstring &path, const NqFileInfo &entry, int result) override;
  int fileFound(int id, const std::wstring &path, const NqFileInfo &entry, int result) override;
  int linkFound(int, const std::wstring &, const NqFileInfo &, int) override { return 0; }
  int commandOutput(const std::wstring &text, int code) override;
  int commandFinished(int id, int result) override;
  int disconnected(int id, int result) override;
  int connected(int systemType, int id, int result) override;
  int currentDirectoryFound(int id, const std::wstring &path, int result) override;
  int transactionMarker(int id) override;

 private:
  // Queues an event on the operation with the id and marks it, all under the list lock; false
  // when no operation has the id.
  enum class Mark { None, NewEvents, Succeeded, Failed };
  bool fileEvent(int id, int kind, const std::wstring &path, const NqFileInfo &entry, Mark mark);
  bool markOnly(int id, Mark mark);
  int typeOf(int id);
  void wake(const wchar_t *words);
  NqFileXferObjPackage *progressPackage(int type);

  NqFileXferObjPackage &package_;
  NqFileXferObjPackage *partner_ = nullptr;
  std::list<std::unique_ptr<NqQueuedOperation>> operations_;
  // Operations cleared while the processor may hold them: freed at its next removal.
  std::list<std::unique_ptr<NqQueuedOperation>> retired_;
  std::recursive_mutex listLock_;
};
