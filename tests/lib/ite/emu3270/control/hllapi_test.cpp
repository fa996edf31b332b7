// The HLLAPI responder of the 3270 control, driven by a separate client process written in C
// that maps the session's slot and sends operations through hllgate32's request path, against
// screens of the fake TN3270 host.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "control_fixture.h"
#include "platform/folders.h"
#include "platform/ipc/shared.h"
#include "platform/ui/toolkit.h"
#include "winhllapi/hllgate.h"

namespace peer3270 {
namespace {

// One private run-time folder for the whole program: the library keeps its shared objects
// open for the life of the process, as the control's process does.
class RuntimeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/hllrunXXXXXX";
    dir_ = mkdtemp(tmpl);
    plat::setEnv("XDG_RUNTIME_DIR", dir_);
    plat::setEnv("ZEL_INSTALL_DIR", ZEL_BIN_DIR);
  }
  void TearDown() override {
    plat::ipc::SharedMemory::unlink(HLLAPI_MAPPING_NAME);
    plat::ipc::SharedMemory::unlink("Norvane HLLAPI Sessions");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// The C client: commands in, one answer line out; the test's thread keeps pumping its window
// messages while it waits, since the requests are answered on it.
class Client {
 public:
  explicit Client(char letter, int timeoutMs = 30000) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const std::string lib = std::string(ZEL_BIN_DIR) + "/hllgate32.so";
      const std::string l(1, letter), t = std::to_string(timeoutMs);
      execl(HLLAPI_CLIENT, HLLAPI_CLIENT, lib.c_str(), l.c_str(), t.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    ready_ = Line();
  }
  ~Client() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      int st = 0;
      if (!zeltest::waitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, 10000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  const std::string &Ready() const { return ready_; }
  std::string Ask(const std::string &command) {
    const std::string l = command + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "write failed";
    return Line();
  }
  // Sends an operation and answers "ok <message result>".
  std::string Send(int op, long long lParam = 0) { return Ask("send " + std::to_string(op) + " " + std::to_string(lParam)); }
  int Get(int offset, int width = 4) { return std::atoi(Ask("get " + std::to_string(offset) + " " + std::to_string(width)).c_str()); }
  void Set(int offset, int width, long long v) {
    Ask("set " + std::to_string(offset) + " " + std::to_string(width) + " " + std::to_string(v));
  }
  // Puts a text (zero-terminated) into the string area and its length at 7128.
  void Text(const std::string &s) {
    std::ostringstream o;
    o << "text";
    for (unsigned char ch : s) o << ' ' << std::hex << static_cast<int>(ch);
    o << " 0";
    Ask(o.str());
    Set(HLLAPI_OFF_LENGTH, 4, static_cast<long long>(s.size()));
  }
  // The first n bytes of the string area as text.
  std::string Data(int n) {
    std::istringstream in(Ask("data " + std::to_string(n)));
    std::string out, b;
    while (in >> b) out += static_cast<char>(std::stoi(b, nullptr, 16));
    return out;
  }

 private:
  std::string Line() {
    const DWORD start = GetTickCount();
    for (;;) {
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      char tmp[4096];
      const ssize_t n = read(out_, tmp, sizeof tmp);
      if (n > 0) {
        buf_.append(tmp, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return "eof";
      if (GetTickCount() - start > 60000) return "timeout";
      plat::pumpPending();
      plat::waitForWork(1000, &out_, 1);
    }
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_, ready_;
};

// 24x80: a protected "HELLO WORLD" at 0, an input field at 20 holding "INPUT", a protected
// label at 40, a non-display input field at 60 holding "SECRET", a field of length 0 at 70, a
// protected "ROW THREE TEXT" at 160; the cursor at 21.
const char *kScreen24 =
    "F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 40 E6 D6 D9 D3 C4 11 40 D4 1D 40 C9 D5 D7 E4 E3 11 40 E8 1D 60 D7 C1 E2 "
    "E2 E6 D6 D9 C4 7A 11 40 7C 1D 4C E2 C5 C3 D9 C5 E3 11 C1 C6 1D 60 1D 60 11 C2 60 1D 60 D9 D6 E6 40 E3 C8 D9 C5 "
    "C5 40 E3 C5 E7 E3 11 40 D5 13";
const char *kAllProtected = "F5 C3 11 40 40 1D 60 D6 D5 D3 E8 11 C1 E4 1D 60 D3 D6 C3 D2 C5 C4";
const char *kUnformatted = "F5 C3 11 40 40 D7 D3 C1 C9 D5 40 E3 C5 E7 E3";
// 27x132 (Erase/Write Alternate): an extended protected field in colour 2 at 0, an input
// field at 132, a protected field at 200; the cursor at 133.
const char *kWide =
    "7E C3 11 40 40 29 02 C0 60 42 F2 E6 C9 C4 C5 40 E2 C3 D9 C5 C5 D5 11 C2 C4 1D 40 C9 D5 11 C3 C8 1D 60 C5 D5 C4 "
    "11 C2 C5 13";

struct HllapiResponder : ControlFixture {
  TempDir dir;
  std::unique_ptr<FakeHost> host;

  void Start(const char *screen, std::vector<std::string> options = {}, const char *expect = nullptr) {
    host = std::make_unique<FakeHost>(dir, std::vector<std::string>{screen}, options);
    ASSERT_GT(host->Port(), 0);
    ConnectTo(host->Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenText().find(expect ? expect : "HELLO") != std::string::npos; }));
    ASSERT_EQ(Register('B'), 1);
  }
  int Register(char letter, const char *longName = "SESSB") {
    const LONG w = static_cast<LONG>(reinterpret_cast<uintptr_t>(c->hwnd()));
    return Call("WinHLLAPI_Register", {Variant::fromLong(w), Variant::fromText(std::string(1, letter)),
                                       Variant::fromText(longName)})
        .asLong();
  }
};

TEST_F(HllapiResponder, RegistrationPutsTheSessionInTheSharedTable) {
  Start(kScreen24);
  Client cl('B');
  EXPECT_EQ(cl.Ready(), "ready mapped 0001 Brelvon Plus emulator");
  EXPECT_EQ(cl.Ask("table"), "count 1 B:SESSB");
  // The same letter twice is refused and leaves the first window in place.
  EXPECT_EQ(Register('b'), 0);
  EXPECT_EQ(cl.Ask("table"), "count 1 B:SESSB");
  EXPECT_EQ(Register('1'), 0);
  // Unregistering frees the entry; another process then reaches no session.
  Call("WinHLLAPI_UnRegister", {Variant::fromLong(static_cast<LONG>(reinterpret_cast<uintptr_t>(c->hwnd())))});
  EXPECT_EQ(cl.Ask("table"), "count 0");
  EXPECT_EQ(cl.Send(0), "fail -1");
  // The lower-case letter takes entry B and keeps its case.
  EXPECT_EQ(Register('b', "LONGNAMEXYZ"), 1);
  EXPECT_EQ(cl.Ask("table"), "count 1 b:LONGNAM");
}

TEST_F(HllapiResponder, StatusCursorReserveAndRelease) {
  Start(kScreen24);
  Client cl('B');
  EXPECT_EQ(cl.Send(0), "ok 0");
  EXPECT_EQ(cl.Get(0), 0x1014);
  EXPECT_EQ(cl.Send(1), "ok 0");
  EXPECT_EQ(cl.Get(0), 21);
  // Reserve takes the session from the operator: busy, keyboard lock event; release gives it
  // back.
  const int locks = events.count(7), unlocks = events.count(8);
  EXPECT_EQ(cl.Send(2), "ok 0");
  cl.Send(0);
  EXPECT_EQ(cl.Get(0), 0x1015);
  EXPECT_EQ(events.count(7), locks + 1);
  EXPECT_NE(ite::TN3270_StatusMessageText(c->Screen()).find("X SYSTEM"), std::string::npos);
  EXPECT_EQ(cl.Send(3), "ok 0");
  cl.Send(0);
  EXPECT_EQ(cl.Get(0), 0x1014);
  EXPECT_EQ(events.count(8), unlocks + 1);
  // Set cursor: a position inside the screen moves it, one outside is refused.
  EXPECT_EQ(cl.Send(4, 100), "ok 0");
  EXPECT_EQ(c->Engine().cursorAddress, 100);
  cl.Send(4, 1920);
  cl.Send(4, -1);
  EXPECT_EQ(c->Engine().cursorAddress, 100);
  // Transfers are refused at once, and the transfer status reports the refusal.
  cl.Set(HLLAPI_OFF_POSITION, 4, 0);
  EXPECT_EQ(cl.Send(17), "ok 0");
  EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 301);
  EXPECT_EQ(cl.Send(19), "ok 0");
  EXPECT_EQ(cl.Get(0), 301);
}

TEST_F(HllapiResponder, WideScreenWithExtendedAttributesAndLockedKeyboard) {
  Put("Emulation", Variant::fromLong(26));
  Put("ExtendedAttributes", Variant::fromBool(true));
  Start(kWide, {"--no-answer"}, "WIDE");
  Client cl('B');
  cl.Send(0);
  EXPECT_EQ(cl.Get(0), 0x8054);
  cl.Text("@E");
  EXPECT_EQ(cl.Send(12), "ok 0");
  ASSERT_TRUE(PumpUntil([&] { return host->Records().size() == 1; }));
  cl.Send(0);
  EXPECT_EQ(cl.Get(0), 0x8056);
  // A locked keyboard refuses copy-string and answers copy-screen with "inhibited".
  cl.Text("ZZ");
  cl.Set(HLLAPI_OFF_POSITION, 4, 134);
  cl.Send(11);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 5);
  cl.Set(HLLAPI_OFF_POSITION, 4, 1);
  cl.Set(HLLAPI_OFF_LENGTH, 4, 27 * 132);
  cl.Send(16);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_LENGTH), 27 * 132);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 5);
  EXPECT_EQ(cl.Data(12), " WIDE SCREEN");
  // With extended attribute bytes: a pair for each position; the field's colour 2 in host form.
  cl.Set(HLLAPI_OFF_POSITION, 4, 1);
  cl.Set(HLLAPI_OFF_LENGTH, 4, 8);
  cl.Set(HLLAPI_OFF_EAB, 4, 1);
  cl.Send(16);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_LENGTH), 8);
  const std::string pairs = cl.Data(8);
  EXPECT_EQ(pairs[0], ' ');
  EXPECT_EQ(pairs[2], 'W');
  EXPECT_EQ(pairs[4], 'I');
}

TEST_F(HllapiResponder, SendKeyStrings) {
  Start(kScreen24);
  Client cl('B');
  cl.Set(HLLAPI_OFF_ESCAPE, 1, '@');
  // "@@" is the escape character, then the key E.
  cl.Text("@@E");
  EXPECT_EQ(cl.Send(12), "ok 0");
  EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 0);
  EXPECT_EQ(ScreenRow(0).substr(21, 5), "@EPUT");
  // A, tab, b: b lands in the next input field.
  cl.Text("A@Tb");
  cl.Send(12);
  EXPECT_EQ(ScreenRow(0).substr(21, 5), "@EAUT");
  EXPECT_EQ(c->Engine().cursorAddress, 62);
  // Invalid strings: an "@" that starts no mnemonic, a control byte.
  struct Bad {
    std::string text;
  } bad[] = {{"@q"}, {"AB@"}, {std::string("A\x01")}, {"@S@Q"}};
  for (const auto &b : bad) {
    cl.Text(b.text);
    cl.Send(12);
    EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 2) << b.text;
  }
  // Enter stops the string: what follows it is dropped.
  cl.Text("X@EYZ");
  cl.Send(12);
  ASSERT_TRUE(PumpUntil([&] { return host->Records().size() == 1; }));
  const std::string rec = host->Records()[0];
  EXPECT_EQ(rec.substr(0, 2), "7D");
  EXPECT_EQ(rec.find("E8 E9"), std::string::npos) << rec;  // no "YZ"
  // The hidden field's typed text went to the host, but never shows on a copy.
  EXPECT_NE(rec.find("11 40 7D 82"), std::string::npos) << rec;  // "b" at 61... then X at 62
}

// An application that reserves the session keeps the operator out, not itself: its own keys
// go into the field and its Enter reaches the host; after the release the operator types again.
TEST_F(HllapiResponder, KeysOfTheApplicationThatReservedTheSession) {
  Start(kScreen24);
  Client cl('B');
  cl.Set(HLLAPI_OFF_ESCAPE, 1, '@');
  EXPECT_EQ(cl.Send(2), "ok 0");
  cl.Text("OK@E");
  EXPECT_EQ(cl.Send(12), "ok 0");
  EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 0);
  ASSERT_TRUE(PumpUntil([&] { return host->Records().size() == 1; })) << ScreenRow(0);
  EXPECT_EQ(host->Records()[0], "7D 40 D7 11 40 D5 D6 D2 D7 E4 E3");
  ASSERT_TRUE(PumpUntil([&] { return !c->Engine().keyboardLocked; }));
  EXPECT_EQ(cl.Send(3), "ok 0");
  Keys("Z");
  EXPECT_EQ(ScreenRow(0).substr(21, 5), "OKZUT");
}

TEST_F(HllapiResponder, SearchAndFieldOperations) {
  Start(kScreen24);
  Client cl('B');
  struct Case {
    int op;
    const char *text;
    int start0;  // 0-based, as the library sends it
    int from, back;
    int length, rc;
  } cases[] = {
      {6, "WORLD", 0, 0, 0, 8, 0},         {6, "ROW THREE", 0, 0, 0, 162, 0}, {6, "NOPE", 0, 0, 0, 0, 24},
      {6, "HELLO", 100, 1, 0, 2, 0},       {6, "HELLO", 100, 1, 1, 2, 0},    {6, "WORLDINPUT", 0, 0, 0, 0, 24},
      {5, "PUT", 25, 0, 0, 24, 0},         {5, "INPUT", 30, 1, 0, 22, 0},       {5, "HELLO", 30, 1, 1, 2, 0},
  };
  for (const auto &k : cases) {
    cl.Text(k.text);
    cl.Set(HLLAPI_OFF_POSITION, 4, k.start0);
    cl.Set(HLLAPI_OFF_SRCHFROM, 4, k.from);
    cl.Set(HLLAPI_OFF_SRCHBKWD, 4, k.back);
    cl.Send(k.op);
    EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), k.rc) << k.op << " " << k.text;
    EXPECT_EQ(cl.Get(HLLAPI_OFF_LENGTH), k.length) << k.op << " " << k.text;
  }
  cl.Set(HLLAPI_OFF_SRCHFROM, 4, 0);
  cl.Set(HLLAPI_OFF_SRCHBKWD, 4, 0);
  // Field attribute, position and length: mode bytes at 0 and 1.
  struct FieldCase {
    int op;
    const char *mode;
    int pos1, length, rc;
  } fields[] = {
      {8, "  ", 30, 22, 0},  {9, "  ", 30, 19, 0}, {8, "NU", 2, 22, 0},  {8, "PU", 45, 22, 0},
      {8, "NP", 30, 42, 0},  {8, "T ", 71, 0, 28}, {9, "  ", 71, 0, 28}, {8, "  ", 0, 0, 2},
      {8, "  ", 1921, 0, 2},
  };
  for (const auto &f : fields) {
    cl.Ask("clear");
    cl.Ask(std::string("text ") + (f.mode[0] == ' ' ? "20" : std::to_string(0).c_str()));
    std::ostringstream t;
    t << "text " << std::hex << static_cast<int>(f.mode[0]) << ' ' << static_cast<int>(f.mode[1]);
    cl.Ask(t.str());
    cl.Set(HLLAPI_OFF_POSITION, 4, f.pos1);
    cl.Send(f.op);
    EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), f.rc) << f.op << " " << f.mode << " " << f.pos1;
    if (f.rc != 2) {
      EXPECT_EQ(cl.Get(HLLAPI_OFF_LENGTH), f.length) << f.op << " " << f.mode << " " << f.pos1;
    }
  }
  // Query field attribute: the attribute byte of the position's field.
  cl.Set(HLLAPI_OFF_POSITION, 4, 25);
  cl.Send(7);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 0);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_LENGTH), c->Engine().ps[20]);
}

TEST_F(HllapiResponder, FieldSearchesOnScreensWithoutInputOrFields) {
  Start(kAllProtected, {}, "ONLY");
  Client cl('B');
  cl.Ask("text 4E 55");  // next unprotected
  cl.Set(HLLAPI_OFF_POSITION, 4, 3);
  cl.Send(8);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 24);
  host->Stop();
  ASSERT_TRUE(PumpUntil([&] { return !Get("IsConnected").asBool(); }));
  host = std::make_unique<FakeHost>(dir, std::vector<std::string>{kUnformatted});
  ConnectTo(host->Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenText().find("PLAIN") != std::string::npos; }));
  for (int op : {5, 6, 7, 8, 9, 10, 15}) {
    cl.Text("PLAIN");
    cl.Set(HLLAPI_OFF_POSITION, 4, 1);
    cl.Send(op);
    EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), 24) << op;
  }
  // Copy screen on an unformatted screen runs once round to the start.
  cl.Set(HLLAPI_OFF_POSITION, 4, 1);
  cl.Set(HLLAPI_OFF_LENGTH, 4, 5000);
  cl.Send(16);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_LENGTH), 1920);
  EXPECT_EQ(cl.Data(10), "PLAIN TEXT");
}

TEST_F(HllapiResponder, CopiesWithSmallRoomsHiddenFieldsAndHostileValues) {
  Start(kScreen24);
  Client cl('B');
  struct Case {
    int op, pos1, room, written, rc;
    const char *text;
  } cases[] = {
      {16, 1, 12, 12, 0, " HELLO WORLD"},
      {16, 1, 5, 5, 0, " HELL"},
      {15, 30, 3, 3, 0, " IN"},
      // The non-display field copies as blanks, with its attribute position and the next one.
      {15, 62, 100, 11, 0, "           "},
      {16, 61, 8, 8, 0, " SECRET "},  // placeholder, checked below
      // Lengths from the client are clamped to the string area; a negative one copies nothing.
      {16, 1, 100000, 1920, 0, nullptr},
      {16, 1, -5, 0, 0, nullptr},
      {16, 1921, 10, 0, 2, nullptr},
      {15, 0, 10, 0, 2, nullptr},
  };
  for (const auto &k : cases) {
    cl.Ask("clear");
    cl.Set(HLLAPI_OFF_POSITION, 4, k.pos1);
    cl.Set(HLLAPI_OFF_LENGTH, 4, k.room);
    cl.Send(k.op);
    EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), k.rc) << k.op << " " << k.pos1 << " " << k.room;
    if (k.rc) continue;
    EXPECT_EQ(cl.Get(HLLAPI_OFF_LENGTH), k.written) << k.op << " " << k.pos1 << " " << k.room;
    const std::string got = cl.Data(k.written);
    EXPECT_EQ(got.find("SECRET"), std::string::npos) << k.op << " " << k.pos1;
    if (k.text && std::string(k.text).find("SECRET") == std::string::npos) {
      EXPECT_EQ(got, k.text);
    }
  }
  // Copy string to screen and field: truncation to the room, protected fields refused.
  struct Put {
    int op, pos1;
    const char *text;
    int rc, length;
  } puts[] = {{11, 22, "XY", 0, 2}, {11, 38, "ABCDE", 6, 3}, {10, 30, "Q", 0, 1}, {10, 2, "NO", 5, 2},
              {11, 2, "NO", 5, 2},  {11, 0, "NO", 2, 2},     {11, 5000, "NO", 2, 2}};
  for (const auto &p : puts) {
    cl.Text(p.text);
    cl.Set(HLLAPI_OFF_POSITION, 4, p.pos1);
    cl.Send(p.op);
    EXPECT_EQ(cl.Get(HLLAPI_OFF_POSITION), p.rc) << p.op << " " << p.text;
    EXPECT_EQ(cl.Get(HLLAPI_OFF_LENGTH), p.length) << p.op << " " << p.text;
  }
  EXPECT_EQ(ScreenRow(0).substr(20, 20), " QYPUT           ABC");
  EXPECT_EQ(c->Engine().cursorAddress, 21);
  // The update stamp grows with a change of the screen and only then.
  cl.Send(13);
  const int s1 = cl.Get(0);
  EXPECT_EQ(cl.Send(13), "ok 1");
  EXPECT_EQ(cl.Get(0), s1);
  cl.Text("Z");
  cl.Set(HLLAPI_OFF_POSITION, 4, 30);
  cl.Send(11);
  cl.Send(13);
  EXPECT_EQ(cl.Get(0), s1 + 1);
}

TEST_F(HllapiResponder, WindowCoordinatesAndStatus) {
  Start(kScreen24);
  Client cl('B');
  MoveWindow(c->hwnd(), 40, 30, 640, 400, TRUE);
  cl.Send(21);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_RECT), 40);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_RECT + 4), 30);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_RECT + 8), 680);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_RECT + 12), 430);
  // Minimise and size: the size applies to the rectangle taken before minimising.
  cl.Set(HLLAPI_OFF_WSFUNC, 1, 1);
  cl.Set(HLLAPI_OFF_WSFLAGS, 2, 0x0401);
  cl.Set(HLLAPI_OFF_WSCX, 2, 300);
  cl.Set(HLLAPI_OFF_WSCY, 2, 200);
  cl.Send(22);
  EXPECT_TRUE(IsIconic(c->hwnd()));
  RECT r{};
  GetWindowRect(c->hwnd(), &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.right - r.left, 300);
  cl.Set(HLLAPI_OFF_WSFUNC, 1, 2);
  cl.Send(22);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_WSFLAGS, 2) & 0x0408, 0x0408);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_WSCX, 2), 300);
  cl.Set(HLLAPI_OFF_WSFUNC, 1, 3);
  cl.Send(22);
  EXPECT_EQ(cl.Get(HLLAPI_OFF_WSEXT + 8), 0x00010001);
  EXPECT_GT(cl.Get(HLLAPI_OFF_WSEXT, 2), 0);
}

}  // namespace
}  // namespace peer3270
