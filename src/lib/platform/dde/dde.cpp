/*
 * Carries conversations between programs of one user over Unix stream sockets, with one socket
 * file per service name. A client dials the file, sends a connect frame and then exchanges
 * requests for replies matched by frame id; a server turns incoming frames into callback
 * transactions and answers with their results. Incoming traffic is handled in dispatchOnce, which
 * a waiting roundTrip also calls, so callbacks can nest. Code therefore looks connections up again
 * by handle after a callback, and closed ones stay in the map until no dispatch is running. State
 * has no lock, so one thread at a time may use an Instance.
 */
#include "platform/dde/dde.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "platform/dde/frame.h"
#include "platform/folders.h"
#include "platform/unixsocket.h"

namespace plat::dde {

namespace {

// A write that the peer does not take within this time ends the connection: a program that
// stops reading must not stall the one that serves it.
constexpr int kWriteTimeoutMs = 5000;

std::string lower(std::string_view s) {
  std::string o(s);
  for (char &c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return o;
}

bool equalNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A service name as a file name: no separators, no dot names, no control bytes.
bool validServiceName(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  for (char c : n)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// Reads what is waiting; false at the end of the stream, an error, or a malformed stream.
bool readInto(int fd, FrameReader &r) {
  char buf[65536];
  // Relies on a non-blocking socket. A read that does not fill the buffer is taken to have emptied
  // the socket; after a full one the loop reads again and may just get EAGAIN. Data that came
  // before the end of the stream has already been fed to r when false is returned.
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (!r.feed(buf, static_cast<size_t>(n))) return false;
      if (static_cast<size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

bool PeerIsSameUser(int fd) { return plat::peerIsSameUser(fd); }

struct Service {
  std::string name, path;
  int fd = -1;
};

// One connection. On the server side it is pending until its first frame (a connect or a
// wildcard connect); on the client side it is a conversation from the start.
struct Connection {
  int fd = -1;
  bool server = false;
  bool established = false;
  // Closed, but still in the map so that pointers held further up the call stack stay valid.
  bool dead = false;
  Conv conv = 0;
  std::string service, topic;
  FrameReader reader;
  std::vector<Frame> waiting;          // client: frames read while looking for a reply
  std::map<std::string, uint16_t> loops;  // server: advise loops by lower-case item
};

struct Instance::State {
  Callback callback;
  std::vector<Service> services;
  std::map<Conv, std::unique_ptr<Connection>> conns;  // by handle; pending ones too
  Conv nextConv = 1;
  uint32_t nextId = 1;
  int lastError = 0;
  int depth = 0;  // nested dispatches (a callback that waits for a transaction of its own)

  Result call(Transaction t) { return callback ? callback(t) : Result{}; }

  // Closed connections count as gone, so a null after a callback means that the conversation ended
  // while the callback ran.
  Connection *find(Conv c) {
    auto it = conns.find(c);
    return it == conns.end() || it->second->dead ? nullptr : it->second.get();
  }

  // Marks the connection dead before the callback runs, so a close from inside the callback
  // returns at once. The entry itself stays for sweep to erase. A connection that was never
  // established ends without XTYP_DISCONNECT even when notify is set.
  void close(Connection *c, bool notify) {
    if (!c || c->dead) return;
    c->dead = true;
    ::close(c->fd);
    c->fd = -1;
    if (notify && c->established) {
      Transaction t;
      t.type = XTYP_DISCONNECT;
      t.conv = c->conv;
      t.service = c->service;
      t.topic = c->topic;
      call(t);
    }
  }

  // Removes closed connections, outside any walk over them.
  void sweep() {
    // A caller further up the stack may still hold a Connection pointer or be walking a list of
    // them.
    if (depth > 0) return;
    for (auto it = conns.begin(); it != conns.end();) it = it->second->dead ? conns.erase(it) : std::next(it);
  }

  // A failed write ends the conversation and tells the callback, so callers must reckon with c
  // being closed afterwards.
  bool send(Connection *c, const Frame &f) {
    if (!c || c->dead) return false;
    if (!plat::sendAllWithin(c->fd, EncodeFrame(f), kWriteTimeoutMs)) {
      close(c, true);
      return false;
    }
    return true;
  }

  // Echoes the id of the request, by which roundTrip on the other side picks out its answer.
  void reply(Connection *c, uint32_t id, const Result &r) {
    Frame f;
    f.kind = FrameKind::Reply;
    f.id = id;
    f.result = r.value;
    f.hasData = r.hasData;
    f.data = r.data;
    send(c, f);
  }

  Transaction transactionFor(Connection *c, uint32_t type, const Frame &f) {
    Transaction t;
    t.type = type;
    t.conv = c->conv;
    t.service = c->service;
    t.topic = c->topic;
    t.item = f.item;
    t.format = f.format;
    t.hasData = f.hasData;
    t.data = f.data;
    return t;
  }

  // Runs the server side in two phases. The first frame has to be a connect or a wildcard connect,
  // otherwise the connection is closed; later frames are transactions, which go to the callback
  // and are answered with its result, or a disconnect. The handle is looked up again after the
  // callback, which may have closed the conversation.
  void serverFrame(Conv id, const Frame &f) {
    Connection *c = find(id);
    if (!c) return;
    if (!c->established) {
      if (f.kind != FrameKind::Connect && f.kind != FrameKind::WildConnect) {
        close(c, false);
        return;
      }
      Transaction t;
      t.type = f.kind == FrameKind::Connect ? XTYP_CONNECT : XTYP_WILDCONNECT;
      t.service = c->service;
      t.topic = f.topic;
      t.hasContext = f.hasContext;
      t.context = {f.flags, f.codePage, f.security};
      Result r = call(t);
      if (!(c = find(id))) return;
      if (f.kind == FrameKind::WildConnect) {
        Result list;
        list.value = 1;
        list.hasData = true;
        // Ends each topic with a zero byte, so topics A and B travel as A, 0, B, 0, which
        // wildConnect splits again. The connection served this one question and is closed.
        for (const std::string &topic : r.topics) list.data += topic + '\0';
        reply(c, f.id, list);
        close(c, false);
        return;
      }
      if (!r.value) {
        reply(c, f.id, Result{});
        close(c, false);
        return;
      }
      // Set before the reply goes out, so that a failed write is reported to the callback as a
      // disconnect.
      c->established = true;
      c->topic = f.topic;
      Result ok;
      ok.value = 1;
      reply(c, f.id, ok);
      Transaction confirm;
      confirm.type = XTYP_CONNECT_CONFIRM;
      confirm.conv = c->conv;
      confirm.service = c->service;
      confirm.topic = c->topic;
      call(confirm);
      return;
    }
    uint32_t type = 0;
    switch (f.kind) {
      case FrameKind::Request: type = XTYP_REQUEST; break;
      case FrameKind::Poke: type = XTYP_POKE; break;
      case FrameKind::Execute: type = XTYP_EXECUTE; break;
      case FrameKind::AdviseStart: type = XTYP_ADVSTART; break;
      case FrameKind::AdviseStop: type = XTYP_ADVSTOP; break;
      case FrameKind::Disconnect: close(c, true); return;
      default: close(c, false); return;  // a client never sends anything else
    }
    Result r = call(transactionFor(c, type, f));
    if (!(c = find(id))) return;
    // The key is the lower-case item, so starting a loop again under other capitals replaces its
    // format instead of adding a second loop.
    if (type == XTYP_ADVSTART && r.value) c->loops[lower(f.item)] = f.format;
    if (type == XTYP_ADVSTOP) {
      // Stopping succeeds whatever the callback returned, even when no such loop existed.
      c->loops.erase(lower(f.item));
      r.value = 1;
    }
    reply(c, f.id, r);
  }

  void clientFrame(Conv id, const Frame &f) {
    Connection *c = find(id);
    if (!c) return;
    if (f.kind == FrameKind::AdviseData) {
      call(transactionFor(c, XTYP_ADVDATA, f));
    } else if (f.kind == FrameKind::Disconnect) {
      close(c, true);
    } else if (f.kind != FrameKind::Reply) {
      close(c, true);  // a server never sends requests
    }
    // A reply nobody waits for any more (its wait timed out) is dropped.
  }

  void accept(const Service &s) {
    // Takes connections until accept4 fails, which on this non-blocking socket is how an empty
    // queue shows. A new connection stays pending, without a callback, until its first frame.
    for (;;) {
      int fd = ::accept4(s.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (!PeerIsSameUser(fd)) {
        ::close(fd);  // another user's program: closed unanswered
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->server = true;
      c->conv = nextConv++;
      c->service = s.name;
      conns.emplace(c->conv, std::move(c));
    }
  }

  // Reads a ready connection and handles its frames; client frames that are replies stay
  // queued for a waiting transaction.
  int service(Conv id) {
    Connection *c = find(id);
    if (!c) return 0;
    if (!readInto(c->fd, c->reader)) {
      // Frames that arrived whole before the end are still handled.
      int n = drain(id);
      if ((c = find(id))) close(c, true);
      return n + 1;
    }
    return drain(id);
  }

  // Looks the connection up anew for each frame, because handling one may close it. Server frames
  // are handled at once; a client's replies are only queued, for the roundTrip that waits for
  // them.
  int drain(Conv id) {
    int n = 0;
    for (;;) {
      Connection *c = find(id);
      if (!c) return n;
      std::optional<Frame> f = c->reader.next();
      if (!f) {
        if (c->reader.failed()) close(c, true);
        return n;
      }
      ++n;
      if (c->server) {
        serverFrame(id, *f);
      } else if (f->kind == FrameKind::Reply) {
        c->waiting.push_back(std::move(*f));
      } else {
        clientFrame(id, *f);
      }
    }
  }

  // Waits for activity for at most timeoutMs and handles it.
  int dispatchOnce(int timeoutMs) {
    // The two lists run in parallel: entry i of owners tells whose descriptor entry i of fds is.
    // With nothing to watch the call returns 0 at once instead of sleeping for the timeout.
    std::vector<pollfd> fds;
    std::vector<std::pair<int, Conv>> owners;  // service index (-1 none), connection
    for (size_t i = 0; i < services.size(); ++i) {
      fds.push_back({services[i].fd, POLLIN, 0});
      owners.push_back({static_cast<int>(i), 0});
    }
    for (auto &[id, c] : conns) {
      if (c->dead) continue;
      fds.push_back({c->fd, POLLIN, 0});
      owners.push_back({-1, id});
    }
    if (fds.empty()) return 0;
    int r = ::poll(fds.data(), fds.size(), timeoutMs);
    if (r <= 0) return 0;
    int handled = 0;
    ++depth;
    // Callbacks may register or drop services during the walk, while the indexes in owners refer
    // to the list as polled. The copy keeps them valid, and a service dropped meanwhile is
    // recognised by its descriptor and skipped.
    std::vector<Service> snapshot = services;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      if (owners[i].first >= 0) {
        const Service &s = snapshot[static_cast<size_t>(owners[i].first)];
        bool stillOffered = std::any_of(services.begin(), services.end(), [&](const Service &x) { return x.fd == s.fd; });
        if (stillOffered) accept(s);
        ++handled;
      } else {
        handled += service(owners[i].second);
      }
    }
    --depth;
    sweep();
    return handled;
  }

  // Sends f on the conversation and waits for its reply, serving everything else meanwhile.
  bool roundTrip(Conv id, Frame f, int timeoutMs, Frame *out) {
    Connection *c = find(id);
    if (!c) return false;
    f.id = nextId++;
    if (!send(c, f)) return false;
    // The deadline is absolute because dispatchOnce returns after unrelated traffic too: with a
    // timeout of 1000 ms and such traffic at 300 ms, the next wait lasts 700 ms. A timeout of zero
    // or less sends the frame and gives up without polling.
    int64_t deadline = nowMs() + std::max(timeoutMs, 0);
    for (;;) {
      // A reply that arrived just before the server closed still counts: look in a closed
      // connection too (closed ones stay until the outermost dispatch sweeps them).
      auto entry = conns.find(id);
      if (entry == conns.end()) return false;
      c = entry->second.get();
      auto it = std::find_if(c->waiting.begin(), c->waiting.end(), [&](const Frame &w) { return w.id == f.id; });
      if (it != c->waiting.end()) {
        *out = std::move(*it);
        c->waiting.erase(it);
        return true;
      }
      c->waiting.clear();  // replies to transactions that gave up waiting
      if (c->dead) return false;
      int64_t left = deadline - nowMs();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      // dispatchOnce lowers its own level before sweeping. Without this extra one its sweep could
      // erase a connection closed in that round, together with a reply still queued in it.
      ++depth;
      dispatchOnce(static_cast<int>(left));
      --depth;
    }
  }

  // Opens a connection to the socket of service; -1 when none answers.
  int dial(std::string_view serviceName) {
    // Shortens and lower-cases the name just as registerService does, so both arrive at the same
    // file.
    std::string name = lower(serviceName.substr(0, kMaxServiceName));
    if (!validServiceName(name)) return -1;
    sockaddr_un a;
    if (!plat::fillUnixAddress(serviceFolder() + "/" + name, &a)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || !PeerIsSameUser(fd)) {
      ::close(fd);
      return -1;
    }
    // Connecting was done in blocking mode; from here on readInto needs reads that do not block.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  // The new connection starts unestablished, so transact refuses it until connect has a positive
  // answer.
  Conv addClient(int fd, std::string_view serviceName) {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->conv = nextConv++;
    c->service = std::string(serviceName.substr(0, kMaxServiceName));
    Conv id = c->conv;
    conns.emplace(id, std::move(c));
    return id;
  }
};

Instance::Instance(Callback callback) : s_(std::make_unique<State>()) { s_->callback = std::move(callback); }

Instance::~Instance() {
  unregisterService();
  // Closes the sockets directly instead of through State::close, so no disconnect callback runs
  // during destruction; peers see the end of the stream.
  for (auto &[id, c] : s_->conns) {
    if (!c->dead) ::close(c->fd);
    c->dead = true;
  }
}

std::string Instance::serviceFolder() {
  return plat::privateRuntimeFolder("dde");
}

int Instance::registerService(std::string_view name) {
  std::string shown(name.substr(0, kMaxServiceName));
  std::string file = lower(shown);
  if (!validServiceName(file)) return s_->lastError = DMLERR_INVALIDPARAMETER;
  for (const Service &s : s_->services)
    if (equalNoCase(s.name, shown)) return s_->lastError = DMLERR_NO_ERROR;
  std::string path = serviceFolder() + "/" + file;
  sockaddr_un a;
  if (!plat::fillUnixAddress(path, &a)) return s_->lastError = DMLERR_INVALIDPARAMETER;
  // A socket file alone does not prove a running program, so the name is tried by connecting. The
  // file is removed only when nobody answers; bind needs that, because it fails on an existing
  // path.
  int probe = s_->dial(file);
  if (probe >= 0) {
    ::close(probe);
    return s_->lastError = DMLERR_DLL_USAGE;  // a live program offers it
  }
  ::unlink(path.c_str());  // the socket of a program that ended
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return s_->lastError = DMLERR_SYS_ERROR;
  // Makes bind create the socket file with mode 0600 (0777 without 0177). The mask belongs to the
  // whole process, so it is restored right after.
  mode_t old = ::umask(0177);
  int b = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ::umask(old);
  if (b != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return s_->lastError = DMLERR_SYS_ERROR;
  }
  s_->services.push_back({shown, path, fd});
  return s_->lastError = DMLERR_NO_ERROR;
}

// An empty name drops every service of the instance; conversations already open go on.
void Instance::unregisterService(std::string_view name) {
  auto &v = s_->services;
  for (auto it = v.begin(); it != v.end();) {
    if (name.empty() || equalNoCase(it->name, name.substr(0, kMaxServiceName))) {
      ::close(it->fd);
      ::unlink(it->path.c_str());
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}

// Pushes fresh data for an item to the clients with an advise loop on it: the callback is asked
// once per client, in the format that client chose, and its answer goes out as AdviseData. Targets
// are collected first and depth is raised because the callback may open or close conversations.
// Returns true even when no client listens.
bool Instance::postAdvise(std::string_view topic, std::string_view item) {
  std::string key = lower(item);
  std::vector<Conv> targets;
  for (auto &[id, c] : s_->conns)
    if (!c->dead && c->server && c->established && equalNoCase(c->topic, topic) && c->loops.count(key))
      targets.push_back(id);
  ++s_->depth;
  for (Conv id : targets) {
    Connection *c = s_->find(id);
    if (!c) continue;
    Transaction t;
    t.type = XTYP_ADVREQ;
    t.conv = id;
    t.service = c->service;
    t.topic = c->topic;
    t.item = std::string(item);
    t.format = c->loops[key];
    Result r = s_->call(t);
    if (!(c = s_->find(id))) continue;
    Frame f;
    f.kind = FrameKind::AdviseData;
    f.item = std::string(item);
    f.format = t.format;
    f.hasData = r.hasData;
    f.data = r.data;
    s_->send(c, f);
  }
  --s_->depth;
  s_->sweep();
  return true;
}

Conv Instance::connect(std::string_view service, std::string_view topic, const Context *context, int timeoutMs) {
  int fd = s_->dial(service);
  if (fd < 0) {
    s_->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return 0;
  }
  Conv id = s_->addClient(fd, service);
  Frame f;
  f.kind = FrameKind::Connect;
  f.service = std::string(service.substr(0, kMaxServiceName));
  f.topic = std::string(topic);
  if (context) {
    f.hasContext = true;
    f.flags = context->flags;
    f.codePage = context->codePage;
    f.security = context->security;
  }
  Frame answer;
  if (!s_->roundTrip(id, f, timeoutMs, &answer) || answer.result == 0) {
    if (Connection *c = s_->find(id)) s_->close(c, false);
    s_->sweep();
    s_->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return 0;
  }
  // roundTrip also delivers a reply from a connection that has closed since, so a positive answer
  // does not prove that the conversation still exists.
  Connection *c = s_->find(id);
  if (!c) {
    s_->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return 0;
  }
  c->established = true;
  c->topic = std::string(topic);
  s_->lastError = DMLERR_NO_ERROR;
  return id;
}

std::vector<std::pair<std::string, std::string>> Instance::wildConnect(std::string_view service, std::string_view topic,
                                                                       const Context *context, int timeoutMs) {
  std::vector<std::string> names;
  // Without a service name the entries of the socket folder serve as the list, sorted because
  // readdir promises no order. Sockets left by ended programs fail in dial and are skipped. The
  // timeout applies to each service separately, so several silent ones add up.
  if (!service.empty()) {
    names.emplace_back(service);
  } else if (DIR *d = ::opendir(serviceFolder().c_str())) {
    while (dirent *e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string &name : names) {
    int fd = s_->dial(name);
    if (fd < 0) continue;
    Conv id = s_->addClient(fd, name);
    Frame f;
    f.kind = FrameKind::WildConnect;
    f.service = name;
    f.topic = std::string(topic);
    if (context) {
      f.hasContext = true;
      f.flags = context->flags;
      f.codePage = context->codePage;
      f.security = context->security;
    }
    Frame answer;
    if (s_->roundTrip(id, f, timeoutMs, &answer) && answer.hasData) {
      std::string_view list = answer.data;
      // For A, 0, B, 0 the first round yields A and leaves B, 0; the second yields B and leaves
      // nothing. A last topic without its zero byte is taken too.
      while (!list.empty()) {
        size_t end = list.find('\0');
        out.emplace_back(name, std::string(list.substr(0, end)));
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
      }
    }
    if (Connection *c = s_->find(id)) s_->close(c, false);
  }
  s_->sweep();
  s_->lastError = DMLERR_NO_ERROR;
  return out;
}

bool Instance::transact(Conv conv, uint32_t type, std::string_view item, uint16_t format, std::string_view data,
                        int timeoutMs, Result *out) {
  Result dummy;
  if (!out) out = &dummy;
  *out = Result{};
  Connection *c = s_->find(conv);
  if (!c || c->server || !c->established) {
    s_->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return false;
  }
  Frame f;
  f.item = std::string(item);
  f.format = format;
  int timeoutError = DMLERR_DATAACKTIMEOUT;
  switch (type) {
    case XTYP_REQUEST: f.kind = FrameKind::Request; break;
    case XTYP_ADVSTART: f.kind = FrameKind::AdviseStart; timeoutError = DMLERR_ADVACKTIMEOUT; break;
    case XTYP_ADVSTOP: f.kind = FrameKind::AdviseStop; timeoutError = DMLERR_UNADVACKTIMEOUT; break;
    case XTYP_POKE: f.kind = FrameKind::Poke; f.data = std::string(data); timeoutError = DMLERR_POKEACKTIMEOUT; break;
    case XTYP_EXECUTE: f.kind = FrameKind::Execute; f.data = std::string(data); timeoutError = DMLERR_EXECACKTIMEOUT; break;
    default: s_->lastError = DMLERR_INVALIDPARAMETER; return false;
  }
  Frame answer;
  if (!s_->roundTrip(conv, f, timeoutMs, &answer)) {
    // A conversation that is still open means the time ran out; otherwise it was closed meanwhile.
    s_->lastError = s_->find(conv) ? timeoutError : DMLERR_NO_CONV_ESTABLISHED;
    s_->sweep();
    return false;
  }
  out->value = answer.result;
  out->hasData = answer.hasData;
  out->data = std::move(answer.data);
  // A request succeeds by bringing data, even empty data; the other kinds succeed by a nonzero
  // result.
  bool ok = type == XTYP_REQUEST ? out->hasData : out->value != 0;
  s_->lastError = ok ? DMLERR_NO_ERROR : DMLERR_NOTPROCESSED;
  return ok;
}

bool Instance::disconnect(Conv conv) {
  Connection *c = s_->find(conv);
  if (!c) {
    s_->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return false;
  }
  Frame f;
  f.kind = FrameKind::Disconnect;
  // Uses sendAllWithin rather than State::send, which on a failed write would run the disconnect
  // callback. The side that ends the conversation gets none.
  plat::sendAllWithin(c->fd, EncodeFrame(f), kWriteTimeoutMs);
  s_->close(c, false);
  s_->sweep();
  s_->lastError = DMLERR_NO_ERROR;
  return true;
}

std::string Instance::topicOf(Conv conv) const {
  Connection *c = s_->find(conv);
  return c ? c->topic : std::string();
}
std::string Instance::serviceOf(Conv conv) const {
  Connection *c = s_->find(conv);
  return c ? c->service : std::string();
}

// The list is a snapshot: opening or closing a service or a conversation makes it stale, and the
// system may reuse the number of a closed descriptor.
std::vector<int> Instance::descriptors() const {
  std::vector<int> fds;
  for (const Service &s : s_->services) fds.push_back(s.fd);
  for (auto &[id, c] : s_->conns)
    if (!c->dead) fds.push_back(c->fd);
  return fds;
}

int Instance::dispatch(int timeoutMs) { return s_->dispatchOnce(timeoutMs); }

int Instance::lastError() const { return s_->lastError; }

}  // namespace plat::dde
