/*
 * Lets a program create and call automation objects that live in another process of the same user,
 * over one Unix stream socket per class id. A client connects, starting the registered program if
 * nobody listens, and wraps the socket in a Channel that its RemoteDispatch proxies share. Each
 * proxy call becomes a length-prefixed frame; on the server, dispatch() polls, gathers bytes in an
 * Assembler, decodes them and lets State::serve() call the real object and reply. Objects cross
 * the socket as numbers that mean something only within their connection. Closing a connection
 * drops every reference its client held.
 */
#include "platform/localserver/localserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "platform/com/bstr.h"
#include "platform/com/classreg.h"
#include "platform/com/com.h"
#include "platform/dde/dde.h"
#include "platform/folders.h"
#include "platform/guid.h"
#include "platform/spawn.h"
#include "platform/unixsocket.h"

namespace plat::localserver {

using plat::ctl::Variant;

namespace {

// A peer that stops reading ends the connection after this long.
constexpr int kSendTimeoutMs = 5000;

// The server program could not be started, or never answered.
constexpr HRESULT kServerExecFailure = static_cast<HRESULT>(0x80080005);

// ---- bounded encoding ---------------------------------------------------------------------------

void putU8(std::string &o, uint8_t v) { o.push_back(static_cast<char>(v)); }
void putU16(std::string &o, uint16_t v) {
  for (int i = 0; i < 2; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
}
void putU32(std::string &o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
}
void putU64(std::string &o, uint64_t v) {
  for (int i = 0; i < 8; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
}
// Cuts at the same byte limit that Reader::text() enforces, so an encoded text is not refused for
// its length.
void putText(std::string &o, std::string_view t) {
  if (t.size() > kMaxText) t = t.substr(0, kMaxText);
  putU32(o, static_cast<uint32_t>(t.size()));
  o.append(t);
}

// The type goes first because it alone tells Reader::value() how many bytes follow. VT_I2 (2)
// holding -2 becomes 02 00 FE FF. VT_EMPTY has no payload at all.
void putValue(std::string &o, const WireValue &v) {
  putU16(o, v.type);
  switch (v.type) {
    case VT_I1:
    case VT_UI1: putU8(o, static_cast<uint8_t>(v.number)); break;
    case VT_I2:
    case VT_BOOL: putU16(o, static_cast<uint16_t>(v.number)); break;
    case VT_I4:
    case VT_ERROR:
    case VT_DISPATCH: putU32(o, static_cast<uint32_t>(v.number)); break;
    case VT_I8: putU64(o, static_cast<uint64_t>(v.number)); break;
    case VT_BSTR: putText(o, v.text); break;
    default: break;
  }
}

// A cursor over bytes it does not own, so the viewed body must outlive it. Reads check the
// remaining length before touching a byte. After a failure the position may already be past a
// length or type field, so the caller must give up on the whole body.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool u8(uint8_t &v) {
    if (!need(1)) return false;
    v = static_cast<uint8_t>(b_[p_++]);
    return true;
  }
  bool u16(uint16_t &v) {
    uint64_t x;
    if (!le(2, x)) return false;
    v = static_cast<uint16_t>(x);
    return true;
  }
  bool u32(uint32_t &v) {
    uint64_t x;
    if (!le(4, x)) return false;
    v = static_cast<uint32_t>(x);
    return true;
  }
  bool u64(uint64_t &v) { return le(8, v); }
  bool bytes(size_t n, std::string &out) {
    if (!need(n)) return false;
    out.assign(b_.substr(p_, n));
    p_ += n;
    return true;
  }
  bool text(std::string &out) {
    uint32_t n;
    // The length is tested before any copying; the short-circuit order matters, since n is unset
    // when u32() fails.
    return u32(n) && n <= kMaxText && bytes(n, out);
  }
  // Signed types pass through a signed cast of their own width so that number keeps the sign: byte
  // FE gives -2 as VT_I1 but 254 as VT_UI1. An object number is unsigned and is widened without a
  // sign.
  bool value(WireValue &v) {
    if (!u16(v.type)) return false;
    uint8_t a;
    uint16_t b;
    uint32_t c;
    uint64_t d;
    switch (v.type) {
      case VT_EMPTY: return true;
      case VT_I1:
        if (!u8(a)) return false;
        v.number = static_cast<int8_t>(a);
        return true;
      case VT_UI1:
        if (!u8(a)) return false;
        v.number = a;
        return true;
      case VT_I2:
      case VT_BOOL:
        if (!u16(b)) return false;
        v.number = static_cast<int16_t>(b);
        return true;
      case VT_I4:
      case VT_ERROR:
        if (!u32(c)) return false;
        v.number = static_cast<int32_t>(c);
        return true;
      case VT_DISPATCH:
        if (!u32(c)) return false;
        v.number = c;
        return true;
      case VT_I8:
        if (!u64(d)) return false;
        v.number = static_cast<int64_t>(d);
        return true;
      case VT_BSTR: return text(v.text);
      default: return false;
    }
  }
  bool done() const { return p_ == b_.size(); }

 private:
  // p_ never passes the end, so this subtraction cannot wrap, whereas p_ + n could for a large n.
  bool need(size_t n) const { return b_.size() - p_ >= n; }
  bool le(int n, uint64_t &v) {
    if (!need(static_cast<size_t>(n))) return false;
    v = 0;
    // The inner cast to uint8_t matters where char is signed: a byte of 80 or more would otherwise
    // fill all higher bits with ones. The bytes 34 12 give 0x1234.
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(b_[p_ + i])) << (8 * i);
    p_ += static_cast<size_t>(n);
    return true;
  }
  std::string_view b_;
  size_t p_ = 0;
};

// Uses the steady clock, so changing the system time neither shortens nor prolongs a deadline
// built on it.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Collects stream bytes into whole bodies.
struct Assembler {
  // Bytes received but not yet taken, starting at a frame's length field.
  std::string buf;
  // Stays set once a length was too large: the start of the following frame can no longer be
  // found, so the owner has to end the connection.
  bool failed = false;
  // Returns one body without its length field, or nothing when more bytes are needed or failed is
  // set. With a length of 10 and 12 bytes buffered only 8 of the body are there, so it waits; with
  // 20 buffered it takes 14 and leaves 6 as the start of the next frame.
  std::optional<std::string> next() {
    if (failed || buf.size() < 4) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(buf[i])) << (8 * i);
    // Checked before waiting for the body, so a peer cannot make the buffer grow towards an
    // arbitrary announced length.
    if (n > kMaxBody) {
      failed = true;
      return std::nullopt;
    }
    if (buf.size() - 4 < n) return std::nullopt;
    std::string body = buf.substr(4, n);
    buf.erase(0, 4 + n);
    return body;
  }
};

std::string folder() { return plat::privateRuntimeFolder("automation"); }

// Returns a connected descriptor that the caller must close, or -1. The peer's user can be checked
// only once connected. The socket is left in blocking mode, which Channel::transact() relies on
// when it waits in recv().
int connectTo(const std::string &path) {
  sockaddr_un a;
  if (!plat::fillUnixAddress(path, &a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || !plat::dde::PeerIsSameUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The leading length counts the body only. A Release body is kind, sequence and object, 1 + 4 + 4
// = 9 bytes, so 13 bytes are sent.
std::string EncodeFrame(const Frame &f) {
  std::string b;
  putU8(b, static_cast<uint8_t>(f.kind));
  putU32(b, f.seq);
  switch (f.kind) {
    // The id is copied as it lies in memory, and DecodeBody() copies it back the same way; both
    // ends run on one machine.
    case Kind::Create: b.append(reinterpret_cast<const char *>(&f.clsid), sizeof f.clsid); break;
    case Kind::Names:
      putU32(b, f.object);
      putText(b, f.name);
      break;
    case Kind::Invoke:
      putU32(b, f.object);
      putU32(b, static_cast<uint32_t>(f.member));
      putU16(b, f.flags);
      // The count has a single byte, so callers must bound args beforehand;
      // RemoteDispatch::Invoke() refuses more than kMaxArgs.
      putU8(b, static_cast<uint8_t>(f.args.size()));
      for (const WireValue &v : f.args) putValue(b, v);
      break;
    case Kind::Release: putU32(b, f.object); break;
    case Kind::Reply:
      putU32(b, f.result);
      // The frame does not say which of the two forms follows. The receiver has to know it from
      // the request it sent.
      if (f.answers == Kind::Invoke)
        putValue(b, f.value);
      else
        putU32(b, f.number);
      break;
  }
  std::string out;
  putU32(out, static_cast<uint32_t>(b.size()));
  return out + b;
}

// For a reply, answers must be the kind of the request being answered, because it selects between
// a value and a plain number. Other kinds ignore it. Yields nothing for an unknown kind, a short
// body or an excess of arguments.
std::optional<Frame> DecodeBody(std::string_view body, Kind answers) {
  Reader r(body);
  Frame f;
  uint8_t kind;
  if (!r.u8(kind) || !r.u32(f.seq)) return std::nullopt;
  f.kind = static_cast<Kind>(kind);
  bool ok = false;
  switch (f.kind) {
    case Kind::Create: {
      std::string raw;
      ok = r.bytes(sizeof f.clsid, raw);
      if (ok) std::memcpy(&f.clsid, raw.data(), sizeof f.clsid);
      break;
    }
    case Kind::Names: ok = r.u32(f.object) && r.text(f.name); break;
    case Kind::Invoke: {
      uint32_t member = 0;
      uint8_t count = 0;
      ok = r.u32(f.object) && r.u32(member) && r.u16(f.flags) && r.u8(count) && count <= kMaxArgs;
      f.member = static_cast<int32_t>(member);
      // Stops at the first bad argument; ok is already false here if the count was above kMaxArgs,
      // so none are read then.
      for (uint8_t i = 0; ok && i < count; ++i) {
        WireValue v;
        ok = r.value(v);
        f.args.push_back(std::move(v));
      }
      break;
    }
    case Kind::Release: ok = r.u32(f.object); break;
    case Kind::Reply:
      f.answers = answers;
      ok = r.u32(f.result) && (answers == Kind::Invoke ? r.value(f.value) : r.u32(f.number));
      break;
    default: return std::nullopt;
  }
  // Leftover bytes are an error too: a body must be consumed exactly.
  if (!ok || !r.done()) return std::nullopt;
  return f;
}

std::string SocketPathFor(REFCLSID clsid) { return folder() + "/" + plat::formatGuid(clsid); }

// ---- the server ---------------------------------------------------------------------------------

namespace {
// One client's side of the server. Its object numbers start at 1 because 0 stands for a null
// object on the wire.
struct Connection {
  int fd = -1;
  Assembler in;
  std::map<uint32_t, plat::com::ComPtr<IDispatch>> objects;
  uint32_t nextObject = 1;
};
// The factory is a plain pointer to which no reference is added here, so it must stay alive as
// long as the server may dispatch requests.
struct Listener {
  CLSID clsid;
  IClassFactory *factory;
  std::string path;
  int fd = -1;
};
}  // namespace

struct LocalServer::State {
  std::vector<Listener> listeners;
  std::vector<std::unique_ptr<Connection>> connections;

  // Gives a fresh number on every call, even for an object already held, so each number needs a
  // Release of its own. Null becomes 0 and takes no entry.
  uint32_t keep(Connection &c, IDispatch *d) {
    if (!d) return 0;
    uint32_t id = c.nextObject++;
    c.objects[id] = plat::com::ComPtr<IDispatch>(d);
    return id;
  }

  // A type the wire cannot carry turns into VT_EMPTY instead of an error. Converting an object
  // also enters it in the connection's table, where it stays until the client releases it or the
  // connection closes.
  WireValue toWire(Connection &c, const VARIANT &v) {
    WireValue w;
    w.type = v.vt;
    switch (v.vt) {
      case VT_I1: w.number = v.cVal; break;
      case VT_UI1: w.number = v.bVal; break;
      case VT_I2: w.number = v.iVal; break;
      case VT_BOOL: w.number = v.boolVal; break;
      case VT_I4: w.number = v.lVal; break;
      case VT_ERROR: w.number = v.scode; break;
      case VT_I8: w.number = v.llVal; break;
      case VT_BSTR: w.text = plat::com::bstrToUtf8(v.bstrVal); break;
      case VT_DISPATCH: w.number = keep(c, v.pdispVal); break;
      default: w.type = VT_EMPTY; break;
    }
    return w;
  }

  // False for an object reference the connection does not hold.
  bool fromWire(Connection &c, const WireValue &w, Variant &out) {
    VARIANT &v = *out.get();
    // Frees what the variant held before its type and value are overwritten.
    VariantClear(&v);
    switch (w.type) {
      case VT_BSTR: out = Variant::fromText(w.text); return true;
      case VT_DISPATCH: {
        if (w.number == 0) {
          out = Variant::fromDispatch(nullptr);
          return true;
        }
        // The lookup is limited to this connection's table, so a client can pass only objects that
        // were handed to it here.
        auto it = c.objects.find(static_cast<uint32_t>(w.number));
        if (it == c.objects.end()) return false;
        out = Variant::fromDispatch(it->second.get());
        return true;
      }
      default: break;
    }
    v.vt = w.type;
    switch (w.type) {
      case VT_I1: v.cVal = static_cast<signed char>(w.number); break;
      case VT_UI1: v.bVal = static_cast<unsigned char>(w.number); break;
      case VT_I2: v.iVal = static_cast<SHORT>(w.number); break;
      case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(w.number); break;
      case VT_I4: v.lVal = static_cast<LONG>(w.number); break;
      case VT_ERROR: v.scode = static_cast<HRESULT>(w.number); break;
      case VT_I8: v.llVal = w.number; break;
      default: v.vt = VT_EMPTY; break;
    }
    return true;
  }

  // False ends the connection.
  bool serve(Connection &c, const Frame &f) {
    Frame reply;
    reply.kind = Kind::Reply;
    // The client accepts a reply only with the sequence number of its request; answers decides
    // which form EncodeFrame() writes.
    reply.seq = f.seq;
    reply.answers = f.kind;
    switch (f.kind) {
      case Kind::Create: {
        // The answer when no listener matches. All listeners are searched, so a client may create
        // any class this server offers, whichever socket it connected through.
        reply.result = static_cast<uint32_t>(REGDB_E_CLASSNOTREG);
        for (Listener &l : listeners) {
          if (!(l.clsid == f.clsid)) continue;
          plat::com::ComPtr<IDispatch> o;
          HRESULT hr = l.factory->CreateInstance(nullptr, IID_IDispatch, o.putVoid());
          reply.result = static_cast<uint32_t>(hr);
          if (SUCCEEDED(hr)) reply.number = keep(c, o.get());
        }
        break;
      }
      case Kind::Names: {
        auto it = c.objects.find(f.object);
        if (it == c.objects.end()) {
          reply.result = static_cast<uint32_t>(E_INVALIDARG);
          break;
        }
        // Sent along even if the lookup fails, so it needs a defined starting value.
        DISPID id = DISPID_UNKNOWN;
        std::u16string name = plat::com::utf8ToUtf16(f.name);
        reply.result = static_cast<uint32_t>(it->second->GetIDsOfNames(reinterpret_cast<LPCOLESTR>(name.c_str()), &id));
        reply.number = static_cast<uint32_t>(id);
        break;
      }
      case Kind::Invoke: {
        auto it = c.objects.find(f.object);
        if (it == c.objects.end()) {
          reply.result = static_cast<uint32_t>(E_INVALIDARG);
          break;
        }
        // A pointer of its own keeps the target independent of the table entry while foreign code
        // runs in Invoke().
        plat::com::ComPtr<IDispatch> target = it->second;
        std::vector<Variant> args(f.args.size());
        bool ok = true;
        // After one failed conversion the rest are skipped, and the object is not called with
        // partial arguments.
        for (size_t i = 0; i < f.args.size(); ++i) ok = ok && fromWire(c, f.args[i], args[i]);
        if (!ok) {
          reply.result = static_cast<uint32_t>(E_INVALIDARG);
          break;
        }
        // These are shallow copies laid out as the contiguous array DISPPARAMS needs. The args
        // vector still owns the strings and objects, so it must outlive the call and raw must not
        // be cleared.
        std::vector<VARIANT> raw;
        for (Variant &a : args) raw.push_back(*a.get());
        DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
        Variant r;
        reply.result = static_cast<uint32_t>(target->Invoke(f.member, f.flags, &p, r.get()));
        reply.value = toWire(c, *r.get());
        break;
      }
      // Has no reply, and the client does not wait for one: an unexpected frame would be taken for
      // the answer to its next request and fail the sequence check. An unknown number is ignored.
      case Kind::Release: c.objects.erase(f.object); return true;
      default: return false;
    }
    return plat::sendAllWithin(c.fd, EncodeFrame(reply), kSendTimeoutMs);
  }

  void closeConnection(size_t i) {
    // The client's references go with it, its objects may end now (and with them the program).
    std::unique_ptr<Connection> c = std::move(connections[i]);
    // Removed from the list before its objects are released, so code run by those releases no
    // longer finds this connection in the counts.
    connections.erase(connections.begin() + static_cast<long>(i));
    ::close(c->fd);
    c->objects.clear();
  }
};

LocalServer::LocalServer() : s_(std::make_unique<State>()) {}

LocalServer::~LocalServer() {
  while (!s_->connections.empty()) s_->closeConnection(s_->connections.size() - 1);
  for (Listener &l : s_->listeners) {
    ::close(l.fd);
    ::unlink(l.path.c_str());
  }
}

bool LocalServer::listen(REFCLSID clsid, IClassFactory *factory) {
  if (!factory) return false;
  std::string path = SocketPathFor(clsid);
  // A socket file left by an ended process refuses the connection, while a live server accepts it.
  // Only after that test may the path be removed, which is needed because bind() fails on an
  // existing name.
  if (int probe = connectTo(path); probe >= 0) {
    ::close(probe);
    return false;  // a live program serves the class
  }
  ::unlink(path.c_str());
  sockaddr_un a;
  if (!plat::fillUnixAddress(path, &a)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Makes the socket appear with mode 0600 from the start, leaving no gap before chmod(). The mask
  // belongs to the whole process, so it is restored right after bind().
  mode_t old = ::umask(0177);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  ::umask(old);
  // listen() comes last, so nobody can connect before the mode is set.
  if (!ok || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  s_->listeners.push_back({clsid, factory, path, fd});
  return true;
}

// Listeners come first, then connections; dispatch() derives its indexes from this order. The set
// changes as clients come and go, so a caller that watches it should fetch it again after each
// dispatch().
std::vector<int> LocalServer::descriptors() const {
  std::vector<int> fds;
  for (const Listener &l : s_->listeners) fds.push_back(l.fd);
  for (const auto &c : s_->connections) fds.push_back(c->fd);
  return fds;
}

size_t LocalServer::connectionCount() const { return s_->connections.size(); }

// Counts table entries, not distinct objects: one object handed out twice counts as two.
size_t LocalServer::referenceCount() const {
  size_t n = 0;
  for (const auto &c : s_->connections) n += c->objects.size();
  return n;
}

// Runs one round and returns how many frames, closed connections and new clients it handled. The
// time-out goes to poll() as is, so 0 does not wait and a negative value waits without limit. A
// time-out or a failed poll() gives 0.
int LocalServer::dispatch(int timeoutMs) {
  std::vector<pollfd> p;
  for (int fd : descriptors()) p.push_back({fd, POLLIN, 0});
  if (p.empty()) return 0;
  if (::poll(p.data(), p.size(), timeoutMs) <= 0) return 0;
  int handled = 0;
  size_t nl = s_->listeners.size();
  // Connections first (their indexes shift when one closes), from the back.
  for (size_t k = p.size(); k-- > nl;) {
    if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // With 2 listeners and 3 connections, k runs 4, 3, 2 and i runs 2, 1, 0, so closing one leaves
    // the lower indexes valid.
    size_t i = k - nl;
    Connection &c = *s_->connections[i];
    char buf[65536];
    // One read per connection and round, so a busy client cannot hold up the others; poll()
    // reports what remains next time.
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      s_->closeConnection(i);
      ++handled;
      continue;
    }
    c.in.buf.append(buf, static_cast<size_t>(n));
    bool keep = true;
    // One read may bring several frames, or only part of one, which stays buffered for a later
    // round.
    while (keep) {
      std::optional<std::string> body = c.in.next();
      if (!body) break;
      std::optional<Frame> f = DecodeBody(*body);
      // Only requests are welcome here; a malformed body, a Reply or a failed send ends the
      // connection.
      keep = f && f->kind != Kind::Reply && s_->serve(c, *f);
      ++handled;
    }
    if (!keep || c.in.failed) s_->closeConnection(i);
  }
  for (size_t k = 0; k < nl; ++k) {
    if (!(p[k].revents & POLLIN)) continue;
    // Accepts until the queue is empty, which works because the listening socket does not block.
    // The new connections are not in this round's poll set and are first read in the next call.
    for (;;) {
      int fd = ::accept4(s_->listeners[k].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      if (!plat::dde::PeerIsSameUser(fd)) {
        ::close(fd);  // another user's program: closed unanswered
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      s_->connections.push_back(std::move(c));
      ++handled;
    }
  }
  return handled;
}

// ---- the client ---------------------------------------------------------------------------------

namespace {

// Owns the client's end of a connection. Its proxies share it, and when the last one goes the
// socket closes. The sequence number and buffer have no lock, so calls through proxies of one
// channel must not overlap.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel() { ::close(fd_); }
  // Sends a request and waits for its reply; nothing when the server is gone or answered wrong.
  std::optional<Frame> transact(Frame f) {
    f.seq = ++seq_;
    if (!plat::sendAllWithin(fd_, EncodeFrame(f), kSendTimeoutMs)) return std::nullopt;
    for (;;) {
      if (std::optional<std::string> body = in_.next()) {
        // The buffer is tried before the socket, since an earlier read may have brought the bytes
        // already. The request's kind is passed on because the reply does not name it.
        std::optional<Frame> r = DecodeBody(*body, f.kind);
        if (!r || r->kind != Kind::Reply || r->seq != f.seq) return std::nullopt;
        return r;
      }
      if (in_.failed) return std::nullopt;
      char buf[65536];
      // Only sending has a time limit; this waits as long as the remote method runs, or until the
      // server closes the socket.
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      in_.buf.append(buf, static_cast<size_t>(n));
    }
  }
  // The outcome can be ignored: if the server has closed the connection, it dropped the references
  // with it.
  void post(const Frame &f) { plat::sendAllWithin(fd_, EncodeFrame(f), kSendTimeoutMs); }

 private:
  int fd_;
  uint32_t seq_ = 0;
  Assembler in_;
};

// Stands for one numbered reference on a channel. The same remote object received twice gets two
// proxies, so comparing pointers does not tell whether two objects are the same.
class RemoteDispatch : public IDispatch {
 public:
  RemoteDispatch(std::shared_ptr<Channel> ch, uint32_t object) : ch_(std::move(ch)), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override {
    ULONG n = ref_.release();
    if (n == 0) {
      Frame f;
      f.kind = Kind::Release;
      f.object = object_;
      // Must come before the delete, as it uses the proxy's channel, possibly the last hold on it.
      ch_->post(f);
      delete this;
    }
    return n;
  }
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override {
    if (!name || !id) return E_POINTER;
    Frame f;
    f.kind = Kind::Names;
    f.object = object_;
    f.name = plat::com::utf16ToUtf8(reinterpret_cast<const char16_t *>(name));
    std::optional<Frame> r = ch_->transact(f);
    // No reply at all means a lost connection, as opposed to an error code the remote object
    // returned itself, which is passed through below.
    if (!r) return RPC_E_DISCONNECTED_CODE;
    *id = static_cast<DISPID>(r->number);
    return static_cast<HRESULT>(r->result);
  }
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override {
    Frame f;
    f.kind = Kind::Invoke;
    f.object = object_;
    f.member = id;
    f.flags = flags;
    UINT argc = params ? params->cArgs : 0;
    // Refused locally, because the server would treat such a frame as malformed and end the
    // connection for every proxy on it.
    if (argc > kMaxArgs) return DISP_E_BADPARAMCOUNT;
    // Arguments keep the order of rgvarg and the server rebuilds them in that order, so the
    // automation convention of last argument first needs no conversion.
    for (UINT i = 0; i < argc; ++i) {
      const VARIANT &v = params->rgvarg[i];
      WireValue w;
      w.type = v.vt;
      switch (v.vt) {
        case VT_EMPTY: break;
        case VT_I1: w.number = v.cVal; break;
        case VT_UI1: w.number = v.bVal; break;
        case VT_I2: w.number = v.iVal; break;
        case VT_BOOL: w.number = v.boolVal; break;
        case VT_I4: w.number = v.lVal; break;
        case VT_ERROR: w.number = v.scode; break;
        case VT_I8: w.number = v.llVal; break;
        case VT_BSTR: w.text = plat::com::bstrToUtf8(v.bstrVal); break;
        case VT_DISPATCH: {
          // Only references of this same connection travel back.
          auto *remote = dynamic_cast<RemoteDispatch *>(v.pdispVal);
          // A number from another connection could name a different object in this server's table,
          // and a local object has no number at all.
          if (v.pdispVal && (!remote || remote->ch_ != ch_)) return DISP_E_TYPEMISMATCH;
          w.number = remote ? remote->object_ : 0;
          break;
        }
        default: return DISP_E_TYPEMISMATCH;
      }
      f.args.push_back(std::move(w));
    }
    std::optional<Frame> r = ch_->transact(f);
    if (!r) return RPC_E_DISCONNECTED_CODE;
    if (result) {
      // Expects an initialised variant from the caller, since clearing releases whatever its type
      // claims it holds.
      VariantClear(result);
      const WireValue &w = r->value;
      switch (w.type) {
        case VT_BSTR: {
          Variant t = Variant::fromText(w.text);
          *result = *t.get();
          // The string now belongs to *result; resetting t without freeing keeps its destructor
          // from releasing the same string.
          VariantInit(t.get());
          break;
        }
        case VT_DISPATCH:
          result->vt = VT_DISPATCH;
          // The new proxy shares this channel, so the connection stays open while the returned
          // object lives, even after the object that returned it is released.
          result->pdispVal = w.number ? new RemoteDispatch(ch_, static_cast<uint32_t>(w.number)) : nullptr;
          break;
        default:
          result->vt = w.type;
          switch (w.type) {
            case VT_I1: result->cVal = static_cast<signed char>(w.number); break;
            case VT_UI1: result->bVal = static_cast<unsigned char>(w.number); break;
            case VT_I2: result->iVal = static_cast<SHORT>(w.number); break;
            case VT_BOOL: result->boolVal = static_cast<VARIANT_BOOL>(w.number); break;
            case VT_I4: result->lVal = static_cast<LONG>(w.number); break;
            case VT_ERROR: result->scode = static_cast<HRESULT>(w.number); break;
            case VT_I8: result->llVal = w.number; break;
            default: result->vt = VT_EMPTY; break;
          }
      }
    }
    return static_cast<HRESULT>(r->result);
  }

  static constexpr HRESULT RPC_E_DISCONNECTED_CODE = static_cast<HRESULT>(0x80010108);

 private:
  // Private, so a proxy can end only through Release(), which also informs the server.
  virtual ~RemoteDispatch() = default;
  plat::com::RefCount ref_;
  std::shared_ptr<Channel> ch_;
  uint32_t object_;
};

// Takes over the descriptor: the channel closes it on each failure path as well.
HRESULT createOn(int fd, REFCLSID clsid, REFIID riid, void **ppv) {
  auto ch = std::make_shared<Channel>(fd);
  Frame f;
  f.kind = Kind::Create;
  f.clsid = clsid;
  std::optional<Frame> r = ch->transact(f);
  if (!r) return RemoteDispatch::RPC_E_DISCONNECTED_CODE;
  if (FAILED(static_cast<HRESULT>(r->result))) return static_cast<HRESULT>(r->result);
  auto *proxy = new RemoteDispatch(ch, r->number);
  HRESULT hr = proxy->QueryInterface(riid, ppv);
  // Drops the creating reference. If the interface was refused, this is the last one: the server
  // is told to release the object and the socket closes.
  proxy->Release();
  return hr;
}

}  // namespace

HRESULT ConnectLocalObject(REFCLSID clsid, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Uses a running server only and does not start one, unlike CreateLocalObject().
  int fd = connectTo(SocketPathFor(clsid));
  if (fd < 0) return REGDB_E_CLASSNOTREG;
  return createOn(fd, clsid, riid, ppv);
}

namespace {
// The component model's local-server creation comes here once this library is part of a program.
HRESULT createForComponentModel(REFCLSID clsid, REFIID riid, void **ppv) { return CreateLocalObject(clsid, riid, ppv); }
// Registers the creator during static initialisation. The three-parameter wrapper is needed
// because a function pointer does not carry the default time-out.
[[maybe_unused]] const bool g_installed = [] {
  plat::com::SetLocalServerCreator(createForComponentModel);
  return true;
}();
}  // namespace

// Returns -1 when no server of the same user answers. The server sees the probe as a client that
// connects and leaves.
int ServingProcess(REFCLSID clsid) {
  int fd = connectTo(SocketPathFor(clsid));
  if (fd < 0) return -1;
  pid_t pid = -1;
  plat::peerIsSameUser(fd, &pid);  // the pid is filled whoever the peer is
  ::close(fd);
  return pid;
}

HRESULT CreateLocalObject(REFCLSID clsid, REFIID riid, void **ppv, int timeoutMs) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::string path = SocketPathFor(clsid);
  int fd = connectTo(path);
  if (fd < 0) {
    std::optional<std::string> program =
        plat::com::ClassRegistry::getValue("CLSID\\" + plat::formatGuid(clsid) + "\\LocalServer32");
    if (!program || program->empty()) return REGDB_E_CLASSNOTREG;
    // The registry value is used whole as the program name, not split into arguments.
    if (plat::SpawnProgram(*program, {*program, "-automation"}, SpawnWait::Detached) < 0) return kServerExecFailure;
    // The server makes its socket once it is ready to answer: wait for it within the bound.
    int64_t deadline = nowMs() + timeoutMs;
    while ((fd = connectTo(path)) < 0) {
      // Tested after an attempt, so even a time-out of 0 tries once. With 50 ms the attempts fall
      // at about 0, 20, 40 and 60 ms, and the last one gives up.
      if (nowMs() >= deadline) return kServerExecFailure;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return createOn(fd, clsid, riid, ppv);
}

}  // namespace plat::localserver
