// Transfer objects: one per connection (the local file system included). An object queues every
// request as a command and, while connected, runs one worker thread that carries the commands
// out one at a time and reports through the object's callback. The sessions layer reaches the
// objects only through NqFTObjectProxy.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmdqueue.h"
#include "nqtypes.h"
#include "platform/ipc/ipc.h"

class NqFTObject {
 public:
  virtual ~NqFTObject() = default;
  virtual int GetObjectId() { return objectId_; }
  virtual void SetRemoteStartDirectory(const std::wstring &dir) { remoteStart_ = dir; }
  virtual void SetLocalStartDirectory(const std::wstring &dir) { localStart_ = dir; }
  virtual void DirCopy(int id, const std::wstring &first, const std::wstring &second) = 0;
  virtual void DirCreate(int id, const std::wstring &path) = 0;
  virtual void DirCreateLocal(int id, const std::wstring &path) = 0;
  virtual void DirDelete(int id, const std::wstring &path) = 0;
  virtual void DirExpand(int id, const std::wstring &path) = 0;
  virtual void DirGet(int id, const std::wstring &localDir, const std::wstring &remoteDir, uint8_t sync) = 0;
  virtual void DirProperties(int id, const std::wstring &path) = 0;
  virtual void DirPut(int id, const std::wstring &remoteParent, const std::wstring &localDir, uint8_t sync) = 0;
  virtual void DirRename(int id, const std::wstring &newPath, const std::wstring &oldPath) = 0;
  // The caller owns the event (auto-reset), sets *result to -1, calls and then waits on it.
  virtual void DirExpandAlternate(const plat::ipc::Event *event, const std::wstring &path,
                                  std::vector<NqFileInfo> *entries, int *count, int *result) = 0;
  virtual void DirCreateAlternate(const plat::ipc::Event *event, const std::wstring &path, int *result) = 0;
  virtual void ListIBMFiles(int) {}
  virtual void FileCopy(int id, const std::wstring &destination, const std::wstring &source) = 0;
  virtual void FileDelete(int id, const std::wstring &path) = 0;
  virtual void FileGet(int id, const std::wstring &localPath, const std::wstring &remotePath, uint8_t sync) = 0;
  virtual void FileProperties(int id, const std::wstring &path) = 0;
  virtual void FilePut(int id, const std::wstring &remotePath, const std::wstring &localPath, uint8_t sync) = 0;
  virtual void FileRename(int id, const std::wstring &newPath, const std::wstring &oldPath) = 0;
  virtual void GetCurrentDirectory(int id) = 0;
  virtual void TransactionMarker(int id) = 0;
  virtual void Connect(int id, const std::wstring &host, const std::wstring &user, const std::wstring &password,
                       const std::wstring &unused) = 0;
  virtual void Disconnect(int id) = 0;
  virtual void SendCommand(int id, const std::wstring &line) = 0;
  virtual void SetCallback(NqFTCallback *callback) = 0;
  virtual int GetTimeout() = 0;
  virtual void SetTimeout(int minutes) = 0;
  virtual bool GetLocalNameCollision() = 0;
  virtual void SetLocalNameCollision(bool overwrite) = 0;
  virtual bool GetRemoteNameCollision() = 0;
  virtual void SetRemoteNameCollision(bool overwrite) = 0;
  virtual void SetDirStructure(const std::wstring &text) = 0;
  virtual void SetPropInt(int, int, int) {}

 protected:
  std::wstring remoteStart_, localStart_;
  int objectId_ = 0;
};

// The codes a concrete class queues for each operation, and which argument comes first.
struct NqQueueMap {
  int dirCopy, dirCreate, dirCreateLocal, dirDelete, dirExpand, dirGet, dirGetSync, dirProperties, dirPut,
      dirPutSync, dirRename, fileCopy, fileDelete, fileGet, fileGetSync, fileProperties, filePut, filePutSync,
      fileRename, pwd;
  bool localFirstForGetPut;  // the secure-copy order: the local path first for gets and dir puts
};

// What every concrete object shares: the queue, the worker and its events, the settings.
class NqQueuedObject : public NqFTObject {
 public:
  NqQueuedObject(const wchar_t *className, NqCommandTable table, const NqQueueMap &map, bool localCollision,
                 bool remoteCollision);
  ~NqQueuedObject() override;

  void DirCopy(int id, const std::wstring &first, const std::wstring &second) override;
  void DirCreate(int id, const std::wstring &path) override;
  void DirCreateLocal(int id, const std::wstring &path) override;
  void DirDelete(int id, const std::wstring &path) override;
  void DirExpand(int id, const std::wstring &path) override;
  void DirGet(int id, const std::wstring &localDir, const std::wstring &remoteDir, uint8_t sync) override;
  void DirProperties(int id, const std::wstring &path) override;
  void DirPut(int id, const std::wstring &remoteParent, const std::wstring &localDir, uint8_t sync) override;
  void DirRename(int id, const std::wstring &newPath, const std::wstring &oldPath) override;
  void DirExpandAlternate(const plat::ipc::Event *event, const std::wstring &path, std::vector<NqFileInfo> *entries,
                          int *count, int *result) override;
  void DirCreateAlternate(const plat::ipc::Event *event, const std::wstring &path, int *result) override;
  void FileCopy(int id, const std::wstring &destination, const std::wstring &source) override;
  void FileDelete(int id, const std::wstring &path) override;
  void FileGet(int id, const std::wstring &localPath, const std::wstring &remotePath, uint8_t sync) override;
  void FileProperties(int id, const std::wstring &path) override;
  void FilePut(int id, const std::wstring &remotePath, const std::wstring &localPath, uint8_t sync) override;
  void FileRename(int id, const std::wstring &newPath, const std::wstring &oldPath) override;
  void GetCurrentDirectory(int id) override;
  void TransactionMarker(int id) override;
  void Connect(int id, const std::wstring &host, const std::wstring &user, const std::wstring &password,
               const std::wstring &unused) override;
  void Disconnect(int id) override;
  void SendCommand(int id, const std::wstring &line) override;
  void SetCallback(NqFTCallback *callback) override { callback_ = callback; }
  int GetTimeout() override { return timeout_; }
  void SetTimeout(int minutes) override { timeout_ = minutes; }
  bool GetLocalNameCollision() override { return localCollision_; }
  void SetLocalNameCollision(bool overwrite) override { localCollision_ = overwrite; }
  bool GetRemoteNameCollision() override { return remoteCollision_; }
  void SetRemoteNameCollision(bool overwrite) override { remoteCollision_ = overwrite; }
  void SetDirStructure(const std::wstring &text) override;

  // Whether a worker thread is running now.
  bool workerRunning() const { return running_; }
  size_t queuedCommands() const { return queue_.size(); }

 protected:
  // The worker's body; runs on the worker thread.
  virtual void theLoop() = 0;
  // Connect stores only the id in the local object.
  virtual bool storesCredentials() const { return true; }
  // Stops the worker: cancel, then stop, and the thread is joined (every wait inside a worker
  // watches these events, so it ends within a pass).
  void stopLoop();
  // The worker's pause between passes: returns early when a command is queued or a stop asked.
  void pause(DWORD ms);
  void queue(int id, int code, const std::wstring &first = {}, const std::wstring &second = {},
             const NqAltTargets &alt = {});
  bool stopRequested() const { return stop_.wait(0); }
  bool cancelRequested() const { return cancel_.wait(0); }
  NqFTCallback *callback() const { return callback_; }
  // The worker's last report to the callback in place now: "Disconnected." on the output, the
  // exit command finished (when one ended the session, exitId not -1), then the disconnection.
  void reportDisconnected(int exitId);
  std::wstring guardName(const wchar_t *operation) const;

  NqCommandQueue queue_;
  plat::ipc::Event stop_, cancel_, work_;
  std::mutex connectLock_;
  std::wstring host_, user_, password_;
  std::atomic<int> currentId_{0};
  std::wstring dirStructure_;
  std::atomic<bool> localCollision_, remoteCollision_;
  std::atomic<int> timeout_{0};

 private:
  template <class F>
  void op(const wchar_t *name, F &&f);

  const wchar_t *className_;
  NqQueueMap map_;
  std::atomic<NqFTCallback *> callback_{nullptr};
  std::thread worker_;
  std::atomic<bool> running_{false};
};

// Names the calling thread for debuggers (the first 15 bytes are kept).
void setThreadName(const char *name);

// The local file-system object.
class NqLocal : public NqQueuedObject {
 public:
  NqLocal();
  ~NqLocal() override;
  bool GetRemoteNameCollision() override { return false; }
  void SetRemoteNameCollision(bool) override {}
  void SetDirStructure(const std::wstring &) override {}

 protected:
  void theLoop() override;
  bool storesCredentials() const override { return false; }
};

// Holder of one engine object made for a protocol kind: 0 local, 1 FTP, 2 FTP over SSH, 3 SCP,
// 4 SFTP. Without an object (a kind that is not served) every call does nothing and gives 0.
class NqFTObjectProxy {
 public:
  explicit NqFTObjectProxy(int kind);
  ~NqFTObjectProxy();
  NqFTObjectProxy(const NqFTObjectProxy &) = delete;
  NqFTObjectProxy &operator=(const NqFTObjectProxy &) = delete;

  int GetProtocolKind() const { return kind_; }
  void Destroy() { object_.reset(); }
  NqFTObject *object() const { return object_.get(); }

  int GetObjectId() { return object_ ? object_->GetObjectId() : 0; }
  void SetRemoteStartDirectory(const std::wstring &t) { if (object_) object_->SetRemoteStartDirectory(t); }
  void SetLocalStartDirectory(const std::wstring &t) { if (object_) object_->SetLocalStartDirectory(t); }
  void DirCopy(int id, const std::wstring &a, const std::wstring &b) { if (object_) object_->DirCopy(id, a, b); }
  void DirCreate(int id, const std::wstring &p) { if (object_) object_->DirCreate(id, p); }
  void DirCreateLocal(int id, const std::wstring &p) { if (object_) object_->DirCreateLocal(id, p); }
  void DirDelete(int id, const std::wstring &p) { if (object_) object_->DirDelete(id, p); }
  void DirExpand(int id, const std::wstring &p) { if (object_) object_->DirExpand(id, p); }
  void DirGet(int id, const std::wstring &a, const std::wstring &b, uint8_t s) { if (object_) object_->DirGet(id, a, b, s); }
  void DirProperties(int id, const std::wstring &p) { if (object_) object_->DirProperties(id, p); }
  void DirPut(int id, const std::wstring &a, const std::wstring &b, uint8_t s) { if (object_) object_->DirPut(id, a, b, s); }
  void DirRename(int id, const std::wstring &a, const std::wstring &b) { if (object_) object_->DirRename(id, a, b); }
  void DirExpandAlternate(const plat::ipc::Event *e, const std::wstring &p, std::vector<NqFileInfo> *entries, int *count,
                          int *result) {
    if (object_) object_->DirExpandAlternate(e, p, entries, count, result);
  }
  void DirCreateAlternate(const plat::ipc::Event *e, const std::wstring &p, int *result) {
    if (object_) object_->DirCreateAlternate(e, p, result);
  }
  void ListIBMFiles(int id) { if (object_) object_->ListIBMFiles(id); }
  void FileCopy(int id, const std::wstring &a, const std::wstring &b) { if (object_) object_->FileCopy(id, a, b); }
  void FileDelete(int id, const std::wstring &p) { if (object_) object_->FileDelete(id, p); }
  void FileGet(int id, const std::wstring &a, const std::wstring &b, uint8_t s) { if (object_) object_->FileGet(id, a, b, s); }
  void FileProperties(int id, const std::wstring &p) { if (object_) object_->FileProperties(id, p); }
  void FilePut(int id, const std::wstring &a, const std::wstring &b, uint8_t s) { if (object_) object_->FilePut(id, a, b, s); }
  void FileRename(int id, const std::wstring &a, const std::wstring &b) { if (object_) object_->FileRename(id, a, b); }
  void GetCurrentDirectory(int id) { if (object_) object_->GetCurrentDirectory(id); }
  void TransactionMarker(int id) { if (object_) object_->TransactionMarker(id); }
  void Connect(int id, const std::wstring &h, const std::wstring &u, const std::wstring &p, const std::wstring &x) {
    if (object_) object_->Connect(id, h, u, p, x);
  }
  void Disconnect(int id) { if (object_) object_->Disconnect(id); }
  void SendCommand(int id, const std::wstring &line) { if (object_) object_->SendCommand(id, line); }
  void SetCallback(NqFTCallback *cb) { if (object_) object_->SetCallback(cb); }
  int GetTimeout() { return object_ ? object_->GetTimeout() : 0; }
  void SetTimeout(int m) { if (object_) object_->SetTimeout(m); }
  bool GetLocalNameCollision() { return object_ ? object_->GetLocalNameCollision() : false; }
  void SetLocalNameCollision(bool b) { if (object_) object_->SetLocalNameCollision(b); }
  bool GetRemoteNameCollision() { return object_ ? object_->GetRemoteNameCollision() : false; }
  void SetRemoteNameCollision(bool b) { if (object_) object_->SetRemoteNameCollision(b); }
  void SetDirStructure(const std::wstring &t) { if (object_) object_->SetDirStructure(t); }
  void SetPropInt(int id, int prop, int value) { if (object_) object_->SetPropInt(id, prop, value); }

 private:
  int kind_;
  std::unique_ptr<NqFTObject> object_;
};
