// The character-terminal control against openssh-server on loopback (ConnectionType 5): the
// connect event, the shell prompt on the session's screen, a typed command's output, and the
// disconnect event. The host key is pinned in the connection's own SSH folder.
#include <fstream>

#include "peer_process.h"
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

namespace {

// A private sshd in `dir` on `port` (tests/peers/sshd_setup.sh), listening when this returns true.
testing::AssertionResult startSshd(const peer::TempDir &dir, int port, peer::Process &sshd) {
  if (std::system(("timeout 60 " + peer::script("sshd_setup.sh") + " " + dir.path() + " " + std::to_string(port) +
                   " >" + dir / "setup.log" + " 2>&1")
                      .c_str()) != 0)
    return testing::AssertionFailure() << peer::readFile(dir / "setup.log");
  const std::string log = dir / "sshd.log";
  if (!sshd.start({"/usr/sbin/sshd", "-D", "-e", "-f", dir / "sshd_config"}, log))
    return testing::AssertionFailure() << "sshd did not start";
  if (!peer::waitFileContains(log, "Server listening on 127.0.0.1 port", 10000))
    return testing::AssertionFailure() << peer::readFile(log);
  return testing::AssertionSuccess();
}

}  // namespace

TEST(TecontrolSshPeerTest, ConnectShowsTheShellRunsACommandAndDisconnectFiresOnce) {
  if (access("/usr/sbin/sshd", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and openssh-server";
  peer::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const int port = tetest::unusedPort();
  peer::Process sshd;
  ASSERT_TRUE(startSshd(dir, port, sshd));
  const std::string log = dir / "sshd.log";
  // The connection's SSH folder (the key setting names a folder): only the pinned host key.
  const std::string sshDir = dir / "client";
  ASSERT_EQ(mkdir(sshDir.c_str(), 0700), 0);
  std::ofstream(sshDir + "/known_hosts")
      << "[127.0.0.1]:" << port << " " << peer::readFile(dir / "hostkey.pub");

  {
    tetest::AdvisedControl control;
    ASSERT_TRUE(control.server.ok());
    ASSERT_TRUE(control.ok);
    tetest::EventLog &events = control.events;
    control->m_connectionType = 5;
    control->m_node = "127.0.0.1";
    control->m_netPort = port;
    control->m_userName = "peeruser";
    control->m_password = "Peer-Pass-123";
    control->m_sshKey = sshDir;
    ASSERT_EQ(control->Connect(), 0);
    EXPECT_EQ(plat::runLoopUntil(
                  [&] { return events.count(1) > 0 && tetest::screenHas(control->Session(), "$"); }, 30000),
              plat::LoopEnd::Done)
        << tetest::screenText(control->Session()) << peer::readFile(log);
    EXPECT_EQ(events.count(1), 1);
    peer::typeInto(control, "echo ssh-ok-$((6*7))\r");
    EXPECT_TRUE(tetest::waitForScreen(control->Session(), "ssh-ok-42", 20000))
        << tetest::screenText(control->Session());
    tetest::expectDisconnectsOnce(control);
  }
  EXPECT_NE(peer::readFile(log).find("Accepted password for peeruser"), std::string::npos)
      << peer::readFile(log);
}

// Without a password the control still connects: the connection logs in with the default
// identity of its SSH folder, and the host never asks for a password.
TEST(TecontrolSshPeerTest, KeyOnlyLoginNeedsNoPassword) {
  if (access("/usr/sbin/sshd", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and openssh-server";
  peer::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const int port = tetest::unusedPort();
  peer::Process sshd;
  ASSERT_TRUE(startSshd(dir, port, sshd));
  const std::string log = dir / "sshd.log";
  const std::string sshDir = dir / "client";
  ASSERT_EQ(mkdir(sshDir.c_str(), 0700), 0);
  std::ofstream(sshDir + "/known_hosts") << "[127.0.0.1]:" << port << " " << peer::readFile(dir / "hostkey.pub");
  std::ofstream(sshDir + "/id_ed25519") << peer::readFile(dir / "userkey");
  ASSERT_EQ(chmod((sshDir + "/id_ed25519").c_str(), 0600), 0);

  {
    tetest::AdvisedControl control;
    ASSERT_TRUE(control.server.ok());
    ASSERT_TRUE(control.ok);
    control->m_connectionType = 5;
    control->m_node = "127.0.0.1";
    control->m_netPort = port;
    control->m_userName = "peeruser";
    control->m_password.clear();
    control->m_sshKey = sshDir;
    ASSERT_EQ(control->Connect(), 0);
    EXPECT_EQ(plat::runLoopUntil(
                  [&] { return control.events.count(1) > 0 && tetest::screenHas(control->Session(), "$"); }, 30000),
              plat::LoopEnd::Done)
        << tetest::screenText(control->Session()) << peer::readFile(log);
    EXPECT_FALSE(tetest::screenHas(control->Session(), "password")) << tetest::screenText(control->Session());
    peer::typeInto(control, "echo key-ok-$((6*7))\r");
    EXPECT_TRUE(tetest::waitForScreen(control->Session(), "key-ok-42", 20000))
        << tetest::screenText(control->Session());
    tetest::expectDisconnectsOnce(control);
  }
  EXPECT_NE(peer::readFile(log).find("Accepted publickey for peeruser"), std::string::npos) << peer::readFile(log);
}
