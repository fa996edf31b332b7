// The system library against real peers: serial ports made by socat pty pairs, and GNU date for
// the date and time texts under two time zones.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <cstdlib>
#include <ctime>

#include "exe/JVQRun/syslib/sysutil.h"
#include "script_run.h"
#include "support/command_output.h"
#include "support/wait.h"

namespace jvqsys {
const char *sl_cdate(int value);
const char *sl_ctime(int value);
int sl_time();
int sl_atod(const char *text);
}  // namespace jvqsys

namespace {

using namespace sltest;

// A peer process started by argument vector, stopped by its process id whatever happens.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int nul = ::open("/dev/null", O_RDWR);
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
      std::vector<char *> args;
      for (auto &a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~PeerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!zeltest::waitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::string WriteScript(const std::string &folder, const std::string &body) {
  std::error_code ec;
  fs::copy(fs::path(SYSLIB_SCRIPTS_DIR) / "inc", fs::path(folder) / "inc", fs::copy_options::recursive, ec);
  std::ofstream(folder + "/case.src") << "#include \"inc/syslib.h\"\n" << body;
  return "case.src";
}

TEST(SyslibPeers, ComPortListNamesLivePtyLinksOnlyAndOpensNone) {
  TempFolder dir;
  const std::string ports = dir.path() + "/ports";
  ASSERT_TRUE(fs::create_directory(ports));
  // COM1 and COM3 are the two ends of a live pair; COM2 is a link to a pty that is gone; COM5 is
  // a plain file.
  PeerProcess socat({"socat", "PTY,raw,echo=0,link=" + ports + "/com0", "PTY,raw,echo=0,link=" + ports + "/com2"});
  ASSERT_TRUE(socat.started());
  ASSERT_TRUE(zeltest::waitUntil([&] { return fs::exists(ports + "/com0") && fs::exists(ports + "/com2"); }, 20000));
  fs::create_symlink("/dev/pts/987654", ports + "/com1");
  std::ofstream(ports + "/com4") << "not a device";

  // Every open of either end is seen: a listing must cause none.
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  for (const char *end : {"/com0", "/com2"})
    ASSERT_GE(inotify_add_watch(in, fs::canonical(ports + end).c_str(), IN_OPEN), 0);
  auto opens = [&] {
    char buf[4096];
    int n = 0;
    ssize_t got;
    while ((got = ::read(in, buf, sizeof buf)) > 0) n += static_cast<int>(got / sizeof(inotify_event));
    return n;
  };

  const std::string file = WriteScript(dir.path(), "_println(sl_GetCOMPortList());\n");
  RunResult r = RunScript(dir.path(), file, {{"ZEL_SERIAL_DEVICE", ports + "/com%d"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "COM1|COM3\n");
  EXPECT_EQ(opens(), 0);

  // The watch does see an open: the check above would have caught one.
  int fd = ::open((ports + "/com0").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(zeltest::waitUntil([&] { return opens() > 0; }, 30000));
  ::close(in);
}

TEST(SyslibPeers, ComPortListIsEmptyWithoutPorts) {
  TempFolder dir;
  const std::string file = WriteScript(dir.path(), "_println(\"[\", sl_GetCOMPortList(), \"]\");\n");
  RunResult r = RunScript(dir.path(), file, {{"ZEL_SERIAL_DEVICE", dir.path() + "/none%d"}});
  EXPECT_EQ(r.out, "[]\n");
}

// Sets TZ for the test's process and restores it after.
class ZoneScope {
 public:
  explicit ZoneScope(const char *zone) {
    const char *old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(SyslibPeers, DatesAndTimesAgreeWithGnuDate) {
  // Times of the first days (the wall clock of New York starts a day later), around leap days, month ends, the daylight-saving changes of New York
  // and the end of the signed 32-bit range.
  const long long kTimes[] = {172800,     259199,     951782399,  951782400,  1078012800, 1203984000,
                              1710054000, 1710054001, 1730613600, 1730617200, 1735689599, 2147483647,
                              1583020800, 1262304000};
  for (const char *zone : {"UTC", "America/New_York"}) {
    ZoneScope scope(zone);
    std::string cmd = "TZ=" + std::string(zone) + " date";
    for (long long t : kTimes) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(t));
      const std::string expect = commandOutput(cmd + " -d @" + std::to_string(t) + " '+%m/%d/%Y %H:%M:%S'");
      ASSERT_FALSE(expect.empty());
      const int wall = static_cast<int>(jvqsys::WallClockOf(t));
      EXPECT_EQ(std::string(jvqsys::sl_cdate(wall)) + " " + jvqsys::sl_ctime(wall) + "\n", expect);
      // And the text reads back to the same time value.
      EXPECT_EQ(jvqsys::sl_atod((std::string(jvqsys::sl_cdate(wall)) + "." + jvqsys::sl_ctime(wall)).c_str()), wall);
    }
    // The current time: the wall clock as date prints it, within the seconds the two calls take.
    const int now = jvqsys::sl_time();
    const std::string today = commandOutput(cmd + " '+%m/%d/%Y'");
    if (today == std::string(jvqsys::sl_cdate(now)) + "\n") {
      const std::string clock = commandOutput(cmd + " '+%H:%M:%S'");
      const int got = jvqsys::sl_atod(clock.substr(0, 8).c_str());
      EXPECT_LE(std::abs(got - now), 5) << clock;
    }
  }
}

}  // namespace
