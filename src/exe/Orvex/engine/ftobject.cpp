/*
 * Runs file operations on a worker thread of their own. The public operations only translate their
 * arguments into a command code, append it to the queue and signal work_; the worker's loop takes
 * the commands one by one and reports through the callback. Connect starts the worker and stopLoop
 * ends it, with stop_ and cancel_ as the signals between the threads. NqLocal supplies the loop
 * for the local file system, and the proxy picks the concrete object by a number.
 */
#include "ftobject.h"

#include <pthread.h>

#include <cstring>
#include <stdexcept>

#include "localclient.h"
#include "nqftp.h"
#include "nqscp.h"
#include "nqsftp.h"
#include "synccallback.h"

// Linux allows 16 bytes for a thread name including the terminator and refuses longer ones, so the
// name is cut to 15 characters: "FT Lib: Local System" becomes "FT Lib: Local S".
void setThreadName(const char *name) {
  char buf[16];
  strncpy(buf, name, sizeof buf - 1);
  // strncpy writes no terminator when the name fills the space it is given.
  buf[sizeof buf - 1] = '\0';
  pthread_setname_np(pthread_self(), buf);
}

// Prepares the queue and the events but starts no thread; operations requested before Connect wait
// in the queue.
NqQueuedObject::NqQueuedObject(const wchar_t *className, NqCommandTable table, const NqQueueMap &map,
                               bool localCollision, bool remoteCollision)
    : queue_(table),
      stop_(plat::ipc::Event::create(true, false)),
      cancel_(plat::ipc::Event::create(true, false)),
      work_(plat::ipc::Event::create(false, false)),
      localCollision_(localCollision),
      remoteCollision_(remoteCollision),
      className_(className),
      map_(map) {}

// Destroying a std::thread that is still joinable ends the program, hence the last check here.
NqQueuedObject::~NqQueuedObject() {
  // A concrete class stops its worker in its own destructor, while its members still live.
  if (worker_.joinable()) stopLoop();
}

// Gives the operation its class, for instance NqLocal::DirCopy.
std::wstring NqQueuedObject::guardName(const wchar_t *operation) const {
  return std::wstring(className_) + L"::" + operation;
}

template <class F>
void NqQueuedObject::op(const wchar_t *name, F &&f) {
  // Kept in a local variable because guarded receives a bare pointer into this string, which must
  // last through the call.
  std::wstring where = guardName(name);
  guarded(where.c_str(), f);
}

// Appends with flag 0, the mark of a coded request. The signal follows the append, so a worker
// woken by it finds the command instead of an empty queue.
void NqQueuedObject::queue(int id, int code, const std::wstring &first, const std::wstring &second,
                           const NqAltTargets &alt) {
  queue_.addCommand(id, code, 0, first, second, alt);
  work_.set();
}

// An exitId of -1 means that no command asked for the end, so no commandFinished is sent.
// Otherwise the exit command is finished before the disconnect is reported.
void NqQueuedObject::reportDisconnected(int exitId) {
  if (NqFTCallback *cb = callback()) {
    cb->commandOutput(L"Disconnected.\r\n", 0);
    if (exitId != -1) cb->commandFinished(exitId, 0);
    cb->disconnected(exitId, 0);
  }
}

// Ends early on new work or a stop request. Which of them ended the wait is not passed on, so the
// loop has to check the queue and the stop signal itself.
void NqQueuedObject::pause(DWORD ms) {
  plat::ipc::Waitable items[2] = {plat::ipc::Waitable::of(work_), plat::ipc::Waitable::of(stop_)};
  plat::ipc::waitAny(std::span<const plat::ipc::Waitable>(items, 2), ms);
}

// The code comes from map_, which lets each kind of object translate the same operation
// differently. Both paths are queued in the order given, unlike in FileCopy.
void NqQueuedObject::DirCopy(int id, const std::wstring &first, const std::wstring &second) {
  op(L"DirCopy", [&] { queue(id, map_.dirCopy, first, second); });
}
void NqQueuedObject::DirCreate(int id, const std::wstring &path) {
  op(L"DirCreate", [&] { queue(id, map_.dirCreate, path); });
}
void NqQueuedObject::DirCreateLocal(int id, const std::wstring &path) {
  op(L"DirCreateLocal", [&] { queue(id, map_.dirCreateLocal, path); });
}
void NqQueuedObject::DirDelete(int id, const std::wstring &path) {
  op(L"DirDelete", [&] { queue(id, map_.dirDelete, path); });
}
void NqQueuedObject::DirExpand(int id, const std::wstring &path) {
  op(L"DirExpand", [&] { queue(id, map_.dirExpand, path); });
}
// A nonzero sync selects a separate code for the same transfer; the local directory is queued
// first in either case.
void NqQueuedObject::DirGet(int id, const std::wstring &localDir, const std::wstring &remoteDir, uint8_t sync) {
  op(L"DirGet", [&] { queue(id, sync ? map_.dirGetSync : map_.dirGet, localDir, remoteDir); });
}
void NqQueuedObject::DirProperties(int id, const std::wstring &path) {
  op(L"DirProperties", [&] { queue(id, map_.dirProperties, path); });
}
void NqQueuedObject::DirPut(int id, const std::wstring &remoteParent, const std::wstring &localDir, uint8_t sync) {
  op(L"DirPut", [&] {
    // The order of the paths depends on the object: with localFirstForGetPut set the local
    // directory becomes the first argument, otherwise the second. The worker's loop has to read
    // them the same way.
    int code = sync ? map_.dirPutSync : map_.dirPut;
    if (map_.localFirstForGetPut)
      queue(id, code, localDir, remoteParent);
    else
      queue(id, code, remoteParent, localDir);
  });
}
// The caller names the new path first, but the queue holds old then new, the order of the typed
// rename command.
void NqQueuedObject::DirRename(int id, const std::wstring &newPath, const std::wstring &oldPath) {
  op(L"DirRename", [&] { queue(id, map_.dirRename, oldPath, newPath); });
}
// Queued without a command id of its own (-1), because the answer goes to the caller's pointers.
// These must stay valid until the event is set.
void NqQueuedObject::DirExpandAlternate(const plat::ipc::Event *event, const std::wstring &path,
                                        std::vector<NqFileInfo> *entries, int *count, int *result) {
  op(L"DirExpandAlternate", [&] {
    // The fields are filled by position, and their order differs from that of the parameters:
    // result comes before entries and count.
    NqAltTargets alt{event, result, entries, count};
    queue(-1, kCmdExpandAlt, path, {}, alt);
  });
}
void NqQueuedObject::DirCreateAlternate(const plat::ipc::Event *event, const std::wstring &path, int *result) {
  op(L"DirCreateAlternate", [&] {
    // Creating a directory yields no listing, so only the event and the result are passed.
    NqAltTargets alt{event, result, nullptr, nullptr};
    queue(-1, kCmdCreateAlt, path, {}, alt);
  });
}
// Swaps its arguments: the destination comes in first, the source is queued first.
void NqQueuedObject::FileCopy(int id, const std::wstring &destination, const std::wstring &source) {
  op(L"FileCopy", [&] { queue(id, map_.fileCopy, source, destination); });
}
void NqQueuedObject::FileDelete(int id, const std::wstring &path) {
  op(L"FileDelete", [&] { queue(id, map_.fileDelete, path); });
}
void NqQueuedObject::FileGet(int id, const std::wstring &localPath, const std::wstring &remotePath, uint8_t sync) {
  op(L"FileGet", [&] {
    int code = sync ? map_.fileGetSync : map_.fileGet;
    if (map_.localFirstForGetPut)
      queue(id, code, localPath, remotePath);
    else
      queue(id, code, remotePath, localPath);
  });
}
void NqQueuedObject::FileProperties(int id, const std::wstring &path) {
  op(L"FileProperties", [&] { queue(id, map_.fileProperties, path); });
}
// The local path is always queued first here; localFirstForGetPut is not consulted, as it is in
// FileGet.
void NqQueuedObject::FilePut(int id, const std::wstring &remotePath, const std::wstring &localPath, uint8_t sync) {
  op(L"FilePut", [&] { queue(id, sync ? map_.filePutSync : map_.filePut, localPath, remotePath); });
}
void NqQueuedObject::FileRename(int id, const std::wstring &newPath, const std::wstring &oldPath) {
  op(L"FileRename", [&] { queue(id, map_.fileRename, oldPath, newPath); });
}
void NqQueuedObject::GetCurrentDirectory(int id) {
  op(L"GetCurrentDirectory", [&] { queue(id, map_.pwd); });
}
void NqQueuedObject::TransactionMarker(int id) {
  op(L"TransactionMarker", [&] { queue(id, kCmdMarker); });
}
// Takes its place in the queue like any other command, so what was queued earlier comes first.
void NqQueuedObject::Disconnect(int id) {
  op(L"Disconnect", [&] { queue(id, kCmdExit); });
}
void NqQueuedObject::SendCommand(int id, const std::wstring &line) {
  op(L"SendCommand", [&] {
    int code = queue_.addCommand(id, line);
    work_.set();
    // By now addCommand has already changed the list; the signal is for the worker, which may be
    // in the middle of a command that is no longer in it.
    if (code == kCmdRemove || code == kCmdCancel) cancel_.set();
  });
}
void NqQueuedObject::SetDirStructure(const std::wstring &text) {
  std::lock_guard<std::mutex> lock(connectLock_);
  dirStructure_ = text;
}

// Replaces a running worker with a new one: the old thread is joined, the connection data stored,
// then the new thread started. The last parameter is unused.
void NqQueuedObject::Connect(int id, const std::wstring &host, const std::wstring &user, const std::wstring &password,
                             const std::wstring &) {
  op(L"Connect", [&] {
    // From an event of the running worker: that thread cannot be replaced while it runs.
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id())
      throw std::logic_error("Connect from the worker thread");
    // Must come first: assigning to a std::thread that is still joinable ends the program. It
    // leaves the queue alone, so commands still waiting there pass to the new worker.
    stopLoop();
    {
      std::lock_guard<std::mutex> lock(connectLock_);
      // Stored before the thread starts, since the worker reports its connection under this id.
      currentId_ = id;
      if (storesCredentials()) {
        host_ = host;
        user_ = user;
        password_ = password;
      }
    }
    // Set before the thread exists; set afterwards, it could overwrite the false of a worker that
    // had already finished.
    running_ = true;
    worker_ = std::thread([this] {
      theLoop();
      running_ = false;
    });
  });
}

// Can be called repeatedly, and does nothing when there is no thread to join.
void NqQueuedObject::stopLoop() {
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) {
    // Called from an event of the worker itself: it ends after this pass.
    stop_.set();
    // A thread can't join itself, so it stays joinable and a later call from another thread, such
    // as the one in the destructor, does the join.
    return;
  }
  // Both signals are set before the join: one for the command in progress, one for the loop around
  // it.
  cancel_.set();
  stop_.set();
  worker_.join();
  // Reset only after the thread has ended. Earlier, the worker could miss the request; left set,
  // they would stop the next worker at its start.
  stop_.reset();
  cancel_.reset();
}

// Local object: transfers are not its business (code 20), listings come through lls.
namespace {
// Filled by position, so the values must follow the field order of NqQueueMap. Codes 20 and 12
// have no case in NqLocal::theLoop and are answered there as unknown commands.
const NqQueueMap kLocalMap = {42, 10, 10, 35, 12, 20, 20, 40, 20, 20, 32, 26, 34, 20, 20, 38, 20, 20, 33, 11, false};
}

NqLocal::NqLocal() : NqQueuedObject(L"NqLocal", NqCommandTable::Local, kLocalMap, false, false) {}

NqLocal::~NqLocal() { stopLoop(); }

// Each pass takes one command, runs it to its end and looks for the next at once; only an empty
// queue leads to a wait. The stop signal is checked between commands, so those still queued at
// that point are not run by this loop.
void NqLocal::theLoop() {
  setThreadName("FT Lib: Local System");
  auto client = std::make_unique<NqLocalClient>();
  NqFTCallback *cb = callback();
  client->setCallback(cb);
  // There is no server to reach, so the connection is reported straight away with result 0.
  if (cb) cb->connected(GetObjectId(), currentId_, 0);
  NqCommandQueue::Command c;
  while (!stopRequested()) {
    if (queue_.getCommand(c)) {
      currentId_ = c.id;
      client->setCommandId(c.id);
      // Fetched again for each command, so a callback exchanged in the meantime takes effect with
      // the next one.
      cb = callback();
      client->setCallback(cb);
      // For commands answered right here: the text goes out first, then the command is reported
      // finished with the same code.
      auto out = [&](const std::wstring &text, int code) {
        if (cb) cb->commandOutput(text, code);
        if (cb) cb->commandFinished(c.id, code);
      };
      switch (c.code) {
        case kCmdNoop: out(L"\r\n", 0); break;
        case kCmdHelp: out(helpText(NqCommandTable::Local), 0); break;
        case kCmdLcd: client->chdir(c.id, c.first); break;
        case kCmdLls: client->ls(c.id, c.first); break;
        case kCmdLmkdir: client->mkdir(c.id, c.first); break;
        case kCmdLpwd: client->pwd(c.id); break;
        case kCmdExit:
          // The loop ends at its next check, after this command has been reported finished.
          stop_.set();
          out(L"\r\n", 0);
          break;
        case kCmdInvalid: out(L"Invalid parameters.\r\n", 34); break;
        case kCmdLcp: client->cp(c.id, c.first, c.second, false); break;
        case kCmdLrenameDir:
        // Files and directories share one call; the last argument is true for the directory code
        // 32 and false for 33.
        case kCmdLrename: client->Rename(c.id, c.first, c.second, c.code == kCmdLrenameDir); break;
        case kCmdLrm:
        case kCmdLrmdir: client->Delete(c.id, c.first, c.code == kCmdLrmdir); break;
        case kCmdExpandAlt: {
          NqSyncCallback sync;
          sync.setResultTarget(c.alt.result);
          sync.setListTarget(c.alt.entries);
          // Redirects the client's reports from the regular callback to the collector, which
          // writes to the caller's targets.
          client->setCallback(&sync);
          client->ls(c.id, c.first);
          // Written before the event is set, because the waiting caller may read it as soon as it
          // wakes.
          if (c.alt.count) *c.alt.count = sync.getCount();
          // The collector ends with this block, so the client must be given back the regular
          // callback first or it would keep a dangling pointer.
          client->setCallback(cb);
          if (c.alt.event) c.alt.event->set();
          break;
        }
        case kCmdCreateAlt: {
          NqSyncCallback sync;
          sync.setResultTarget(c.alt.result);
          client->setCallback(&sync);
          client->mkdir(c.id, c.first);
          client->setCallback(cb);
          // Comes last: once it is set, the caller may release the targets this command pointed
          // to.
          if (c.alt.event) c.alt.event->set();
          break;
        }
        case kCmdLstat: client->stat(c.id, c.first, false); break;
        case kCmdLdirstat: client->stat(c.id, c.first, true); break;
        // The directory copy names its destination first.
        case kCmdLcpdir: client->cp(c.id, c.second, c.first, true); break;
        // Does no work of its own; its arrival tells the callback that this loop has got past the
        // commands queued before it.
        case kCmdMarker:
          if (cb) cb->transactionMarker(c.id);
          break;
        default: out(L"Unknown command\r\n", 35); break;
      }
      // Drops the paths and the caller's pointers, so none of them outlive the command.
      c = {};
      // A cancel request covers the command just run; left set, it would carry over to the next
      // one.
      if (cancelRequested()) cancel_.reset();
      continue;  // the next command without a pause
    }
    // New work or a stop request ends the wait early; otherwise the queue is looked at again after
    // 100 ms.
    pause(100);
    if (cancelRequested()) cancel_.reset();
  }
  // The client is destroyed before the disconnect is reported, so it no longer exists when the
  // callback hears of it.
  client.reset();
  if (NqFTCallback *end = callback()) end->disconnected(-1, 0);
}

// A kind outside 0 to 4 leaves object_ empty. Kinds 1 and 2 create the same class and differ only
// in the flag passed to it.
NqFTObjectProxy::NqFTObjectProxy(int kind) : kind_(kind) {
  switch (kind) {
    case 0: object_ = std::make_unique<NqLocal>(); break;
    case 1: object_ = std::make_unique<NqFTP>(false); break;
    case 2: object_ = std::make_unique<NqFTP>(true); break;
    case 3: object_ = std::make_unique<NqSCP>(); break;
    case 4: object_ = std::make_unique<NqSFTP>(); break;
    default: break;
  }
}

NqFTObjectProxy::~NqFTObjectProxy() = default;
