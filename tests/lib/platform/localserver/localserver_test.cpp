// The automation sockets: calls and object references across the socket, references released
// by the client or with its connection, malformed frames, the folder and socket modes, and the
// refusal of another user's peer.
#include "platform/localserver/localserver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/com/bstr.h"
#include "runtime_dir_fixture.h"
#include "support/wait.h"

using namespace plat::localserver;
using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

const CLSID kClass = {0x12345678, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
// Counts the live Echo objects. It is atomic because the server's thread makes and frees them
// while the test's thread reads the count.
std::atomic<int> g_objects{0};

// Member 1 makes a new object; member 2 answers its arguments as text; member 3 fails.
class Echo : public IDispatch {
 public:
  Echo() { ++g_objects; }
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // The new count is kept in a local, because refs_ is gone once the object has deleted itself.
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Any name but "Make" gets id 2, so a lookup here never fails.
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override {
    *id = plat::com::utf16ToUtf8(reinterpret_cast<const char16_t *>(name)) == "Make" ? 1 : 2;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, WORD, DISPPARAMS *p, VARIANT *result) override {
    Variant r;
    if (id == 3) return E_FAIL;
    if (id == 1) {
      Echo *e = new Echo;
      r = Variant::fromDispatch(e);
      // A new Echo starts with one reference, held by its creator. Dropping it leaves the Variant
      // as the only holder, so the object dies with the last reference to the result.
      e->Release();
    } else {
      std::string text;
      for (UINT i = 0; i < p->cArgs; ++i) {
        Variant a;
        VariantCopy(a.get(), &p->rgvarg[i]);
        // Each argument becomes "type:text;", so a long of -7 gives "3:-7;" and a null object
        // gives "9:null;".
        text += std::to_string(a.type()) + ":" + (a.type() == VT_DISPATCH ? std::string(a.asDispatch() ? "obj" : "null") : a.asText()) + ";";
      }
      r = Variant::fromText(text);
    }
    VariantClear(result);
    *result = *r.get();
    // The value was moved out bit by bit. Emptying r keeps its destructor from freeing the string
    // or releasing the object that the caller now owns.
    VariantInit(r.get());
    return S_OK;
  }

 private:
  // Being private, the destructor can only be reached through Release(), which rules out an Echo
  // on the stack.
  virtual ~Echo() { --g_objects; }
  std::atomic<ULONG> refs_{1};
};

class EchoFactory : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *, REFIID riid, void **ppv) override {
    Echo *e = new Echo;
    HRESULT hr = e->QueryInterface(riid, ppv);
    // QueryInterface took a reference for the caller, so this drops the creator's one. If the
    // interface was refused, it deletes the object.
    e->Release();
    return hr;
  }
};

// A server that runs its loop on a thread of its own, as the program's loop would.
class ThreadServer {
 public:
  ThreadServer() {
    // Listening starts before the thread does, so clients can connect as soon as the constructor
    // returns and ok no longer changes.
    ok = server.listen(kClass, &factory);
    thread = std::thread([this] {
      while (!stop) {
        server.dispatch(10);
        // The server is only asked for its counts on its own thread. Tests read these copies,
        // which lag by up to one pass of the loop, and so they poll for a value.
        connections = static_cast<int>(server.connectionCount());
        references = static_cast<int>(server.referenceCount());
      }
    });
  }
  // The thread must be joined before the members go, since it uses server until it sees stop, at
  // the latest after the current dispatch(10).
  ~ThreadServer() {
    stop = true;
    thread.join();
  }
  // Declared before server and so destroyed after it, because listen() was given its address.
  EchoFactory factory;
  LocalServer server;
  bool ok = false;
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0}, references{0};
  std::thread thread;
};

Variant callOn(IDispatch *d, DISPID id, std::vector<Variant> args, HRESULT *hr = nullptr) {
  std::vector<VARIANT> raw;
  // These are plain bit copies: args still owns the strings and objects, so raw must not be
  // cleared and is valid only while args lives. The order is kept, and Echo reads from index 0.
  for (auto &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  Variant r;
  HRESULT h = d->Invoke(id, DISPATCH_METHOD, &p, r.get());
  if (hr) *hr = h;
  return r;
}

// Connects without the client library, so a test can send bytes of its own choice. Returns -1 on
// failure; otherwise the caller closes the descriptor.
int rawConnect(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Frame createFrame() {
  Frame f;
  f.kind = Kind::Create;
  f.seq = 1;
  f.clsid = kClass;
  return f;
}

using LocalServerTest = RuntimeDirTest;

}  // namespace

TEST_F(LocalServerTest, CallsAndReferencesCrossTheSocketAndGoWithTheirRelease) {
  ThreadServer s;
  ASSERT_TRUE(s.ok);
  struct stat st;
  ASSERT_EQ(stat(SocketPathFor(kClass).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/norvane/automation").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ServingProcess(kClass), getpid());

  {
    ComPtr<IDispatch> root;
    ASSERT_EQ(ConnectLocalObject(kClass, IID_IDispatch, root.putVoid()), S_OK);
    DISPID id = 0;
    EXPECT_EQ(root->GetIDsOfNames(u"Make", &id), S_OK);
    EXPECT_EQ(id, 1);
    Variant child = callOn(root.get(), 1, {});
    ASSERT_EQ(child.type(), VT_DISPATCH);
    ASSERT_NE(child.asDispatch(), nullptr);
    // The two references are root and child.
    EXPECT_TRUE(zeltest::waitUntil([&] { return s.references == 2; }, 30000));
    Variant echoed = callOn(child.asDispatch(), 2,
                            {Variant::fromLong(-7), Variant::fromText("a\"b\n\xc3\xa9"), Variant::fromBool(true),
                             Variant::missing(), Variant::fromShort(3), child, Variant::fromDispatch(nullptr)});
    // The numbers are the VARIANT types: 3 long, 8 string, 11 bool with true as -1, 10 the missing
    // argument, 2 short and 9 object.
    EXPECT_EQ(echoed.asText(), "3:-7;8:a\"b\n\xc3\xa9;11:-1;10:;2:3;9:obj;9:null;");
    HRESULT hr = S_OK;
    callOn(root.get(), 3, {}, &hr);
    EXPECT_EQ(hr, E_FAIL);
    child = Variant();  // the client's release reaches the server
    EXPECT_TRUE(zeltest::waitUntil([&] { return s.references == 1; }, 30000));
    EXPECT_EQ(g_objects.load(), 1);
    // A second child stays unreleased: the connection's end takes it along.
    Variant leftover = callOn(root.get(), 1, {});
    EXPECT_TRUE(zeltest::waitUntil([&] { return g_objects == 2; }, 30000));
    int fd = rawConnect(SocketPathFor(kClass));
    ASSERT_GE(fd, 0);
    std::string create = EncodeFrame(createFrame());
    ASSERT_EQ(send(fd, create.data(), create.size(), 0), static_cast<ssize_t>(create.size()));
    char buf[64];
    // Waiting for the reply makes sure the server has made the object before the connection is
    // dropped.
    EXPECT_GT(read(fd, buf, sizeof buf), 0);
    close(fd);  // gone without a release
    // Back to root and leftover: the raw connection's object went with it, while the other
    // connection was left alone.
    EXPECT_TRUE(zeltest::waitUntil([&] { return g_objects == 2 && s.connections == 1; }, 30000));
  }
  EXPECT_TRUE(zeltest::waitUntil([&] { return s.connections == 0 && g_objects == 0; }, 30000));
}

TEST_F(LocalServerTest, AMalformedFrameClosesItsConnection) {
  ThreadServer s;
  ASSERT_TRUE(s.ok);
  // The lengths are spelled out because the literals hold zero bytes. In the last three the first
  // byte matches what follows the four-byte prefix (5 of 9, 6 of 10, 10 of 14), so the length is
  // not what gets them refused.
  const std::string bad[] = {
      std::string("\xff\xff\xff\x7f", 4),                               // a length beyond the bound
      std::string("\x05\x00\x00\x00\x09\x01\x00\x00\x00", 9),           // an unknown kind
      std::string("\x06\x00\x00\x00\x04\x01\x00\x00\x00\x01", 10),      // a cut field
      std::string("\x0a\x00\x00\x00\x04\x01\x00\x00\x00\x01\x00\x00\x00\x00", 14),  // extra bytes
  };
  for (const std::string &b : bad) {
    int fd = rawConnect(SocketPathFor(kClass));
    ASSERT_GE(fd, 0);
    // The server may close first; without MSG_NOSIGNAL the send could then kill the test with
    // SIGPIPE.
    ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);  // closed, never answered
    close(fd);
  }
  // An unknown object is refused, not a crash, and the connection stays.
  ComPtr<IDispatch> root;
  ASSERT_EQ(ConnectLocalObject(kClass, IID_IDispatch, root.putVoid()), S_OK);
  EXPECT_EQ(callOn(root.get(), 2, {Variant::fromLong(1)}).asText(), "3:1;");
}

TEST_F(LocalServerTest, APeerOfAnotherUserIsClosedUnanswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a peer under another uid";
  ThreadServer s;
  ASSERT_TRUE(s.ok);
  std::string path = SocketPathFor(kClass);
  // Open the way on the file system, so only the credential check stands between.
  for (std::string d = path.substr(0, path.rfind('/')); d.size() >= dir_.size(); d = d.substr(0, d.rfind('/')))
    chmod(d.c_str(), 0711);
  // On Linux, connecting to a Unix socket needs write permission on its file.
  chmod(path.c_str(), 0666);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, since a process that has given up uid 0 may no longer change it.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    int fd = rawConnect(path);
    if (fd < 0) _exit(11);
    std::string f = EncodeFrame(createFrame());
    // A failed send means the server has already closed the connection, which counts as a refusal.
    // The other codes name the step that went wrong: 10 the change of user, 11 the connect, 12 an
    // answer received.
    if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) _exit(0);
    char c;
    ssize_t n = read(fd, &c, 1);
    _exit(n <= 0 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The Create frame was never acted on, either.
  EXPECT_EQ(g_objects.load(), 0);
}

TEST_F(LocalServerTest, ASecondServerOfALiveClassIsRefusedAndNoServerMeansNotRegistered) {
  ComPtr<IDispatch> none;
  // This must run before the server below starts, while nothing listens for the class.
  EXPECT_EQ(ConnectLocalObject(kClass, IID_IDispatch, none.putVoid()), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ServingProcess(kClass), -1);
  ThreadServer s;
  ASSERT_TRUE(s.ok);
  EchoFactory f;
  LocalServer second;
  // The first server is still listening here, so the class is taken even though both are in one
  // process.
  EXPECT_FALSE(second.listen(kClass, &f));
}
