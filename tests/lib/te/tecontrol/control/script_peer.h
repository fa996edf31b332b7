// A telnet host stand-in for the script-method and speech-callback tests: it listens on a free
// loopback port, accepts one connection and keeps what arrives, split into data bytes and the
// telnet commands (IAC sequences) seen between them. It answers nothing, so the control's
// telnet client keeps its defaults. Stopped and joined by its destructor.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/window.h"
#include "util/ramfile.h"
#include "util/unicode.h"

namespace scripttest {

// The process-wide Unicode tables that the control loads from its module folder, made for the
// life of the object from a small table file: the printable ASCII characters and a few Latin-1
// letters at their places in the product character set (512 + the PC code). Freed again when
// this object loaded them.
class UnicodeTables {
 public:
  UnicodeTables() {
    if (usable()) return;
    // Tables another test left behind are replaced. The settings-file cache behind the loader
    // holds three files; it is emptied first so that this file gets a fresh place in it.
    FreeUnicodeWCSTables();
    RAMflush(nullptr, 0);
    const std::string &path = tableFile();
    loaded_ = !path.empty() && LoadUnicodeWCSTablesStd(path) == 0;
  }
  ~UnicodeTables() {
    if (loaded_) FreeUnicodeWCSTables();
  }
  bool ok() const { return usable(); }

 private:
  // One file for the whole process, removed at exit: the settings-file cache behind the table
  // loader is then asked for one file only, however many tests load it.
  static const std::string &tableFile() {
    static const std::string path = [] {
      char tmpl[] = "/tmp/script-uni-XXXXXX.dat";  // a table file name needs its extension
      int fd = mkstemps(tmpl, 4);
      if (fd < 0) return std::string();
      std::string text = "[Unicode2WCS.uni]\n";
      for (int c = 32; c < 127; ++c) text += std::to_string(c) + "=" + std::to_string(512 + c) + "\n";
      text += "233=642\n252=641\n";  // e acute, u diaeresis
      bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      return written ? std::string(tmpl) : std::string();
    }();
    static const bool removeAtExit = std::atexit([] {
      if (!tableFile().empty()) unlink(tableFile().c_str());
    }) == 0;
    (void)removeAtExit;
    return path;
  }

  // Loaded, with the printable ASCII characters where the product character set has them.
  static bool usable() {
    const WCSCode *t = GetUnicodeToWCSTable();
    return IsUnicodeWCSLoaded() && t && t[int{'A'}] == 512 + 'A' && t[int{'z'}] == 512 + 'z' && t[int{' '}] == 512 + ' ';
  }

  bool loaded_ = false;
};

class LoopbackHost {
 public:
  LoopbackHost() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0) return;
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_ >= 0) close(conn_);
    if (listen_ >= 0) close(listen_);
  }
  int port() const { return port_; }
  bool accepted() const { return conn_ >= 0; }

  std::string data() {
    std::lock_guard<std::mutex> g(lock_);
    return data_;
  }
  // The command byte of every IAC sequence but option negotiation (BRK 243, IP 244, ...).
  std::vector<int> commands() {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
  }
  // Runs the caller's message loop until the data holds `text` (at most timeoutMs).
  bool waitForData(const std::string &text, int timeoutMs = 5000) {
    return plat::runLoopUntil([&] { return data().find(text) != std::string::npos; }, timeoutMs) ==
           plat::LoopEnd::Done;
  }
  bool waitForCommand(int command, int timeoutMs = 5000) {
    return plat::runLoopUntil(
               [&] {
                 for (int c : commands())
                   if (c == command) return true;
                 return false;
               },
               timeoutMs) == plat::LoopEnd::Done;
  }

 private:
  void run() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && conn_ < 0) {
      if (poll(&p, 1, 50) > 0) conn_ = accept(listen_, nullptr, nullptr);
    }
    if (conn_ < 0) return;
    pollfd q{conn_, POLLIN, 0};
    unsigned char buf[512];
    while (!stop_) {
      if (poll(&q, 1, 50) <= 0) continue;
      ssize_t n = read(conn_, buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard<std::mutex> g(lock_);
      for (ssize_t i = 0; i < n; ++i) take(buf[i]);
    }
  }
  // Telnet stream parser: IAC IAC is a data byte; WILL/WONT/DO/DONT carry one option byte;
  // SB runs to IAC SE; any other command stands alone.
  void take(unsigned char b) {
    switch (state_) {
      case 0:
        if (b == 255)
          state_ = 1;
        else
          data_ += static_cast<char>(b);
        break;
      case 1:
        if (b == 255) {
          data_ += static_cast<char>(b);
          state_ = 0;
        } else if (b >= 251) {
          state_ = 2;
        } else if (b == 250) {
          state_ = 3;
        } else {
          commands_.push_back(b);
          state_ = 0;
        }
        break;
      case 2: state_ = 0; break;
      case 3: state_ = b == 255 ? 4 : 3; break;
      case 4: state_ = b == 240 ? 0 : 3; break;
      default: state_ = 0; break;
    }
  }

  int listen_ = -1;
  std::atomic<int> conn_{-1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::string data_;
  std::vector<int> commands_;
  int state_ = 0;
};

}  // namespace scripttest
