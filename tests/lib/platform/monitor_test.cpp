/*
 * Runs the debug monitor's listener and its sender in one process, over a socket whose path lies
 * in the runtime folder that the fixture swaps in for each test. A listener takes the path when it
 * is constructed, and texts sent while it lives wait until receive picks them up. With nobody
 * listening, a send reports false.
 */
#include "platform/monitor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "platform/folders.h"
#include "runtime_dir_fixture.h"

namespace {

class MonitorTest : public RuntimeDirTest {};

TEST_F(MonitorTest, TextsReachAListeningMonitorAsSeparateMessages) {
  EXPECT_EQ(plat::debugMonitorPath().rfind(plat::userRuntimeDir(), 0), 0u);
  plat::DebugMonitorListener monitor;
  ASSERT_TRUE(monitor.ok());
  struct stat st;
  ASSERT_EQ(lstat(plat::debugMonitorPath().c_str(), &st), 0);
  // The mask 0077 picks the group and other bits: mode 0700 passes, 0755 fails.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_TRUE(plat::sendToDebugMonitor("one", 3));
  EXPECT_TRUE(plat::sendToDebugMonitor("two\n", 4));
  std::string a, b, c;
  ASSERT_TRUE(monitor.receive(a, 2000));
  ASSERT_TRUE(monitor.receive(b, 2000));
  EXPECT_EQ(a, "one");
  EXPECT_EQ(b, "two\n");
  // Both messages are taken by now, so this wait must run out its 50 ms.
  EXPECT_FALSE(monitor.receive(c, 50));
}

TEST_F(MonitorTest, WithoutAMonitorTextsAreDropped) {
  EXPECT_FALSE(plat::sendToDebugMonitor("lost", 4));
  {
    plat::DebugMonitorListener gone;
    ASSERT_TRUE(gone.ok());
  }
  EXPECT_FALSE(plat::sendToDebugMonitor("lost", 4));
  // A socket left behind by a monitor that died is replaced by the next monitor.
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = plat::debugMonitorPath();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // Closing a bound Unix socket leaves its file in place, so the path now exists with nobody
  // behind it.
  close(fd);
  EXPECT_FALSE(plat::sendToDebugMonitor("lost", 4));
  plat::DebugMonitorListener next;
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(plat::sendToDebugMonitor("found", 5));
}

TEST_F(MonitorTest, AnythingButASocketInItsPlaceIsLeftAlone) {
  std::string path = plat::debugMonitorPath();
  { std::ofstream(path) << "mine"; }
  plat::DebugMonitorListener monitor;
  EXPECT_FALSE(monitor.ok());
  std::ifstream in(path);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "mine");
}

}  // namespace
