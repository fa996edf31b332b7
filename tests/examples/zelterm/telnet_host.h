#pragma once
// A one-connection telnet host on 127.0.0.1 for zelterm's tests: it asks the terminal for its
// type (TTYPE) and its window size (NAWS), sends what a test gives it and records what the
// terminal types, with the telnet commands taken out.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TelnetHost {
 public:
  TelnetHost() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TelnetHost() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    if (listener_ >= 0) close(listener_);
  }
  std::string url() const { return "telnet://127.0.0.1:" + std::to_string(port_); }

  // Bytes for the terminal (doubled IAC is the caller's business).
  void send(const std::string &bytes) {
    std::lock_guard<std::mutex> g(mu_);
    out_ += bytes;
  }
  // Ends the connection, as a host whose shell exited.
  void hangUp() {
    std::lock_guard<std::mutex> g(mu_);
    hangUp_ = true;
  }
  // Waits (at most ms) until the condition holds for what was recorded; true when it did.
  bool waitFor(const std::function<bool(const TelnetHost &)> &ready, int ms = 60000) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return ready(*this); });
  }
  bool waitForTyped(const std::string &text, int ms = 60000) {
    return waitFor([&](const TelnetHost &h) { return h.typed_.find(text) != std::string::npos; }, ms);
  }
  // The recorded state; read under waitFor or after the connection is over.
  std::string typed() {
    std::lock_guard<std::mutex> g(mu_);
    return typed_;
  }
  void clearTyped() {
    std::lock_guard<std::mutex> g(mu_);
    typed_.clear();
  }
  std::string terminalType() {
    std::lock_guard<std::mutex> g(mu_);
    return ttype_;
  }
  std::vector<std::pair<int, int>> sizes() {
    std::lock_guard<std::mutex> g(mu_);
    return sizes_;
  }
  bool connected() const { return accepted_; }
  bool closedByPeer() const { return peerClosed_; }
  // Fields for the conditions of waitFor.
  std::string typed_, ttype_;
  std::vector<std::pair<int, int>> sizes_;  // NAWS: columns, rows
  bool accepted_ = false, peerClosed_ = false;

 private:
  static constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  static constexpr unsigned char TTYPE = 24, NAWS = 31;

  void run() {
    for (;;) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) break;
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return;
    }
    fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      accepted_ = true;
      const unsigned char hello[] = {IAC, DO, TTYPE, IAC, DO, NAWS, IAC, WILL, 1, IAC, WILL, 3};
      out_.insert(0, std::string(reinterpret_cast<const char *>(hello), sizeof hello));
    }
    cv_.notify_all();
    std::string in;
    for (;;) {
      std::string pending;
      bool hang = false;
      {
        std::lock_guard<std::mutex> g(mu_);
        if (stop_) return;
        pending.swap(out_);
        hang = hangUp_;
      }
      if (!pending.empty() && ::send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL) < 0) break;
      if (hang) {
        shutdown(fd_, SHUT_RDWR);
        return;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        std::lock_guard<std::mutex> g(mu_);
        peerClosed_ = true;
        cv_.notify_all();
        return;
      }
      in.append(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> g(mu_);
      parse(in);
      cv_.notify_all();
    }
  }

  // Takes the telnet commands out of the stream (answering the terminal's offers) and keeps
  // the data; an incomplete command stays for the next read.
  void parse(std::string &in) {
    size_t i = 0;
    while (i < in.size()) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (c != IAC) {
        typed_ += in[i++];
        continue;
      }
      if (i + 1 >= in.size()) break;
      unsigned char cmd = static_cast<unsigned char>(in[i + 1]);
      if (cmd == IAC) {
        typed_ += in[i];
        i += 2;
      } else if (cmd >= WILL && cmd <= DONT) {
        if (i + 2 >= in.size()) break;
        unsigned char opt = static_cast<unsigned char>(in[i + 2]);
        if (cmd == WILL && opt == TTYPE) {
          const unsigned char ask[] = {IAC, SB, TTYPE, 1, IAC, SE};
          out_.append(reinterpret_cast<const char *>(ask), sizeof ask);
        } else if (cmd == WILL && opt != NAWS) {
          const unsigned char no[] = {IAC, DONT, opt};
          out_.append(reinterpret_cast<const char *>(no), sizeof no);
        } else if (cmd == DO && opt != 1 && opt != 3) {
          const unsigned char no[] = {IAC, WONT, opt};
          out_.append(reinterpret_cast<const char *>(no), sizeof no);
        }
        i += 3;
      } else if (cmd == SB) {
        size_t end = in.find(std::string{static_cast<char>(IAC), static_cast<char>(SE)}, i + 2);
        if (end == std::string::npos) break;
        std::string body = in.substr(i + 2, end - i - 2);
        // IAC inside a subnegotiation is doubled.
        for (size_t k = body.find("\xff\xff"); k != std::string::npos; k = body.find("\xff\xff", k + 1)) body.erase(k, 1);
        if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == TTYPE && body[1] == 0) ttype_ = body.substr(2);
        if (body.size() >= 5 && static_cast<unsigned char>(body[0]) == NAWS) {
          auto word = [&](size_t at) { return (static_cast<unsigned char>(body[at]) << 8) | static_cast<unsigned char>(body[at + 1]); };
          sizes_.emplace_back(word(1), word(3));
        }
        i = end + 2;
      } else {
        i += 2;
      }
    }
    in.erase(0, i);
  }

  int listener_ = -1, fd_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool stop_ = false, hangUp_ = false;
};
