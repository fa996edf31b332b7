// The agent: monitor lines, printer objects over the registry, the monitor connection to a real
// listener, the reload request, and control of the service program.
#include <gtest/gtest.h>
#include <signal.h>

#include "exe/lpd/agent.h"
#include "exe/lpd/listener.h"
#include "lpd_client.h"
#include "lpd_fixture.h"
#include "platform/service/service.h"
#include "service_fixture.h"
#include "support/wait.h"

namespace {

namespace svc = plat::service;

// A line is one code byte, the printer name up to the first blank, then the remote machine up to
// the newline. Blanks and tabs between the two texts are dropped, but a blank inside the second
// stays, so "\x02queue \t host:7 x\n" gives "queue" and "host:7 x".
TEST(Notifications, CodePrinterAndRemoteMachine) {
  lpd::Notification n;
  ASSERT_TRUE(lpd::parseNotification("\x01lp client:1021\n", n));
  EXPECT_EQ(n.code, 1);
  EXPECT_EQ(n.printer, "lp");
  EXPECT_EQ(n.remoteMachine, "client:1021");
  ASSERT_TRUE(lpd::parseNotification("\x02queue \t host:7 x\n", n));
  EXPECT_EQ(n.code, 2);
  EXPECT_EQ(n.printer, "queue");
  EXPECT_EQ(n.remoteMachine, "host:7 x");
  // An incomplete line gives empty texts and keeps the code.
  EXPECT_FALSE(lpd::parseNotification("\x01lp client", n));
  // The 2 is left over from the parse before; the cut-off line carried 1. A caller must go by the
  // return value, since the code alone may be stale.
  EXPECT_EQ(n.code, 2);
  EXPECT_TRUE(n.printer.empty());
  EXPECT_TRUE(n.remoteMachine.empty());
  // An overlong name is cut to kAgentTextMax and the line still counts as parsed.
  ASSERT_TRUE(lpd::parseNotification("\x01" + std::string(2000, 'p') + "\n", n));
  EXPECT_EQ(n.printer.size(), lpd::kAgentTextMax);
}

class AgentPrinters : public lpdtest::LpdFixture {
 protected:
  // Reads the stored word straight from the registry, past any printer object, so a test sees what
  // was really written. The result of the query is not checked: v stays 0 when it writes nothing.
  DWORD flagsInRegistry(const std::string &name) {
    plat::HKEY k = lpd::openQueueKey(name);
    DWORD v = 0, type = 0, size = sizeof v;
    plat::RegQueryValueEx(k, "Flags", &type, reinterpret_cast<BYTE *>(&v), &size);
    plat::RegCloseKey(k);
    return v;
  }
  lpd::CLPDAgent agent_;
};

TEST_F(AgentPrinters, NewPrinterReadBackWritesItsDefaults) {
  EXPECT_TRUE(agent_.HasRegAccess());
  EXPECT_EQ(agent_.Count(), 0);
  auto p = agent_.AddPrinter("NewPrinter1");
  ASSERT_TRUE(p);
  EXPECT_EQ(agent_.Count(), 1);
  // The key was only just created, so this text is a default. Reading it also stores it, which the
  // readQueueSettings check below relies on.
  EXPECT_EQ(p->getText("FontName"), "Times New Roman");
  EXPECT_TRUE(p->getFlag(lpd::kUseTempDir));
  // 0x1900 is 0x1800, that is 3 << 11, plus 0x100. The next test shows the same defaults by name
  // as kUseTempDir and 3 << 11.
  EXPECT_EQ(flagsInRegistry("NewPrinter1"), 0x1900u);
  lpd::QueueSettings s;
  plat::HKEY k = lpd::openQueueKey("NewPrinter1");
  lpd::readQueueSettings(k, s);
  plat::RegCloseKey(k);
  EXPECT_EQ(s.fontName, "Times New Roman");
  // The put places the raw 3 in the page bits, while the getter answers 4 for that stored 3. What
  // is read is therefore not what was put.
  p->putPagesPerPhysicalPage(3);
  EXPECT_EQ(flagsInRegistry("NewPrinter1") & lpd::kPagesMask, 3u << lpd::kPagesShift);
  EXPECT_EQ(p->getPagesPerPhysicalPage(), 4);
  // 100000 does not fit in 16 bits, so it shows the value is kept at full width; the -2 below
  // shows that the logging level keeps its sign.
  p->putMinFree(100000);
  EXPECT_EQ(p->getMinFree(), 100000u);
  p->putLoggingLevel(-2);
  EXPECT_EQ(p->getLoggingLevel(), -2);
  p->putCRLFTranslation(3);
  EXPECT_EQ(p->getCRLFTranslation(), -1);
  // A text over the limit is shortened without an error: 300 characters go in and kQueueNameMax
  // come back.
  p->putText("RemoteHost", std::string(300, 'h'));
  EXPECT_EQ(p->getText("RemoteHost").size(), lpd::kQueueNameMax);
}

// The flags share one registry word, and a printer object writes all of it whenever one flag
// changes. What happens to the other bits depends on whether the object has read the word before.
TEST_F(AgentPrinters, OneFlagWrittenPacksTheWholeWord) {
  addQueue("lp", lpd::kEnable | lpd::kResume | (1u << 11));
  auto fresh = agent_.Item("lp");
  ASSERT_TRUE(fresh);
  // An object that never read Flags writes its defaults into the other bits.
  fresh->putFlag(lpd::kBanner, true);
  // kEnable and kResume are gone and the page bits went from 1 to 3, because the object packed its
  // own defaults around kBanner.
  EXPECT_EQ(flagsInRegistry("lp"), lpd::kBanner | lpd::kUseTempDir | (3u << 11));
  // Here getFlag comes first and loads the stored word, so the later putFlag adds kEnable and
  // keeps the rest.
  auto reader = agent_.Item("lp");
  EXPECT_TRUE(reader->getFlag(lpd::kBanner));
  reader->putFlag(lpd::kEnable, true);
  EXPECT_EQ(flagsInRegistry("lp"), lpd::kBanner | lpd::kUseTempDir | lpd::kEnable | (3u << 11));
}

TEST_F(AgentPrinters, LookupIgnoresCaseAndRemoveTakesTheKey) {
  addQueue("Office", lpd::kEnable);
  auto p = agent_.Item("OFFICE");
  ASSERT_TRUE(p);
  // The object carries the spelling of the registry key, not the one asked for.
  EXPECT_EQ(p->name(), "Office");
  EXPECT_FALSE(agent_.Item("nosuch"));
  EXPECT_EQ(agent_.printers().size(), 1u);
  // A backslash would name a nested registry key, and a blank or tab would end the printer name
  // early in a notification line. The count below shows that the refused names left no key behind.
  for (const char *bad : {"", "a\\b", "has blank", "tab\tname"}) EXPECT_FALSE(agent_.AddPrinter(bad)) << bad;
  EXPECT_EQ(agent_.Count(), 1);
  agent_.Remove("office");
  EXPECT_EQ(agent_.Count(), 0);
}

// Runs a listener inside the test process on a loopback port. Agent and listener share the test's
// registry, which is how an agent finds the port without being told.
class AgentMonitor : public lpdtest::LpdFixture {
 protected:
  void SetUp() override {
    LpdFixture::SetUp();
    port_ = lpdtest::freeTestPort();
    // The port, address and queue must be in the registry before StartListening, which takes them
    // from there.
    setServiceValue("Port", static_cast<DWORD>(port_));
    setServiceText("ListenAddress", "127.0.0.1");
    addQueue("lp", lpd::kEnable);
    listener_ = std::make_unique<lpd::CLPDListener>();
    listener_->StartListening();
    ASSERT_TRUE(listener_->listening());
  }
  void TearDown() override {
    // The listener goes first, since the base class then deletes the folder holding its spool and
    // registry.
    listener_.reset();
    LpdFixture::TearDown();
  }
  // Collects notifications until `n` arrived.
  bool collect(lpd::CLPDAgent &a, std::vector<lpd::Notification> &out, size_t n) {
    // The handler keeps a reference to `out` after this returns, so the vector must outlive
    // further dispatching. Events arrive through dispatchEvents, and more than n may be there at
    // the end.
    a.onDataIsWaiting = [&](const lpd::Notification &x) { out.push_back(x); };
    return zeltest::waitUntil([&] {
      a.dispatchEvents();
      return out.size() >= n;
    }, 30000);
  }
  int port_ = -1;
  std::unique_ptr<lpd::CLPDListener> listener_;
};

TEST_F(AgentMonitor, ConnectionsOfClientsArriveAsEvents) {
  lpd::CLPDAgent agent;
  std::vector<std::string> errors;
  agent.onError = [&](const std::string &e) { errors.push_back(e); };
  agent.Connect();  // the configured port
  ASSERT_TRUE(agent.IsConnected());
  std::vector<lpd::Notification> got;
  // Waiting for this event also proves that the service has taken the subscription, so the two
  // events of the next request cannot be missed.
  ASSERT_TRUE(collect(agent, got, 1));  // its own subscription's end
  EXPECT_EQ(got[0].code, 2);
  EXPECT_EQ(got[0].printer, "monitor");
  got.clear();
  lpdtest::ask(port_, "\x03lp\n");
  ASSERT_TRUE(collect(agent, got, 2));
  EXPECT_EQ(got[0].code, 1);
  EXPECT_EQ(got[0].printer, "lp");
  EXPECT_NE(got[0].remoteMachine.find(':'), std::string::npos);
  EXPECT_EQ(got[1].code, 2);

  // Connecting again leaves one working connection.
  agent.Connect(static_cast<uint16_t>(port_));
  ASSERT_TRUE(agent.IsConnected());
  got.clear();
  ASSERT_TRUE(collect(agent, got, 1));  // the new subscription taken (a job before it reaches no one)
  EXPECT_EQ(got[0].printer, "monitor");
  lpdtest::ask(port_, "\x03lp\n");
  // `got` was not cleared, so three means the monitor event plus the start and end of the new
  // request.
  ASSERT_TRUE(collect(agent, got, 3));

  // A second agent takes the subscription; the first finds itself disconnected.
  lpd::CLPDAgent other;
  other.Connect();
  ASSERT_TRUE(zeltest::waitUntil([&] { return !agent.IsConnected(); }, 30000));
  EXPECT_TRUE(other.IsConnected());
  other.CloseConnection();
  EXPECT_FALSE(other.IsConnected());
  // Losing the subscription to another agent is no error; it shows only in IsConnected.
  EXPECT_TRUE(errors.empty());
}

TEST_F(AgentMonitor, RefreshReachesTheServiceOnItsConfiguredPort) {
  lpd::CLPDAgent agent;
  auto p = agent.Item("lp");
  // This changes the registry alone; the running queue keeps its loaded settings until the reload
  // request. The object has not read Flags, so it writes its defaults as well, and the check below
  // looks at kResume only.
  p->putFlag(lpd::kResume, true);
  agent.RefreshSettings();
  lpd::PrintQueue *q = listener_->queues().findPrintQueue("lp");
  EXPECT_TRUE(zeltest::waitUntil([&] { return (q->settings().flags & lpd::kResume) != 0; }, 30000));
}

TEST_F(AgentMonitor, NoServiceGivesTheErrorsAndReturns) {
  listener_.reset();
  lpd::CLPDAgent agent;
  std::vector<std::string> errors;
  agent.onError = [&](const std::string &e) { errors.push_back(e); };
  agent.Connect();
  EXPECT_FALSE(agent.IsConnected());
  agent.RefreshSettings();
  agent.StartLPDService();
  EXPECT_FALSE(agent.LPDServiceIsRunning());
  // Connect and RefreshSettings each report the failed connection; the last two messages come from
  // the service calls. Errors reach the handler and no call throws.
  EXPECT_EQ(errors, (std::vector<std::string>{"Unable to connect to ZelLPD Service.", "Unable to connect to ZelLPD Service.",
                                              "Unable to open Service.(1)", "Unable to open Service.(5)"}));
}

class AgentService : public lpdtest::ServiceFixture {};

TEST_F(AgentService, StartPauseContinueStopThroughTheAgent) {
  std::string program = std::string(ZEL_BIN_DIR) + "/ZelLPD";
  // Must finish with status 0 before the agent can start the service; the test above shows the
  // errors when there is no service to open.
  ASSERT_EQ(std::system((program + " -Service >/dev/null 2>&1").c_str()), 0);
  lpd::CLPDAgent agent;
  std::vector<std::string> errors;
  agent.onError = [&](const std::string &e) { errors.push_back(e); };
  agent.StartLPDService();
  EXPECT_TRUE(agent.LPDServiceIsRunning());
  agent.Connect();
  EXPECT_TRUE(agent.IsConnected());
  agent.PauseLPDService();
  EXPECT_TRUE(zeltest::waitUntil([&] { return agent.IsServicePaused(); }, 30000));
  agent.ContinueLPDService();
  EXPECT_TRUE(zeltest::waitUntil([&] { return agent.LPDServiceIsRunning(); }, 30000));
  agent.StopLPDService();
  // Stopping the service also ends the monitor connection. That can happen before the state reads
  // Stopped, so the state is waited for separately.
  EXPECT_TRUE(zeltest::waitUntil([&] { return !agent.IsConnected(); }, 30000));
  EXPECT_TRUE(zeltest::waitUntil([&] {
    svc::Status st;
    svc::query(lpd::kServiceName, &st);
    return st.state == svc::State::Stopped;
  }, 30000));
  // Only this second stop, made once the service has stopped, may fail. The single message also
  // shows that no earlier call reported anything.
  agent.StopLPDService();
  EXPECT_EQ(errors, std::vector<std::string>{"Unable to Stop Service."});
}

}  // namespace
