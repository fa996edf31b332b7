/*
 * Runs one connection's engine object and shows the progress of its transfers on a separate
 * thread. The AddProgress methods put entries into queue_ and start the thread if none runs; the
 * thread takes them out, keeps the running total and drives the dialog. lock_ guards the queue and
 * the thread handle, while stop_ and newEntry_ signal the thread. On a cancel the thread uses the
 * engine object, so it is stopped before that object is replaced or destroyed.
 */
#include "nqpackage.h"

#include <chrono>

#include "nqtrace.h"

namespace {
std::atomic<NqProgressDialogFactory> gFactory{nullptr};
}

void setProgressDialogFactory(NqProgressDialogFactory factory) { gFactory = factory; }

NqFileXferObjPackage::NqFileXferObjPackage(int protocolKind, const NqSessionEntry &session, int id)
    : session_(session), id_(id) {
  stop_ = plat::ipc::Event::create(true, false);
  newEntry_ = plat::ipc::Event::create(true, false);
  makeObject(protocolKind);
  callback_ = std::make_unique<NqOrvex_Callback>(*this);
  if (!object_ || !object_->object()) traceText(kRouteDiagnostic, L"File transfer object pointer is NULL.");
  if (!callback_) traceText(kRouteDiagnostic, L"File transfer events object pointer is NULL.");
  if (object_ && callback_) object_->SetCallback(callback_.get());
}

// Turns an exception from the engine proxy into a null object_, so a package can exist without an
// engine; the other methods therefore test object_ before using it.
void NqFileXferObjPackage::makeObject(int kind) {
  try {
    object_ = std::make_unique<NqFTObjectProxy>(kind);
  } catch (...) {
    object_.reset();
  }
}

NqFileXferObjPackage::~NqFileXferObjPackage() {
  // The progress thread goes first: its cancel path uses the engine object.
  StopProgressThread();
  // The engine object goes before callback_, because it was given a raw pointer to it. Entries
  // queued during the disconnect can start the progress thread again, hence the second stop below.
  try {
    if (object_) Disconnect();
    if (object_) object_->Destroy();
    object_.reset();
  } catch (...) {
    traceText(kRouteDiagnostic, L"Exception occurred in NqFileXferObjPackage destructor.");
  }
  StopProgressThread();
  callback_.reset();
}

NqFileXferObjPackage &NqFileXferObjPackage::operator=(const NqFileXferObjPackage &other) {
  if (this == &other) return *this;
  StopProgressThread();
  CreateProgressDialog();
  batchTotal_ = 0;
  // The old connection must be closed here, while connected_ and id_ still describe it; Disconnect
  // reads both.
  if (object_) {
    Disconnect();
    object_->Destroy();
    object_.reset();
  }
  connected_ = other.connected_.load();
  makeObject(other.object_ ? other.object_->GetProtocolKind() : 0);
  session_ = other.session_;
  id_ = other.id_;
  if (object_ && callback_) object_->SetCallback(callback_.get());
  lastOperation_ = other.lastOperation_.load();
  return *this;
}

std::shared_ptr<NqDlgXferProgress> NqFileXferObjPackage::CreateProgressDialog() {
  NqProgressDialogFactory f = gFactory.load();
  std::shared_ptr<NqDlgXferProgress> d = f ? f() : nullptr;
  if (!d) d = std::make_shared<NqDlgXferProgress>();  // an object without a window
  std::lock_guard<std::recursive_mutex> g(lock_);
  dialog_ = d;
  return d;
}

void NqFileXferObjPackage::SetProgressDialog(std::shared_ptr<NqDlgXferProgress> dialog) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  dialog_ = std::move(dialog);
}

void NqFileXferObjPackage::SetPartner(NqFileXferObjPackage *partner) {
  partner_ = partner;
  if (callback_) callback_->SetPartner(partner);
}

void NqFileXferObjPackage::SetProgress(uint32_t sizeLow, uint32_t sizeHigh, bool force) {
  if (threadRunning_ && !force) return;
  batchTotal_ = static_cast<int64_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
  std::shared_ptr<NqDlgXferProgress> d;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    d = dialog_;
  }
  if (d) d->BeginTotal(batchTotal_);
}

void NqFileXferObjPackage::StartProgressThread() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (threadRunning_) return;
  // A thread that ended by itself is joined here before the next one starts.
  if (thread_.joinable()) thread_.join();
  threadRunning_ = true;
  thread_ = std::thread([this] { progressThread(); });
}

void NqFileXferObjPackage::queueEntry(Entry e, bool sizesTheBatch) {
  if (!threadRunning_) {
    if (sizesTheBatch && batchTotal_ == 0) {
      uint64_t size = static_cast<uint64_t>(e.size);
      SetProgress(static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), false);
    }
    StartProgressThread();
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  queue_.push_back(std::move(e));
  newEntry_.set();
}

// A done of -1 marks a found file: it is shown whatever the backlog, and the -1 it adds to the
// running total is given back by the next start entry, as 0 - (-1) = 1.
void NqFileXferObjPackage::AddProgressFile(const std::wstring &path, const std::wstring &direction, int64_t size) {
  queueEntry({-1, size, path, direction, true}, false);
}

void NqFileXferObjPackage::AddProgressStatus(int64_t done, int64_t size, const std::wstring &path) {
  queueEntry({done, size, path, {}, false}, true);
}

void NqFileXferObjPackage::AddProgressStart(const std::wstring &source, const std::wstring &destination,
                                            int64_t size) {
  queueEntry({0, size, source, destination, false}, true);
}

void NqFileXferObjPackage::progressThread() {
  setThreadName("Orvex: Progress");
  std::shared_ptr<NqDlgXferProgress> d;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    d = dialog_;
  }
  if (!d) d = std::make_shared<NqDlgXferProgress>();
  d->Show();
  d->BeginTotal(batchTotal_);
  int64_t running = 0, lastDone = 0;
  while (!d->IsCancelled()) {
    if (stop_.wait(0)) break;
    // Wait for a new entry or the stop, at most half a second.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    bool stopped = false;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_.wait(0)) {
        stopped = true;
        break;
      }
      if (newEntry_.wait(50)) break;
    }
    if (stopped) break;
    for (;;) {
      if (stop_.wait(0)) break;
      Entry e;
      size_t left;
      {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (queue_.empty()) {
          // Reset under the lock that also covers push_back and set in queueEntry, so the signal
          // of a fresh entry cannot be wiped out.
          newEntry_.reset();
          break;
        }
        e = std::move(queue_.front());
        queue_.pop_front();
        left = queue_.size();
      }
      // done counts within one file, running across files. After 100 and 250 a new file starts at
      // 0: lastDone drops to 0, and a next status of 80 brings running to 330.
      if (lastDone > e.done) lastDone = 0;
      running += e.done - lastDone;
      lastDone = e.done;
      // A non-empty second text marks a file start. Plain updates are drawn only with fewer than
      // five entries waiting, so a slow dialog can catch up; the total above counts the skipped
      // ones too.
      if (!e.found && !e.second.empty()) {
        d->BeginFile(e.first, e.second, e.size);
      } else if (left < 5 || e.done < 0) {
        if (e.found)
          d->showProgressEntry(e.first, e.second, e.size);
        else
          d->UpdateProgress(running, e.done);
      }
    }
  }
  // A package of protocol kind 0 passes the cancel to its partner; one of another kind cancels on
  // its own engine object.
  if (d->IsCancelled()) {
    NqFileXferObjPackage *target = nullptr;
    if (object_ && object_->GetProtocolKind() != 0)
      target = this;
    else if (partner_)
      target = partner_;
    if (target && target->object_) {
      target->object_->SendCommand(-1, L"cancel");
      if (target->callback_) target->callback_->ClearOperations();
    }
  }
  d->Hide();
  d->SetComplete();
  // Must stay last: StartProgressThread joins an ended thread while holding lock_, so nothing
  // after this may take that lock.
  threadRunning_ = false;
}

void NqFileXferObjPackage::HideProgressDialog() {
  StopProgressThread();
  std::shared_ptr<NqDlgXferProgress> d;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    d = dialog_;
  }
  if (d && d->HasWindow() && d->IsVisible()) {
    d->Hide();
    d->SetComplete();
  }
}

// Moves the handle out under the lock, so only one caller joins, then joins without the lock,
// because progressThread needs it to finish its current entry.
void NqFileXferObjPackage::StopProgressThread() {
  std::thread t;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!thread_.joinable()) return;
    t = std::move(thread_);
  }
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();  // called from the progress thread itself: it ends on its own
    return;
  }
  stop_.set();
  // The thread looks at the stop event before every entry and at least every 50 ms, so it ends
  // promptly; it is joined rather than killed, so it never leaves the lock or the dialog in use.
  t.join();
  // Left set, the event would end the next progress thread at once.
  stop_.reset();
  std::lock_guard<std::recursive_mutex> g(lock_);
  queue_.clear();
  threadRunning_ = false;
}

void NqFileXferObjPackage::Disconnect() {
  if (!connected_ || !object_) return;
  object_->SendCommand(-1, L"cancel");
  object_->Disconnect(id_);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisconnectWaitMs);
  // connected_ has to be cleared from another thread, as this one only sleeps and looks again
  // every 10 ms, for up to 30 seconds; after a timeout it is still true.
  while (connected_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (connected_) traceText(kRouteDiagnostic, L"The host did not confirm the disconnect; the connection is dropped.");
}
