/*
 * Administers the line printer service of this machine and listens to its notifications.
 * CLPDPrinter maps one queue to a registry key below the service's key, reading through one handle
 * and writing through another, with its members as cached values and defaults. CLPDAgent lists,
 * adds and removes such queues, controls the service through the platform's service calls, and
 * connects to it over loopback. Connect starts a thread that parses incoming lines into a pending
 * queue; the handlers run only when the owner calls dispatchEvents, on the calling thread. Closing
 * the connection stops and joins that thread.
 */
#include "exe/lpd/agent.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/net/net.h"
#include "platform/service/service.h"

namespace lpd {

namespace net = plat::net;
namespace svc = plat::service;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, so the walk over b cannot run past its end. The casts matter
  // because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string queueKey(const std::string &name) { return std::string(kServiceKey) + "\\" + name; }

bool validQueueName(const std::string &name) {
  if (name.empty() || name.size() > kQueueNameMax) return false;
  // The unsigned type keeps bytes from 0x80 up valid; as negative chars they would fall under the
  // 0x20 limit. A backslash is refused because it would address a key one level deeper.
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;
  return true;
}

// The port the service listens on, as its settings say.
uint16_t servicePort() { return readPeerPolicy().port; }

// A connection to the service on this machine, or -1.
int connectLocal(uint16_t port) {
  int err = 0;
  int fd = net::createStream(AF_INET, &err);
  if (fd < 0) return -1;
  net::Address to;
  auto *sin = reinterpret_cast<sockaddr_in *>(&to.storage);
  sin->sin_family = AF_INET;
  sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin->sin_port = htons(port);
  to.length = sizeof(sockaddr_in);
  if (net::connect(fd, to, {}) != 0) {
    // Closed here on failure, so a caller owns a descriptor only when the result is not -1.
    net::closeSocket(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Splits a line into a code byte, a printer name up to the first white space, and the rest as the
// remote machine. The byte 1 followed by "lp1 hostA" and a newline gives code 1, "lp1" and
// "hostA". Without white space the remote part is empty; a line without its newline, or with
// nothing before it, is refused. Both texts are cleared even then.
bool parseNotification(std::string_view line, Notification &n) {
  n.printer.clear();
  n.remoteMachine.clear();
  if (line.empty() || line.back() != '\n') return false;
  line.remove_suffix(1);
  if (line.empty()) return false;
  n.code = static_cast<unsigned char>(line[0]);
  std::string_view rest = line.substr(1);
  size_t ws = 0;
  while (ws < rest.size() && !isSpace(rest[ws])) ++ws;
  n.printer = std::string(rest.substr(0, std::min(ws, kAgentTextMax)));
  // Continues from the full length of the name, so the part cut off an overlong printer name does
  // not turn up in the remote machine.
  size_t r = ws;
  while (r < rest.size() && isSpace(rest[r])) ++r;
  std::string_view remote = rest.substr(r);
  n.remoteMachine = std::string(remote.substr(0, std::min(remote.size(), kAgentTextMax)));
  return true;
}

// ---- printers -------------------------------------------------------------------------------------

CLPDPrinter::~CLPDPrinter() {
  if (read_) plat::RegCloseKey(read_);
  if (write_) plat::RegCloseKey(write_);
}

// Binds the object to a queue, creating its key if it cannot be opened. A bad name is refused
// before anything changes. True means the name was accepted, not that the registry could be
// opened: with a null read handle the getters answer from the members, and with a null write
// handle nothing is stored.
bool CLPDPrinter::putName(const std::string &name) {
  if (!validQueueName(name)) return false;
  if (read_) plat::RegCloseKey(read_);
  if (write_) plat::RegCloseKey(write_);
  read_ = write_ = nullptr;
  name_ = name;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, queueKey(name), 0, plat::KEY_ALL_ACCESS, &write_) !=
      ERROR_SUCCESS)
    plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, queueKey(name), plat::KEY_ALL_ACCESS, &write_);
  // Opened after the create above, so that a new queue's key already exists.
  plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, queueKey(name), 0, plat::KEY_READ, &read_);
  return true;
}

// Maps a value name to its member. Unlisted names share spoolDir_, so a further text value needs
// its own branch here.
std::string &CLPDPrinter::field(const char *value) {
  if (!std::strcmp(value, "FontName")) return fontName_;
  if (!std::strcmp(value, "LocalPrinter")) return localPrinter_;
  if (!std::strcmp(value, "RemoteHost")) return remoteHost_;
  if (!std::strcmp(value, "RemoteQueue")) return remoteQueue_;
  return spoolDir_;
}

std::string CLPDPrinter::getText(const char *value) {
  std::string &f = field(value);
  BYTE buf[kTextValueBuffer];
  DWORD type = 0, size = sizeof buf;
  if (read_ && plat::RegQueryValueEx(read_, value, &type, buf, &size) == ERROR_SUCCESS && type == plat::REG_SZ) {
    // Registry text may lack its terminator, so the length is bounded by the size the query
    // returned.
    f.assign(reinterpret_cast<const char *>(buf), strnlen(reinterpret_cast<const char *>(buf), size));
    return f;
  }
  // When the value cannot be read or is not a string, the member's current text is stored and
  // returned, which writes defaults into a new queue's key.
  putText(value, f);
  return f;
}

void CLPDPrinter::putText(const char *value, const std::string &text) {
  std::string &f = field(value);
  // getText passes the member itself as text; substr makes a separate string before the
  // assignment, so the overlap does no harm.
  f = text.substr(0, kQueueNameMax);  // every text value holds at most 131 characters
  if (write_)
    plat::RegSetValueEx(write_, value, plat::REG_SZ, reinterpret_cast<const BYTE *>(f.c_str()),
                        static_cast<DWORD>(f.size() + 1));
}

namespace {
bool readDword(plat::HKEY k, const char *name, DWORD &v) {
  DWORD type = 0, size = sizeof v;
  // A value of another type counts as missing, as does a null key, and the callers then store
  // their own value.
  return k && plat::RegQueryValueEx(k, name, &type, reinterpret_cast<BYTE *>(&v), &size) == ERROR_SUCCESS &&
         type == plat::REG_DWORD;
}
void writeDword(plat::HKEY k, const char *name, DWORD v) {
  if (k) plat::RegSetValueEx(k, name, plat::REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
}
}  // namespace

// Only the low 16 bits count. A level of -1 is written sign-extended as 0xFFFFFFFF, read back as
// 0xFFFF and becomes -1 again.
int16_t CLPDPrinter::getLoggingLevel() {
  DWORD v;
  if (readDword(read_, "LoggingLevel", v))
    loggingLevel_ = static_cast<int16_t>(v & 0xFFFF);
  else
    putLoggingLevel(loggingLevel_);
  return loggingLevel_;
}

void CLPDPrinter::putLoggingLevel(int16_t v) {
  loggingLevel_ = v;
  writeDword(write_, "LoggingLevel", static_cast<DWORD>(static_cast<int32_t>(v)));
}

// A readable value replaces the member; otherwise the member is written out, so reading can also
// create the value.
uint32_t CLPDPrinter::getMinFree() {
  DWORD v;
  if (readDword(read_, "MinFree", v))
    minFree_ = v;
  else
    putMinFree(minFree_);
  return minFree_;
}

void CLPDPrinter::putMinFree(uint32_t v) {
  minFree_ = v;
  writeDword(write_, "MinFree", v);
}

uint32_t CLPDPrinter::packFlags() const {
  // The flag bits and the two-bit page code share one registry value, so changing either one
  // rewrites both.
  return (flags_ & kFlagBits) | (static_cast<uint32_t>(pagesCode_ & 3) << kPagesShift);
}

void CLPDPrinter::loadFlags() {
  DWORD v;
  if (readDword(read_, "Flags", v)) {
    flags_ = v & kFlagBits;
    pagesCode_ = static_cast<int>((v & kPagesMask) >> kPagesShift);
  } else {
    storeFlags();
  }
}

void CLPDPrinter::storeFlags() { writeDword(write_, "Flags", packFlags()); }

bool CLPDPrinter::getFlag(uint32_t bit) {
  // Reads the registry again on each call, so a change made by another program is seen.
  loadFlags();
  return (flags_ & bit) != 0;
}

void CLPDPrinter::putFlag(uint32_t bit, bool on) {
  flags_ = on ? flags_ | bit : flags_ & ~bit;
  storeFlags();
}

int16_t CLPDPrinter::getPagesPerPhysicalPage() {
  loadFlags();
  // Two bits cannot hold 4, so code 3 stands for four pages; codes 0 to 2 are returned as they
  // are.
  return pagesCode_ == 3 ? 4 : static_cast<int16_t>(pagesCode_);
}

void CLPDPrinter::putPagesPerPhysicalPage(int16_t pages) {
  // Input other than 1 or 2 is stored as code 3 and so reads back as 4.
  pagesCode_ = pages == 1 ? 1 : pages == 2 ? 2 : 3;
  storeFlags();
}

int32_t CLPDPrinter::getCRLFTranslation() { return getFlag(kCRLFTranslation) ? -1 : 0; }

// Only the lowest bit decides: -1 and 1 switch the flag on, 0 and 2 switch it off.
void CLPDPrinter::putCRLFTranslation(int32_t v) { putFlag(kCRLFTranslation, (v & 1) != 0); }

// ---- agent ----------------------------------------------------------------------------------------

CLPDAgent::CLPDAgent() : stop_(plat::ipc::Event::create(true, false)), notify_(plat::ipc::Event::create(true, false)) {}

// The thread must be joined first, because destroying a joinable std::thread ends the program.
CLPDAgent::~CLPDAgent() { endMonitor(); }

void CLPDAgent::error(const std::string &text) {
  if (onError)
    onError(text);
  else
    std::fprintf(stderr, "Norvane LPD Error: %s\n", text.c_str());
}

std::vector<std::unique_ptr<CLPDPrinter>> CLPDAgent::printers() {
  std::vector<std::unique_ptr<CLPDPrinter>> out;
  plat::HKEY k = nullptr;
  if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kServiceKey, plat::KEY_ALL_ACCESS, &k) != ERROR_SUCCESS &&
      plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kServiceKey, 0, plat::KEY_READ, &k) != ERROR_SUCCESS)
    return out;
  // The key was opened only to learn that it exists or can be created; the names come from
  // queueKeyNames.
  plat::RegCloseKey(k);
  for (const std::string &name : queueKeyNames()) {
    auto p = std::make_unique<CLPDPrinter>();
    if (p->putName(name)) out.push_back(std::move(p));
  }
  return out;
}

std::unique_ptr<CLPDPrinter> CLPDAgent::Item(const std::string &printerName) {
  for (const std::string &name : queueKeyNames()) {
    if (!equalsIgnoringCase(name, printerName)) continue;
    auto p = std::make_unique<CLPDPrinter>();
    // Binds with the registry's spelling of the name, not the caller's.
    if (p->putName(name)) return p;
  }
  return nullptr;
}

// An existing queue of that name is opened with its settings kept; null is returned only for a
// name that putName refuses.
std::unique_ptr<CLPDPrinter> CLPDAgent::AddPrinter(const std::string &printerName) {
  auto p = std::make_unique<CLPDPrinter>();
  if (!p->putName(printerName)) return nullptr;
  return p;
}

void CLPDAgent::Remove(const std::string &printerName) {
  for (const std::string &name : queueKeyNames()) {
    if (!equalsIgnoringCase(name, printerName)) continue;
    // Sub-keys of the queue's key go first (the agent makes none; a hand-made one may exist).
    plat::HKEY k = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, queueKey(name), 0, plat::KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
      std::vector<std::string> subs;
      std::string sub;
      // The names are gathered before any deletion, since deleting while enumerating would shift
      // the indexes and skip keys.
      for (DWORD i = 0; plat::RegEnumKeyEx(k, i, &sub) == ERROR_SUCCESS; ++i) subs.push_back(sub);
      plat::RegCloseKey(k);
      for (const std::string &s : subs) plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, queueKey(name) + "\\" + s);
    }
    plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, queueKey(name));
  }
}

int32_t CLPDAgent::Count() { return static_cast<int32_t>(queueKeyNames().size()); }

// Tests access by asking for the key with full rights, which also creates it when it is missing.
bool CLPDAgent::HasRegAccess() {
  plat::HKEY k = nullptr;
  if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kServiceKey, plat::KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
    return false;
  plat::RegCloseKey(k);
  return true;
}

// Ends the monitor thread in a fixed order: shut the socket down to wake the thread, set stop_,
// join, then close. Closing before the join would let the descriptor number be reused while the
// thread still works on it. The lock is released before the join because monitorLoop takes it to
// queue a notification. Without a connection the steps do nothing but set stop_.
void CLPDAgent::endMonitor() {
  {
    std::lock_guard g(lock_);
    if (monitorFd_ >= 0) net::shutdown(monitorFd_, SHUT_RDWR);
  }
  stop_.set();
  if (monitor_.joinable()) monitor_.join();
  std::lock_guard g(lock_);
  if (monitorFd_ >= 0) net::closeSocket(monitorFd_);
  monitorFd_ = -1;
}

void CLPDAgent::Connect(std::optional<uint16_t> port) {
  // An earlier thread must be joined before monitor_ is assigned again, and stop_ is reset
  // afterwards, or the new loop would end at once.
  endMonitor();
  stop_.reset();
  closed_ = false;
  int fd = connectLocal(port.value_or(servicePort()));
  if (fd < 0) {
    error("Unable to connect to ZelLPD Service.");
    return;
  }
  int err = 0;
  // Nine bytes: the command byte 0x0A, the seven letters of "monitor" and the newline.
  net::sendAll(fd, "\x0Amonitor\n", 9, {}, &err);
  {
    std::lock_guard g(lock_);
    monitorFd_ = fd;
  }
  monitor_ = std::thread([this, fd] { monitorLoop(fd); });
}

void CLPDAgent::CloseConnection() { endMonitor(); }

bool CLPDAgent::IsConnected() {
  std::lock_guard g(lock_);
  return monitorFd_ >= 0 && !closed_;
}

void CLPDAgent::monitorLoop(int fd) {
  net::Interrupt intr{&stop_, [this] { return stop_.wait(0); }};
  std::string line;
  while (!stop_.wait(0)) {
    int w = net::waitReady(fd, false, intr, 1000);
    if (w < 0) break;
    // Nothing arrived within the wait, so the loop goes round to look at stop_ again.
    if (w == 0) continue;
    char buf[256];
    int err = 0;
    long n = net::receiveNow(fd, buf, sizeof buf, false, &err);
    if (n < 0 && err == net::kWouldBlock) continue;
    if (n <= 0) break;
    for (long i = 0; i < n; ++i) {
      line.push_back(buf[i]);
      // A line may span several receives and one receive may hold several lines, so bytes collect
      // in line until a newline or the size bound.
      if (buf[i] != '\n' && line.size() < kNotificationMax) continue;
      Notification note;
      if (parseNotification(line, note)) {
        std::lock_guard g(lock_);
        pending_.push_back(std::move(note));
        // Set under the same lock that dispatchEvents holds while it empties the queue and resets
        // the event, so a notification queued after the swap keeps its signal.
        notify_.set();
      }
      line.clear();  // a line that ran over the bound is dropped
    }
  }
  closed_ = true;
}

int CLPDAgent::dispatchEvents() {
  std::deque<Notification> taken;
  {
    std::lock_guard g(lock_);
    // Swapping the queue out lets the handlers run without the lock, so they may call IsConnected
    // or CloseConnection, which take it.
    taken.swap(pending_);
    notify_.reset();
  }
  for (const Notification &n : taken)
    if (onDataIsWaiting) onDataIsWaiting(n);
  // Counts the notifications taken, including those dropped because no handler is set.
  return static_cast<int>(taken.size());
}

// Sends command byte 0x0B on a short connection of its own, apart from the monitor's, and reads no
// answer.
void CLPDAgent::RefreshSettings() {
  int fd = connectLocal(servicePort());
  if (fd < 0) {
    error("Unable to connect to ZelLPD Service.");
    return;
  }
  int err = 0;
  net::sendAll(fd, "\x0Bmonitor\n", 9, {}, &err);
  net::shutdown(fd, SHUT_WR);
  net::closeSocket(fd);
}

// Returns at once if the service runs; otherwise makes up to five start attempts and then polls
// for the running state for up to 30 seconds. Failure at any stage is reported through error.
void CLPDAgent::StartLPDService() {
  svc::Status st;
  if (svc::query(kServiceName, &st) != ERROR_SUCCESS) {
    error("Unable to open Service.(1)");
    return;
  }
  if (st.state == svc::State::Running) return;
  DWORD r = ERROR_SUCCESS;
  for (int tries = 0; tries < 5; ++tries) {
    r = svc::start(kServiceName);
    // A service that something else started in the meantime counts as success.
    if (r == ERROR_SUCCESS || r == svc::ERROR_SERVICE_ALREADY_RUNNING) break;
    // Pausing on stop_ instead of sleeping lets endMonitor, called from another thread, cut the
    // wait short.
    stop_.wait(10000);
  }
  if (r != ERROR_SUCCESS && r != svc::ERROR_SERVICE_ALREADY_RUNNING) {
    error("Unable to Start Service.");
    return;
  }
  // The started program takes its lock and reports running once it listens.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    // A failed query gives up early and falls through to the error below.
    if (svc::query(kServiceName, &st) != ERROR_SUCCESS) break;
    if (st.state == svc::State::Running) return;
    stop_.wait(100);
  }
  error("Unable to Start Service.");
}

void CLPDAgent::StopLPDService() {
  // Only the request is made here; the call does not poll until the service has stopped, unlike
  // StartLPDService, which waits for its result.
  DWORD r = svc::control(kServiceName, svc::Control::Stop);
  if (r == svc::ERROR_SERVICE_DOES_NOT_EXIST) error("Unable to open Service.(2)");
  else if (r != ERROR_SUCCESS) error("Unable to Stop Service.");
}

void CLPDAgent::PauseLPDService() {
  DWORD r = svc::control(kServiceName, svc::Control::Pause);
  if (r == svc::ERROR_SERVICE_DOES_NOT_EXIST) error("Unable to open Service.(3)");
  else if (r != ERROR_SUCCESS) error("Unable to Pause Service.");
}

void CLPDAgent::ContinueLPDService() {
  DWORD r = svc::control(kServiceName, svc::Control::Continue);
  if (r == svc::ERROR_SERVICE_DOES_NOT_EXIST) error("Unable to open Service.(4)");
  else if (r != ERROR_SUCCESS) error("Unable to Resume Service.");
}

// False also covers a failed query, which is reported through error, so it does not prove that the
// service is stopped.
bool CLPDAgent::LPDServiceIsRunning() {
  svc::Status st;
  if (svc::query(kServiceName, &st) != ERROR_SUCCESS) {
    error("Unable to open Service.(5)");
    return false;
  }
  return st.state == svc::State::Running;
}

bool CLPDAgent::IsServicePaused() {
  svc::Status st;
  if (svc::query(kServiceName, &st) != ERROR_SUCCESS) {
    error("Unable to open Service Manager.(6)");
    return false;
  }
  // A stopped service and a failed query both give false; only the failed query calls error.
  return st.state == svc::State::Paused;
}

}  // namespace lpd
