/*
 * Starts the program and keeps one thread per main window alive until the last has ended.
 * orvexMain prepares tracing and the log file, then Run starts a window thread and waits on the
 * threads' event descriptors and on its own message queue. A finished thread signals its
 * descriptor and its slot is closed; a WM_USER message leads to a further AddThread. The slots in
 * use are the first count_ entries of the array, without gaps, and the manager's first thread
 * alone changes them.
 */
#include "threadmgr.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "ftobject.h"
#include "mainframe.h"
#include "nqtrace.h"
#include "platform/ui/sysui.h"
#include "platform/ui/window.h"

namespace {

// Atomic because window threads also reach ShowBox, through RunThread, while another thread may
// set the sink.
std::atomic<COrvexThreadManager::BoxSink> gBoxSink{nullptr};

std::u16string toUtf16(const std::wstring &text) {
  std::u16string out;
  for (wchar_t c : text) {
    char32_t cp = static_cast<char32_t>(c);
    if (cp >= 0x10000) {
      // Characters from 0x10000 up need two UTF-16 units. For 0x1F600 the rest is 0xF600: its
      // upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

void COrvexThreadManager::SetBoxSink(BoxSink sink) { gBoxSink = sink; }

void COrvexThreadManager::ShowBox(const std::wstring &text) {
  if (BoxSink sink = gBoxSink.load()) {
    sink(text);
    return;
  }
  std::u16string t = toUtf16(text);
  MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(t.c_str()), reinterpret_cast<LPCWSTR>(u"Orvex"), MB_OK);
}

void COrvexThreadManager::DebugOutput(const std::wstring &text) { traceText(kRouteDebugger, text.c_str()); }

COrvexThreadManager::COrvexThreadManager() : body_(&COrvexThreadManager::RunThread) {}
COrvexThreadManager::COrvexThreadManager(ThreadBody body) : body_(std::move(body)) {}

COrvexThreadManager::~COrvexThreadManager() {
  // Run returns only when every thread has ended, unless a wait result ended it early: those
  // threads are still waited for here, so none outlives the manager.
  while (count_ > 0) closeSlot(count_ - 1);
}

// Joins the thread before closing its descriptor, because the thread writes to it as its last
// step.
void COrvexThreadManager::closeSlot(unsigned index) {
  Slot &s = slots_[index];
  if (s.thread.joinable()) s.thread.join();
  if (s.doneFd >= 0) close(s.doneFd);
  s.doneFd = -1;
  // The last slot moves into the gap, so slot numbers change on closing. With three slots, closing
  // 0 puts the former slot 2 at 0. Assigning over the old thread is allowed because it has been
  // joined.
  if (index != count_ - 1) {
    slots_[index] = std::move(slots_[count_ - 1]);
    slots_[count_ - 1].doneFd = -1;
  }
  --count_;
}

void COrvexThreadManager::AddThread(const wchar_t *commandLine, int showCommand) {
  try {
    // The limit is checked before a descriptor is made, so a refusal leaves nothing to release.
    if (count_ == kMaxThreads) {
      ShowBox(L"ERROR: Cannot create ANY MORE threads!!!");
      return;
    }
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      ShowBox(L"ERROR: Cannot create thread!!!");
      return;
    }
    // The record carries the pointer, not a copy of the text, so the command line must outlive the
    // thread's use of it.
    StartRecord record{commandLine ? commandLine : L"", showCommand};
    std::thread t;
    try {
      // The body is copied into the thread. An exception must not leave the lambda, as that would
      // end the whole process, and catching it also lets the signal below be written after a
      // failure.
      t = std::thread([body = body_, record, fd] {
        try {
          body(record);
        } catch (...) {
          COrvexThreadManager::DebugOutput(L"Exception occurred in COrvexThreadManager::RunThread.");
        }
        uint64_t one = 1;
        ssize_t n = write(fd, &one, sizeof one);
        (void)n;
      });
    } catch (...) {
      close(fd);
      ShowBox(L"ERROR: Cannot create thread!!!");
      return;
    }
    // The slot counts as used once both members are set; before that, closeSlot and Run do not
    // look at it.
    slots_[count_].thread = std::move(t);
    slots_[count_].doneFd = fd;
    ++count_;
  } catch (...) {
    DebugOutput(L"Exception occurred in COrvexThreadManager::AddThread.");
  }
}

int COrvexThreadManager::Run(const wchar_t *commandLine, int showCommand) {
  int started = 0;
  try {
    // Makes the first thread's queue, so that messages posted to it wait there.
    MSG msg;
    PeekMessage(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    AddThread(commandLine, showCommand);
    started = static_cast<int>(count_);
    while (count_ > 0) {
      std::vector<int> fds;
      for (unsigned i = 0; i < count_; ++i) fds.push_back(slots_[i].doneFd);
      // The result is read as an index: with two threads, 0 or 1 names the finished one and 2
      // means that messages are waiting.
      int r = plat::waitForWork(1000, fds.data(), static_cast<int>(fds.size()));
      if (r >= 0 && r < static_cast<int>(count_)) {
        closeSlot(static_cast<unsigned>(r));
        continue;
      }
      if (r == static_cast<int>(count_)) {
        // The queue is emptied before the next wait. Only a WM_USER sent to the thread itself,
        // without a window, asks for a new main window.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
          if (msg.message == WM_USER && msg.hwnd == nullptr)
            AddThread(L"", SW_SHOWNORMAL);
          else
            DebugOutput(L"Unsupported windows message received.");
        }
        continue;
      }
      // A time-out: nothing to do but wait again.
    }
  } catch (...) {
    DebugOutput(L"Exception occurred in COrvexThreadManager::Run");
  }
  return started;
}

int COrvexThreadManager::RunThread(const StartRecord &record) {
  setThreadName("Orvex: Message Loop");
  // The frame lives on this thread from its making to the end of its message loop, and is
  // destroyed when the function returns.
  auto frame = std::make_unique<CMainFrame>();
  if (!frame->IsLanguageLoaded()) {
    ShowBox(L"Language resources not loaded! Aborting Orvex!");
    return 0;
  }
  if (!frame->CreateFrame()) return 0;
  frame->HandleCommandLine(record.commandLine ? record.commandLine : L"");
  frame->Show(record.showCommand);
  return frame->RunMessageLoop();
}

int orvexMain(const wchar_t *commandLine, int showCommand) {
  // The locks come before the first trace, and the log file name is set before any window thread
  // can start.
  initTraceLocks();
  std::wstring dir;
  getApplicationDirectory(dir);
  std::wstring log;
  if (!dir.empty()) {
    log = dir + L"/Orvex.log";
    traceMessage1(kRouteDebugger, L"Default log file is \"%s\".", newVariantString(log));
  } else {
    log = L"Orvex.log";
  }
  setLogFileName(log);
  COrvexThreadManager manager;
  return manager.Run(commandLine, showCommand);
}
