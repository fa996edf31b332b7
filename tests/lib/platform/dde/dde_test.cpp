// The local service channel: frames, conversations, transactions, advise loops, wildcard
// connects, nesting, time-outs, service folder modes and the refusal of another user's peer.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "../runtime_dir_fixture.h"
#include "platform/dde/dde.h"
#include "platform/dde/frame.h"
#include "support/wait.h"

using namespace plat::dde;

namespace {

// A service in a thread of its own, as another program would run it.
class ThreadServer {
 public:
  using Handler = std::function<Result(Instance &, const Transaction &)>;
  // Creates, registers, runs and destroys the Instance all on the new thread, and returns once the
  // registration has been tried. A test can connect right after construction without racing the
  // server.
  ThreadServer(std::string name, Handler h) : name_(std::move(name)), handler_(std::move(h)) {
    thread_ = std::thread([this] {
      Instance dde([this](const Transaction &t) { return handler_(*self_, t); });
      // Set before the name is registered, so no client can reach the handler while the pointer is
      // still null.
      self_ = &dde;
      registered_ = dde.registerService(name_);
      // Raised only after the result is stored, so registered() gives the real answer once the
      // constructor's wait has succeeded. If that wait runs out, it may still read -1.
      ready_ = true;
      while (!stop_) dde.dispatch(20);
      self_ = nullptr;
    });
    zeltest::waitUntil([&] { return ready_.load(); }, 30000);
  }
  ~ThreadServer() {
    // The loop looks at the flag between dispatch calls, and the join has to finish before the
    // members used by the thread are destroyed.
    stop_ = true;
    thread_.join();
  }
  int registered() const { return registered_; }

 private:
  std::string name_;
  Handler handler_;
  Instance *self_ = nullptr;
  std::atomic<bool> ready_{false}, stop_{false};
  std::atomic<int> registered_{-1};
  std::thread thread_;
};

// hasData separates an answer that carries data, even empty data, from no answer at all.
Result text(const std::string &s) {
  Result r;
  r.hasData = true;
  r.data = s;
  return r;
}
Result value(uint32_t v) {
  Result r;
  r.value = v;
  return r;
}

// Accepts the topic Alpha; answers requests for "name" with the item and conversation data,
// acknowledges pokes and executes of non-empty data, keeps advise loops on every item.
Result alphaServer(Instance &self, const Transaction &t) {
  switch (t.type) {
    // A client that sends no context is accepted; one that does must name code page 1004. The
    // truth value becomes 1 to accept or 0 to refuse.
    case XTYP_CONNECT: return value(t.topic == "Alpha" && (!t.hasContext || t.context.codePage == 1004));
    case XTYP_WILDCONNECT: return [&] { Result r; r.topics = {"Alpha", "Beta"}; return r; }();
    // An empty Result means the request was not processed, which the client sees as
    // DMLERR_NOTPROCESSED.
    case XTYP_REQUEST: return t.item == "unknown" ? Result{} : text(t.service + "/" + t.topic + "/" + t.item);
    case XTYP_ADVREQ: return text("tick " + t.item);
    case XTYP_POKE: return value(t.data.empty() ? 0 : DDE_FACK);
    case XTYP_EXECUTE:
      // Posted from inside the execute callback, so the advise data goes out while the client that
      // sent the execute is still waiting for its reply.
      if (t.data == "post") self.postAdvise("alpha", "Counter");  // names compare without case
      return value(DDE_FACK);
    case XTYP_ADVSTART: return value(1);
    default: return {};
  }
}

class DdeChannelTest : public RuntimeDirTest {};

TEST(DdeFrameTest, EncodedFramesDecodeToThemselves) {
  Frame f;
  f.kind = FrameKind::Connect;
  f.id = 7;
  f.service = "WWEXO";
  f.topic = "Script";
  f.hasContext = true;
  f.codePage = 1004;
  Frame p;
  p.kind = FrameKind::Poke;
  p.item = "x";
  p.format = CF_TEXT;
  // The length is given because the data holds a zero byte, which must survive the encoding.
  p.data = std::string("a\0b", 3);
  Frame a;
  a.kind = FrameKind::AdviseData;
  a.item = "i";
  a.hasData = false;
  Frame r;
  r.kind = FrameKind::Reply;
  r.result = DDE_FACK;
  r.hasData = true;
  r.data = "ok";
  for (const Frame &in : {f, p, a, r}) {
    std::string bytes = EncodeFrame(in);
    FrameReader rd;
    // Byte by byte: a frame is handed out only when whole.
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Checked before every byte, the last one included, so a frame handed out too early would be
      // noticed at the exact position.
      ASSERT_FALSE(rd.next().has_value());
      ASSERT_TRUE(rd.feed(&bytes[i], 1));
    }
    std::optional<Frame> out = rd.next();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, in.kind);
    EXPECT_EQ(out->id, in.id);
    EXPECT_EQ(out->service, in.service);
    EXPECT_EQ(out->topic, in.topic);
    EXPECT_EQ(out->codePage, in.codePage);
    EXPECT_EQ(out->item, in.item);
    EXPECT_EQ(out->data, in.data);
    EXPECT_EQ(out->result, in.result);
  }
}

TEST(DdeFrameTest, MalformedInputFailsTheStream) {
  // Puts the length in front of a frame body as four bytes, lowest first. A kind byte and a
  // four-byte id make five bytes, so the prefix is 05 00 00 00.
  auto body = [](std::string b) {
    std::string out;
    uint32_t n = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + b;
  };
  std::string id("\1\0\0\0", 4);
  // Each row breaks one rule of the format. The first fails on its length alone, without waiting
  // for a body. The cut string announces five bytes and brings two, and the overlong one announces
  // 0x1001, or 4097, and really brings them, so only the bound can refuse it.
  struct Row {
    const char *what;
    std::string bytes;
  } rows[] = {
      {"length beyond the bound", std::string("\xff\xff\xff\x7f", 4)},
      {"unknown kind", body("\x63" + id)},
      {"cut string", body("\x03" + id + std::string("\x05\x00" "ab", 4))},
      {"string beyond its bound", body("\x03" + id + std::string("\x01\x10", 2) + std::string(0x1001, 'a') + "\1\0")},
      {"data length beyond the frame", body("\x07" + id + std::string("\x10\x00\x00\x00", 4))},
      {"flag neither 0 nor 1", body("\x09" + id + std::string("\0\0\0\0\x02\0\0\0\0", 9))},
      {"bytes after the fields", body("\x0a" + id + "x")},
      {"no id", body("\x0a")},
  };
  for (const Row &r : rows) {
    FrameReader rd;
    rd.feed(r.bytes.data(), r.bytes.size());
    EXPECT_FALSE(rd.next().has_value()) << r.what;
    // An unfinished frame also yields nothing from next(); only failed() tells that the stream is
    // broken and more bytes will not help.
    EXPECT_TRUE(rd.failed()) << r.what;
  }
}

TEST_F(DdeChannelTest, ConversationTransactions) {
  ThreadServer server("Svc", alphaServer);
  ASSERT_EQ(server.registered(), DMLERR_NO_ERROR);
  Instance client([](const Transaction &) { return Result{}; });
  // The service exists and refuses the topic, while the third connect below finds no service at
  // all. Both give 0, as a conversation handle is never 0.
  EXPECT_EQ(client.connect("Svc", "Other", nullptr), 0u);
  EXPECT_EQ(client.lastError(), DMLERR_NO_CONV_ESTABLISHED);
  EXPECT_EQ(client.connect("Nothing", "Alpha", nullptr), 0u);
  Context wrong{0, 1252, 0}, right{0, 1004, 0};
  EXPECT_EQ(client.connect("Svc", "Alpha", &wrong), 0u) << "the server refuses the context";
  Conv c = client.connect("SVC", "Alpha", &right);
  ASSERT_NE(c, 0u) << "service names compare without case";
  EXPECT_EQ(client.topicOf(c), "Alpha");
  Result r;
  ASSERT_TRUE(client.transact(c, XTYP_REQUEST, "name", CF_TEXT, {}, 5000, &r));
  EXPECT_EQ(r.data, "Svc/Alpha/name");
  // The server returned an empty Result for this item, so the transaction fails although the
  // conversation itself stays usable.
  EXPECT_FALSE(client.transact(c, XTYP_REQUEST, "unknown", CF_TEXT, {}, 5000, &r));
  EXPECT_EQ(client.lastError(), DMLERR_NOTPROCESSED);
  EXPECT_TRUE(client.transact(c, XTYP_POKE, "x", CF_TEXT, "data", 5000, &r));
  EXPECT_EQ(r.value, DDE_FACK);
  // alphaServer answers an empty poke with 0 instead of DDE_FACK, and a poke without
  // acknowledgement counts as failed.
  EXPECT_FALSE(client.transact(c, XTYP_POKE, "x", CF_TEXT, "", 5000, &r));
  EXPECT_TRUE(client.transact(c, XTYP_EXECUTE, {}, CF_TEXT, "run", 5000, &r));
  // Connecting is not a transaction that can be sent within a conversation, so the type is refused
  // as a bad parameter.
  EXPECT_FALSE(client.transact(c, XTYP_CONNECT, {}, CF_TEXT, {}, 5000, &r));
  EXPECT_EQ(client.lastError(), DMLERR_INVALIDPARAMETER);
  std::string big(kMaxData, 'b');
  ASSERT_TRUE(client.transact(c, XTYP_POKE, "x", CF_TEXT, big, 5000, &r)) << "the largest data passes whole";
  EXPECT_TRUE(client.disconnect(c));
  // The handle is dead after the disconnect and gives an error at once instead of waiting for the
  // time-out.
  EXPECT_FALSE(client.transact(c, XTYP_REQUEST, "name", CF_TEXT, {}, 5000, &r));
  EXPECT_EQ(client.lastError(), DMLERR_NO_CONV_ESTABLISHED);
}

TEST_F(DdeChannelTest, PostAdviseReachesEveryLoopOnTheItem) {
  ThreadServer server("Svc", alphaServer);
  struct Got {
    std::mutex m;
    std::vector<std::string> data;
  };
  std::vector<std::unique_ptr<Instance>> clients;
  std::vector<std::unique_ptr<Got>> got;
  std::vector<Conv> convs;
  for (int i = 0; i < 10; ++i) {
    got.push_back(std::make_unique<Got>());
    // The callback keeps a plain pointer to the heap object. It stays valid as the vector grows,
    // which a pointer into the vector's own storage would not.
    Got *g = got.back().get();
    clients.push_back(std::make_unique<Instance>([g](const Transaction &t) {
      if (t.type == XTYP_ADVDATA) g->data.push_back(t.topic + ":" + t.item + "=" + t.data);
      return value(DDE_FACK);
    }));
    convs.push_back(clients.back()->connect("Svc", "Alpha", nullptr));
    ASSERT_NE(convs.back(), 0u);
    // Clients 0 to 8 keep a loop on Counter; client 9 on another item only.
    Result r;
    ASSERT_TRUE(clients.back()->transact(convs.back(), XTYP_ADVSTART, i < 9 ? "counter" : "other", CF_TEXT, {}, 5000, &r));
  }
  Result r;
  ASSERT_TRUE(clients[0]->transact(convs[0], XTYP_EXECUTE, {}, CF_TEXT, "post", 5000, &r));
  // The clients have no thread of their own, so data reaches their callbacks only while they
  // dispatch. Each try gives all ten one pass without waiting and then looks at the nine with a
  // loop on Counter.
  auto allGot = [&] {
    for (auto &c : clients) c->dispatch(0);
    for (int i = 0; i < 9; ++i)
      if (got[i]->data.empty()) return false;
    return true;
  };
  ASSERT_TRUE(zeltest::waitUntil(allGot, 30000));
  // The loop was started as "counter", yet the data arrives under the spelling used in postAdvise.
  // The server is asked for it by XTYP_ADVREQ, whose answer is "tick Counter".
  EXPECT_EQ(got[0]->data, std::vector<std::string>{"Alpha:Counter=tick Counter"}) << "the data reached the waiting client too";
  EXPECT_TRUE(got[9]->data.empty());
  // The loop is found although the item is spelled differently again, so stopping ignores case as
  // well.
  ASSERT_TRUE(clients[1]->transact(convs[1], XTYP_ADVSTOP, "COUNTER", CF_TEXT, {}, 5000, &r));
  ASSERT_TRUE(clients[0]->transact(convs[0], XTYP_EXECUTE, {}, CF_TEXT, "post", 5000, &r));
  // A second tick at client 2 shows that the new post has gone out. Only then does it mean
  // something that client 1 has received nothing.
  ASSERT_TRUE(zeltest::waitUntil([&] {
    for (auto &c : clients) c->dispatch(0);
    return got[2]->data.size() == 2;
  }, 10000));
  // Gives client 1 a little longer to receive a tick that should not come, before its count is
  // checked.
  clients[1]->dispatch(50);
  EXPECT_EQ(got[1]->data.size(), 1u) << "a stopped loop gets nothing more";
}

TEST_F(DdeChannelTest, WildConnectListsServiceTopicPairs) {
  ThreadServer a("First", alphaServer);
  // An empty topic in the query stands for any topic, so this server answers to that and to its
  // own Beta, and stays silent otherwise.
  ThreadServer b("Second", [](Instance &, const Transaction &t) {
    Result r;
    if (t.type == XTYP_WILDCONNECT && (t.topic.empty() || t.topic == "Beta")) r.topics = {"Beta"};
    return r;
  });
  Instance client([](const Transaction &) { return Result{}; });
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // With no service given, the names come back in lower case; when the caller names the service,
  // as in the next check, the caller's spelling is kept.
  EXPECT_EQ(client.wildConnect({}, {}, nullptr), (Pairs{{"first", "Alpha"}, {"first", "Beta"}, {"second", "Beta"}}));
  EXPECT_EQ(client.wildConnect("Second", {}, nullptr), (Pairs{{"Second", "Beta"}}));
  EXPECT_EQ(client.wildConnect("Nobody", {}, nullptr), Pairs{});
}

TEST_F(DdeChannelTest, OwnServiceAnswersWhileATransactionWaits) {
  // A's request to B makes B ask A back before it answers: A serves while it waits.
  Instance a([](const Transaction &t) {
    if (t.type == XTYP_CONNECT) return value(1);
    if (t.type == XTYP_REQUEST) return text("inner from A");
    return Result{};
  });
  // A is served on the test's own thread and nothing calls dispatch for it. B can reach it only
  // because connect and transact handle incoming calls while they wait.
  ASSERT_EQ(a.registerService("A"), DMLERR_NO_ERROR);
  ThreadServer b("B", [](Instance &self, const Transaction &t) {
    if (t.type == XTYP_CONNECT) return value(1);
    if (t.type != XTYP_REQUEST) return Result{};
    // Runs inside B's callback, while A is blocked in its outer request; if A did not serve during
    // that wait, both sides would stand still until a time-out.
    Conv back = self.connect("A", "T", nullptr);
    Result inner;
    // The inner limit of 5000 is shorter than the outer 10000, so a failure here comes back as "B
    // failed" rather than as a time-out of the outer request.
    bool ok = back && self.transact(back, XTYP_REQUEST, "x", CF_TEXT, {}, 5000, &inner);
    self.disconnect(back);
    return text(ok ? "B saw: " + inner.data : "B failed");
  });
  Conv c = a.connect("B", "T", nullptr);
  ASSERT_NE(c, 0u);
  Result r;
  ASSERT_TRUE(a.transact(c, XTYP_REQUEST, "outer", CF_TEXT, {}, 10000, &r));
  EXPECT_EQ(r.data, "B saw: inner from A");
}

TEST_F(DdeChannelTest, SlowServerTimesOutAndLateReplyIsDropped) {
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  // The handler uses release by reference on the server thread. It is declared before the server,
  // so it outlives that thread.
  ThreadServer server("Slow", [&](Instance &, const Transaction &t) {
    if (t.type == XTYP_CONNECT) return value(1);
    if (t.type == XTYP_REQUEST && t.item == "slow") {
      ++calls;
      zeltest::waitUntil([&] { return release.load(); }, 60000);  // answers only once the client gave up
    }
    return text("reply to " + t.item);
  });
  Instance client([](const Transaction &) { return Result{}; });
  Conv c = client.connect("Slow", "T", nullptr);
  ASSERT_NE(c, 0u);
  Result r;
  // The server is held in its handler, so 50 ms is certain to run out; nothing depends on how fast
  // the machine is.
  EXPECT_FALSE(client.transact(c, XTYP_REQUEST, "slow", CF_TEXT, {}, 50, &r));
  EXPECT_EQ(client.lastError(), DMLERR_DATAACKTIMEOUT);
  // Frees the server, which now answers the abandoned request first. The next transaction on the
  // same conversation must drop that reply and wait for its own.
  release = true;
  ASSERT_TRUE(client.transact(c, XTYP_REQUEST, "fast", CF_TEXT, {}, 10000, &r));
  EXPECT_EQ(r.data, "reply to fast") << "the late reply to the first request is not taken for the second";
}

TEST_F(DdeChannelTest, ServiceFolderSocketModesAndRenaming) {
  // This server runs on the test's thread and answers only while dispatch is called, which matters
  // for the connects further down.
  Instance server([](const Transaction &t) { return value(t.type == XTYP_CONNECT); });
  ASSERT_EQ(server.registerService("One"), DMLERR_NO_ERROR);
  struct stat st {};
  ASSERT_EQ(stat(Instance::serviceFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The socket file carries the service name in lower case, so names that differ only in case meet
  // on the same file.
  ASSERT_EQ(stat((Instance::serviceFolder() + "/one").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ThreadServer rival("ONE", alphaServer);
  EXPECT_EQ(rival.registered(), DMLERR_DLL_USAGE) << "a live program keeps its name";
  // The name becomes a file name, and this one would lead out of the service folder.
  EXPECT_EQ(server.registerService("../x"), DMLERR_INVALIDPARAMETER);
  server.unregisterService("one");
  // Giving up a name removes its socket file, so later clients find no service instead of a silent
  // one.
  EXPECT_NE(stat((Instance::serviceFolder() + "/one").c_str(), &st), 0);
  ASSERT_EQ(server.registerService("Two"), DMLERR_NO_ERROR);
  // The client waits in connect while the server is on this thread: run it from another one.
  std::atomic<Conv> one{1}, two{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    Instance client([](const Transaction &) { return Result{}; });
    one = client.connect("One", "T", nullptr);
    two = client.connect("Two", "T", nullptr);
    done = true;
  });
  // Serves the two connects of the client thread until it reports that it is done, for 10 seconds
  // at most.
  zeltest::waitUntil([&] {
    server.dispatch(10);
    return done.load();
  }, 10000);
  t.join();
  EXPECT_EQ(one.load(), 0u);
  EXPECT_NE(two.load(), 0u);
  // A socket left behind by a program that ended is replaced.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string stale = Instance::serviceFolder() + "/stale";
  std::strcpy(a.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // Closing the descriptor does not remove the file, which leaves a socket that nobody listens on,
  // as after a crash.
  close(fd);
  EXPECT_EQ(server.registerService("Stale"), DMLERR_NO_ERROR);
}

TEST_F(DdeChannelTest, PeerOfAnotherUserIsClosedUnanswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a peer under another uid";
  std::atomic<int> connects{0};
  ThreadServer server("Guarded", [&](Instance &, const Transaction &t) {
    // Runs on the server thread while the test reads the count on its own, hence the atomic.
    if (t.type == XTYP_CONNECT) ++connects;
    return value(1);
  });
  std::string path = Instance::serviceFolder() + "/guarded";
  // Open the way on the file system, so only the credential check stands between.
  for (std::string d = Instance::serviceFolder(); d.size() > dir_.size(); d = d.substr(0, d.rfind('/')))
    chmod(d.c_str(), 0711);
  chmod(dir_.c_str(), 0711);
  // Connecting to a socket file needs write permission on it, which the normal mode 0600 keeps
  // from other users.
  chmod(path.c_str(), 0666);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group ids go first, since after giving up uid 0 the process may no longer change them.
    // Exit code 10 means the change failed, 11 that no connection was made and 12 that a reply
    // came.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) _exit(11);
    Frame f;
    f.kind = FrameKind::Connect;
    f.topic = "T";
    std::string b = EncodeFrame(f);
    // The server may close the connection before the frame is sent. MSG_NOSIGNAL turns that into
    // an error return instead of a signal that would end the child.
    if (send(fd, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size())) _exit(0);  // already closed
    char c;
    ssize_t n = read(fd, &c, 1);
    // _exit skips the exit handlers and buffered output the child inherited from the test program.
    _exit(n == 0 || n < 0 ? 0 : 12);  // the end of the stream, never a reply
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Checked before the client below connects, because that accepted connect raises the same
  // counter.
  EXPECT_EQ(connects.load(), 0) << "the callback never saw the other user's peer";
  // The same user still gets in.
  Instance client([](const Transaction &) { return Result{}; });
  // Shows that the service is still running and that the peer was refused for its user, not
  // because the server had stopped answering.
  EXPECT_NE(client.connect("Guarded", "T", nullptr), 0u);
}

}  // namespace
