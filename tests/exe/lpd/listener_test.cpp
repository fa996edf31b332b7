// The listener on real sockets: jobs from a real LPD client, the monitor subscription, pausing,
// and the hosts the settings allow.
#include <gtest/gtest.h>

#include <cstdlib>

#include "exe/lpd/listener.h"
#include "lpd_client.h"
#include "lpd_fixture.h"
#include "support/command_output.h"
#include "support/wait.h"

namespace {

using lpdtest::ask;
using lpdtest::readFile;
using lpdtest::writeFile;

// Sets up port and address for each test but leaves the start to `start`, so that a test can first
// write its queues and allowed hosts.
class Listener : public lpdtest::LpdFixture {
 protected:
  void SetUp() override {
    LpdFixture::SetUp();
    port_ = lpdtest::freeTestPort();
    ASSERT_GT(port_, 0);
    setServiceValue("Port", static_cast<DWORD>(port_));
    setServiceText("ListenAddress", "127.0.0.1");
  }
  void start() {
    listener_ = std::make_unique<lpd::CLPDListener>();
    // Keeps the last message the listener posts to its service; 0 means none came. The value is
    // atomic because a thread of the listener may post it.
    listener_->ServiceThread([this](unsigned m) { posted_ = m; });
    listener_->StartListening();
    ASSERT_TRUE(listener_->listening());
    ASSERT_EQ(listener_->port(), port_);
  }
  void TearDown() override {
    // posted_ is declared after listener_ and would be destroyed before it, so the listener with
    // its callback is ended here, before the base class deletes the spool folder.
    listener_.reset();
    LpdFixture::TearDown();
  }
  int port_ = -1;
  std::unique_ptr<lpd::CLPDListener> listener_;
  std::atomic<unsigned> posted_{0};
};

TEST_F(Listener, RealClientJobIsSpooledWithItsFields) {
  if (std::system("command -v rlpr >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs rlpr";
  addQueue("lp", lpd::kEnable);
  start();
  std::string doc = (dir_ / "doc.txt").string();
  writeFile(doc, "hello from rlpr\n");
  // The time limit keeps a client that hangs from holding up the whole run.
  std::string cmd = "timeout 60 rlpr -N -H 127.0.0.1 --port=" + std::to_string(port_) + " -P lp -J myjob -T title " +
                    doc + " 2>&1";
  std::string out = commandOutput(cmd.c_str());
  lpd::PrintQueue *q = listener_->queues().findPrintQueue("lp");
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(zeltest::waitUntil([&] { return q->jobs().size() == 1; }, 30000)) << out;
  auto job = q->jobs()[0];
  EXPECT_EQ(job.J, "myjob");
  EXPECT_FALSE(job.P.empty());
  // "hello from rlpr" is 15 characters, and the newline makes 16.
  EXPECT_EQ(job.size, 16u);
  EXPECT_EQ(readFile(spoolFile("dfA000")), "hello from rlpr\n");
  std::string control = readFile(spoolFile("cfA000"));
  // The spooled control file starts with a line naming the queue; forwarding later blanks this
  // line out.
  EXPECT_EQ(control.rfind(">lp\n", 0), 0u) << control;
  EXPECT_NE(control.find("Jmyjob\n"), std::string::npos) << control;
  // The short state of the queue, as a client asks it.
  EXPECT_EQ(ask(port_, "\x03lp\n"), std::string(1, '\0') + "                     Norvane LPD Service\nPrinter: 'lp' 1 job\n");
}

TEST_F(Listener, MonitorSeesEachConnectionAndASecondSubscriberTakesOver) {
  addQueue("lp", lpd::kEnable);
  start();
  int first = lpdtest::connectTo(port_);
  ASSERT_GE(first, 0);
  lpdtest::sendAll(first, "\x0Amonitor\n");
  // The subscription itself is reported to the subscriber when its thread lets go of it.
  std::string own = lpdtest::readReply(first, 1);
  // This also guarantees that `own` is not empty, which the back() below needs.
  ASSERT_EQ(own.substr(0, 1), "\x02");
  own += lpdtest::readReply(first, std::string::npos, 0);
  while (own.back() != '\n') own += lpdtest::readReply(first, 1);
  EXPECT_EQ(own.rfind("\x02monitor ", 0), 0u) << own;

  EXPECT_EQ(ask(port_, "\x03lp\n").substr(0, 1), std::string(1, '\0'));
  std::string lines;
  ASSERT_TRUE(zeltest::waitUntil([&] {
    lines += lpdtest::readReply(first, std::string::npos, 50);
    return std::count(lines.begin(), lines.end(), '\n') >= 2;
  }, 30000)) << lines;
  std::string peer = lines.substr(lines.find(' ') + 1, lines.find('\n') - lines.find(' ') - 1);
  EXPECT_EQ(lines, "\x01lp " + peer + "\n\x02lp " + peer + "\n");
  EXPECT_NE(peer.find(':'), std::string::npos);

  int second = lpdtest::connectTo(port_);
  lpdtest::sendAll(second, "\x0Amonitor\n");
  // The first subscriber hears of the new one and is then closed.
  std::string rest = lpdtest::readReply(first);
  EXPECT_EQ(rest.rfind("\x01monitor ", 0), 0u) << rest;
  // The second subscriber begins with code 2: the start of its connection was still told to the
  // first one.
  std::string news = lpdtest::readReply(second, 1);
  EXPECT_EQ(news, "\x02");
  close(first);
  close(second);
}

TEST_F(Listener, PausedListenerAnswersOnlyAfterResume) {
  addQueue("lp", lpd::kEnable);
  start();
  listener_->Pause();
  int fd = lpdtest::connectTo(port_);  // waits in the backlog
  ASSERT_GE(fd, 0);
  lpdtest::sendAll(fd, "\x03lp\n");
  EXPECT_EQ(lpdtest::readReply(fd, 1, 0), "");
  listener_->Resume();
  // The request went out during the pause and waited with the connection, so it is answered
  // without being sent again.
  EXPECT_EQ(lpdtest::readReply(fd).substr(0, 1), std::string(1, '\0'));
  close(fd);
}

TEST_F(Listener, HostsOutsideTheAllowedListGetNoAnswer) {
  addQueue("lp", lpd::kEnable);
  setServiceText("AllowedHosts", "10.0.0.0/8");
  start();
  // `ask` gives "<no connection>" when it cannot connect, so the empty text means the connection
  // was taken and closed without a byte.
  EXPECT_EQ(ask(port_, "\x03lp\n"), "");
  setServiceText("AllowedHosts", "10.0.0.0/8 127.0.0.1");
  // Stopping and starting makes the listener take up the changed list.
  listener_->StopListening();
  listener_->StartListening();
  EXPECT_EQ(ask(port_, "\x03lp\n").substr(0, 1), std::string(1, '\0'));
}

TEST_F(Listener, StopAndStartAgainKeepsServing) {
  addQueue("lp", lpd::kEnable);
  start();
  listener_->StopListening();
  EXPECT_FALSE(listener_->listening());
  listener_->StartListening();
  EXPECT_EQ(ask(port_, "\x04lp\n").substr(0, 1), std::string(1, '\0'));
  // Stopping and starting the listening posts nothing to the service.
  EXPECT_EQ(posted_, 0u);
}

}  // namespace

namespace {

TEST_F(Listener, PortInUseLeavesTheServiceRunningWithoutListening) {
  addQueue("lp", lpd::kEnable);
  int err = 0;
  int taken = plat::net::listenIPv4(0x7F000001, static_cast<uint16_t>(port_), 4, &err);
  ASSERT_GE(taken, 0);
  // A listener of its own instead of `start`, which would end the test when listening fails.
  lpd::CLPDListener l;
  l.StartListening();
  EXPECT_FALSE(l.listening());
  EXPECT_NE(l.queues().findPrintQueue("lp"), nullptr);  // the queues were loaded all the same
  // Stopping after a failed start must leave the listener usable, since the same object starts
  // again once the port is free.
  l.StopListening();
  plat::net::closeSocket(taken);
  l.StartListening();
  EXPECT_TRUE(l.listening());
}

}  // namespace
