// A person at a private Xvfb: waits for each window by its title, photographs it once it is
// painted and settled (a PNG in the build's bin folder), then does its xdotool steps and waits
// for the window to go before looking for the next. The person's thread only talks to the X
// server; the test's thread runs the control and its loop meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace peer3270 {

class Person {
 public:
  struct Look {
    std::string title;
    std::vector<std::string> steps;  // xdotool arguments; "{window}" becomes the window's id
    // Runs once the window is photographed, before the steps (it may ask the window layer,
    // which answers any thread).
    std::function<void()> check = nullptr;
    // Runs after the steps, before the person waits for the window to go.
    std::function<void()> then = nullptr;
  };
  Person(const std::string &display, std::vector<Look> windows, std::string pngPrefix);
  ~Person();
  Person(const Person &) = delete;
  Person &operator=(const Person &) = delete;
  bool Done() const { return done_; }
  int Shots() const { return shots_; }

 private:
  std::atomic<int> shots_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace peer3270
