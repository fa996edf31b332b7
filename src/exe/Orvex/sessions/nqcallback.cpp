/*
 * Receives the engine's reports by operation id and turns each into queued events and state flags
 * on a registered operation, or into traces and progress updates alone. A reader takes ready
 * operations in list order, drains their events, marks them processed and then removes them; a
 * pointer handed out earlier dies with that removal. The operation list and its flags are guarded
 * by the sink's recursive list lock, each event queue by its operation's own lock, and the one
 * event shared by the sinks by a separate static lock. The engine handlers return 0 whatever the
 * result, so a failure travels only through the operation's flags, its events and the traces.
 */
#include "nqcallback.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "nqpackage.h"
#include "nqpath.h"
#include "nqtrace.h"

// ---------------------------------------------------------------------------------------------
// Operations

const wchar_t *operationTypeName(int type) {
  // Indexed directly by the type's number, so the order must follow NqOperationType: type 13,
  // kOpFileGet, gives "File Get". Types 2 and 3 share a name, as do 5 and 6, so a name can't be
  // turned back into a type.
  static const wchar_t *const names[] = {L"Get Current Directory",
                                         L"Directory Copy",
                                         L"Directory Create",
                                         L"Directory Create",
                                         L"Directory Delete",
                                         L"Directory Expand",
                                         L"Directory Expand",
                                         L"Directory Get",
                                         L"Directory Properties",
                                         L"Directory Put",
                                         L"Directory Rename",
                                         L"File Copy",
                                         L"File Delete",
                                         L"File Get",
                                         L"File Properties",
                                         L"File Put",
                                         L"File Rename",
                                         L"Connect",
                                         L"Disconnect",
                                         L"Send Command",
                                         L"Make Directory",
                                         L"Binary",
                                         L"Text",
                                         L"Directory Get Synchronize",
                                         L"Directory Put Synchronize",
                                         L"File Get Synchronize",
                                         L"File Put Synchronize",
                                         L"Transaction Marker"};
  // The table has 28 entries, 0 to 27. This test keeps the higher types 28 (kOpListIBMFiles) and
  // 29 (kOpNone), and negative values, from reading outside it; a new name needs the bound raised
  // too.
  if (type < 0 || type > 27) return L"Unknown";
  return names[type];
}

// The event is built before the lock is taken, so the copying of entry doesn't hold up a reader,
// and only the append is guarded. It sets no flag: without a mark from the caller the operation
// doesn't become ready because of this event.
void NqQueuedOperation::PushEvent(int kind, const std::wstring &path, const NqFileInfo &entry) {
  NqOperationEvent e;
  e.kind = kind;
  e.fileInfo = entry;
  e.fileInfo.name = path;
  std::lock_guard<std::mutex> g(lock_);
  events_.push_back(std::move(e));
}

// Testing for an empty queue and taking the front happen under one lock, so two callers can't take
// the same event. An exception is traced and also gives false, which a draining loop sees as the
// end of the queue.
bool NqQueuedOperation::PopEvent(NqOperationEvent &out) {
  try {
    std::lock_guard<std::mutex> g(lock_);
    if (events_.empty()) return false;
    // The content is moved out before pop_front, which destroys the element.
    out = std::move(events_.front());
    events_.pop_front();
    return true;
  } catch (...) {
    traceText(kRouteDiagnostic, L"Exception occurred in PopEvent.");
    return false;
  }
}

// The count holds only for the moment of the call, since the engine's thread may push another
// event right after; PopEvent's result is what a draining loop should go by.
size_t NqQueuedOperation::EventCount() {
  std::lock_guard<std::mutex> g(lock_);
  return events_.size();
}

// Neither the events nor the lock of either side is touched, so an assigned-to operation keeps the
// events it had queued. No lock is taken here: the flags of an operation in a sink's list belong
// to that sink's list lock, which GetOperations holds while copying.
void NqQueuedOperation::CopyFrom(const NqQueuedOperation &o) {
  id_ = o.id_;
  finished_ = o.finished_;
  newEvents_ = o.newEvents_;
  processed_ = o.processed_;
  type_ = o.type_;
  sourceId_ = o.sourceId_;
  local_ = o.local_;
  sourceItem_ = o.sourceItem_;
  succeeded_ = o.succeeded_;
}

// ---------------------------------------------------------------------------------------------
// Result texts

void ftResultText(int code, std::wstring &text) {
  // Built once, on the first call, and only read afterwards, so threads can share it without a
  // lock. The codes are sparse, with gaps such as 47 to 51, hence a map and not an array.
  static const std::map<int, const wchar_t *> texts = {
      {0, L"Success"},
      {1, L"Can't create FT object."},
      {2, L"Can't change ownership of remote file."},
      {3, L"Can't get current ownership of file."},
      {4, L"Couldn't open local file for writing."},
      {5, L"Invalid local path."},
      {6, L"Dirname is the name of an existing file, directory or device."},
      {7, L"Path not found."},
      {8, L"Invalid remote path."},
      {9, L"Couldn't get handle."},
      {10, L"No response from server."},
      {11, L"Packet ID mismatch."},
      {12, L"Couldn't read directory."},
      {13, L"Couldn't create directory."},
      {14, L"Couldn't rename file/directory."},
      {15, L"Couldn't delete file/directory."},
      {16, L"Unsupported SFTP version"},
      {17, L"Expected Version packet"},
      {18, L"Expected Name packet"},
      {19, L"Couldn't read from remote file"},
      {20, L"Couldnt write to local file."},
      {21, L"Received more data than asked for."},
      {22, L"Expected Data packet."},
      {23, L"Couldn't open local file for reading."},
      {24, L"Stat local file failed."},
      {25, L"Couldn't read from local file."},
      {26, L"Couldn't write to remote file."},
      {27, L"Couldn't close local file."},
      {28, L"Remote file stat failed."},
      {29, L"Couldn't close remote file."},
      {30, L"Can't change to remote dir."},
      {31, L"Transfer error."},
      {32, L"PASV must remain ON to use FTP over SSH."},
      {33, L"Local path is a directory.  Expected file."},
      {34, L"Invalid parameters."},
      {35, L"Unknown Command."},
      {36, L"Bad hostname format."},
      {37, L"Connection failed."},
      {38, L"Connection rejected."},
      {39, L"Couldn't find available port."},
      {40, L"Remote side terminated connection."},
      {41, L"Data port couldn't be opened."},
      {42, L"Server failed to connect on data port."},
      {43, L"Server returned an invalid address."},
      {44, L"Data connection failed."},
      {45, L"Timeout waiting for data."},
      {46, L"Error receiving data."},
      {52, L"File not renamed."},
      {110, L"System busy "},
      {301, L"Current command incomplete "},
      {400, L"This service not implemented."},
      {402, L"Command not implemented for requested value or action."},
      {432, L"User not valid for this service."},
      {434, L"Log-out forced by operator action.  Phone site."},
      {435, L"Log-out forced by system problem."},
      {436, L"Service shutting down, goodbye."},
      {450, L"File not found."},
      {451, L"File access denied to you."},
      {452, L"File transfer incomplete, data connection closed."},
      {453, L"File transfer incomplete, insufficient storage space."},
      {454, L"Cannot connect to your data socket."},
      {455, L"File system error not covered by other reply codes."},
      {456, L"Name duplication; rename failed."},
      {457, L"Transfer parameters in error."},
      {500, L"Last command line completely unrecognized."},
      {501, L"Syntax of last command is incorrect."},
      {502, L"Last command incomplete, parameters missing."},
      {503, L"Last command invalid (ignored), illegal parameter combination."},
      {504, L"Last command invalid, action not possible at this time."},
      {505, L"Last command conflicts illegally with previous command(s)."},
      {506, L"Last command not implemented by the server."},
      {507, L"Catchall error reply."},
      {521, L"Directory exists."},
      {550, L"Bad pathname specification (e.g., syntax error)."},
      {614, L"Host address not found.  Check the address and try again"},
      {627, L"No Matching Key was found.  The RSA fingerprint is:"},
      {628, L"Host Key has changed!  The new RSA fingerprint is:"},
      {960, L"Unexpected message type during negotiation."},
      {961, L"Login refused by server"},
      {962, L"Unsupported cipher type."},
      {963, L"Serious registry error."},
      {964, L"Unsupported key exchange method."},
      {965, L"Error in host key."},
      {966, L"Service denied by host."},
      {967, L"Channel open failure."},
      {968, L"Protocol major version mismatch."},
      {10060, L"Connection timeout"},
  };
  // A code with no entry still gives a usable text: 5 gives "Invalid local path.", while 47 gives
  // "Unknown error.".
  auto it = texts.find(code);
  text = it == texts.end() ? L"Unknown error." : it->second;
}

std::wstring ftResultText(int code) {
  std::wstring t;
  ftResultText(code, t);
  return t;
}

// ---------------------------------------------------------------------------------------------
// The shared events-waiting event

namespace {
// The lock and the event below are function-local statics, built on first use, so they exist even
// for a sink constructed while other static objects are still being set up.
std::mutex &sharedLock() {
  static std::mutex m;
  return m;
}
plat::ipc::Event &sharedEvent() {
  static plat::ipc::Event e;
  return e;
}
// The number of living sinks, guarded by sharedLock(). The shared event is created when it leaves
// 0 and closed when it returns to 0, so every constructor must be matched by a destructor; this is
// one reason the sink can't be copied.
uint16_t gCallbacks = 0;

void trace1(unsigned route, const wchar_t *format, const std::wstring &a) {
  traceMessage1(route, format, newVariantString(a));
}
void trace2(unsigned route, const wchar_t *format, const std::wstring &a, const std::wstring &b) {
  traceMessage2(route, format, newVariantString(a), newVariantString(b));
}

// The types whose progress is shown by the partner package. Uploads and everything else, also the
// -1 that typeOf gives for an unknown id, count as not a download.
bool isDownload(int type) {
  return type == kOpDirGet || type == kOpFileGet || type == kOpDirGetSync || type == kOpFileGetSync;
}
}  // namespace

// The outcome is noted under the shared lock and traced after its release, so that tracing can't
// hold up other sinks. A failed creation doesn't stop the construction: operations are still
// queued, and wake traces that nobody was informed.
NqOrvex_Callback::NqOrvex_Callback(NqFileXferObjPackage &package) : package_(package) {
  bool created = false, failed = false;
  {
    std::lock_guard<std::mutex> g(sharedLock());
    // The old value is compared, so only the sink that takes the count from 0 to 1 creates the
    // event; a second one finds 1 and shares what is there.
    if (gCallbacks++ == 0) {
      sharedEvent() = plat::ipc::Event::create(false, false);
      created = static_cast<bool>(sharedEvent());
      failed = !created;
    }
  }
  if (created) traceText(kRouteDiagnostic, L"Event object created.");
  if (failed) traceText(kRouteDiagnostic, L"Event object was not created!");
}

// The operations are freed in a scope of their own, so the list lock is released before the shared
// lock is taken and the two are not nested. Pointers handed out by the sink are dead from here on,
// so no other thread may still be using it.
NqOrvex_Callback::~NqOrvex_Callback() {
  {
    std::lock_guard<std::recursive_mutex> g(listLock_);
    operations_.clear();
    retired_.clear();
  }
  std::lock_guard<std::mutex> g(sharedLock());
  // Only the last living sink closes the event; closing it earlier would take the wake-up away
  // from the others.
  if (--gCallbacks == 0) sharedEvent().close();
}

const plat::ipc::Event &NqOrvex_Callback::GetEventHandle() {
  std::lock_guard<std::mutex> g(sharedLock());
  return sharedEvent();
}

// The list owns a copy, made before the lock is taken. The marks are set on that copy and not on
// the caller's object, so a caller that wants to follow the operation must look it up again. Ids
// are not checked for duplicates, and the list keeps the order of registration.
void NqOrvex_Callback::AddOperation(const NqQueuedOperation &op) {
  auto copy = std::make_unique<NqQueuedOperation>(op);
  std::lock_guard<std::recursive_mutex> g(listLock_);
  operations_.push_back(std::move(copy));
}

// Appends to whatever out already holds. The copies have empty event queues and don't follow later
// changes, so they serve for display and not for processing.
void NqOrvex_Callback::GetOperations(std::list<NqQueuedOperation> &out) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  for (const auto &op : operations_) out.emplace_back(*op);
}

int NqOrvex_Callback::GetOperationCount() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  return static_cast<int>(operations_.size());
}

// Finished operations match too until they are removed, so a source counts as present for as long
// as its operation is in the list.
bool NqOrvex_Callback::FindOperationBySourceId(int sourceId) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  return std::any_of(operations_.begin(), operations_.end(),
                     [&](const auto &op) { return op->GetSourceId() == sourceId; });
}

NqQueuedOperation *NqOrvex_Callback::FindOperationById(int id) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  // A finished operation stays in the list until the processor's turn ends, and the next one
  // under the same id (the disconnect after a connect, a reconnect) may be queued meanwhile:
  // what the engine reports for the id belongs to the one still running.
  NqQueuedOperation *done = nullptr;
  // With two entries under id 5, one finished and a later one running, the running one is
  // returned. With the first processed and the second finished but unprocessed, it is the second;
  // when both are finished and processed, the result is null.
  for (auto &op : operations_) {
    if (op->GetId() != id) continue;
    if (!op->IsFinished()) return op.get();
    if (!done && !op->IsProcessed()) done = op.get();
  }
  return done;
}

// Both flags change under one lock, so GetNextReadyOperation can't hand out the operation as
// finished while its result is still the old one. The shared event is not set here.
void NqOrvex_Callback::MarkFinished(NqQueuedOperation &op, bool succeeded) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  op.SetFinished(true);
  op.SetSucceeded(succeeded);
}

void NqOrvex_Callback::MarkNewEvents(NqQueuedOperation &op) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  op.SetNewEvents(true);
}

NqQueuedOperation *NqOrvex_Callback::GetNextReadyOperation() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  for (auto &op : operations_) {
    if (op->HasNewEvents()) {
      // Cleared before the caller drains the queue: an event that arrives during the draining sets
      // the flag again and the operation comes round once more. Clearing it afterwards could lose
      // that notice.
      op->SetNewEvents(false);
      return op.get();
    }
    // This flag is not cleared here, so a finished operation is handed out again on each call
    // until MarkProcessed. One with both new events and the finished flag comes out twice, first
    // through the branch above and then here.
    if (op->IsFinished() && !op->IsProcessed()) return op.get();
  }
  return nullptr;
}

// Works through an id that several operations may share. For a processed, a finished and a running
// entry in that order, the second one is marked and the running one is left alone.
void NqOrvex_Callback::MarkProcessed(int id) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  // The finished one of the id that is not marked yet; else the first of the id.
  NqQueuedOperation *first = nullptr;
  for (auto &op : operations_) {
    if (op->GetId() != id) continue;
    if (op->IsFinished() && !op->IsProcessed()) {
      op->SetProcessed(true);
      return;
    }
    if (!first) first = op.get();
  }
  // Reached when no finished operation of the id is waiting. The first one is then marked even if
  // it is still running, and the next removal frees it; an unknown id changes nothing.
  if (first) first->SetProcessed(true);
}

void NqOrvex_Callback::MarkProcessed(NqQueuedOperation &op) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  op.SetProcessed(true);
}

// Frees the processed operations and, whatever their flags, the retired ones. The caller must have
// let go of every pointer from GetNextReadyOperation and FindOperationById to them, so this
// belongs at the end of a processing turn.
void NqOrvex_Callback::RemoveProcessedOperations() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  operations_.remove_if([](const auto &op) { return op->IsProcessed(); });
  retired_.clear();
}

// Splicing moves the list nodes without copying or freeing the operations, so pointers to them
// stay valid. They leave the searched list at once: later reports for their ids find nothing and
// are dropped.
void NqOrvex_Callback::ClearOperations() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  // The event processor may be running the handler of one of them: they are freed at its next
  // removal, on its own thread.
  retired_.splice(retired_.end(), operations_);
}

// The common path from a report to its operation. Lookup, push and mark share one hold of the list
// lock, so the operation can't be removed in between and a reader can't see the mark before the
// event. The lock is recursive because FindOperationById takes it again. False means the report
// was dropped, and the callers then set no wake-up.
bool NqOrvex_Callback::fileEvent(int id, int kind, const std::wstring &path, const NqFileInfo &entry, Mark mark) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  NqQueuedOperation *op = FindOperationById(id);
  if (!op) return false;
  // kEvNone stands for a mark without an event; markOnly relies on it.
  if (kind != kEvNone) op->PushEvent(kind, path, entry);
  switch (mark) {
    case Mark::NewEvents:
      op->SetNewEvents(true);
      break;
    // A finished mark needs no new-events flag beside it, since finished and not yet processed
    // already makes the operation ready. The events pushed before it stay queued for that turn.
    case Mark::Succeeded:
      op->SetFinished(true);
      op->SetSucceeded(true);
      break;
    case Mark::Failed:
      op->SetFinished(true);
      op->SetSucceeded(false);
      break;
    case Mark::None:
      break;
  }
  return true;
}

bool NqOrvex_Callback::markOnly(int id, Mark mark) { return fileEvent(id, kEvNone, {}, NqFileInfo(), mark); }

// Gives -1 for an unknown id, which matches no operation type. The type is read under the lock and
// returned as a value, so the caller holds no pointer into the list.
int NqOrvex_Callback::typeOf(int id) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  NqQueuedOperation *op = FindOperationById(id);
  return op ? op->GetType() : -1;
}

// Called after the list lock has been released, so the woken thread isn't at once blocked on it.
// The operation must already be marked by then, or the reader would wake and find nothing ready.
void NqOrvex_Callback::wake(const wchar_t *words) {
  plat::ipc::Event e = GetEventHandle();
  if (e) {
    e.set();
    return;
  }
  // Null words mean that a missing event is passed over without a trace, as transactionMarker asks
  // for.
  if (words)
    traceText(kRouteDiagnostic,
              (std::wstring(L"Event processing thread not informed of ") + words + L" event.").c_str());
}

// A download is shown by the partner, any other type by this sink's own package. The result is
// null for a download when no partner is set, so callers must test it.
NqFileXferObjPackage *NqOrvex_Callback::progressPackage(int type) {
  return isDownload(type) ? partner_ : &package_;
}

namespace {
NqFileInfo emptyEntry(int kind = NqFileInfo::kUnix) {
  NqFileInfo e(kind);
  return e;
}
}  // namespace

int NqOrvex_Callback::fileStarted(int id, const std::wstring &source, const std::wstring &destination, int64_t size,
                                  int result) {
  int type = typeOf(id);
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace2(255, L"File \"%s\" caused an abort with message: \"%s\".", source, text);
    markOnly(id, Mark::Failed);
    trace2(kRouteMessageBox, L"File \"%s\" caused an abort with message: \"%s\".", source, text);
    return 0;
  }
  trace2(kRouteStatusBar, L"Started transfer of %s to %s.", source, destination);
  // An id with no operation gives -1: the start was traced above, but no progress entry is made. A
  // successful start queues no event and leaves the operation's flags alone.
  if (type >= 0)
    if (NqFileXferObjPackage *p = progressPackage(type)) p->AddProgressStart(source, destination, size);
  return 0;
}

// Ends the operation whichever way the result goes, unlike directoryStatus, whose good reports
// leave it running.
int NqOrvex_Callback::directoryFinished(int id, const std::wstring &path, int result) {
  NqFileInfo entry = emptyEntry();
  // The report brings only a path, so the entry is built here and must be flagged as a directory
  // by hand.
  entry.directory = true;
  bool found;
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace2(30, L"Directory \"%s\" caused an error with message: \"%s\".", path, text);
    // The failure is queued and marked before the message box is traced, so the operation's state
    // is already settled by then.
    found = fileEvent(id, kEvDirectoryFinished, path, entry, Mark::Failed);
    trace2(kRouteMessageBox, L"Directory \"%s\" caused an error with message: \"%s\".", path, text);
  } else {
    trace1(255, L"Directory \"%s\" finished.", path);
    found = fileEvent(id, kEvDirectoryFinished, path, entry, Mark::Succeeded);
  }
  if (found) wake(L"directory finished");
  return 0;
}

// The whole listing and the finished flag are set under one hold of the list lock, so the reader
// never gets half a list. Three entries give three events, each keeping its own name; an empty
// listing gives none but still finishes with success. On an error the entries are ignored and only
// the failed state is set.
int NqOrvex_Callback::ibmListFilesFinished(int id, const std::vector<NqFileInfo> &entries, int result) {
  bool found;
  {
    std::lock_guard<std::recursive_mutex> g(listLock_);
    NqQueuedOperation *op = FindOperationById(id);
    found = op != nullptr;
    if (op) {
      if (result == 0)
        for (const NqFileInfo &e : entries) op->PushEvent(kEvFileFinished, e.name, e);
      op->SetFinished(true);
      op->SetSucceeded(result == 0);
    }
  }
  if (found) wake(L"IBM list files finished");
  return 0;
}

int NqOrvex_Callback::fileFinished(int id, const std::wstring &path, int result, int size) {
  NqFileInfo entry = emptyEntry();
  // The cast reads the int as unsigned, so a size above 2147483647 that arrived as a negative
  // number is restored: -1294967296 becomes 3000000000.
  entry.size = static_cast<uint32_t>(size);
  bool found;
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace2(30, L"File \"%s\" caused an error with message: \"%s\".", path, text);
    found = fileEvent(id, kEvFileFinished, path, entry, Mark::Failed);
    trace2(kRouteMessageBox, L"File \"%s\" caused an error with message: \"%s\".", path, text);
  } else {
    trace1(255, L"File \"%s\" finished.", path);
    int type = typeOf(id);
    // For these types the one file is the whole job, so its end finishes the operation. In a
    // directory operation each file only adds an event: a kOpDirGet of three files is marked with
    // new events three times and stays open until directoryFinished.
    bool final = type == kOpFileCopy || type == kOpFileDelete || type == kOpFileGet || type == kOpFilePut ||
                 type == kOpFileRename || type == kOpFileGetSync || type == kOpFilePutSync;
    found = fileEvent(id, kEvFileFinished, path, entry, final ? Mark::Succeeded : Mark::NewEvents);
  }
  if (found) wake(L"file finished");
  return 0;
}

// A good report is an interim one: it queues an event and leaves the operation running. An error
// finishes the operation as failed, so no directoryFinished is needed to close it.
int NqOrvex_Callback::directoryStatus(int id, int files, int directories, const std::wstring &path, int result) {
  bool found;
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace2(30, L"Directory \"%s\" caused an error with message: \"%s\".", path, text);
    found = fileEvent(id, kEvDirectoryStatus, path, emptyEntry(), Mark::Failed);
    trace2(kRouteMessageBox, L"Directory \"%s\" caused an error with message: \"%s\".", path, text);
  } else {
    // nqFormat doesn't take the variants over, so they are freed right after the text is made. The
    // count passed must match the array.
    NqVariant *args[] = {newVariantInt(files), newVariantInt(directories), newVariantString(path)};
    std::wstring text = nqFormat(L"%d files copied. %d directories copied. Path:\"%s\"", args, 3);
    for (NqVariant *a : args) freeVariant(a);
    traceText(255, text.c_str());
    found = fileEvent(id, kEvDirectoryStatus, path, emptyEntry(), Mark::NewEvents);
  }
  if (found) wake(L"directory status");
  return 0;
}

// A good report goes only to the status bar and the progress display; it queues no event and wakes
// nobody, however often it comes. Only an error reaches the operation, which it finishes as
// failed, with the total as the entry's size.
int NqOrvex_Callback::fileStatus(int id, int64_t total, int64_t copied, const std::wstring &path, int result) {
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace2(30, L"File \"%s\" caused an error with message: \"%s\".", path, text);
    NqFileInfo entry = emptyEntry();
    entry.size = total;
    bool found = fileEvent(id, kEvFileStatus, path, entry, Mark::Failed);
    trace2(kRouteMessageBox, L"File \"%s\" caused an error with message: \"%s\".", path, text);
    if (found) wake(L"file status");
    return 0;
  }
  // The sizes are printed whole (64-bit) as texts.
  NqVariant *args[] = {newVariantString(std::to_wstring(copied)), newVariantString(std::to_wstring(total)),
                       newVariantString(path)};
  std::wstring text = nqFormat(L"%d bytes copied of %d bytes total. Path:\"%s\"", args, 3);
  for (NqVariant *a : args) freeVariant(a);
  traceText(kRouteStatusBar, text.c_str());
  int type = typeOf(id);
  if (type >= 0)
    if (NqFileXferObjPackage *p = progressPackage(type)) p->AddProgressStatus(copied, total, path);
  return 0;
}

namespace {
// The entry's name: the text after the last separator of path, blanks trimmed; false when the
// path has no separator or the name is empty.
bool entryName(const std::wstring &path, const NqFileInfo &entry, std::wstring &name) {
  std::wstring tail;
  // A Unix name may contain a backslash, so only the slash separates there; other kinds split at
  // both. For "/home/a\b" the name is "a\b" in a Unix entry and "b" in another.
  if (!getLastComponent(path, entry.kind == NqFileInfo::kUnix ? L"/" : L"/\\", tail)) return false;
  // The indexes bound the half-open range that is kept: " a.txt " becomes "a.txt". A name of
  // blanks alone leaves both equal, so the result is empty and the function returns false.
  size_t b = 0, e = tail.size();
  while (b < e && std::iswspace(tail[b])) ++b;
  while (e > b && std::iswspace(tail[e - 1])) --e;
  name = tail.substr(b, e - b);
  return !name.empty();
}
}  // namespace

// The name serves only to filter; the queued event carries the full path. The entries "." and ".."
// stand for the directory itself and its parent, and would otherwise appear as subdirectories of
// what is being listed.
int NqOrvex_Callback::directoryFound(int id, const std::wstring &path, const NqFileInfo &entry, int result) {
  std::wstring name;
  if (!entryName(path, entry, name) || name == L"." || name == L"..") return 0;
  bool found;
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace2(30, L"Directory \"%s\" caused an error with message: \"%s\".", path, text);
    found = fileEvent(id, kEvDirectoryFound, path, entry, Mark::Failed);
    trace2(kRouteMessageBox, L"Directory \"%s\" caused an error with message: \"%s\".", path, text);
  } else {
    trace1(17, L"Directory \"%s\" found.", path);
    found = fileEvent(id, kEvDirectoryFound, path, entry, Mark::NewEvents);
  }
  if (found) wake(L"directory found");
  return 0;
}

// What a found file means depends on the operation: in a transfer it is a line for the progress
// display, in any other operation it is an entry for the reader to take from the queue.
int NqOrvex_Callback::fileFound(int id, const std::wstring &path, const NqFileInfo &entry, int result) {
  if (result == 0) trace1(17, L"File \"%s\" found.", path);
  std::wstring name;
  if (!entryName(path, entry, name)) return 0;
  bool found;
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace2(30, L"File \"%s\" caused an error with message: \"%s\".", path, text);
    found = fileEvent(id, kEvFileFound, path, entry, Mark::Failed);
    trace2(kRouteMessageBox, L"File \"%s\" caused an error with message: \"%s\".", path, text);
  } else {
    int type = typeOf(id);
    // Stays null for types that are not transfers, and for an unknown id, which sends the file
    // down the queuing branch below.
    const wchar_t *direction = nullptr;
    bool toPartner = false;
    switch (type) {
      case kOpDirGet:
      case kOpDirGetSync:
        direction = L"get";
        toPartner = true;
        break;
      case kOpDirPut:
      case kOpDirPutSync:
        direction = L"put";
        break;
      case kOpFileGet:
      case kOpFileGetSync:
        direction = L"getFile";
        toPartner = true;
        break;
      case kOpFilePut:
      case kOpFilePutSync:
        direction = L"putFile";
        break;
      default:
        break;
    }
    if (direction) {
      // A file of a transfer feeds the progress display only.
      if (partner_) (toPartner ? partner_ : &package_)->AddProgressFile(path, direction, entry.size);
      // The operation becomes ready with nothing added to its queue, so a reader must accept a
      // turn in which PopEvent gives false at once.
      found = markOnly(id, Mark::NewEvents);
    } else {
      found = fileEvent(id, kEvFileFound, path, entry, Mark::NewEvents);
    }
  }
  if (found) wake(L"file found");
  return 0;
}

// Output comes without an operation id, so it is traced only and can't finish or fail anything.
// With an error code the text is still shown, and the meaning of the code is traced separately.
int NqOrvex_Callback::commandOutput(const std::wstring &text, int code) {
  if (code == 0) {
    traceText(18, text.c_str());
  } else {
    traceText(kRouteOutputWindow, text.c_str());
    trace1(kRouteDiagnostic, L"Error on command output event with message: \"%s\".", ftResultText(code));
  }
  return 0;
}

// A success is traced and leaves the operation as it was; only an error queues an event, finishes
// the operation and wakes the reader.
int NqOrvex_Callback::commandFinished(int id, int result) {
  if (result == 0) {
    traceMessage2(kRouteDebugger, L"commandFinished with id:%d, error:%d.", newVariantInt(id), newVariantInt(0));
    return 0;
  }
  trace1(kRouteDiagnostic, L"Error on command finished event with message: \"%s\".", ftResultText(result));
  if (fileEvent(id, kEvCommandFinished, {}, emptyEntry(), Mark::Failed)) wake(L"command finished");
  return 0;
}

int NqOrvex_Callback::disconnected(int id, int result) {
  // The engine object may be absent, hence the null test first. Without one, or with protocol kind
  // 0, the displayed connection state is left alone below.
  bool remote = package_.GetFTObject() && package_.GetFTObject()->GetProtocolKind() != 0;
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace1(kRouteDiagnostic, L"Error occurred on disconnected event with message: \"%s\".", text);
    bool found = fileEvent(id, kEvDisconnected, {}, emptyEntry(), Mark::Failed);
    trace1(kRouteMessageBox, L"Error occurred on disconnected event with message: \"%s\".", text);
    if (found) wake(L"disconnected");
    return 0;
  }
  traceText(17, L"Disconnected from host.");
  // Cleared before the operation is marked, so a reader that finds it finished already sees the
  // package as disconnected. It is cleared even when no operation has the id.
  package_.SetConnected(false);
  bool found = fileEvent(id, kEvDisconnected, {}, emptyEntry(), Mark::Succeeded);
  if (remote) showConnectionState(1, false);
  if (found) wake(L"disconnected");
  return 0;
}

// The system type comes before the id here, unlike the other handlers, and both are ints, so
// swapped arguments would still compile.
int NqOrvex_Callback::connected(int systemType, int id, int result) {
  bool remote = package_.GetFTObject() && package_.GetFTObject()->GetProtocolKind() != 0;
  bool found = false;
  if (result == 0) {
    traceText(17, L"Connected to host.");
    package_.SetConnected(true);
    {
      // Held across the lookup, the system type and the finishing mark: the operation can't vanish
      // in between, and whoever takes it from the list finds the host's system type already set.
      // The inner calls lock again, which the recursive lock allows.
      std::lock_guard<std::recursive_mutex> g(listLock_);
      if (FindOperationById(id)) {
        package_.SetHostSystemType(systemType);
        found = fileEvent(id, kEvConnected, {}, emptyEntry(), Mark::Succeeded);
      }
    }
    if (found && remote) showConnectionState(1, true);
    if (found) wake(L"connected");
    return 0;
  }
  if (result == 614) {
    traceText(17, L"Host address not found.  Check the address and try again.\r\n");
    showMessageBox(L"Host address not found. Check the address and try again.");
  } else if (result == 627 || result == 628) {
    // Queues the key event without a mark and shows no box. The common end of the failure path
    // then adds kEvConnected, so for 627 the reader finds kEvHostKeyUnknown followed by
    // kEvConnected in one turn.
    fileEvent(id, result == 627 ? kEvHostKeyUnknown : kEvHostKeyChanged, {}, emptyEntry(), Mark::None);
  } else if (result >= 960 && result <= 968) {
    // One text for each code from 960 to 968, indexed by the distance from 960: 965 gives entry 5,
    // "Error in host key.". The range test above keeps the index inside the nine entries, so the
    // two must change together.
    static const wchar_t *const boxes[] = {L"Unexpected message type during negotiation.",
                                           L"Login refused by server.",
                                           L"Unsupported cipher type.",
                                           L"Serious registry error.",
                                           L"Unsupported key exchange method.",
                                           L"Error in host key.",
                                           L"Service denied by host.",
                                           L"Channel open failure.",
                                           L"Protocol major version mismatch."};
    std::wstring text = boxes[result - 960];
    traceText(17, (text + L"\r\n").c_str());
    showMessageBox(text);
  } else {
    std::wstring text = ftResultText(result);
    trace1(kRouteDiagnostic, L"Error occurred on connected event with message: \"%s\".", text);
    trace1(kRouteMessageBox, L"Error occurred on connected event with message: \"%s\".", text);
  }
  // The failed result is queued and the operation finished before the processor is woken, so
  // that this wake-up finds it (a host-key question would otherwise wait for some later event).
  if (FindOperationById(id)) package_.SetConnected(false);
  // Every failure branch ends here, so the operation is finished as failed whichever text was
  // shown.
  found = fileEvent(id, kEvConnected, {}, emptyEntry(), Mark::Failed);
  if (found && remote) showConnectionState(1, false);
  if (found) wake(L"connected");
  return 0;
}

// The answer is a single path, so either result finishes the operation. The path travels as the
// name of the event's file info.
int NqOrvex_Callback::currentDirectoryFound(int id, const std::wstring &path, int result) {
  NqFileInfo entry = emptyEntry(NqFileInfo::kUnix);
  bool found;
  if (result != 0) {
    std::wstring text = ftResultText(result);
    trace2(30, L"Directory \"%s\" caused an error with message: \"%s\".", path, text);
    found = fileEvent(id, kEvCurrentDirectory, path, entry, Mark::Failed);
    trace2(kRouteMessageBox, L"Directory \"%s\" caused an error with message: \"%s\".", path, text);
  } else {
    trace1(17, L"Directory \"%s\" found.", path);
    found = fileEvent(id, kEvCurrentDirectory, path, entry, Mark::Succeeded);
  }
  if (found) wake(L"current directory found");
  return 0;
}

// A marker carries no result, so it finishes its operation as succeeded; an unknown id is ignored
// without a trace.
int NqOrvex_Callback::transactionMarker(int id) {
  if (fileEvent(id, kEvTransactionMarker, {}, emptyEntry(), Mark::Succeeded)) wake(nullptr);
  return 0;
}
