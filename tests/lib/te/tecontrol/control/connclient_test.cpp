// Connection clients and the data-pump client against the communications server linked into
// the test: the pump protocol seen from the client, writes that must not hang, attaching, and
// creating the server.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "te/tecontrol/control/connclient.h"
#include "testing.h"
#include "zelcom/datapump.h"

using namespace std::chrono_literals;
using tetest::BrokenConnection;
using tetest::PumpPair;

namespace {

std::string readAll(CDataPumpClient &c, int cap, int *result) {
  BYTE buf[256];
  int got = 0;
  *result = c.ReadMemory(buf, cap, &got);
  return std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(got));
}

}  // namespace

TEST(DataPumpClientTest, NoticesComeBeforeTheDataQueuedBehindThem) {
  PumpPair p;
  p.hostSends("hello");
  p.server->NotifyConnected();
  int r;
  EXPECT_EQ(readAll(*p.client, 256, &r), "");
  EXPECT_EQ(r, PUMP_CONNECTED);
  EXPECT_EQ(readAll(*p.client, 3, &r), "hel");  // a short read leaves the rest for the next one
  EXPECT_EQ(r, 3);
  p.server->NotifyBinaryMode();
  readAll(*p.client, 256, &r);
  EXPECT_EQ(r, PUMP_BINARY);  // reported even though data waits
  EXPECT_EQ(readAll(*p.client, 256, &r), "lo");
  p.server->NotifyDisconnect();
  readAll(*p.client, 256, &r);
  EXPECT_EQ(r, PUMP_DISCONNECTED);
  readAll(*p.client, 256, &r);
  EXPECT_EQ(r, 0);
}

TEST(DataPumpClientTest, HostThatSendsAndClosesAtOnceLosesNoOutput) {
  PumpPair p;
  p.server->NotifyConnected();
  int r;
  readAll(*p.client, 256, &r);
  EXPECT_EQ(r, PUMP_CONNECTED);
  p.hostSends("bye");
  p.server->NotifyDisconnect();
  EXPECT_EQ(readAll(*p.client, 256, &r), "bye");
  readAll(*p.client, 256, &r);
  EXPECT_EQ(r, PUMP_DISCONNECTED);
}

TEST(DataPumpClientTest, WriteLengthsAndTheDisconnectNotice) {
  PumpPair p;
  const uint32_t capB = zelcom::capacityB(zelcom::sharedSize(64));
  std::vector<BYTE> big(capB + 1, 'x');
  int w = -5;
  EXPECT_EQ(p.client->WriteMemory(big.data(), static_cast<int>(big.size()), &w), -3);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(p.client->WriteMemory(nullptr, 1, &w), -3);
  EXPECT_EQ(p.client->WriteMemory(big.data(), static_cast<int>(capB), &w), static_cast<int>(capB));
  EXPECT_EQ(w, static_cast<int>(capB));
  // The server takes what was written.
  std::vector<BYTE> got(capB);
  int n = static_cast<int>(capB);
  EXPECT_EQ(p.server->ReadMemory(got.data(), &n, nullptr), 0);
  EXPECT_EQ(n, static_cast<int>(capB));
  // A write while the disconnect notice waits fails and leaves the notice to the reader, after
  // the host's last bytes (an answer to a query in a backlog must not end the session early).
  p.hostSends("last");
  p.server->NotifyDisconnect();
  EXPECT_EQ(p.client->WriteMemory(big.data(), 1, &w), -1);
  int r;
  EXPECT_EQ(readAll(*p.client, 256, &r), "last");
  readAll(*p.client, 256, &r);
  EXPECT_EQ(r, PUMP_DISCONNECTED);
}

TEST(DataPumpClientTest, WriterWaitingForRoomReturnsWhenTheServerDisconnectsOrTheClientStops) {
  for (bool byStop : {false, true}) {
    PumpPair p;
    const int capB = static_cast<int>(zelcom::capacityB(zelcom::sharedSize(64)));
    std::vector<BYTE> fill(static_cast<size_t>(capB), 'x');
    int w = 0;
    ASSERT_EQ(p.client->WriteMemory(fill.data(), capB, &w), capB);
    // Area B is full and nobody drains it.
    auto writer = std::async(std::launch::async, [&] {
      int written = 0;
      return p.client->WriteMemory(fill.data(), 1, &written);
    });
    EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout);
    if (byStop)
      p.client->SetStop(1);
    else
      p.server->NotifyDisconnect();
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready) << (byStop ? "stop" : "disconnect");
    EXPECT_EQ(writer.get(), -1);
  }
}

TEST(DataPumpClientTest, ReadCharTakesBufferedBytesAndTimesOut) {
  PumpPair p;
  EXPECT_EQ(p.client->ReadChar(0), -2);  // no time at all: nothing buffered
  p.hostSends("ab");
  EXPECT_EQ(p.client->ReadChar(2), 'a');
  EXPECT_EQ(p.client->Available(), 1);
  EXPECT_EQ(p.client->ReadChar(2), 'b');
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(p.client->ReadChar(1), -2);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
}


TEST(ConnectionClientTest, AttachFailsWhenThePumpCannotBeOpened) {
  BrokenConnection conn;
  {
    conn.AddRef();  // the client takes over this reference
    CTConnectionClient c(&conn);
    EXPECT_EQ(c.Attach(), -4);
    EXPECT_FALSE(c.IsAttached());
    EXPECT_EQ(conn.detached, 1);  // the unusable pump went back to the server
    int w = 0;
    const BYTE b = 'x';
    EXPECT_EQ(c.Write(&b, 1, &w), -1);
    EXPECT_EQ(c.SetPropInt(PROP_LF_DELAY, 5), 1);
  }
  EXPECT_EQ(conn.ref, 1u);
  EXPECT_EQ(conn.props, (std::vector<std::pair<LONG, LONG>>{{PROP_LF_DELAY, 5}}));
}

TEST(ConnectionClientTest, TelnetClientAttachesOnceAndIsFoundAgainByItsHandle) {
  tetest::InProcessServer server;
  ASSERT_TRUE(server.ok());
  CTConnectionManagerClient mgr;
  ASSERT_TRUE(mgr.HasManager());
  CTTelnetClient c(&mgr, OTTELNET);
  ASSERT_TRUE(c.m_pConnection);
  EXPECT_TRUE(c.m_pTcp);
  EXPECT_TRUE(c.m_pTelnet);
  ASSERT_EQ(c.Attach(), 0);
  EXPECT_TRUE(c.IsAttached());
  EXPECT_NE(c.GetReadEvent(), nullptr);
  EXPECT_EQ(c.Attach(), -1);  // a second pump would be orphaned
  std::string handle = c.GetPortableHandle();
  ASSERT_FALSE(handle.empty());
  auto again = mgr.ConnectionFromHandle(handle);
  ASSERT_TRUE(again);
  EXPECT_NE(dynamic_cast<CTTelnetClient *>(again.get()), nullptr);
  EXPECT_EQ(mgr.ConnectionFromHandle("no such handle"), nullptr);
}

TEST(ConnectionManagerClientTest, FallsBackToTheServerLibraryAndReportsWhenBothPathsFail) {
  std::vector<std::string> shown;
  CTConnectionManagerClient::SetMessageSink([&](const std::string &t) { shown.push_back(t); });
  auto empty = std::filesystem::temp_directory_path() / ("tecontrol-noserver-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  auto cfg = empty / "cfg";
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);  // a class registry that knows no server

  setenv("ZEL_INSTALL_DIR", ZEL_BIN_DIR, 1);
  {
    CTConnectionManagerClient mgr;
    EXPECT_TRUE(mgr.HasManager());
    EXPECT_TRUE(shown.empty());
  }
  setenv("ZEL_INSTALL_DIR", empty.c_str(), 1);
  {
    CTConnectionManagerClient mgr;
    EXPECT_FALSE(mgr.HasManager());
    EXPECT_FALSE(mgr.CreateNewConnection(OTTELNET));
    CTTelnetClient c(&mgr, OTTELNET);
    EXPECT_EQ(c.Attach(), -1);
  }
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.back(), "Failed to Create CLSID_TConnectionManager");
  unsetenv("ZEL_INSTALL_DIR");
  CTConnectionManagerClient::SetMessageSink(nullptr);
  std::filesystem::remove_all(empty);
}

TEST(TelnetClientTest, RecordModeEndsReadsAtEorAcrossReadBoundaries) {
  BrokenConnection conn;
  PumpPair p;
  conn.AddRef();
  CTTelnetClient c(&conn);
  c.m_pDataPump = std::move(p.client);  // attached to the test pump
  c.SetRecordMode();
  EXPECT_EQ(conn.props.back(), (std::pair<LONG, LONG>{PROP_TELNET_EOR, 1}));
  BYTE buf[64];
  int got = 0;
  p.hostSends("ab\xff");
  EXPECT_EQ(c.Read(buf, sizeof buf, &got), -3);  // record not complete
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(got)), "ab");
  p.hostSends("\xef" "cd\xff\xff");
  EXPECT_EQ(c.Read(buf, sizeof buf, &got), -4);  // the lone IAC and the EOR after it end the record
  EXPECT_EQ(got, 0);
  EXPECT_EQ(c.Read(buf, sizeof buf, &got), -3);  // bytes after the EOR stayed buffered
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(got)), "cd\xff\xff");

  // A record write: header, data unchanged, IAC EOR.
  int w = 0;
  const BYTE data[] = {'x', 0xFF};
  EXPECT_EQ(c.Write(data, 2, &w, 1, 1), 9);
  BYTE out[16];
  int n = sizeof out;
  ASSERT_EQ(p.server->ReadMemory(out, &n, nullptr), 0);
  EXPECT_EQ(std::vector<BYTE>(out, out + n), (std::vector<BYTE>{0, 0, 0, 0, 0, 'x', 0xFF, 0xFF, 0xEF}));
  c.m_pDataPump.reset();  // the pump belongs to the pair
}

// In record mode the client stages what the pump holds in one read (the pump moves what stays
// behind for every read): records come out whole and in order through small reads, the bytes
// staged count as available, and a disconnect queued behind them comes only after the last one.
TEST(TelnetClientTest, RecordModeStagesThePumpAndKeepsTheDisconnectBehindTheRecords) {
  BrokenConnection conn;
  PumpPair p(8192);  // room for all the records at once
  conn.AddRef();
  CTTelnetClient c(&conn);
  c.m_pDataPump = std::move(p.client);
  c.SetRecordMode();
  std::string sent;
  for (int i = 0; i < 40; ++i) sent += "record " + std::to_string(i) + std::string(50, char('a' + i % 26)) + "\xff\xef";
  ASSERT_EQ(p.server->WriteMemory(reinterpret_cast<const BYTE *>(sent.data()), static_cast<int>(sent.size()), nullptr),
            static_cast<int>(sent.size()));
  p.server->NotifyDisconnect();
  BYTE buf[16];
  std::vector<std::string> records;
  std::string current;
  int r = 0, got = 0, reads = 0;
  while ((r = c.Read(buf, sizeof buf, &got)) != PUMP_DISCONNECTED && ++reads < 10000) {
    ASSERT_TRUE(r == -3 || r == -4) << r;
    current.append(reinterpret_cast<char *>(buf), static_cast<size_t>(got));
    if (r == -4) records.push_back(std::move(current)), current.clear();
    if (records.size() == 1 && r == -4) {
      EXPECT_GT(c.BytesAvailable(), 0);  // the rest is staged here
    }
  }
  ASSERT_EQ(records.size(), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(records[static_cast<size_t>(i)], "record " + std::to_string(i) + std::string(50, char('a' + i % 26)));
  EXPECT_EQ(c.Read(buf, sizeof buf, &got), 0);
  c.m_pDataPump.reset();
}
