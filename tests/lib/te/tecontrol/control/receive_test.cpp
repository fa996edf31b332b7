// The control's receive filter: its own host sequences (command text, terminal-name query)
// are taken out of the stream, everything else reaches the emulation unchanged, across batch
// boundaries; the answerback character is answered and not shown.
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

#include <sys/eventfd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using plat::com::ComPtr;

namespace {

// A family that records the bytes the engine hands it, installed for the session's emulation.
std::string g_received;
// When set, each '?' is answered with the next letter, and the bytes already waiting for the
// host's writer at that moment are noted.
CDataPump *g_answerPump = nullptr;
std::vector<uint32_t> g_waitingAtAnswer;
// When set, the family stops the engine's block after each byte, as an event to the owner does.
bool g_stopEachByte = false;
int recordInput(TESession *s, int byte) {
  g_received += static_cast<char>(byte);
  if (g_stopEachByte) s->inputBreak = 1;
  if (g_answerPump && byte == '?') {
    g_waitingAtAnswer.push_back(*reinterpret_cast<uint32_t *>(g_answerPump->View() + zelcom::kOffCountB));
    TESendChar(s, 'A' + static_cast<int>(g_waitingAtAnswer.size()) - 1);
  }
  return 0;
}
const char *noKey(TESession *, int) { return nullptr; }
int noAction(TESession *, int) { return 0; }
int noReset(TESession *, const char *) { return 0; }
const TEEmulatorOps kRecorder = {recordInput, noKey, noAction, noReset};

// The control reads its host bytes from the client half of a pump pair.
void attachPumpTo(CTecontrolCtrl *control, tetest::BrokenConnection &conn, tetest::PumpPair &p) {
  conn.AddRef();
  auto client = std::make_unique<CTConnectionClient>(&conn);
  client->m_pDataPump = std::move(p.client);
  control->m_pMainConn = std::move(client);
}

class ReceiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TEOverrideEmulation(7, &kRecorder);
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    ASSERT_EQ(control->Session()->emulationWanted, 7);
    control->Advise(&events, &cookie);
    g_received.clear();
  }
  void TearDown() override {
    control->Unadvise(cookie);
    control.reset();
    TEOverrideEmulation(7, nullptr);
  }
  void feed(const std::string &bytes) {
    control->ReceiveBatch(reinterpret_cast<const BYTE *>(bytes.data()), static_cast<int>(bytes.size()));
  }
  // The control's main connection writes into the pair's pump; the test reads the server side.
  void attachPump(tetest::BrokenConnection &conn, tetest::PumpPair &p) { attachPumpTo(control.get(), conn, p); }
  tetest::InProcessServer server;
  tetest::EventLog events;
  ComPtr<CTecontrolCtrl> control;
  DWORD cookie = 0;
};

// n bytes of host output that changes colour every few characters (ESC [ 3 1 m text ...).
std::string colours(size_t n) {
  static const char kPattern[] = "\x1b[31mab\x1b[mc\x1b[1;32md";
  std::string out;
  while (out.size() < n) out += kPattern[out.size() % (sizeof kPattern - 1)];
  return out;
}

}  // namespace

TEST_F(ReceiveFixture, HostSequencesAreFilteredAndOthersPassUnchanged) {
  struct Case {
    std::vector<std::string> batches;
    std::string engine;
    std::vector<std::string> commands;
  } cases[] = {
      // In long output full of escapes the road's sequences are found wherever they stand: at a
      // block's end with the byte after it in the next block, deep inside, and at the read's end.
      {{colours(63) + "\x1b&oFat\r" + colours(80)}, colours(63) + colours(80), {"at"}},
      {{colours(64) + "\x1b\x1bttyname\x1b" + "z"}, colours(64) + "z", {}},
      {{colours(127) + "\x1b&oFdeep\r" + colours(5)}, colours(127) + colours(5), {"deep"}},
      {{colours(200) + "\x1b", "&oFend\r"}, colours(200), {"end"}},
      {{colours(200) + "\x1b", "[m"}, colours(200) + "\x1b[m", {}},
      {{"ab\x1b&", "oFxy\rcd"}, "abcd", {"xy"}},
      {{"\x1b&x"}, "\x1b&x", {}},
      {{"\x1b&oq"}, "\x1b&oq", {}},
      {{"\x1b", "Z"}, "\x1bZ", {}},
      {{"\x1b\x1btty\x1b"}, "\x1b\x1btty\x1b", {}},
      {{"\x1b\x1bttyname\x1b", "ok"}, "ok", {}},  // the query is answered, not shown
      {{"\x1b&oF\r"}, "", {""}},
  };
  for (auto &k : cases) {
    g_received.clear();
    events.events.clear();
    for (auto &b : k.batches) feed(b);
    EXPECT_EQ(g_received, k.engine) << k.engine;
    std::vector<std::string> commands;
    for (auto &e : events.events)
      if (e.first == 26) commands.push_back(e.second.at(0));
    EXPECT_EQ(commands, k.commands) << k.engine;
  }
}

// An ESC pair of the road's whose next bytes leave its sequence is host output, and so are the
// bytes after it up to the one that left: none of them starts a sequence of the road's, also
// where the engine stops within them (after each byte here) and the road goes on from there.
TEST_F(ReceiveFixture, EscapePairsThatLeaveTheRoadsSequencesAreHostOutputUpToWhereTheyLeft) {
  struct Case {
    std::string batch, engine;
    std::vector<std::string> commands;
  } cases[] = {
      {colours(40) + "\x1b\x1b[31mx" + colours(40), colours(40) + "\x1b\x1b[31mx" + colours(40), {}},
      // The byte that leaves the name query is an ESC: the command after it is text.
      {"a\x1b\x1btty\x1b&oFno\rb", "a\x1b\x1btty\x1b&oFno\rb", {}},
      {"\x1b\x1b\x1b\x1bttyname\x1bz", "\x1b\x1b\x1b\x1bttyname\x1bz", {}},
      {"\x1b&\x1b&oFno\r", "\x1b&\x1b&oFno\r", {}},
      {"\x1b&o\x1b\x1bttyname\x1bz", "\x1b&o\x1b\x1bttyname\x1bz", {}},
      // After the pairs that left, the road's own sequences are still found.
      {"\x1b\x1b[m\x1b&x\x1b&oFyes\r\x1b\x1bttyname\x1b" "c", "\x1b\x1b[m\x1b&xc", {"yes"}},
      {"\x1b\x1bt\x1b\x1bttyname\x1b", "\x1b\x1bt\x1b\x1bttyname", {}},  // the last ESC waits
      {"\x1b\x1bttyname", "", {}},  // not yet known: the next read decides
  };
  for (bool stopEachByte : {false, true}) {
    g_stopEachByte = stopEachByte;
    for (auto &k : cases) {
      SCOPED_TRACE(testing::PrintToString(k.batch) + (stopEachByte ? " stopped after each byte" : ""));
      g_received.clear();
      events.events.clear();
      feed(k.batch);
      EXPECT_EQ(g_received, k.engine);
      std::vector<std::string> commands;
      for (auto &e : events.events)
        if (e.first == 26) commands.push_back(e.second.at(0));
      EXPECT_EQ(commands, k.commands);
      feed("\r");  // ends a query left open
    }
  }
  g_stopEachByte = false;
}

TEST_F(ReceiveFixture, AnswerbackCharacterIsNotShownWhileAnAnswerbackIsSet) {
  TESession *s = control->Session();
  s->WRUChar = 5;
  s->WRU = "ABC";
  s->wruSet = true;
  feed("a\x05" "b");
  EXPECT_EQ(g_received, "ab");
  s->WRU.clear();
  g_received.clear();
  feed("\x05");
  EXPECT_EQ(g_received, "\x05");
}

TEST(SendPathTest, LineEndsExpandAsAddCrAndAddLfAsk) {
  struct Case {
    const char *in;
    bool cr, lf;
    const char *out;
  } cases[] = {
      {"ab\n", true, false, "ab\r\n"}, {"ab\r", true, false, "ab\r"}, {"a\rb", false, true, "a\r\nb"},
      {"\r\n", true, true, "\r\n\r\n"}, {"a\r\n", false, false, "a\r\n"},
  };
  for (auto &k : cases) EXPECT_EQ(CTecontrolCtrl::ExpandLineEnds(k.in, k.cr, k.lf), k.out) << k.in;
}

TEST_F(ReceiveFixture, SendBytesExpandsOnTheWireAndEchoesTheBytesAsGivenInHalfDuplex) {
  tetest::BrokenConnection conn;
  tetest::PumpPair p;
  attachPump(conn, p);
  TESession *s = control->Session();
  s->AddCR = 1;
  s->DuplexMode = 1;
  control->SendBytes("ab\n", 3, false);
  BYTE out[64];
  int n = sizeof out;
  ASSERT_EQ(p.server->ReadMemory(out, &n, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), "ab\r\n");
  EXPECT_EQ(g_received, "ab\n");

  // A block longer than the pump's area goes out whole, in pieces, while the server drains.
  std::string big(3 * zelcom::capacityB(zelcom::sharedSize(64)) + 5, 'z');
  s->AddCR = 0;
  s->DuplexMode = 0;
  std::string drained;
  std::thread server([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (drained.size() < big.size() && std::chrono::steady_clock::now() < end) {
      BYTE buf[512];
      int len = sizeof buf;
      if (p.server->ReadMemory(buf, &len, nullptr, nullptr, 50) == 0) drained.append(reinterpret_cast<char *>(buf), len);
    }
  });
  EXPECT_GT(control->SendToHost(big.data(), static_cast<int>(big.size())), 0);
  server.join();
  EXPECT_EQ(drained, big);
  control->m_pMainConn->m_pDataPump.reset();  // the pump belongs to the pair
  control->m_pMainConn.reset();
}

// The name query is answered with the local address, looked up once for the connection: the
// lookup may wait on the resolver, and a host that asks again and again must not hold the
// window's thread that long each time.
TEST_F(ReceiveFixture, TheNameQueryIsLookedUpOnceAndAnsweredEveryTime) {
  tetest::BrokenConnection conn;
  tetest::PumpPair p;
  attachPump(conn, p);
  int lookups = 0;
  control->m_localAddressLookup = [&] {
    ++lookups;
    return std::string("192.0.2.7");
  };
  const std::string query = "\x1b\x1bttyname\x1b";
  feed(query + "a" + query);
  feed(query + "b");
  EXPECT_EQ(g_received, "ab");
  EXPECT_EQ(lookups, 1);
  std::string sent;
  for (int k = 0; k < 3 && sent.size() < 3 * 10; ++k) {
    BYTE out[256];
    int n = sizeof out;
    if (p.server->ReadMemory(out, &n, nullptr, nullptr, 1000) != 0) break;
    sent.append(reinterpret_cast<char *>(out), static_cast<size_t>(n));
  }
  EXPECT_EQ(sent, "192.0.2.7\n192.0.2.7\n192.0.2.7\n");
  control->m_pMainConn->m_pDataPump.reset();  // the pump belongs to the pair
  control->m_pMainConn.reset();
}

// The answers the engine gives while it works through a batch reach the host's writer in one
// piece, in order, once the batch is done.
TEST_F(ReceiveFixture, AnswersWithinABatchGoToTheHostTogetherAfterIt) {
  tetest::BrokenConnection conn;
  tetest::PumpPair p;
  attachPump(conn, p);
  g_answerPump = p.server;
  g_waitingAtAnswer.clear();
  feed("x?y?z?");
  g_answerPump = nullptr;
  EXPECT_EQ(g_received, "x?y?z?");
  EXPECT_EQ(g_waitingAtAnswer, (std::vector<uint32_t>{0, 0, 0}));
  BYTE out[64];
  int n = sizeof out;
  ASSERT_EQ(p.server->ReadMemory(out, &n, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), "ABC");

  // Outside a batch a send goes at once, as before.
  control->SendByte('k');
  n = sizeof out;
  ASSERT_EQ(p.server->ReadMemory(out, &n, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), "k");
  control->m_pMainConn->m_pDataPump.reset();  // the pump belongs to the pair
  control->m_pMainConn.reset();
}

namespace {

// The whole screen as text with each cell's attribute word, the cursor and the scroll-back count.
std::string screenState(TESession *s) {
  std::string out;
  for (int r = 0; r < s->rows; ++r) {
    for (int c = 0; c < s->cols; ++c) {
      TECell cell = TEGetCell(s, c, r);
      out += std::to_string(TECellAttr(cell)) + ":" + std::to_string(TECellUnicode(cell)) + " ";
    }
    out += "\n";
  }
  return out + "cursor " + std::to_string(s->curRow) + "," + std::to_string(s->curCol) + " sb " +
         std::to_string(s->sbCount);
}

struct VtRoad {
  VtRoad() {
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    control->createControlWindow(0, 0, 640, 400);
    TESetEmulation(control->Session(), 31);  // VT420
    control->Advise(&events, &cookie);
  }
  ~VtRoad() {
    control->Unadvise(cookie);
    control.reset();
  }
  void feed(const std::string &bytes) {
    control->ReceiveBatch(reinterpret_cast<const BYTE *>(bytes.data()), static_cast<int>(bytes.size()));
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (auto &e : events.events)
      if (e.first == 26) out.push_back(e.second.at(0));
    return out;
  }
  tetest::EventLog events;
  ComPtr<CTecontrolCtrl> control;
  DWORD cookie = 0;
};

}  // namespace

// The road hands whole reads to the engine; where the reads are cut must not matter. The stream
// mixes the road's own sequences (a command, the answerback character) with colours, UTF-8,
// scrolling, a region and wrapping.
TEST(ReceiveBlocks, ScreenAndCommandsAreTheSameWhereverTheReadsAreCut) {
  std::string stream;
  for (int i = 0; i < 40; ++i) {
    stream += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " caf\xc3\xa9 \xe2\x94\x80";
    if (i % 7 == 3) stream += "\x1b&oFcmd" + std::to_string(i) + "\r";
    if (i % 9 == 5) stream += "\x05";
    if (i == 20) stream += "\x1b[5;15r\x1b[10;1H";
    if (i == 30) stream += "\x1b[r\x1b[24;1H";
    stream += std::string(i % 5 == 0 ? 90 : 3, 'x') + "\x1b[0m\r\n";
  }
  stream += "\x1b[1;1Htop\x1b\x1bttynam";  // a name query cut short stays data

  auto run = [&](size_t piece) {
    VtRoad road;
    TESession *s = road.control->Session();
    s->WRUChar = 5;
    s->WRU = "ABC";
    s->wruSet = true;
    for (size_t at = 0; at < stream.size(); at += piece) road.feed(stream.substr(at, piece));
    return std::make_pair(screenState(s), road.commands());
  };
  const auto whole = run(stream.size());
  EXPECT_EQ(whole.second.size(), 6u);
  for (size_t piece : {1u, 2u, 3u, 7u, 64u, 1000u}) {
    const auto cut = run(piece);
    EXPECT_EQ(cut.first, whole.first) << "reads of " << piece << " bytes";
    EXPECT_EQ(cut.second, whole.second) << "reads of " << piece << " bytes";
  }
}

// What the engine knows of the screen (an erase that finds the rows below blank, the blank rows
// at the foot) holds from one block of a read to the next, but not across an event to the owner,
// whose handler may write cells itself: here the command handler writes a cell on a row a clear
// left blank, and the erase after the command, in the same read, must erase it.
TEST(ReceiveBlocks, CellsAnEventHandlerWritesAreSeenByTheBytesAfterTheEvent) {
  struct Writer : tetest::EventLog {
    TESession *s = nullptr;
    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *p, VARIANT *r) override {
      if (id == 26 && s) s->rowPtr[10][5] = TEMakeCell('X', 0);
      return tetest::EventLog::Invoke(id, flags, p, r);
    }
  };
  struct Case {
    int emulation;
    const char *clear, *eraseBelow;
  };
  // TVI950 and ADM1 (ESC *, home and ESC Y), VT420 (ESC [ 2 J, home and ESC [ J).
  const Case kCases[] = {{13, "\x1b*", "\x1e\x1bY"}, {17, "\x1b*", "\x1e\x1bY"}, {31, "\x1b[2J", "\x1b[H\x1b[J"}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.emulation);
    auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    TESession *s = control->Session();
    TESetEmulation(s, c.emulation);
    Writer writer;
    writer.s = s;
    DWORD cookie = 0;
    control->Advise(&writer, &cookie);
    const std::string read = std::string(c.clear) + "top\x1b&oFcmd\r" + c.eraseBelow + "after";
    control->ReceiveBatch(reinterpret_cast<const BYTE *>(read.data()), static_cast<int>(read.size()));
    ASSERT_EQ(writer.count(26), 1);
    EXPECT_EQ(TECellAttr(scrGetCell(s, 5, 10)) & TE_CHAR_MASK, static_cast<uint32_t>(' '));
    EXPECT_EQ(TECellAttr(scrGetCell(s, 0, 0)) & TE_CHAR_MASK, static_cast<uint32_t>('a'));
    control->Unadvise(cookie);
  }
}

// The data road drops the notifications that came while it read, as it read until the pump was
// empty; a host write that lands between its last read and that drop (while it paints) must
// still be read. No read thread runs here, so a lost notification leaves the bytes in the pump
// for good. The host writes a line, waits until the road took it, and varies the moment of its
// next write across the road's paint.
TEST(ReceiveRoad, HostDataThatComesAsTheRoadStopsReadingIsStillRead) {
  VtRoad road;
  tetest::BrokenConnection conn;
  tetest::PumpPair p(4096);
  attachPumpTo(road.control.get(), conn, p);
  const HWND window = road.control->hwnd();
  const auto *countA = reinterpret_cast<const volatile uint32_t *>(p.server->View() + zelcom::kOffCountA);
  constexpr int kLines = 300;
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; i < kLines; ++i) {
      // Up to a few hundred microseconds of spinning, different for each line.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((i * 37) % 400);
      while (std::chrono::steady_clock::now() < until) {
      }
      const std::string line = "\r\nline " + std::to_string(i);
      p.server->WriteMemory(reinterpret_cast<const BYTE *>(line.data()), static_cast<int>(line.size()));
      PostMessage(window, WM_HAVEDATA, 0, 0);
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (*countA != 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
      if (*countA != 0) break;
      taken = i + 1;
    }
    done = true;
  });
  plat::runLoopUntil([&] { return done.load(); }, 60000);
  host.join();
  EXPECT_EQ(taken.load(), kLines) << "a line stayed in the pump";
  road.control->m_pMainConn->m_pDataPump.reset();  // the pump belongs to the pair
  road.control->m_pMainConn.reset();
}

// A typed key's echo can come while the road that sent the key still runs: the road's look
// for surplus notifications also serves the host's socket, which reads the echo into the pump
// and notifies. The echo is read and shown by that same run, not left to a notification
// behind the messages the look queued meanwhile (the key's release), a turn of the loop for
// each. A watched descriptor stands for the socket here.
TEST(ReceiveRoad, HostDataReadWhileTheRoadLooksForNotificationsShowsInThatRun) {
  VtRoad road;
  tetest::BrokenConnection conn;
  tetest::PumpPair p(4096);
  attachPumpTo(road.control.get(), conn, p);
  TESession *s = road.control->Session();
  const HWND window = road.control->hwnd();
  const int socket = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(socket, 0);
  int reads = 0;
  const int watch = plat::watchDescriptor(socket, [&] {
    uint64_t n;
    if (::read(socket, &n, sizeof n) != sizeof n) return;
    ++reads;
    p.server->WriteMemory(reinterpret_cast<const BYTE *>("ab"), 2);
    PostMessage(window, WM_HAVEDATA, 0, 0);
  });
  ASSERT_NE(watch, 0);
  // The echo shows where the cursor stands.
  const int row = s->curRow, col = s->curCol;
  auto text = [&](int count) {
    std::string out;
    for (int c = col; c < col + count; ++c) out += static_cast<char>(TECellAttr(TEGetCell(s, c, row)) & 0xFF);
    return out;
  };
  const uint64_t one = 1;
  ASSERT_EQ(::write(socket, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  PostMessage(window, WM_KEYUP, 0x41, 0);
  road.control->GotDataEx(0, 0, 4096);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(text(2), "ab") << "the echo waits in the pump for a notification of its own";
  // The notification the watch posted went with the run: none is left for the loop.
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, window, WM_HAVEDATA, WM_HAVEDATA, PM_REMOVE));
  plat::unwatchDescriptor(watch);
  ::close(socket);
  road.control->m_pMainConn->m_pDataPump.reset();  // the pump belongs to the pair
  road.control->m_pMainConn.reset();
}
