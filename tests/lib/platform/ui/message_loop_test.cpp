#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/keys.h"
#include "platform/ui/window.h"
#include "support/thread_state.h"
#include "support/wait.h"

namespace {

// Records every message it receives, in order.
class Recorder : public plat::WindowHandler {
 public:
  struct Rec {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  std::vector<Rec> got;
  LRESULT result = 0;
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg >= WM_USER || msg == WM_TIMER || msg == WM_DESTROY) got.push_back({msg, w, l});
    if (msg >= WM_USER) return result + static_cast<LRESULT>(w);
    return DefWindowProc(h, msg, w, l);
  }
  int count(UINT msg) const {
    int n = 0;
    for (auto &r : got) n += r.msg == msg;
    return n;
  }
};

HWND makeWindow(plat::WindowHandler *h, DWORD style = 0) {
  return plat::createWindow(h, nullptr, "t", style, 0, 0, 100, 50, nullptr);
}

double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

TEST(MessageLoop, PostFromAnotherThreadArrivesInOrderOnTheOwnerThread) {
  Recorder rec;
  HWND h = makeWindow(&rec);
  ASSERT_NE(h, nullptr);
  std::thread t([h] {
    for (int i = 0; i < 100; ++i) PostMessage(h, WM_USER + 1, i, 0);
    PostMessage(h, WM_USER + 2, 0, 0);
  });
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0)) {
    DispatchMessage(&m);
    if (m.message == WM_USER + 2) break;
  }
  t.join();
  ASSERT_EQ(rec.count(WM_USER + 1), 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rec.got[i].w, static_cast<WPARAM>(i));
  DestroyWindow(h);
}

TEST(MessageLoop, SendFromAnotherThreadRunsOnOwnerAndReturnsResult) {
  Recorder rec;
  rec.result = 40;
  HWND h = makeWindow(&rec);
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    answer = SendMessage(h, WM_USER + 5, 2, 0);
    done = true;
    PostMessage(h, WM_NULL, 0, 0);
  });
  EXPECT_EQ(plat::runLoopUntil([&] { return done.load(); }, 5000), plat::LoopEnd::Done);
  t.join();
  EXPECT_EQ(answer.load(), 42);
  DestroyWindow(h);
}

TEST(MessageLoop, PeekRemovesOnlyTheFilteredWindowAndMessage) {
  Recorder a, b;
  HWND ha = makeWindow(&a), hb = makeWindow(&b);
  PostMessage(ha, WM_USER + 1, 1, 0);
  PostMessage(hb, WM_USER + 1, 2, 0);
  PostMessage(ha, WM_USER + 3, 3, 0);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, hb, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(PeekMessage(&m, hb, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&m, ha, WM_USER + 3, WM_USER + 3, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_TRUE(PeekMessage(&m, ha, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(ha);
  DestroyWindow(hb);
}

TEST(MessageLoop, StaleHandleIsRefusedAfterDestroy) {
  Recorder rec;
  HWND h = makeWindow(&rec);
  PostMessage(h, WM_USER, 0, 0);
  DestroyWindow(h);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 0);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));  // its queued message went with it
  Recorder rec2;
  HWND h2 = makeWindow(&rec2);  // reuses the slot with a new generation
  EXPECT_NE(h2, h);
  EXPECT_FALSE(IsWindow(h));
  DestroyWindow(h2);
}

// Children made in the slots of destroyed windows still come in the order they were made: the
// display lays siblings over each other in that order, and a page's fields must stay above the
// tab control made before them.
TEST(MessageLoop, ChildWindowsComeInCreationOrderWhenSlotsAreReused) {
  Recorder rec;
  std::vector<HWND> gone;
  for (int i = 0; i < 4; ++i) gone.push_back(makeWindow(&rec));
  for (HWND h : gone) DestroyWindow(h);  // the last slot freed is the first one handed out again
  HWND parent = makeWindow(&rec);
  std::vector<HWND> made;
  for (int i = 0; i < 5; ++i)
    made.push_back(plat::createWindow(&rec, nullptr, "c", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent));
  EXPECT_EQ(plat::childWindows(parent), made);
  // One destroyed in the middle and one made anew: the new one comes last.
  DestroyWindow(made[2]);
  made.erase(made.begin() + 2);
  made.push_back(plat::createWindow(&rec, nullptr, "c", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent));
  EXPECT_EQ(plat::childWindows(parent), made);
  DestroyWindow(parent);
}

TEST(MessageLoop, NestedLoopEndsAtDeadlineOrQuit) {
  plat::TestClock clock;
  Recorder rec;
  HWND h = makeWindow(&rec);
  // The deadline counts loop-clock time: a timer drives the test clock forward.
  SetTimer(h, 7, 100, nullptr);
  std::thread driver([&] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      clock.advance(100);
    }
  });
  EXPECT_EQ(plat::runLoopUntil([] { return false; }, 1000), plat::LoopEnd::Deadline);
  driver.join();
  EXPECT_GE(rec.count(WM_TIMER), 1);
  KillTimer(h, 7);

  PostQuitMessage(3);
  EXPECT_EQ(plat::runLoopUntil([] { return false; }, -1), plat::LoopEnd::Quit);
  MSG m;
  EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));  // the quit is left for the outer loop
  EXPECT_EQ(m.wParam, 3u);
  DestroyWindow(h);
}

TEST(MessageLoop, TimersFireByTestClockAndCoalesceMissedIntervals) {
  plat::TestClock clock;
  Recorder rec;
  HWND h = makeWindow(&rec);
  ASSERT_EQ(SetTimer(h, 5, 500, nullptr), 5u);
  EXPECT_EQ(plat::pumpPending(), 0);
  clock.advance(499);
  plat::pumpPending();
  EXPECT_EQ(rec.count(WM_TIMER), 0);
  clock.advance(1);
  plat::pumpPending();
  EXPECT_EQ(rec.count(WM_TIMER), 1);
  EXPECT_EQ(rec.got.back().w, 5u);
  clock.advance(5000);  // ten intervals missed: one message
  plat::pumpPending();
  EXPECT_EQ(rec.count(WM_TIMER), 2);
  ASSERT_TRUE(KillTimer(h, 5));
  clock.advance(5000);
  plat::pumpPending();
  EXPECT_EQ(rec.count(WM_TIMER), 2);
  DestroyWindow(h);
}

int g_threadTimerCalls = 0;
void CALLBACK_threadTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_threadTimerCalls; }

TEST(MessageLoop, ThreadTimerCallsItsProcedureAndForgedTimerMessagesCallNothing) {
  plat::TestClock clock;
  g_threadTimerCalls = 0;
  UINT_PTR id = SetTimer(nullptr, 0, 100, CALLBACK_threadTimer);
  ASSERT_NE(id, 0u);
  clock.advance(100);
  plat::pumpPending();
  EXPECT_EQ(g_threadTimerCalls, 1);
  KillTimer(nullptr, id);
  // A posted WM_TIMER that names a procedure of no live timer is dropped.
  MSG forged{nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(CALLBACK_threadTimer), 0, {0, 0}};
  DispatchMessage(&forged);
  EXPECT_EQ(g_threadTimerCalls, 1);
}

TEST(MessageLoop, RegisteredMessageNamesAreStableAndCaseInsensitive) {
  UINT a = RegisterWindowMessage("WM_HLLAPI");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage("wm_hllapi"), a);
  EXPECT_NE(RegisterWindowMessage("Another"), a);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(MessageLoop, IdleWaitDoesNotSpin) {
  Recorder rec;
  HWND h = makeWindow(&rec);
  SetTimer(h, 1, 60000, nullptr);  // a far timer: the wait has a deadline but nothing to do
  std::thread t([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PostMessage(h, WM_USER + 9, 0, 0);
  });
  double cpu0 = threadCpuMs();
  MSG m;
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
  double cpu = threadCpuMs() - cpu0;
  t.join();
  EXPECT_EQ(m.message, WM_USER + 9);
  EXPECT_LT(cpu, 30.0);  // a spinning wait burns the whole 300 ms
  DestroyWindow(h);
}

TEST(MessageLoop, InvalidationBecomesOnePaintThatValidates) {
  struct Painter : plat::WindowHandler {
    int paints = 0;
    RECT last{};
    LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
      if (msg == WM_PAINT) {
        ++paints;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        last = ps.rcPaint;
        EndPaint(h, &ps);
        return 0;
      }
      return DefWindowProc(h, msg, w, l);
    }
  } p;
  HWND h = plat::createWindow(&p, nullptr, "p", WS_VISIBLE, 0, 0, 200, 100, nullptr);
  plat::pumpPending();
  EXPECT_EQ(p.paints, 1);
  RECT a{10, 10, 20, 20}, b{50, 40, 60, 45};
  InvalidateRect(h, &a, FALSE);
  InvalidateRect(h, &b, FALSE);
  plat::pumpPending();
  EXPECT_EQ(p.paints, 2);
  EXPECT_EQ(p.last.left, 10);
  EXPECT_EQ(p.last.bottom, 45);
  plat::pumpPending();
  EXPECT_EQ(p.paints, 2);
  DestroyWindow(h);
}

// What a window context holds, as a string: selections, colours, modes, origin, clip, position,
// spacing and whether a saved state is left to restore.
std::string contextState(HDC dc) {
  RECT clip{};
  POINT org{}, pos{};
  const int clipKind = GetClipBox(dc, &clip);
  GetViewportOrgEx(dc, &org);
  MoveToEx(dc, 0, 0, &pos);
  MoveToEx(dc, pos.x, pos.y, nullptr);
  const int extra = SetTextCharacterExtra(dc, 0);
  SetTextCharacterExtra(dc, extra);
  const bool savedLeft = SaveDC(dc) > 1;
  RestoreDC(dc, -1);
  char text[256];
  std::snprintf(text, sizeof text, "brush %p pen %p font %p text %06lx bk %06lx mode %d clip %d %d,%d,%d,%d "
                "org %d,%d pos %d,%d extra %d saved %d",
                GetCurrentObject(dc, OBJ_BRUSH), GetCurrentObject(dc, OBJ_PEN), GetCurrentObject(dc, OBJ_FONT),
                static_cast<unsigned long>(GetTextColor(dc)), static_cast<unsigned long>(GetBkColor(dc)), GetBkMode(dc),
                clipKind, clip.left, clip.top, clip.right, clip.bottom, org.x, org.y, pos.x, pos.y, extra, savedLeft);
  return text;
}

// A window's released context serves its next GetDC (a paint per key): it comes back as a new
// context, with nothing of the last use, and drawing through it still lands on the window.
TEST(MessageLoop, AWindowContextComesBackWithNothingOfItsLastUse) {
  Recorder rec;
  HWND h = plat::createWindow(&rec, nullptr, "dc", WS_VISIBLE, 0, 0, 200, 100, nullptr);
  ASSERT_NE(h, nullptr);
  plat::pumpPending();
  HDC first = GetDC(h);
  ASSERT_NE(first, nullptr);
  const std::string fresh = contextState(first);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HPEN pen = CreatePen(PS_SOLID, 3, RGB(4, 5, 6));
  LOGFONTW lf{};
  lf.lfHeight = 20;
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(first, brush);
  SelectObject(first, pen);
  SelectObject(first, font);
  SetTextColor(first, RGB(7, 8, 9));
  SetBkColor(first, RGB(10, 11, 12));
  SetBkMode(first, TRANSPARENT);
  SetViewportOrgEx(first, 5, 6, nullptr);
  MoveToEx(first, 30, 40, nullptr);
  SetTextCharacterExtra(first, 2);
  SaveDC(first);
  IntersectClipRect(first, 10, 10, 20, 20);
  ASSERT_NE(contextState(first), fresh);
  EXPECT_EQ(ReleaseDC(h, first), 1);
  // The objects it had selected go; the kept context no longer refers to them.
  DeleteObject(brush);
  DeleteObject(pen);
  DeleteObject(font);
  // A second release of the same handle (a caller's slip) neither deletes the kept context nor
  // keeps it twice.
  EXPECT_EQ(ReleaseDC(h, first), 0);
  EXPECT_FALSE(DeleteDC(first));
  HDC again = GetDC(h);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(contextState(again), fresh);
  // Held at once, two contexts are two.
  HDC other = GetDC(h);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, again);
  EXPECT_EQ(contextState(other), fresh);
  RECT r{0, 0, 200, 100};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(again, &r, red);
  DeleteObject(red);
  EXPECT_EQ(GetPixel(other, 150, 80), RGB(255, 0, 0));
  EXPECT_EQ(ReleaseDC(h, other), 1);
  EXPECT_EQ(ReleaseDC(h, again), 1);
  DestroyWindow(h);
}

}  // namespace

namespace {

TEST(MessageLoop, SendToAWindowWhoseThreadEndedFailsInsteadOfWaiting) {
  Recorder rec;
  HWND h = nullptr;
  std::thread t([&] { h = makeWindow(&rec); });
  t.join();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(SendMessage(h, WM_USER + 1, 5, 0), 0);
  EXPECT_TRUE(rec.got.empty());
}

}  // namespace

namespace {

// A pipe the test writes to from another thread; the loop thread reads what arrived.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
  void put(char c) const { ASSERT_EQ(write(fd[1], &c, 1), 1); }
  char take() const {
    char c = 0;
    EXPECT_EQ(read(fd[0], &c, 1), 1);
    return c;
  }
};

TEST(MessageLoop, WatchedDescriptorsAreServedOnTheLoopThreadInEveryWait) {
  Pipe p;
  const auto loopThread = std::this_thread::get_id();
  std::atomic<int> served{0};
  std::string got;
  const int id = plat::watchDescriptor(p.fd[0], [&] {
    EXPECT_EQ(std::this_thread::get_id(), loopThread);
    got += p.take();
    ++served;
  });
  ASSERT_NE(id, 0);
  // A nested loop with nothing in its queue ends when the served descriptor makes it true.
  std::thread w1([&] { p.put('a'); });
  EXPECT_EQ(plat::runLoopUntil([&] { return served.load() == 1; }, 20000), plat::LoopEnd::Done);
  w1.join();
  // While this thread waits for another thread's answer to a sent message: that thread answers
  // only once the descriptor was served here.
  struct Answerer : plat::WindowHandler {
    const Pipe *pipe;
    std::atomic<int> *served;
    LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
      if (msg != WM_USER + 1) return DefWindowProc(h, msg, w, l);
      pipe->put('b');
      zeltest::waitUntil([&] { return served->load() == 2; }, 20000);
      return served->load();
    }
  } answerer;
  answerer.pipe = &p;
  answerer.served = &served;
  std::atomic<HWND> other{nullptr};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    other = makeWindow(&answerer);
    plat::runLoopUntil([&] { return stop.load(); }, 30000);
    DestroyWindow(other);
  });
  ASSERT_TRUE(zeltest::waitUntil([&] { return IsWindow(other.load()); }, 20000));
  EXPECT_EQ(SendMessage(other, WM_USER + 1, 0, 0), 2);
  stop = true;
  PostMessage(other, WM_NULL, 0, 0);
  owner.join();
  // Peeking serves it too, and an unwatched descriptor runs nothing.
  p.put('c');
  MSG m;
  for (int i = 0; i < 100000 && served.load() < 3; ++i) PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(served.load(), 3);
  plat::unwatchDescriptor(id);
  p.put('d');
  EXPECT_EQ(plat::runLoopUntil([] { return false; }, 50), plat::LoopEnd::Deadline);
  EXPECT_EQ(served.load(), 3);
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(p.take(), 'd');
}

TEST(MessageLoop, OnlyTheWaitOfAnUnfilteredGetMessageRunsAWatchAsTheIdleLoop) {
  Pipe p;
  Recorder rec;
  HWND h = makeWindow(&rec);
  Pipe inner;
  std::vector<int> seen;  // watchRunsFromIdleLoop() in the handlers' runs
  bool nest = false;
  const int id = plat::watchDescriptor(p.fd[0], [&] {
    p.take();
    seen.push_back(plat::watchRunsFromIdleLoop());
    if (nest) {
      // A peek inside the handler serves another descriptor: that run is not the idle loop's,
      // and the outer run still is once it returns.
      inner.put('n');
      MSG m;
      for (int i = 0; i < 100000 && seen.size() < 2; ++i) PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
      seen.push_back(plat::watchRunsFromIdleLoop());
    }
    PostMessage(h, WM_USER + 1, 0, 0);
  });
  const int innerId = plat::watchDescriptor(inner.fd[0], [&] {
    inner.take();
    seen.push_back(plat::watchRunsFromIdleLoop());
  });
  ASSERT_NE(id, 0);
  ASSERT_NE(innerId, 0);
  const pid_t loop = gettid();
  MSG m;
  struct Case {
    const char *what;
    bool nest;
    std::function<void()> wait;
    std::vector<int> seen;
  } cases[] = {
      {"GetMessage", false, [&] { EXPECT_TRUE(GetMessage(&m, nullptr, 0, 0)); }, {1}},
      {"GetMessage, a peek in the handler", true, [&] { EXPECT_TRUE(GetMessage(&m, nullptr, 0, 0)); }, {1, 0, 1}},
      {"GetMessage for one window", false, [&] { EXPECT_TRUE(GetMessage(&m, h, 0, 0)); }, {0}},
      {"runLoopUntil", false, [&] { plat::runLoopUntil([&] { return !seen.empty(); }, 20000); }, {0}},
  };
  for (const Case &k : cases) {
    seen.clear();
    nest = k.nest;
    // The byte comes once this thread sleeps in the wait: the look before the wait finds nothing.
    std::thread writer([&] {
      zeltest::waitAsleep(loop, 20000);
      p.put('a');
    });
    k.wait();
    writer.join();
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    EXPECT_EQ(seen, k.seen) << k.what;
  }
  EXPECT_FALSE(plat::watchRunsFromIdleLoop());
  plat::unwatchDescriptor(innerId);
  plat::unwatchDescriptor(id);
  DestroyWindow(h);
}

TEST(MessageLoop, KeyStateNotesAtTheHeadTakeEffectWhenTheNextMessageIsTaken) {
  Recorder rec;
  HWND h = makeWindow(&rec);
  auto shiftDown = [] { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; };
  plat::postKeyState(VK_SHIFT, true);
  PostMessage(h, WM_USER + 2, 0, 0);
  MSG m;
  // A look that takes nothing, or only one window's messages, leaves the note for later.
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessage(&m, h, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
  EXPECT_FALSE(shiftDown());
  PostMessage(h, WM_USER + 3, 0, 0);
  // The loop's next message is the key's own: the note before it has taken effect by then.
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));
  EXPECT_EQ(m.hwnd, h);
  EXPECT_TRUE(shiftDown());
  plat::postKeyState(VK_SHIFT, false);
  EXPECT_TRUE(shiftDown());  // posted, not yet taken
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(shiftDown());
  DestroyWindow(h);
}

TEST(MessageLoop, AHandlerThatWaitsIsNotEnteredAgainAndDoesNotSpin) {
  Pipe p;
  int depth = 0, maxDepth = 0, calls = 0;
  double cpuInWait = 0;
  const int id = plat::watchDescriptor(p.fd[0], [&] {
    ++calls;
    maxDepth = std::max(maxDepth, ++depth);
    // The descriptor stays readable (nothing read yet) while the handler waits in a nested loop.
    const double before = threadCpuMs();
    plat::runLoopUntil([] { return false; }, 300);
    cpuInWait = threadCpuMs() - before;
    p.take();
    --depth;
  });
  p.put('x');
  EXPECT_EQ(plat::runLoopUntil([&] { return calls == 1 && depth == 0; }, 20000), plat::LoopEnd::Done);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_LT(cpuInWait, 150.0);
  plat::unwatchDescriptor(id);
}

}  // namespace
