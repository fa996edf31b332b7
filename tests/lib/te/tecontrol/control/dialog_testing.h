// Pieces of the wait, read and dialog tests: a control with its window, and a helper window that
// runs queued steps one per posted message, so that steps happen inside a running modal loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

namespace tetest {

class Steps : public plat::WindowHandler {
 public:
  static constexpr UINT kStep = WM_USER + 77;
  Steps() { hwnd_ = plat::createWindow(this, nullptr, "steps", 0, 0, 0, 10, 10, nullptr); }
  ~Steps() override { DestroyWindow(hwnd_); }
  // Queues a step; each runs when its message is dispatched.
  void then(std::function<void()> step) {
    steps_.push_back(std::move(step));
    PostMessage(hwnd_, kStep, 0, 0);
  }
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == kStep) {
      if (steps_.empty()) return 0;
      auto step = std::move(steps_.front());
      steps_.pop_front();
      step();
      return 0;
    }
    received.push_back(msg);
    return DefWindowProc(h, msg, w, l);
  }
  HWND hwnd() const { return hwnd_; }
  int count(UINT msg) const {
    int n = 0;
    for (UINT m : received) n += m == msg;
    return n;
  }
  std::vector<UINT> received;

 private:
  HWND hwnd_ = nullptr;
  std::deque<std::function<void()>> steps_;
};

// A control with a window and no connection.
struct WindowedControl {
  WindowedControl() : control(plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl)) {
    ok = control->createControlWindow(0, 0, 640, 400);
  }
  CTecontrolCtrl *operator->() { return control.get(); }
  TeDialogDriver &dialog() { return control->m_dialog; }
  // Types text through the key road (characters as the window's WM_CHAR gives them).
  void type(const std::string &text) {
    for (unsigned char ch : text) control->QueueCharacter(static_cast<int>(ch | 0x80000000u));
  }
  void hostSends(const std::string &text) {
    dialog().OnHostBatch(reinterpret_cast<const BYTE *>(text.data()), static_cast<int>(text.size()));
  }
  std::string row(int r) {
    std::string all = screenText(control->Session());
    size_t start = 0;
    for (int i = 0; i < r && start != std::string::npos; ++i) start = all.find('\n', start) + 1;
    std::string line = all.substr(start, all.find('\n', start) - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  plat::com::ComPtr<CTecontrolCtrl> control;
  bool ok = false;
};

// Moves a test clock on from its own thread, stepMs every 5 ms of real time, until destroyed.
class ClockHand {
 public:
  ClockHand(plat::TestClock &clock, uint64_t stepMs)
      : thread_([this, &clock, stepMs] {
          while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            clock.advance(stepMs);
          }
        }) {}
  ~ClockHand() {
    stop_ = true;
    thread_.join();
  }
  ClockHand(const ClockHand &) = delete;
  ClockHand &operator=(const ClockHand &) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline std::string narrow(const std::u16string &s) { return plat::utf16ToUtf8(s); }

}  // namespace tetest
