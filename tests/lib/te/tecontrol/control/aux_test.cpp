// The control's auxiliary serial port and its main serial connection: the settings each hands
// the serial connection, the pass-through printing filter with its terminators (the port is a
// pty whose master the test holds), and aux input sent on to the host only while allowed.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/print.h"
#include "support/wait.h"
#include "testing.h"

using plat::com::ComPtr;
using tetest::intProp;

namespace {

// A serial port of the server: a pty whose slave is linked as DIR/com<n>, the master held here.
class PtyPort {
 public:
  PtyPort(const std::filesystem::path &dir, int n) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    ok_ = symlink(ptsname(master_), (dir / ("com" + std::to_string(n))).c_str()) == 0;
    // The slave end stays raw so that every byte arrives unchanged.
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
  }
  ~PtyPort() {
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return ok_ && master_ >= 0; }
  // What arrives within ms milliseconds (returns early once `want` bytes are in).
  std::string read(size_t want, int ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void write(const std::string &bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int master_ = -1;
  bool ok_ = false;
};

std::vector<LONG> serialIds(const tetest::BrokenConnection &c) {
  std::vector<LONG> ids;
  for (auto &p : c.props)
    if (p.first >= PROP_SERIAL_PORT && p.first <= PROP_SERIAL_XONXOFF) ids.push_back(p.first);
  return ids;
}

const std::vector<LONG> kSerialOrder = {PROP_SERIAL_PORT,    PROP_SERIAL_BAUD,   PROP_SERIAL_STOPBITS,
                                        PROP_SERIAL_WORDLEN, PROP_SERIAL_PARITY, PROP_SERIAL_DTR,
                                        PROP_SERIAL_RTS,     PROP_SERIAL_XONXOFF};

// The value the connection was given for each serial setting, in the order of kSerialOrder.
void expectSerialValues(const tetest::BrokenConnection &c, const std::vector<LONG> &want) {
  ASSERT_EQ(want.size(), kSerialOrder.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(intProp(c, kSerialOrder[i]), want[i]) << "setting " << kSerialOrder[i];
}

class AuxSerialSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mgr.registerAsServer(&cookie), S_OK);
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    mgr.types.clear();
    s = control->Session();
  }
  void TearDown() override {
    control.reset();
    CoRevokeClassObject(cookie);
  }
  tetest::RecordingManager mgr;
  DWORD cookie = 0;
  ComPtr<CTecontrolCtrl> control;
  TESession *s = nullptr;
};

}  // namespace

TEST_F(AuxSerialSettings, MainSerialClientTakesTheMainGroupInItsOrderAndNumbersPortsFromZero) {
  control->m_comPort = "3";
  s->baud[0] = 19200;
  s->stopBits[0] = 2;
  s->dataBits[0] = 7;
  s->parity[0] = 2;
  s->serialDTR[0] = 1;
  s->serialRTS[0] = 1;
  s->serialXonXoff[0] = 1;
  s->baud[1] = 1200;  // the aux group is not read
  auto c = control->m_aux.MakeMainSerialClient();
  ASSERT_NE(c, nullptr);
  EXPECT_NE(dynamic_cast<CTAsynchClient *>(c.get()), nullptr);
  EXPECT_EQ(mgr.types, (std::vector<LONG>{OTASYNCH}));
  EXPECT_EQ(serialIds(mgr.last), kSerialOrder);
  expectSerialValues(mgr.last, {2, 19200, 2, 7, 2, 1, 1, 1});
}

TEST_F(AuxSerialSettings, MainSerialClientNeedsAPortNumberAndARate) {
  struct Case {
    std::string port;
    int baud;
    bool made;
  } cases[] = {
      {"1", 9600, true},
      {"12,x", 9600, true},  // the leading number counts
      {"", 9600, false},
      {"0", 9600, false},
      {"COM1", 9600, false},  // no leading number
      {"1", 0, false},
      {"99999999999", 9600, false},         // does not fit
      {std::string(81, '1'), 9600, false},  // longer than a port text may be
  };
  for (const Case &k : cases) {
    mgr.types.clear();
    control->m_comPort = k.port;
    s->baud[0] = k.baud;
    EXPECT_EQ(control->m_aux.MakeMainSerialClient() != nullptr, k.made)
        << "port '" << k.port << "' baud " << k.baud;
    EXPECT_EQ(mgr.types.size(), k.made ? 1u : 0u);
  }
}

TEST_F(AuxSerialSettings, AuxClientIsMadeOnlyWhenConfiguredWithTheAuxGroupInOrder) {
  // Not configured: no port number, or no rate.
  for (auto [port, baud] : {std::pair<std::string, int>{"", 9600}, {"2", 0}, {"0", 9600}}) {
    s->auxPort = port;
    s->auxBaud = baud;
    control->m_aux.Prepare();
    EXPECT_FALSE(control->m_aux.Exists()) << port << " " << baud;
    EXPECT_EQ(control->m_aux.Attach(), 0);
  }
  EXPECT_TRUE(mgr.types.empty());

  s->auxPort = "2";
  s->auxBaud = 4800;
  s->auxDataBits = 7;
  s->stopBits[1] = 2;
  s->parity[1] = 1;
  s->serialDTR[1] = 1;
  s->serialRTS[1] = 0;
  s->serialXonXoff[1] = 1;
  s->baud[0] = 38400;  // the main group is not read
  TESetPrintState(s, 5);
  tetest::TraceCapture trace(0x800);
  control->m_aux.Prepare();
  ASSERT_TRUE(control->m_aux.Exists());
  EXPECT_EQ(s->localPrintState, 0) << "both local print states are cleared";
  EXPECT_EQ(mgr.types, (std::vector<LONG>{OTASYNCH}));
  EXPECT_EQ(serialIds(mgr.last), kSerialOrder);
  expectSerialValues(mgr.last, {1, 4800, 2, 7, 1, 1, 0, 1});
  EXPECT_EQ(intProp(mgr.last, PROP_OWNER_WINDOW), -999) << "the window handle is set at attach";

  // A second preparation keeps the client it has.
  control->m_aux.Prepare();
  EXPECT_EQ(mgr.types.size(), 1u);

  // The recorder's pump is never opened: the attach fails and says so.
  EXPECT_NE(control->m_aux.Attach(), 0);
  EXPECT_EQ(intProp(mgr.last, PROP_OWNER_WINDOW),
            static_cast<LONG>(reinterpret_cast<intptr_t>(control->hwnd())));
  const std::string t = trace.text();
  EXPECT_NE(t.find("CTecontrolCtrl::Connect AUX_CONN_1"), std::string::npos) << t;
  EXPECT_NE(t.find("CTecontrolCtrl::Connect AUX_CONN_2"), std::string::npos) << t;
  control->m_aux.Drop();
  EXPECT_FALSE(control->m_aux.Exists());
  EXPECT_EQ(control->m_aux.ReadEvent(), nullptr);
}

TEST_F(AuxSerialSettings, ConnectSetsUpTheAuxPortBeforeTheMainConnectionAndDropsItOnFailure) {
  s->auxPort = "2";
  s->auxBaud = 9600;
  s->auxDataBits = 8;
  control->m_connectionType = 0;
  control->m_node = "127.0.0.1";
  control->m_netPort = 23;
  // The recorder's pumps never open, so the main attach fails and both clients go.
  EXPECT_NE(control->Connect(), 0);
  EXPECT_EQ(mgr.types, (std::vector<LONG>{OTASYNCH, OTTELNET}));
  auto firstIndex = [&](LONG id) {
    for (size_t i = 0; i < mgr.last.props.size(); ++i)
      if (mgr.last.props[i].first == id) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(firstIndex(PROP_SERIAL_PORT), 0);
  ASSERT_GE(firstIndex(PROP_PORT), 0);
  EXPECT_LT(firstIndex(PROP_SERIAL_XONXOFF), firstIndex(PROP_PORT)) << "the aux settings come first";
  EXPECT_FALSE(control->m_aux.Exists());
  EXPECT_FALSE(control->GetIsConnected());
}

namespace {

// A control with a window whose aux port is a pty (server port 1, aux port number 2).
class AuxPortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tecontrol-aux-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("ZEL_SERIAL_DEVICE", (dir / "com%d").c_str(), 1);
    port = std::make_unique<PtyPort>(dir, 1);
    ASSERT_TRUE(port->ok());
    ASSERT_TRUE(server.ok());
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    s = control->Session();
    s->auxPort = "2";
    s->auxBaud = 9600;
    s->auxDataBits = 8;
    control->m_aux.Prepare();
    ASSERT_TRUE(control->m_aux.Exists());
    ASSERT_EQ(control->m_aux.Attach(), 0);
    ASSERT_NE(control->m_aux.ReadEvent(), nullptr);
    // The port is open once the pump reports the connect.
    ASSERT_TRUE(zeltest::waitUntil(
        [&] {
          int got = 0;
          BYTE b[16];
          return control->m_aux.Client()->Read(b, sizeof b, &got) == -2;
        },
        30000))
        << "the aux port did not open";
  }
  void TearDown() override {
    if (control) control->m_aux.Drop();
    control.reset();
    port.reset();
    unsetenv("ZEL_SERIAL_DEVICE");
    std::filesystem::remove_all(dir);
  }
  // What reached the port before a marker byte sent after everything else: bytes that leaked
  // to the port show up ahead of the marker. The print state is left as it was.
  std::string portUpToMarker(size_t expected) {
    const int state = s->localPrintState;
    s->localPrintState |= 4;
    control->m_aux.Aux_Send(kMarker);
    s->localPrintState = state;
    std::string got = port->read(expected + 1, 30000);
    if (!got.empty() && got.back() == kMarker) got.pop_back();
    else got += "<no marker>";
    return got;
  }
  static constexpr char kMarker = '~';
  // Host bytes as the receive path hands them on: what the filter does not take is shown.
  std::string feed(const std::string &bytes) {
    std::string shown;
    for (unsigned char b : bytes)
      if (!control->m_aux.PassThrough(b)) shown += static_cast<char>(b);
    return shown;
  }
  std::filesystem::path dir;
  std::unique_ptr<PtyPort> port;
  tetest::InProcessServer server;
  ComPtr<CTecontrolCtrl> control;
  TESession *s = nullptr;
};

}  // namespace

TEST_F(AuxPortOnPty, PassThroughSendsHostBytesToThePortUntilATerminator) {
  constexpr int kVT220 = 3, kVT100 = 5, kWyse60 = 10, kWyse60_25 = 11, kWyse50 = 14;
  struct Case {
    const char *what;
    int emulation;
    std::string host;
    std::string toPort;
    int stateAfter;  // the local print state bits after the bytes (bit 0 starts set as well)
    std::string shown;
  } cases[] = {
      {"ESC [ 4 i ends it", kVT220, "AB\x1b[4iCD", "AB", 1, "CD"},
      {"DC4 ends it on Wyse", kWyse60,
       "AB\x14"
       "CD",
       "AB", 1, "CD"},
      {"DC4 ends it on WYSE60-25", kWyse60_25, "\x14", "", 1, ""},
      {"DC4 ends it on WYSE50", kWyse50, "x\x14", "x", 1, ""},
      {"DC4 is data elsewhere", kVT100,
       "A\x14"
       "B",
       "A\x14"
       "B",
       5, ""},
      {"other CSI i goes out", kVT220, "\x1b[5i", "\x1b[5i", 5, ""},
      {"ESC [ 4 other goes out", kVT220, "\x1b[4x", "\x1b[4x", 5, ""},
      {"ESC other goes out", kVT220, "\x1bZ", "\x1bZ", 5, ""},
      {"ESC ESC: the second ESC is plain data", kVT220, "\x1b\x1b[4i", "\x1b\x1b[4i", 5, ""},
      {"ESC [ 6 i clears bit 0 only", kVT220, "\x1b[6iQ", "Q", 4, ""},
      {"ESC [ 6 other goes out", kVT220, "\x1b[6j", "\x1b[6j", 5, ""},
      {"ESC d SP clears bit 0 on Wyse", kWyse60,
       "\x1b"
       "d Z",
       "Z", 4, ""},
      {"ESC d $ clears bit 0 on Wyse", kWyse60,
       "\x1b"
       "d$",
       "", 4, ""},
      {"ESC d other goes out on Wyse", kWyse60,
       "\x1b"
       "dx",
       "\x1b"
       "dx",
       5, ""},
      {"ESC d is data elsewhere", kVT220,
       "\x1b"
       "d ",
       "\x1b"
       "d ",
       5, ""},
      {"binary bytes pass unchanged", kVT220, std::string("\x00\xff\x80\r\n", 5),
       std::string("\x00\xff\x80\r\n", 5), 5, ""},
  };
  for (const Case &k : cases) {
    s->emulation = k.emulation;
    TESetPrintState(s, 5);
    const std::string shown = feed(k.host);
    EXPECT_EQ(s->localPrintState, k.stateAfter) << k.what;
    EXPECT_EQ(portUpToMarker(k.toPort.size()), k.toPort) << k.what;
    EXPECT_EQ(shown, k.shown) << k.what;
    EXPECT_EQ(control->m_aux.PassState(), 0) << k.what;
  }
}

TEST_F(AuxPortOnPty, ATerminatorSplitAcrossBatchesStillEndsPassThrough) {
  s->emulation = 3;
  TESetPrintState(s, 4);
  EXPECT_EQ(feed("data\x1b["), "");
  EXPECT_EQ(control->m_aux.PassState(), 3);
  EXPECT_EQ(feed("4"), "");
  EXPECT_EQ(feed("iscreen"), "screen");
  EXPECT_EQ(s->localPrintState & 4, 0);
  EXPECT_EQ(portUpToMarker(4), "data");
}

TEST_F(AuxPortOnPty, WithoutPassThroughNothingGoesToThePort) {
  TESetPrintState(s, 10);
  EXPECT_EQ(feed("plain"), "plain");
  control->m_aux.Aux_Send('x');  // only while bit 2 is set
  EXPECT_EQ(portUpToMarker(0), "");
}

TEST_F(AuxPortOnPty, AuxInputIsTracedAndDroppedWhileBitZeroIsClear) {
  // No main connection here: the byte can only be traced. With bit 0 clear it stops there.
  tetest::TraceCapture trace(0x800);
  TESetPrintState(s, 2);
  port->write("k");
  ASSERT_TRUE(zeltest::waitUntil([&] { return control->m_aux.Client()->BytesAvailable() > 0; }, 30000));
  control->m_aux.ReadAux();
  const std::string t = trace.text();
  EXPECT_NE(t.find("CTecontrolCtrl::Aux_Recv AUX->Q: 6b"), std::string::npos) << t;
  EXPECT_EQ(t.find("Q->HOST"), std::string::npos) << t;
}

// The host starts pass-through printing in the middle of one read: the rest of that read goes to
// the port up to the terminator, and the screen shows only what came before and after.
TEST_F(AuxPortOnPty, PassThroughStartedInsideOneReadTakesTheRestOfThatRead) {
  ASSERT_EQ(TESetEmulation(s, 3), 0);
  const std::string host = "on\x1b[5iPORT\x1b[2Jdata\x1b[4ioff";
  control->ReceiveBatch(reinterpret_cast<const BYTE *>(host.data()), static_cast<int>(host.size()));
  EXPECT_EQ(port->read(12, 30000), "PORT\x1b[2Jdata");
  std::string row;
  for (int c = 0; c < 5; ++c) row += static_cast<char>(TECellAttr(TEGetCell(s, c, s->curRow)) & TE_CHAR_MASK);
  EXPECT_EQ(row, "onoff") << "cursor " << s->curRow << "," << s->curCol;
  EXPECT_EQ(s->localPrintState & 4, 0);
}
