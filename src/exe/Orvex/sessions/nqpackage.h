// One connection of the window: the local file system of the left pane or one remote session of
// the right pane. It bundles the engine object, its event sink, the session it serves, its id and
// connected state, the package of the opposite pane and the transfer-progress display with the
// thread that feeds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ftobject.h"
#include "nqcallback.h"
#include "nqids.h"
#include "platform/ipc/ipc.h"

// What the package needs of its transfer-progress dialog (the window is built by the windows).
class NqDlgXferProgress {
 public:
  virtual ~NqDlgXferProgress() = default;
  // Whether the modeless window exists.
  virtual bool HasWindow() { return false; }
  virtual bool IsVisible() { return false; }
  // Shown in normal size, updated and brought to the foreground.
  virtual void Show() {}
  virtual void Hide() {}
  // A new batch: both bars to 0, a new start time, the totals and the cancel flag cleared.
  virtual void BeginTotal(int64_t) {}
  virtual void BeginFile(const std::wstring &, const std::wstring &, int64_t) {}
  virtual void UpdateProgress(int64_t /*runningTotal*/, int64_t /*done*/) {}
  virtual void showProgressEntry(const std::wstring &, const std::wstring &, int64_t) {}
  // The total bar to its end.
  virtual void SetComplete() {}
  // The user pressed "Cancel Transfer".
  virtual bool IsCancelled() { return false; }
};
// Makes the dialogs of new packages; without one a dialog has no window.
using NqProgressDialogFactory = std::shared_ptr<NqDlgXferProgress> (*)();
void setProgressDialogFactory(NqProgressDialogFactory factory);

class NqFileXferObjPackage {
 public:
  NqFileXferObjPackage(int protocolKind, const NqSessionEntry &session, int id);
  ~NqFileXferObjPackage();
  NqFileXferObjPackage(const NqFileXferObjPackage &) = delete;
  // Takes the other's connection (a new engine object of its kind), session, id and last
  // operation; keeps its own partner and event sink; the progress state starts anew.
  NqFileXferObjPackage &operator=(const NqFileXferObjPackage &other);

  bool IsSameSession(const NqFileXferObjPackage &other) const {
    return session_.GetFilePath() == other.session_.GetFilePath() &&
           session_.GetDescription() == other.session_.GetDescription();
  }
  std::shared_ptr<NqDlgXferProgress> CreateProgressDialog();
  void SetProgressDialog(std::shared_ptr<NqDlgXferProgress> dialog);
  NqDlgXferProgress *GetProgressDialog() const { return dialog_.get(); }

  int GetId() const { return id_; }
  bool IsConnected() const { return connected_; }
  void SetConnected(bool on) { connected_ = on; }
  const NqSessionEntry &GetSessionEntry() const { return session_; }
  NqOrvex_Callback *GetCallback() const { return callback_.get(); }
  NqFTObjectProxy *GetFTObject() const { return object_.get(); }
  int GetLastOperation() const { return lastOperation_; }
  void SetLastOperation(int type) { lastOperation_ = type; }
  bool IsDirectoryTransfer() const { return directoryTransfer_; }
  void SetDirectoryTransfer(bool on) { directoryTransfer_ = on; }
  int GetHostSystemType() const { return systemType_; }
  void SetHostSystemType(int type) { systemType_ = type; }
  NqFileXferObjPackage *GetPartner() const { return partner_; }
  void SetPartner(NqFileXferObjPackage *partner);

  void SetProgress(uint32_t sizeLow, uint32_t sizeHigh, bool force);
  void StartProgressThread();
  bool IsProgressThreadRunning() const { return threadRunning_; }
  void AddProgressFile(const std::wstring &path, const std::wstring &direction, int64_t size);
  void AddProgressStatus(int64_t done, int64_t size, const std::wstring &path);
  void AddProgressStart(const std::wstring &source, const std::wstring &destination, int64_t size);
  void HideProgressDialog();
  void StopProgressThread();
  // Cancels what runs, asks the engine to disconnect and waits until it reported it.
  void Disconnect();
  // How long Disconnect waits for the engine's answer.
  static constexpr int kDisconnectWaitMs = 30000;

 private:
  struct Entry {
    int64_t done = 0, size = 0;
    std::wstring first, second;
    bool found = false;
  };
  void makeObject(int kind);
  void queueEntry(Entry e, bool sizesTheBatch);
  void progressThread();

  std::atomic<bool> connected_{false};
  std::unique_ptr<NqFTObjectProxy> object_;
  NqSessionEntry session_;
  int id_;
  std::unique_ptr<NqOrvex_Callback> callback_;
  std::atomic<int> lastOperation_{kOpNone};
  NqFileXferObjPackage *partner_ = nullptr;
  std::shared_ptr<NqDlgXferProgress> dialog_;
  std::atomic<int64_t> batchTotal_{0};
  std::recursive_mutex lock_;
  std::deque<Entry> queue_;
  std::thread thread_;
  std::atomic<bool> threadRunning_{false};
  plat::ipc::Event stop_, newEntry_;
  std::atomic<bool> directoryTransfer_{false};
  std::atomic<int> systemType_{0};
};
