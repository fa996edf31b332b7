// Forwarding jobs to another line printer daemon: a small receiver in a separate process, and
// this service itself listening on a second queue.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "exe/lpd/forward.h"
#include "exe/lpd/listener.h"
#include "exe/lpd/memstream.h"
#include "exe/lpd/protocol.h"
#include "lpd_client.h"
#include "lpd_fixture.h"
#include "platform/net/net.h"
#include "support/wait.h"

namespace {

using lpdtest::readFile;
using lpdtest::writeFile;
namespace fs = std::filesystem;

// Keeps the receiver's process for the length of one test and builds the queue settings that point
// at it.
class Forwarding : public lpdtest::LpdFixture {
 protected:
  void TearDown() override {
    // receiver_ stays -1 when a test starts none, and kill with -1 would signal every process the
    // user may reach. waitpid collects the ended child before its folder is deleted.
    if (receiver_ > 0) {
      kill(receiver_, SIGTERM);
      waitpid(receiver_, nullptr, 0);
    }
    LpdFixture::TearDown();
  }
  // Starts the receiver on a test port; its files and log land in `out_`.
  void startReceiver(bool refuse = false) {
    out_ = (dir_ / "received").string();
    fs::create_directories(out_);
    port_ = lpdtest::freeTestPort();
    std::string script = std::string(ZEL_SOURCE_DIR) + "/tests/peers/lpd_receiver.py";
    std::string ready = out_ + "/ready";
    // The child turns its standard output into the `ready` file and becomes the Python script. The
    // parent polls that file for READY, so no job is sent before the receiver can take it.
    receiver_ = fork();
    if (receiver_ == 0) {
      FILE *f = freopen(ready.c_str(), "w", stdout);
      (void)f;
      // Without `refuse` the first null already ends the argument list, and the second is ignored.
      execlp("python3", "python3", script.c_str(), std::to_string(port_).c_str(), out_.c_str(),
             refuse ? "--refuse" : nullptr, static_cast<char *>(nullptr));
      // Reached only when python3 cannot be started. _exit leaves without running the exit
      // handlers and flushing the buffers copied from the test process.
      _exit(127);
    }
    ASSERT_TRUE(zeltest::waitUntil([&] { return readFile(ready).find("READY") != std::string::npos; }, 60000));
  }
  std::string log() const { return readFile(out_ + "/lpd.log"); }
  lpd::QueueSettings settingsTo(int port) const {
    lpd::QueueSettings s;
    s.remoteHost = "127.0.0.1:" + std::to_string(port);
    s.remoteQueue = "remoteq";
    s.spoolDirectory = spool_;
    return s;
  }
  pid_t receiver_ = -1;
  int port_ = -1;
  std::string out_;
};

TEST_F(Forwarding, JobSentWithItsQueueLineBlankedAndItsOwnNames) {
  startReceiver();
  // The queue line and the data file name in here are those of the original client; the checks
  // below tell which of them change on the way.
  const std::string control = ">lp\nHclient\nProot\nldfA123client\n";
  writeFile(lpd::controlPath(spool_, 4), control);
  writeFile(lpd::dataPath(spool_, 4), "payload");
  lpd::SpoolJob job;
  job.number = 4;
  auto stop = plat::ipc::Event::create(true, false);
  EXPECT_EQ(lpd::forwardJob(settingsTo(port_), job, stop), lpd::kForwardSent);
  const std::string host = plat::net::hostName(199);
  // The receiver writes its log in its own time, so forwardJob may return before the line is
  // there. Job 4 gives the name dfA004 plus the host name, and 7 is the length of "payload".
  ASSERT_TRUE(zeltest::waitUntil([&] { return log().find("file dfA004" + host + " 7") != std::string::npos; }, 30000))
      << log();
  std::string l = log();
  EXPECT_NE(l.find("cmd=2 queue=remoteq"), std::string::npos) << l;
  // The announced size is that of the untouched control file, which holds only because blanking
  // keeps the length.
  EXPECT_NE(l.find("sub 2 " + std::to_string(control.size()) + " cfA004" + host), std::string::npos) << l;
  // The line ">lp" has become three blanks, while "ldfA123client" stays as it was although the
  // data file now travels under another name.
  EXPECT_EQ(readFile(out_ + "/cfA004" + host), "   \nHclient\nProot\nldfA123client\n");
  EXPECT_EQ(readFile(out_ + "/dfA004" + host), "payload");
  if (geteuid() == 0) {
    // A privileged service sends from a reserved port.
    int src = std::atoi(l.c_str() + l.find("port=") + 5);
    EXPECT_GE(src, lpd::kFirstReservedPort);
    EXPECT_LE(src, lpd::kLastReservedPort);
  }
}

TEST_F(Forwarding, ResultCodesOfFailures) {
  startReceiver(true);
  auto stop = plat::ipc::Event::create(true, false);
  lpd::SpoolJob job;
  job.number = 1;
  writeFile(lpd::controlPath(spool_, 1), ">lp\n");
  writeFile(lpd::dataPath(spool_, 1), "x");
  EXPECT_EQ(lpd::forwardJob(settingsTo(port_), job, stop), lpd::kForwardQueueRefused);
  lpd::QueueSettings named = settingsTo(port_);
  named.remoteHost = "localhost";  // names are not looked up
  EXPECT_EQ(lpd::forwardJob(named, job, stop), lpd::kForwardNoConnection);
  // Nothing listens on this port. A refused connection gives the same code as a host that is not a
  // numeric address.
  EXPECT_EQ(lpd::forwardJob(settingsTo(lpdtest::freeTestPort()), job, stop), lpd::kForwardNoConnection);
}

TEST_F(Forwarding, MissingSpoolFilesKeepTheJob) {
  startReceiver();
  auto stop = plat::ipc::Event::create(true, false);
  lpd::SpoolJob job;
  job.number = 2;
  // With both files missing the control file is the one reported; only once it exists does the
  // missing data file show.
  EXPECT_EQ(lpd::forwardJob(settingsTo(port_), job, stop), lpd::kForwardNoControlFile);
  writeFile(lpd::controlPath(spool_, 2), ">lp\n");
  EXPECT_EQ(lpd::forwardJob(settingsTo(port_), job, stop), lpd::kForwardNoDataFile);
}

TEST(ForwardedControl, QueueLinesBecomeBlanksOfTheSameLength) {
  // Nine characters go in and nine come out. The last line has no newline and loses only its '>',
  // so ">x" becomes " x".
  EXPECT_EQ(lpd::blankQueueLines(">lp\nPa\n>x"), "   \nPa\n x");
  EXPECT_EQ(lpd::blankQueueLines("Pa\nHb\n"), "Pa\nHb\n");
}

class ForwardToSelf : public lpdtest::LpdFixture {};

TEST_F(ForwardToSelf, RedirectedQueueHandsItsJobToTheOtherQueue) {
  int port = lpdtest::freeTestPort();
  setServiceValue("Port", static_cast<DWORD>(port));
  setServiceText("ListenAddress", "127.0.0.1");
  // The target has a folder of its own because both queues name their first data file dfA000 and
  // would otherwise share it.
  addQueue("target", lpd::kEnable, {}, (dir_ / "target").string());
  fs::create_directories(dir_ / "target");
  addQueue("fwd", lpd::kEnable | lpd::kResume | lpd::kRedirect);
  plat::HKEY k = nullptr;
  plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\fwd", 0, plat::KEY_ALL_ACCESS, &k);
  setString(k, "RemoteHost", "127.0.0.1:" + std::to_string(port));
  setString(k, "RemoteQueue", "target");
  plat::RegCloseKey(k);
  // Created after the registry is complete, since starting it loads the queues and their settings.
  lpd::CLPDListener listener;
  listener.StartListening();
  ASSERT_TRUE(listener.listening());
  std::string control = "Palice\nJforwarded\n";
  // The literals are split after \x02 and \x03 because the following 'f' and '4' are hex digits
  // and would be read as part of the escape. Each file follows its header line and ends with a
  // zero byte.
  std::string reply = lpdtest::ask(port, "\x02" "fwd\n\x02" + std::to_string(control.size()) + " cfA9h\n" + control +
                                             std::string(1, '\0') + "\x03" "4 dfA9h\ndata" + std::string(1, '\0'));
  // Five zero bytes, one for each step accepted: the queue line, the control header, the control
  // file, the data header and the data file.
  EXPECT_EQ(reply, std::string(5, '\0'));
  lpd::PrintQueue *target = listener.queues().findPrintQueue("target");
  ASSERT_TRUE(zeltest::waitUntil([&] { return target->jobs().size() == 1; }, 60000));
  EXPECT_EQ(target->jobs()[0].J, "forwarded");
  EXPECT_EQ(target->jobs()[0].P, "alice");
  EXPECT_EQ(readFile((dir_ / "target" / "dfA000").string()), "data");
  // The forwarding queue let go of the job and its files.
  ASSERT_TRUE(zeltest::waitUntil([&] { return listener.queues().findPrintQueue("fwd")->jobs().empty(); }, 30000));
  // The files may go a moment after the job has left the list, so they are waited for separately.
  ASSERT_TRUE(zeltest::waitUntil([&] { return !fs::exists(spoolFile("dfA000")); }, 30000));
}

}  // namespace
