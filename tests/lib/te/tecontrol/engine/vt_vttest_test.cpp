// vttest as the host: the program runs on a pseudo-terminal, the engine (VT420 model) shows its
// output and answers its requests, and the screens at each "push return" stop are compared with
// reviewed golden screens. VT_VTTEST_DUMP=1 prints the screens instead of comparing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vt_fixture.h"

namespace {

const char *kVttest = "/usr/bin/vttest";

class PtyHost {
 public:
  ~PtyHost() { stop(); }

  bool start(const std::vector<std::string> &argv) {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setenv("TERM", "vt420", 1);
      std::vector<char *> args;
      for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  void send(const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  // Feeds the program's output to the session (and the session's answers back) until nothing
  // has arrived for quietMs and the screen shows a stop, or limitMs passed. False when the
  // program went away.
  template <typename Stop>
  bool pump(VtSession &t, Stop stopShown, int quietMs = 300, int limitMs = 15000) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(limitMs);
    auto last = clock::now();
    uint8_t buf[4096];
    while (clock::now() < end) {
      struct pollfd p {
        fd_, POLLIN, 0
      };
      int r = poll(&p, 1, 50);
      if (r > 0) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        vtinputblock(t.s, buf, static_cast<size_t>(n));
        if (!t.sent.empty()) send(t.take());
        last = clock::now();
      } else if (clock::now() - last > std::chrono::milliseconds(quietMs) && stopShown(t)) {
        return true;
      }
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

std::string screenText(const VtSession &t) {
  std::string s;
  for (int r = 0; r < t.s->rows; ++r) s += t.row(r) + "\n";
  return s;
}

bool onMenu(const VtSession &t) { return screenText(t).find("Enter choice number") != std::string::npos; }
// vttest waits for RETURN at every stop and says so on the screen.
bool atStop(const VtSession &t) {
  const std::string text = screenText(t);
  return text.find("RETURN") != std::string::npos || text.find("Enter choice number") != std::string::npos;
}

// Runs one main-menu item: its number, then RETURN at every stop until the main menu is back.
// Submenu choices (keys) are sent when a submenu is shown. The screens at the stops are returned.
std::vector<std::string> runMenu(PtyHost &host, VtSession &t, const std::string &item,
                                 const std::vector<std::string> &submenuKeys = {}) {
  std::vector<std::string> screens;
  host.send(item + "\r");
  size_t sub = 0;
  for (int stop = 0; stop < 60; ++stop) {
    if (!host.pump(t, atStop)) break;
    if (onMenu(t)) {
      if (sub < submenuKeys.size()) {
        screens.push_back(screenText(t));
        host.send(submenuKeys[sub++] + "\r");
        continue;
      }
      break;
    }
    screens.push_back(screenText(t));
    host.send("\r");
  }
  return screens;
}

std::string join(const std::vector<std::string> &screens) {
  std::string s;
  for (const auto &sc : screens) s += sc + "----\n";
  return s;
}

// A golden file: the screens, after a leading block of "#" lines that records the review.
std::string readGolden(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string line, body;
  bool header = true;
  while (std::getline(in, line)) {
    if (header && !line.empty() && line[0] == '#') continue;
    header = false;
    body += line + "\n";
  }
  return body;
}

struct MenuRun {
  const char *golden;
  const char *item;
  std::vector<std::string> submenu;
};

TEST(VtVttest, ScreensMatchTheReviewedGoldens) {
  if (access(kVttest, X_OK) != 0) GTEST_SKIP() << "vttest is not installed";
  const bool dump = std::getenv("VT_VTTEST_DUMP") != nullptr;
  const MenuRun runs[] = {
      {"vttest_cursor.txt", "1", {}},
      {"vttest_screen.txt", "2", {}},
      {"vttest_charsets.txt", "3", {"8", "10", "11", "0"}},
      {"vttest_double.txt", "4", {}},
      {"vttest_reports.txt", "6", {"1", "3", "4", "5", "0"}},
  };
  for (const MenuRun &run : runs) {
    VtSession t(kEmVT420);
    PtyHost host;
    ASSERT_TRUE(host.start({kVttest, "24x80.132"}));
    host.pump(t, onMenu);
    ASSERT_TRUE(onMenu(t)) << screenText(t);
    const std::string got = join(runMenu(host, t, run.item, run.submenu));
    const std::string path = std::string(ZEL_TEST_DATA_DIR) + "/vt/" + run.golden;
    if (dump) {
      std::ofstream(path + ".new", std::ios::binary) << got;
      continue;
    }
    EXPECT_EQ(got, readGolden(path)) << run.golden;
  }
}

}  // namespace
