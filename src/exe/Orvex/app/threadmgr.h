// The thread manager of the client: the process's first thread starts one window thread per main
// window and waits for them; the process lives until the last window thread has ended. A
// WM_USER message posted to the first thread asks for a further main window.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/types.h"

class COrvexThreadManager {
 public:
  static constexpr unsigned kMaxThreads = 63;

  struct StartRecord {
    const wchar_t *commandLine;  // not owned
    int showCommand;
  };
  // The body of a window thread; the default builds and runs one main frame.
  using ThreadBody = std::function<int(const StartRecord &)>;

  COrvexThreadManager();
  explicit COrvexThreadManager(ThreadBody body);
  ~COrvexThreadManager();
  COrvexThreadManager(const COrvexThreadManager &) = delete;
  COrvexThreadManager &operator=(const COrvexThreadManager &) = delete;

  // Starts the first window and waits until every window thread has ended; the number of
  // window threads right after the first was requested (1 started, 0 not).
  int Run(const wchar_t *commandLine, int showCommand);
  void AddThread(const wchar_t *commandLine, int showCommand);
  unsigned GetCount() const { return count_; }

  // The window thread: one main frame, its window and its message loop.
  static int RunThread(const StartRecord &record);

  // Error boxes of the program go through this (tests watch them); by default a message box
  // with the caption "Orvex".
  using BoxSink = void (*)(const std::wstring &text);
  static void SetBoxSink(BoxSink sink);
  static void ShowBox(const std::wstring &text);
  // Debugger output of the first thread.
  static void DebugOutput(const std::wstring &text);

 private:
  struct Slot {
    std::thread thread;
    int doneFd = -1;  // readable once the thread has ended
  };
  void closeSlot(unsigned index);

  ThreadBody body_;
  unsigned count_ = 0;
  Slot slots_[kMaxThreads];
};

// The process entry of the client: the value is the process's exit code.
int orvexMain(const wchar_t *commandLine, int showCommand);
