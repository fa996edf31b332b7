// The local service channel: what programs of one user use in place of the DDE management
// library. A program creates one Instance; it may offer services (servers) and open
// conversations with the services of other programs (clients), both through the same callback.
//
// * A service is a Unix socket named after it (lower case) in "<user runtime folder>/dde"
//   (folder 0700, socket 0600). Both ends check the other's credentials (SO_PEERCRED): only the
//   same user's programs talk to each other; any other peer is closed unanswered.
// * A conversation is one connection, opened on a topic with an optional context {flags, code
//   page, security}; the server's callback accepts or refuses it (XTYP_CONNECT). A wildcard
//   connect asks every service (or the one named) for its topics and lists {service, topic}.
// * Transactions: execute, request, poke, advise start and stop (hot links), advise data from the
//   server to the client, and postAdvise(), which asks the callback for the data of every advise
//   loop on an item and pushes it to those clients.
// * Frames are length-prefixed and bounded (frame.h); a malformed frame closes its connection.
// * Everything runs on the thread that owns the Instance, and nothing blocks beyond a time-out:
//   the program's loop waits on descriptors() together with its own work and calls dispatch(0)
//   when one is readable. A synchronous client transaction waits for its reply for at most its
//   time-out while it keeps dispatching, so the program's own services (and advise data for its
//   other conversations) are served meanwhile, nested transactions included.
// * Failures set lastError() to a number of the DDE library's numbering (DMLERR_*).
//
// Typical client:
//     plat::dde::Instance dde([](const Transaction &t) { ...; return Result{}; });
//     Conv c = dde.connect("WWEXO", "Script", nullptr);
//     Result r;
//     if (c && dde.transact(c, XTYP_REQUEST, "counter", CF_TEXT, {}, 5000, &r)) use(r.data);
//     dde.disconnect(c);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::dde {

// Transaction types and their classes (type AND 0xFC00).
constexpr uint32_t XCLASS_BOOL = 0x1000, XCLASS_DATA = 0x2000, XCLASS_FLAGS = 0x4000, XCLASS_NOTIFICATION = 0x8000;
constexpr uint32_t XTYP_ADVDATA = 0x4010, XTYP_ADVREQ = 0x2022, XTYP_ADVSTART = 0x1030, XTYP_ADVSTOP = 0x8040,
                   XTYP_EXECUTE = 0x4050, XTYP_CONNECT = 0x1062, XTYP_CONNECT_CONFIRM = 0x8072,
                   XTYP_DISCONNECT = 0x80C2, XTYP_POKE = 0x4090, XTYP_REQUEST = 0x20B0, XTYP_WILDCONNECT = 0x20E2;
constexpr uint32_t DDE_FACK = 0x8000;
constexpr uint16_t CF_TEXT = 1;

// Error numbers.
constexpr int DMLERR_NO_ERROR = 0;
constexpr int DMLERR_ADVACKTIMEOUT = 0x4000;
constexpr int DMLERR_BUSY = 0x4001;
constexpr int DMLERR_DATAACKTIMEOUT = 0x4002;
constexpr int DMLERR_DLL_USAGE = 0x4004;
constexpr int DMLERR_EXECACKTIMEOUT = 0x4005;
constexpr int DMLERR_INVALIDPARAMETER = 0x4006;
constexpr int DMLERR_NOTPROCESSED = 0x4009;
constexpr int DMLERR_NO_CONV_ESTABLISHED = 0x400a;
constexpr int DMLERR_POKEACKTIMEOUT = 0x400b;
constexpr int DMLERR_SYS_ERROR = 0x400f;
constexpr int DMLERR_UNADVACKTIMEOUT = 0x4010;

// Longest service name; longer names are cut to it.
constexpr size_t kMaxServiceName = 63;

struct Context {
  uint32_t flags = 0, codePage = 0, security = 0;
};

// A conversation, on either side; 0 is none. Handles are never reused within an Instance.
using Conv = uint32_t;

struct Transaction {
  uint32_t type = 0;
  uint16_t format = 0;
  Conv conv = 0;
  std::string service, topic, item;  // topic of the conversation; item where the type has one
  bool hasData = false;              // execute, poke, advise data
  std::string data;
  bool hasContext = false;           // connect, wildcard connect
  Context context;
};

// What the callback answers: value by the transaction's class (non-zero accepts a connect or
// advise start; DDE_FACK acknowledges a poke, execute or advise data); data for requests and
// advise requests (no data: hasData false); topics for a wildcard connect.
struct Result {
  uint32_t value = 0;
  bool hasData = false;
  std::string data;
  std::vector<std::string> topics;
};

class Instance {
 public:
  using Callback = std::function<Result(const Transaction &)>;
  explicit Instance(Callback callback);
  ~Instance();  // closes every conversation and service
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  // Offers a service under name (cut to kMaxServiceName). DMLERR_DLL_USAGE when a live program
  // offers it already; a socket left by a program that ended is replaced.
  int registerService(std::string_view name);
  // Withdraws one service, or every service of this instance for an empty name. Open
  // conversations stay.
  void unregisterService(std::string_view name = {});
  // Server side: pushes the current data of item to every client with an advise loop on it in a
  // conversation on topic (names compare without regard to case). Callback: XTYP_ADVREQ.
  bool postAdvise(std::string_view topic, std::string_view item);

  // Client side. Conversation or 0 (lastError()).
  Conv connect(std::string_view service, std::string_view topic, const Context *context, int timeoutMs = 5000);
  // {service, topic} of every service (or the one named) for the topic (or all topics).
  std::vector<std::pair<std::string, std::string>> wildConnect(std::string_view service, std::string_view topic,
                                                               const Context *context, int timeoutMs = 5000);
  // One synchronous transaction: XTYP_REQUEST, XTYP_POKE, XTYP_EXECUTE, XTYP_ADVSTART or
  // XTYP_ADVSTOP. true when the server answered with success (data for a request, a non-zero
  // value otherwise); *out holds the answer.
  bool transact(Conv conv, uint32_t type, std::string_view item, uint16_t format, std::string_view data,
                int timeoutMs, Result *out);
  bool disconnect(Conv conv);
  // The topic and service of a conversation (empty when unknown).
  std::string topicOf(Conv conv) const;
  std::string serviceOf(Conv conv) const;

  // The program's loop: descriptors to wait on, and the dispatcher (waits at most timeoutMs for
  // activity, handles what is ready; returns the number of frames and connections handled).
  std::vector<int> descriptors() const;
  int dispatch(int timeoutMs);

  int lastError() const;
  // The folder of the service sockets (created 0700 on first use).
  static std::string serviceFolder();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// Whether the peer of a connected Unix socket runs as this process's user.
bool PeerIsSameUser(int fd);

}  // namespace plat::dde
