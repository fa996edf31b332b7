#include "winhllapi/hllgate.h"

#include <errno.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ipc/shared.h"
#include "platform/ui/window.h"
#include "util/trace.h"

namespace {

constexpr int kTraceHllapi = 0x2000000;
constexpr const char *kTableName = "Norvane HLLAPI Sessions";
// After the 732-byte table: for each entry the process that owns its window and the window's
// whole handle (the table's own field holds 32 bits of it).
constexpr size_t kOwnerBase = 736;
constexpr size_t kOwnerSize = 16;
constexpr size_t kTableBlock = 4096;
constexpr int kDefaultTimeoutMs = 30000;

uint32_t rd32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void wr32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t rd64(const uint8_t *p) { return rd32(p) | static_cast<uint64_t>(rd32(p + 4)) << 32; }
void wr64(uint8_t *p, uint64_t v) {
  wr32(p, static_cast<uint32_t>(v));
  wr32(p + 4, static_cast<uint32_t>(v >> 32));
}

struct Library {
  std::mutex lock;
  UINT message = 0;
  bool setupDone = false;
  plat::ipc::SharedMemory mapping;  // the creating process keeps its handle for its life
  plat::ipc::SharedMemory table;
  uint8_t *tableView = nullptr;
  std::unique_ptr<plat::ipc::RequestServer> server;
  // The mapping opened by name once and kept, as a session keeps it after operation 20.
  plat::ipc::SharedMemory opened;

  ~Library() { plat::ipc::SharedMemory::unmapView(tableView, kTableBlock); }
};

Library &lib() {
  static Library l;
  return l;
}

// The shared session table, created on first use. Null when it cannot be had.
uint8_t *tableView() {
  Library &l = lib();
  if (l.tableView) return l.tableView;
  l.table = plat::ipc::SharedMemory::create(kTableName, kTableBlock);
  if (!l.table) return nullptr;
  l.tableView = l.table.mapView(0, kTableBlock);
  return l.tableView;
}

uint8_t *entry(uint8_t *t, int n) { return t + 28 * n; }
uint8_t *owner(uint8_t *t, int n) { return t + kOwnerBase + kOwnerSize * n; }

bool processAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool isTaken(const uint8_t *t, int n) {
  return rd32(t + 28 * n) != 0 || rd64(t + kOwnerBase + kOwnerSize * n + 8) != 0;
}

// Whether the entry names a live session. Reads only: another process may be writing the entry
// at this moment (it writes the owner first), so a half-written one reads as not live.
bool entryLive(uint8_t *t, int n) {
  if (!isTaken(t, n)) return false;
  return processAlive(static_cast<pid_t>(rd32(owner(t, n))));
}

// An entry whose owning process ended without unregistering is free again. Only under the
// table's file lock: a registration in progress elsewhere must not be taken for a dead one.
bool entryTaken(uint8_t *t, int n) {
  if (!isTaken(t, n)) return false;
  const pid_t pid = static_cast<pid_t>(rd32(owner(t, n)));
  if (processAlive(pid)) return true;
  uint8_t *e = entry(t, n);
  wr32(e, 0);
  e[4] = 0;
  wr32(e + 20, 0);
  wr32(e + 24, 0);
  std::memset(owner(t, n), 0, kOwnerSize);
  const uint32_t count = rd32(t + 728);
  if (count > 0) wr32(t + 728, count - 1);
  return false;
}

int letterIndex(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return -1;
}

// Requests from other processes: only "WM_HLLAPI" to a window that this process registered.
int64_t serveRequest(const plat::ipc::Request &r) {
  if (r.message != HLLAPI_MESSAGE_NAME) return 0;
  uint8_t *t = tableView();
  if (!t) return 0;
  bool known = false;
  for (int n = 0; n < HLLAPI_SESSIONS && !known; ++n)
    known = rd64(owner(t, n) + 8) == r.window && rd32(owner(t, n)) == static_cast<uint32_t>(::getpid());
  if (!known || r.window == 0) return 0;
  const UINT msg = RegisterWindowMessage(HLLAPI_MESSAGE_NAME);
  HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.window));
  return static_cast<int64_t>(SendMessage(w, msg, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam)));
}

// Holds the table's file lock: registrations of two processes never interleave.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  int fd_;
};

int tableFd() { return lib().table.fd(); }

}  // namespace

extern "C" {

size_t HLLAPI_SlotStride(void) {
  const size_t g = plat::ipc::kAllocationGranularity;
  return g - (HLLAPI_SLOT_USED % g) + HLLAPI_SLOT_USED;
}

int WinHLLAPIStartup(uint16_t version, WHLLAPIDATA *data) {
  TraceLog(kTraceHllapi, "WinHLLAPIStartup function invoked: version(%d.%d)\n", version & 0xFF, version >> 8);
  if (data) {
    std::memset(data, 0, sizeof *data);
    data->wVersion = 0x0001;
    std::strncpy(data->szDescription, "Brelvon Plus emulator", WHLLDESCRIPTION_LEN);
  }
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  if (!l.setupDone) {
    if (!l.message) l.message = RegisterWindowMessage(HLLAPI_MESSAGE_NAME);
    if (l.message) {
      // A mapping that exists already is opened; this process then holds a handle too.
      l.mapping = plat::ipc::SharedMemory::create(HLLAPI_MAPPING_NAME, HLLAPI_SESSIONS * HLLAPI_SlotStride());
      l.setupDone = static_cast<bool>(l.mapping) && tableView() != nullptr;
    }
  }
  return 0;
}

int WinHLLAPICleanup(void) {
  TraceLog(kTraceHllapi, "WinHLLAPICleanup function invoked\n");
  return 1;
}

int HLLAPI_RegisterSession(void *window, char letter, const char *longName) {
  const char *fn = "HLLAPI_RegisterSession";
  TraceLog(kTraceHllapi, "%s function invoked\n", fn);
  const int n = letterIndex(letter);
  if (n < 0) {
    TraceLog(kTraceHllapi, "  %s: Invalid Shortname = %c\n", fn, letter);
    return 0;
  }
  Library &l = lib();
  uint8_t *t;
  {
    std::lock_guard<std::mutex> g(l.lock);
    t = tableView();
    if (!t) return 0;
    FileLock fl(tableFd());
    if (entryTaken(t, n)) return 0;
    const uint64_t wv = reinterpret_cast<uintptr_t>(window);
    // The owner first: a reader that sees the window already sees whose it is.
    wr32(owner(t, n), static_cast<uint32_t>(::getpid()));
    wr64(owner(t, n) + 8, wv);
    wr32(t + 728, rd32(t + 728) + 1);
    uint8_t *e = entry(t, n);
    wr32(e, static_cast<uint32_t>(wv) ? static_cast<uint32_t>(wv) : 1);
    e[4] = static_cast<uint8_t>(letter);
    TraceLog(kTraceHllapi, "  %s: Shortname = %c, hWnd = 0x%X\n", fn, letter, static_cast<unsigned>(wv));
    if (longName) {
      std::memset(e + 5, 0, 8);
      std::strncpy(reinterpret_cast<char *>(e + 5), longName, 7);
      TraceLog(kTraceHllapi, "  %s: Longname = %s\n", fn, reinterpret_cast<char *>(e + 5));
    }
    if (!l.server) {
      // Served by the registering window thread's message loop: the request runs the window's
      // procedure right there, with no hand-off between threads on the way in or out.
      l.server = std::make_unique<plat::ipc::RequestServer>(serveRequest,
                                                            plat::ipc::RequestServer::Serving::ByCaller);
      if (!l.server->ok()) {
        l.server.reset();
      } else {
        plat::ipc::RequestServer *srv = l.server.get();
        plat::watchDescriptor(srv->descriptor(), [srv] { srv->serveReady(); });
      }
    }
  }
  int64_t result = 0;
  if (HLLAPI_SendOperation(n, HLLAPI_SETUP_MAP, 0, kDefaultTimeoutMs, &result) != 0 || result == 1) {
    TraceLog(kTraceHllapi, "  %s: HLLAPI_SETUP_MAP failed\n", fn);
    return 0;
  }
  return 1;
}

int HLLAPI_UnregisterSession(void *window) {
  TraceLog(kTraceHllapi, "HLLAPI_UnregisterSession function invoked\n");
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  uint8_t *t = tableView();
  if (!t) return -1;
  FileLock fl(tableFd());
  const uint64_t wv = reinterpret_cast<uintptr_t>(window);
  for (int n = 0; n < HLLAPI_SESSIONS; ++n) {
    if (rd32(entry(t, n)) == 0 || rd64(owner(t, n) + 8) != wv ||
        rd32(owner(t, n)) != static_cast<uint32_t>(::getpid()))
      continue;
    const uint32_t count = rd32(t + 728);
    if (count > 0) wr32(t + 728, count - 1);
    uint8_t *e = entry(t, n);
    wr32(e, 0);
    e[4] = 0;
    wr32(e + 20, 0);
    wr32(e + 24, 0);
    std::memset(owner(t, n), 0, kOwnerSize);
    return n;
  }
  return -1;
}

void HLLAPI_GetAvailSessions(char *buffer, int *count) {
  TraceLog(kTraceHllapi, "HLLAPI_GetAvailSessions function invoked\n");
  if (!count) return;
  *count = 0;
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  uint8_t *t = tableView();
  FileLock fl(t ? tableFd() : -1);
  for (int n = 0; n < HLLAPI_SESSIONS; ++n)
    if (!t || !entryTaken(t, n)) {
      if (buffer) buffer[*count] = static_cast<char>('A' + n);
      ++*count;
    }
}

int HLLAPI_ReadSessionTable(uint8_t out[HLLAPI_TABLE_SIZE]) {
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  uint8_t *t = tableView();
  if (!t) return 0;
  FileLock fl(tableFd());
  for (int n = 0; n < HLLAPI_SESSIONS; ++n) (void)entryTaken(t, n);
  std::memcpy(out, t, HLLAPI_TABLE_SIZE);
  return 1;
}

uint8_t *HLLAPI_MapSlot(int index) {
  if (index < 0 || index >= HLLAPI_SESSIONS) return nullptr;
  Library &l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  const size_t offset = static_cast<size_t>(index) * HLLAPI_SlotStride();
  uint8_t *v = l.opened ? l.opened.mapView(offset, HLLAPI_SLOT_USED) : nullptr;
  if (!v) {
    l.opened = plat::ipc::SharedMemory::open(HLLAPI_MAPPING_NAME);
    if (!l.opened) return nullptr;
    v = l.opened.mapView(offset, HLLAPI_SLOT_USED);
  }
  if (!v) TraceLog(kTraceHllapi, "Error! MapViewOfFile failed with error: %#x\n", static_cast<unsigned>(errno));
  return v;
}

void HLLAPI_UnmapSlot(uint8_t *slot) { plat::ipc::SharedMemory::unmapView(slot, HLLAPI_SLOT_USED); }

int HLLAPI_SendOperation(int index, uint32_t operation, int64_t lParam, int timeoutMs, int64_t *result) {
  if (index < 0 || index >= HLLAPI_SESSIONS) return -1;
  Library &l = lib();
  uint64_t window = 0;
  pid_t pid = 0;
  UINT msg = 0;
  {
    std::lock_guard<std::mutex> g(l.lock);
    uint8_t *t = tableView();
    if (!t || !entryLive(t, index)) return -1;
    window = rd64(owner(t, index) + 8);
    pid = static_cast<pid_t>(rd32(owner(t, index)));
    msg = l.message;
  }
  if (pid == ::getpid()) {
    // The session lives in this process: an ordinary synchronous window message.
    if (!msg) msg = RegisterWindowMessage(HLLAPI_MESSAGE_NAME);
    LRESULT r = SendMessage(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), msg, operation,
                            static_cast<LPARAM>(lParam));
    if (result) *result = static_cast<int64_t>(r);
    return 0;
  }
  plat::ipc::Request req{HLLAPI_MESSAGE_NAME, window, operation, lParam, 0};
  switch (plat::ipc::sendRequest(pid, req, timeoutMs, result)) {
    case plat::ipc::RequestStatus::Answered: return 0;
    case plat::ipc::RequestStatus::TimedOut: return -2;
    default: return -3;
  }
}

}  // extern "C"
