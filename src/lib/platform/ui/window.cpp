#include "platform/ui/window.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window_ext.h"

namespace plat {
namespace {

// The platform's limit of posted messages waiting in one queue; a runaway producer gets a
// failed post instead of unbounded memory.
constexpr size_t kMaxPosted = 10000;
// Shortest timer interval, as the platform clamps it.
constexpr UINT kMinTimerMs = 10;
constexpr UINT kFirstRegisteredMessage = 0xC000;
// The thread message that carries a posted key-state change (wParam: key, bit 8 down or on,
// bit 9 toggle state).
constexpr UINT kKeyStateMessage = WM_USER - 1;

struct Queue;

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  uint64_t due;
  TIMERPROC proc;
};

struct Watch {
  int id;
  int fd;
  std::shared_ptr<std::function<void()>> fn;
  // Set while the handler runs: a wait inside the handler leaves its descriptor out, so a
  // nested loop neither re-enters the handler nor spins on the still-readable descriptor.
  std::shared_ptr<bool> running = std::make_shared<bool>(false);
};

// The watches to poll now: those whose handler is not running.
std::vector<Watch> pollableWatches(const std::vector<Watch> &all) {
  std::vector<Watch> out;
  for (const auto &w : all)
    if (!*w.running) out.push_back(w);
  return out;
}

struct Queue {
  DWORD tid = 0;
  // Touched by the owning thread only.
  std::vector<Watch> watches;
  int nextWatchId = 1;
  bool watchRan = false;
  // The wait read display events: handling them may have changed what a loop waits for (a
  // drag target's answer, a tray's request) without posting any message.
  bool displayRead = false;
  WakeFd wake;
  // A post by the owning thread itself does not signal `wake`: the thread is not waiting, and
  // it looks at its queue before it waits again. Only a wait that comes without such a look
  // (pollFor) signals for it then. Touched by the owning thread only.
  bool selfPosted = false;
  // TranslateMessage put a key's characters at the head of the queue (see peekImpl). Touched
  // by the owning thread only.
  bool charsFirst = false;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 1;
  CaretState caret{nullptr, 0, 0, {0, 0}, 1};
  HWND focus = nullptr;
  HWND capture = nullptr;
  HCURSOR cursor = nullptr;
  DWORD lastMessageTime = 0;
};

struct WindowClassRec {
  std::string name;
  WNDPROC proc;
  COLORREF background;
  HCURSOR cursor;
  ATOM atom = 0;
  detail::ClassExt ext;
};

struct WindowRec {
  bool used = false;
  uint32_t gen = 0;
  WNDPROC proc = nullptr;
  WindowHandler *handler = nullptr;
  std::shared_ptr<Queue> queue;
  HWND parent = nullptr;
  RECT rect{0, 0, 0, 0};  // position and size in parent coordinates
  DWORD style = 0;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  std::string text;
  std::string className;
  COLORREF background = 0xFFFFFF;
  bool hasUpdate = false;
  bool erase = false;
  RECT update{0, 0, 0, 0};
  bool destroying = false;
  uint64_t created = 0;  // when it was made among all windows: slots are reused, this is not
  // Where the display lays it among its siblings, higher over lower: the order they were made
  // until the z-order is changed (placeInZOrder).
  int64_t stacked = 0;
  std::shared_ptr<Surface> surface;
  int showState = SW_SHOWNORMAL;  // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED
  plat::ScrollBarState bars[2];  // SB_HORZ, SB_VERT
  detail::WindowExt ext;
};

struct State {
  std::mutex mu;
  std::vector<WindowRec> windows;
  std::vector<uint32_t> freeSlots;
  std::vector<WindowClassRec> classes;
  std::vector<std::string> registeredMessages;
  std::map<DWORD, std::weak_ptr<Queue>> queues;
  std::atomic<bool> testClock{false};
  std::atomic<uint64_t> testNow{0};
  std::atomic<int> beeps{0};
  std::atomic<uint8_t> keys[256] = {};
  std::atomic<DisplayBackend *> display{nullptr};
  std::atomic<DWORD> displayThread{0};
  int64_t zTop = 0, zBottom = 0;  // ranks handed out at the top and the bottom of the z-order
  uint64_t created = 0;           // windows made so far
  int64_t stackTop = 0, stackBottom = 0;  // the display's places handed out over and under all
  std::atomic<detail::MessageFilter> filter{nullptr};
  std::atomic<detail::DestroyHook> destroyHook{nullptr};
  ATOM nextAtom = 0xC000;
};

// Never destroyed: thread-exit clean-up of late threads may still reach it.
State &st() {
  static State *s = new State;
  return *s;
}

uint64_t encodeHandle(uint32_t index, uint32_t gen) {
  return (static_cast<uint64_t>(gen) << 24) | (index + 1);
}

HWND makeHwnd(uint32_t index, uint32_t gen) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(encodeHandle(index, gen)));
}

// The live record of a handle; null for null, stale or foreign values. Caller holds st().mu.
WindowRec *findLocked(HWND h) {
  uint64_t v = reinterpret_cast<uintptr_t>(h);
  if (v == 0) return nullptr;
  uint64_t idx = (v & 0xFFFFFF);
  if (idx == 0) return nullptr;
  idx -= 1;
  uint32_t gen = static_cast<uint32_t>(v >> 24);
  auto &w = st().windows;
  if (idx >= w.size() || !w[idx].used || w[idx].gen != gen) return nullptr;
  return &w[idx];
}

// The calling thread's id, asked of the system once per thread: the loop asks for it in every
// look at the queue and every posted key-state note.
DWORD hereThreadId() {
  thread_local DWORD tid = currentThreadId();
  return tid;
}

// The display backend when the calling thread is the one it serves, else null.
DisplayBackend *displayHere() {
  DisplayBackend *d = st().display.load();
  return d && st().displayThread.load() == hereThreadId() ? d : nullptr;
}

void noteChange(HWND h, DisplayBackend::Change what) {
  if (DisplayBackend *d = st().display.load()) d->windowChanged(h, what);
}

struct QueueHolder {
  std::shared_ptr<Queue> q;
  ~QueueHolder();
};
thread_local QueueHolder t_queue;

void completeSentLocked(Queue &q) {
  for (auto &sm : q.sent) {
    sm->done = true;
    if (sm->sender) sm->sender->wake.signal();
  }
  q.sent.clear();
}

QueueHolder::~QueueHolder() {
  if (!q) return;
  std::lock_guard<std::mutex> lock(st().mu);
  st().queues.erase(q->tid);
  completeSentLocked(*q);
}

Queue &currentQueue() {
  if (!t_queue.q) {
    auto q = std::make_shared<Queue>();
    q->tid = currentThreadId();
    std::lock_guard<std::mutex> lock(st().mu);
    st().queues[q->tid] = q;
    t_queue.q = q;
  }
  return *t_queue.q;
}

std::shared_ptr<Queue> currentQueuePtr() {
  currentQueue();
  return t_queue.q;
}

// Tells a queue that it has something new: another thread's queue through its descriptor, the
// calling thread's own by a note (the two system calls of a signal and its take cost a typed
// key more than the look that finds the message anyway).
void wakeQueue(Queue &q) {
  if (&q == t_queue.q.get())
    q.selfPosted = true;
  else
    q.wake.signal();
}

// Takes the queue's signals before a look at the queue (the owning thread's). The look comes
// every turn of the loop, and mostly nothing was signalled: then no system call is made (a
// wait that finds the descriptor readable drains it itself).
void takeWake(Queue &q) {
  q.selfPosted = false;
  q.wake.drainIfSignalled();
}

bool inRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

bool matchesWindow(HWND filter, HWND h) {
  if (filter == nullptr) return true;
  if (filter == HWND_THREAD_MESSAGES) return h == nullptr;
  return filter == h;
}

LRESULT callProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc = nullptr;
  WindowHandler *handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *w = findLocked(h);
    if (!w) return 0;
    proc = w->proc;
    handler = w->handler;
  }
  if (handler) return handler->windowProc(h, msg, wp, lp);
  if (proc) return proc(h, msg, wp, lp);
  return DefWindowProc(h, msg, wp, lp);
}

// Runs messages that other threads sent to this thread's windows.
void processSent(Queue &q) {
  for (;;) {
    std::shared_ptr<SentMessage> sm;
    {
      std::lock_guard<std::mutex> lock(st().mu);
      if (q.sent.empty()) return;
      sm = q.sent.front();
      q.sent.pop_front();
    }
    LRESULT r = callProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
    std::lock_guard<std::mutex> lock(st().mu);
    sm->result = r;
    sm->done = true;
    if (sm->sender) sm->sender->wake.signal();
  }
}

// Earliest timer deadline of the queue, UINT64_MAX when none. Caller holds the lock.
uint64_t nextTimerDueLocked(const Queue &q) {
  uint64_t due = UINT64_MAX;
  for (const auto &t : q.timers) due = std::min(due, t.due);
  return due;
}

// A key-state note (kKeyStateMessage) takes effect.
void applyKeyState(WPARAM note) {
  const int vk = static_cast<int>(note & 0xFF);
  const bool on = (note & 0x100) != 0;
  if (note & 0x200)
    setKeyToggled(vk, on);
  else
    setKeyDown(vk, on);
}

bool hasWorkLocked(const Queue &q) {
  if (!q.posted.empty() || !q.sent.empty() || q.quit) return true;
  for (const auto &w : st().windows)
    if (w.used && w.hasUpdate && w.queue.get() == &q && (w.style & WS_VISIBLE)) return true;
  return nextTimerDueLocked(q) <= loopNowMs();
}

// Set while GetMessage without a filter waits for work; the watch handlers it runs then run in
// place of a message that the caller would dispatch (watchRunsFromIdleLoop).
thread_local bool t_idleGetMessage = false;
thread_local bool t_watchFromIdle = false;
// Set while DispatchMessage runs a key message (dispatchingKeyMessage).
thread_local bool t_dispatchingKey = false;

// Runs the handlers of the watched descriptors that poll found readable (entries from `first`
// of `p`, in the order of q.watches when the poll was set up).
void runReadyWatches(Queue &q, const std::vector<pollfd> &p, size_t first, const std::vector<Watch> &polled) {
  // What a handler calls (a nested wait, a peek) is no longer the idle loop's; a nested
  // GetMessage is again.
  const bool idle = t_idleGetMessage, outer = t_watchFromIdle;
  t_idleGetMessage = false;
  for (size_t i = 0; i < polled.size() && first + i < p.size(); ++i) {
    if (!(p[first + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // A handler may unwatch itself or another: run only those still watched.
    const int id = polled[i].id;
    if (std::none_of(q.watches.begin(), q.watches.end(), [id](const Watch &w) { return w.id == id; }))
      continue;
    *polled[i].running = true;
    t_watchFromIdle = idle;
    (*polled[i].fn)();
    t_watchFromIdle = outer;
    *polled[i].running = false;
    q.watchRan = true;  // after the call: a loop inside the handler clears it
  }
  t_idleGetMessage = idle;
}

// Serves the watched descriptors that are readable now, without waiting.
void serveWatchesNow(Queue &q) {
  if (q.watches.empty()) return;
  // Every look of the loop comes here, and mostly nothing is ready: the poll is set up on the
  // stack, and the watches are copied for their handlers only when one is to run (nothing
  // changes them between the poll and the copy, so the order is the poll's).
  constexpr size_t kOnStack = 16;
  pollfd stack[kOnStack];
  std::vector<pollfd> heap;
  pollfd *p = stack;
  size_t n = 0;
  if (q.watches.size() > kOnStack) {
    heap.resize(q.watches.size());
    p = heap.data();
  }
  for (const auto &w : q.watches)
    if (!*w.running) p[n++] = pollfd{w.fd, POLLIN, 0};
  if (n == 0) return;
  int r;
  do {
    r = poll(p, n, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return;
  runReadyWatches(q, std::vector<pollfd>(p, p + n), 0, pollableWatches(q.watches));
}

int pollFor(Queue &q, int timeoutMs, const int *fds, int nfds) {
  // The display thread shows its drawing before it sleeps and also wakes for display events.
  DisplayBackend *disp = displayHere();
  if (disp) {
    disp->present(true);
    disp->pumpEvents();
  }
  std::vector<pollfd> p;
  p.reserve(static_cast<size_t>(nfds) + 2);
  for (int i = 0; i < nfds; ++i) p.push_back(pollfd{fds[i], POLLIN, 0});
  p.push_back(pollfd{q.wake.fd(), POLLIN, 0});
  if (disp && disp->eventFd() >= 0) p.push_back(pollfd{disp->eventFd(), POLLIN, 0});
  const size_t watchFirst = p.size();
  const std::vector<Watch> polled = q.watches.empty() ? std::vector<Watch>{} : pollableWatches(q.watches);
  for (const auto &w : polled) p.push_back(pollfd{w.fd, POLLIN, 0});
  int r;
  const uint64_t start = monotonicMs();
  for (;;) {
    // Drawing that waits for the next frame is shown when that frame is due, within the wait.
    int wait = timeoutMs;
    // Events a pump left behind a typed key count as drawing that is due: the wait only looks
    // at the descriptors, then pumps again.
    const int due = !disp ? -1 : disp->eventsLeft() ? 0 : disp->presentDueInMs();
    if (due >= 0) {
      const int64_t left = timeoutMs < 0 ? INT32_MAX : timeoutMs - static_cast<int64_t>(monotonicMs() - start);
      wait = static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(due, left), 0, INT32_MAX));
    }
    // What this thread posted since its last look is there to be seen: the wait ends at once.
    if (q.selfPosted) {
      q.selfPosted = false;
      q.wake.signal();
    }
    do {
      r = poll(p.data(), p.size(), wait);
    } while (r < 0 && errno == EINTR);
    if (r == 0 && due >= 0 && (timeoutMs < 0 || static_cast<int64_t>(monotonicMs() - start) < timeoutMs)) {
      disp->present(true);
      // Showing may have read display events into the queue, where poll does not see them.
      disp->pumpEvents();
      continue;
    }
    break;
  }
  if (r <= 0) return -1;
  if (p[static_cast<size_t>(nfds)].revents) q.wake.drain();
  if (!polled.empty()) runReadyWatches(q, p, watchFirst, polled);
  for (int i = 0; i < nfds; ++i)
    if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) return i;
  if (disp && watchFirst > static_cast<size_t>(nfds) + 1 && p[watchFirst - 1].revents) {
    disp->pumpEvents();
    q.displayRead = true;
  }
  return nfds;
}

// Blocks until the queue was signalled, a timer is due or the deadline passes. Time-outs count
// loop-clock time: under a test clock only a signal (a post or an advance) ends the wait.
int waitSignalled(Queue &q, uint64_t deadline, const int *fds, int nfds) {
  uint64_t due;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    due = std::min(deadline, nextTimerDueLocked(q));
  }
  int timeout = -1;
  if (due != UINT64_MAX && !st().testClock.load()) {
    uint64_t now = loopNowMs();
    timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 0x7FFFFFFF));
  } else if (due != UINT64_MAX && due <= loopNowMs()) {
    timeout = 0;
  }
  return pollFor(q, timeout, fds, nfds);
}

// `fresh`: the look follows a wait that showed the drawing, read the display's events and
// served the ready descriptors, and no handler ran since; it has none of that to do again.
bool peekImpl(Queue &q, MSG *out, HWND filter, UINT lo, UINT hi, UINT flags, bool fresh = false) {
  // The characters TranslateMessage just put first belong to the key dispatched before them:
  // the look that takes them leaves the display, the drawing and the descriptors to the next
  // one, as the key's own look did (host output that came meanwhile is read after the key's
  // characters, as it came after the key).
  if (q.charsFirst) {
    q.charsFirst = false;
    std::lock_guard<std::mutex> lock(st().mu);
    const UINT head = q.posted.empty() ? 0 : q.posted.front().message;
    fresh = fresh || head == WM_CHAR || head == WM_SYSCHAR;
  }
  if (!fresh) {
    if (DisplayBackend *disp = displayHere()) {
      // The drawing goes out before the display is read: a host's echo painted by the handler
      // that ran before this look is shown without waiting for the read.
      disp->present(false);
      disp->pumpEvents();
    }
    serveWatchesNow(q);
  }
  processSent(q);
  std::lock_guard<std::mutex> lock(st().mu);
  bool remove = (flags & PM_REMOVE) != 0;
  // A look that takes whatever comes next applies the key-state notes at the head of the queue
  // itself, as dispatching them would: the key's own message then comes in the same turn of
  // the loop instead of the next (a typed key's way to the host).
  const bool takesAll = remove && !filter && lo == 0 && hi == 0;
  while (takesAll && !q.posted.empty() && !q.posted.front().hwnd && q.posted.front().message == kKeyStateMessage) {
    applyKeyState(q.posted.front().wParam);
    q.posted.pop_front();
  }
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (matchesWindow(filter, it->hwnd) && inRange(it->message, lo, hi)) {
      *out = *it;
      if (remove) q.posted.erase(it);
      q.lastMessageTime = out->time;
      return true;
    }
  }
  uint64_t now = loopNowMs();
  if (q.quit && inRange(WM_QUIT, lo, hi)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, static_cast<DWORD>(now), {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  if (inRange(WM_PAINT, lo, hi)) {
    auto &ws = st().windows;
    for (uint32_t i = 0; i < ws.size(); ++i) {
      WindowRec &w = ws[i];
      if (!w.used || !w.hasUpdate || w.queue.get() != &q || !(w.style & WS_VISIBLE)) continue;
      HWND h = makeHwnd(i, w.gen);
      if (!matchesWindow(filter, h)) continue;
      *out = MSG{h, WM_PAINT, 0, 0, static_cast<DWORD>(now), {0, 0}};
      return true;
    }
  }
  if (inRange(WM_TIMER, lo, hi)) {
    Timer *best = nullptr;
    for (auto &t : q.timers)
      if (t.due <= now && matchesWindow(filter, t.hwnd) && (!best || t.due < best->due)) best = &t;
    if (best) {
      *out =
          MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), static_cast<DWORD>(now),
              {0, 0}};
      if (remove) {
        // Missed intervals coalesce into one message, as on the platform.
        best->due += best->interval;
        if (best->due <= now) best->due = now + best->interval;
      }
      q.lastMessageTime = out->time;
      return true;
    }
  }
  return false;
}

void destroyLocked(uint32_t idx) {
  WindowRec &w = st().windows[idx];
  HWND h = makeHwnd(idx, w.gen);
  if (w.queue) {
    Queue &q = *w.queue;
    q.posted.erase(
        std::remove_if(q.posted.begin(), q.posted.end(), [h](const MSG &m) { return m.hwnd == h; }),
        q.posted.end());
    q.timers.erase(
        std::remove_if(q.timers.begin(), q.timers.end(), [h](const Timer &t) { return t.hwnd == h; }),
        q.timers.end());
    for (auto it = q.sent.begin(); it != q.sent.end();) {
      if ((*it)->hwnd == h) {
        (*it)->done = true;
        if ((*it)->sender) (*it)->sender->wake.signal();
        it = q.sent.erase(it);
      } else {
        ++it;
      }
    }
    if (q.focus == h) q.focus = nullptr;
    if (q.capture == h) q.capture = nullptr;
    if (q.caret.owner == h) q.caret = CaretState{nullptr, 0, 0, {0, 0}, 1};
  }
  uint32_t gen = w.gen + 1;
  w = WindowRec{};
  w.gen = gen;
  st().freeSlots.push_back(idx);
}

HWND createImpl(WindowHandler *handler, const char *className, const char *title, DWORD style, int x, int y,
                int width, int height, HWND parent, void *param, DWORD exStyle = 0) {
  auto q = currentQueuePtr();
  HWND h;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WNDPROC proc = nullptr;
    COLORREF bg = 0xFFFFFF;
    int wndExtra = 0;
    void *instance = nullptr;
    if (className && *className) {
      auto it = std::find_if(st().classes.begin(), st().classes.end(), [&](const WindowClassRec &c) {
        return strcasecmp(c.name.c_str(), className) == 0;
      });
      if (it == st().classes.end() && !handler) {
        setLastError(1407);  // class not found
        return nullptr;
      }
      if (it != st().classes.end()) {
        proc = it->proc;
        bg = it->background;
        wndExtra = it->ext.wndExtra;
        instance = it->ext.instance;
      }
    }
    if (parent && !findLocked(parent)) {
      setLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    uint32_t idx;
    if (!st().freeSlots.empty()) {
      idx = st().freeSlots.back();
      st().freeSlots.pop_back();
    } else {
      if (st().windows.size() >= 0xFFFFFE) return nullptr;
      idx = static_cast<uint32_t>(st().windows.size());
      st().windows.emplace_back();
    }
    WindowRec &w = st().windows[idx];
    w.used = true;
    if (w.gen == 0) w.gen = 1;
    w.proc = proc;
    w.handler = handler;
    w.queue = q;
    w.parent = parent;
    w.rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w.style = style;
    w.className = className ? className : "";
    w.text = title ? title : "";
    w.background = bg;
    w.surface = std::make_shared<Surface>(std::max(0, width), std::max(0, height));
    w.ext.extra.assign(static_cast<size_t>(std::max(0, wndExtra)), 0);
    w.ext.exStyle = exStyle;
    w.ext.instance = instance;
    // Child windows join their siblings at the bottom of the z-order (a dialog's controls keep
    // their creation order from the top); top-level windows come up on top.
    w.ext.z = (style & WS_CHILD) || parent ? ++st().zBottom : --st().zTop;
    w.created = ++st().created;
    w.stacked = ++st().stackTop;
    h = makeHwnd(idx, w.gen);
  }
  CREATESTRUCT cs{param, parent, height, width, y, x, style, title, className};
  if (!callProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      callProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  callProc(h, WM_SIZE, SIZE_RESTORED,
           MAKELONG(static_cast<WORD>(std::max(0, width)), static_cast<WORD>(std::max(0, height))));
  if (style & WS_VISIBLE) InvalidateRect(h, nullptr, TRUE);
  noteChange(h, DisplayBackend::Change::Created);
  return h;
}

}  // namespace

HWND createWindow(WindowHandler *handler, const char *className, const char *title, DWORD style, int x, int y,
                  int width, int height, HWND parent, void *createParam) {
  return createImpl(handler, className, title, style, x, y, width, height, parent, createParam);
}

WindowHandler *windowHandler(HWND hwnd) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  return w ? w->handler : nullptr;
}

bool isWindowThread(HWND hwnd) {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  return w && w->queue.get() == &q;
}

uint64_t loopNowMs() {
  if (st().testClock.load()) return st().testNow.load();
  return monotonicMs();
}

int waitForWork(int timeoutMs, const int *fds, int nfds) {
  Queue &q = currentQueue();
  uint64_t deadline = timeoutMs < 0 ? UINT64_MAX : loopNowMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    takeWake(q);
    {
      std::lock_guard<std::mutex> lock(st().mu);
      if (hasWorkLocked(q)) return nfds;
    }
    if (loopNowMs() >= deadline) return -1;
    q.watchRan = false;
    q.displayRead = false;
    int r = waitSignalled(q, deadline, fds, nfds);
    if (r >= 0 && r < nfds) return r;
    // A served descriptor or handled display events count as work: the caller's condition may
    // hold now.
    if (q.watchRan || q.displayRead) return nfds;
  }
}

LoopEnd runLoopUntil(const std::function<bool()> &done, int timeoutMs) {
  uint64_t deadline = timeoutMs < 0 ? UINT64_MAX : loopNowMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    if (done()) return LoopEnd::Done;
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));
        return LoopEnd::Quit;
      }
      TranslateMessage(&m);
      DispatchMessage(&m);
      if (done()) return LoopEnd::Done;
      // A busy source that posts again after every message (a host's backlog, one batch a
      // message) would otherwise keep the deadline from ever being looked at.
      if (loopNowMs() >= deadline) return LoopEnd::Deadline;
    }
    // Peeking may have served a watched descriptor that made the condition true.
    if (done()) return LoopEnd::Done;
    uint64_t now = loopNowMs();
    if (now >= deadline) return LoopEnd::Deadline;
    waitForWork(deadline == UINT64_MAX ? -1
                                       : static_cast<int>(std::min<uint64_t>(deadline - now, 0x7FFFFFFF)));
  }
}

int watchDescriptor(int fd, std::function<void()> onReadable) {
  if (fd < 0 || !onReadable) return 0;
  Queue &q = currentQueue();
  const int id = q.nextWatchId++;
  q.watches.push_back(Watch{id, fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
  return id;
}

bool watchRunsFromIdleLoop() { return t_watchFromIdle; }

void unwatchDescriptor(int watch) {
  Queue &q = currentQueue();
  std::erase_if(q.watches, [watch](const Watch &w) { return w.id == watch; });
}

int pumpPending() {
  int n = 0;
  MSG m;
  Queue &q = currentQueue();
  while (peekImpl(q, &m, nullptr, 0, 0, PM_NOREMOVE)) {
    if (m.message == WM_QUIT) break;
    if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) break;
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    DispatchMessage(&m);
    ++n;
  }
  return n;
}

TestClock::TestClock(uint64_t startMs) {
  st().testNow.store(startMs);
  st().testClock.store(true);
}

TestClock::~TestClock() {
  st().testClock.store(false);
  std::lock_guard<std::mutex> lock(st().mu);
  for (auto &[tid, wq] : st().queues)
    if (auto q = wq.lock()) q->wake.signal();
}

void TestClock::advance(uint64_t ms) {
  st().testNow.fetch_add(ms);
  std::lock_guard<std::mutex> lock(st().mu);
  for (auto &[tid, wq] : st().queues)
    if (auto q = wq.lock()) q->wake.signal();
}

uint64_t TestClock::now() const { return st().testNow.load(); }

int beepCount() { return st().beeps.load(); }

void setKeyDown(int vk, bool down) {
  if (vk < 0 || vk > 255) return;
  uint8_t v = st().keys[vk].load();
  st().keys[vk].store(down ? (v | 0x80) : (v & ~0x80));
}

void setKeyToggled(int vk, bool on) {
  if (vk < 0 || vk > 255) return;
  uint8_t v = st().keys[vk].load();
  st().keys[vk].store(on ? (v | 1) : (v & ~1));
}

void postKeyState(int vk, bool down) {
  if (vk < 0 || vk > 255) return;
  PostThreadMessage(hereThreadId(), kKeyStateMessage, static_cast<WPARAM>(vk) | (down ? 0x100 : 0), 0);
}

void postKeyToggle(int vk, bool on) {
  if (vk < 0 || vk > 255) return;
  PostThreadMessage(hereThreadId(), kKeyStateMessage, static_cast<WPARAM>(vk) | (on ? 0x100 : 0) | 0x200, 0);
}

std::shared_ptr<Surface> windowSurface(HWND hwnd) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  return w ? w->surface : nullptr;
}

bool setWindowBackground(HWND hwnd, COLORREF colour) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return false;
  w->background = colour;
  return true;
}

CaretState caretState() {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  return q.caret;
}

HWND captureWindow() { return currentQueue().capture; }

void setDisplayBackend(DisplayBackend *backend) {
  st().displayThread.store(backend ? currentThreadId() : 0);
  st().display.store(backend);
  currentQueue().wake.signal();
}

DisplayBackend *displayBackend() { return st().display.load(); }

DWORD displayThread() { return st().displayThread.load(); }

BOOL postMessageFirst(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w || !w->queue || w->queue->posted.size() >= kMaxPosted) return FALSE;
  w->queue->posted.push_front(MSG{hwnd, msg, wParam, lParam, static_cast<DWORD>(loopNowMs()), {0, 0}});
  wakeQueue(*w->queue);
  return TRUE;
}

std::vector<HWND> childWindows(HWND parent) {
  std::vector<std::pair<uint64_t, HWND>> kids;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    auto &ws = st().windows;
    for (uint32_t i = 0; i < ws.size(); ++i)
      if (ws[i].used && !ws[i].destroying && ws[i].parent == parent)
        kids.emplace_back(ws[i].created, makeHwnd(i, ws[i].gen));
  }
  // A window made in the slot of a destroyed one lies anywhere in the table: the display lays
  // siblings over each other in the order they were made, so that is the order handed out.
  std::sort(kids.begin(), kids.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<HWND> out;
  out.reserve(kids.size());
  for (auto &k : kids) out.push_back(k.second);
  return out;
}

}  // namespace plat

using namespace plat;

ATOM RegisterClass(const WNDCLASS *wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName) return 0;
  std::lock_guard<std::mutex> lock(st().mu);
  auto &cls = st().classes;
  for (auto &c : cls)
    if (strcasecmp(c.name.c_str(), wc->lpszClassName) == 0) {
      setLastError(ERROR_ALREADY_EXISTS);
      return 0;
    }
  ATOM atom = st().nextAtom++;
  cls.push_back(WindowClassRec{wc->lpszClassName, wc->lpfnWndProc, wc->background, wc->hCursor, atom, {}});
  return atom;
}

BOOL UnregisterClass(const char *className) {
  if (!className) return FALSE;
  std::lock_guard<std::mutex> lock(st().mu);
  auto &cls = st().classes;
  auto it = std::find_if(cls.begin(), cls.end(),
                         [&](const WindowClassRec &c) { return strcasecmp(c.name.c_str(), className) == 0; });
  if (it == cls.end()) return FALSE;
  cls.erase(it);
  return TRUE;
}

HWND CreateWindowEx(DWORD exStyle, const char *className, const char *title, DWORD style, int x, int y, int width,
                    int height, HWND parent, void *createParam) {
  return createImpl(nullptr, className, title, style, x, y, width, height, parent, createParam, exStyle);
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *w = findLocked(hwnd);
    if (!w || w->destroying) return FALSE;
    // Only the owning thread destroys a window, as on the platform.
    if (w->queue != t_queue.q) {
      setLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    w->destroying = true;
    auto &ws = st().windows;
    for (uint32_t i = 0; i < ws.size(); ++i)
      if (ws[i].used && ws[i].parent == hwnd) children.push_back(makeHwnd(i, ws[i].gen));
  }
  noteChange(hwnd, DisplayBackend::Change::Destroyed);
  callProc(hwnd, WM_DESTROY, 0, 0);
  for (HWND c : children) DestroyWindow(c);
  callProc(hwnd, WM_NCDESTROY, 0, 0);
  if (detail::DestroyHook hook = st().destroyHook.load()) hook(hwnd);
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (w) destroyLocked(static_cast<uint32_t>(w - st().windows.data()));
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(st().mu);
  return findLocked(hwnd) != nullptr;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  return w ? w->parent : nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *processId) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return 0;
  if (processId) *processId = currentProcessId();
  return w->queue ? w->queue->tid : 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_SETTEXT:
      return SetWindowText(hwnd, reinterpret_cast<const char *>(lParam));
    case WM_GETTEXT:
      return GetWindowText(hwnd, reinterpret_cast<char *>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(st().mu);
      WindowRec *w = findLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_PAINT:
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_ERASEBKGND: {
      // Fills the client area in the class background.
      HDC dc = reinterpret_cast<HDC>(wParam);
      COLORREF bg = 0xFFFFFF;
      RECT client;
      {
        std::lock_guard<std::mutex> lock(st().mu);
        WindowRec *w = findLocked(hwnd);
        if (!w) return 0;
        bg = w->background;
      }
      if (dc && GetClientRect(hwnd, &client)) {
        HBRUSH brush = CreateSolidBrush(bg);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
      }
      return 1;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_RBUTTONUP: {
      // A right click that the window leaves asks for its context menu, at the click's place on
      // the screen.
      POINT p{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam))), static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)))};
      ClientToScreen(hwnd, &p);
      SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd),
                  static_cast<LPARAM>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y))));
      return 0;
    }
    case WM_CONTEXTMENU:
      // A child that shows no menu of its own hands the request on to its parent (which finds the
      // clicked window in wParam).
      if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD)
        if (HWND parent = GetParent(hwnd)) return SendMessage(parent, WM_CONTEXTMENU, wParam, lParam);
      return 0;
    default:
      return 0;
  }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->ext.exStyle);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->ext.instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->ext.owner ? w->ext.owner : w->parent);
    default: {
      // Non-negative indexes read the class's extra window bytes.
      LONG_PTR v = 0;
      if (index >= 0 && static_cast<size_t>(index) + sizeof v <= w->ext.extra.size())
        memcpy(&v, w->ext.extra.data() + index, sizeof v);
      return v;
    }
  }
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_USERDATA:
      old = w->userData, w->userData = value;
      break;
    case GWLP_ID:
      old = w->id, w->id = value;
      break;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style), w->style = static_cast<DWORD>(value);
      break;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc), w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->ext.exStyle), w->ext.exStyle = static_cast<DWORD>(value);
      break;
    default:
      if (index >= 0 && static_cast<size_t>(index) + sizeof value <= w->ext.extra.size()) {
        memcpy(&old, w->ext.extra.data() + index, sizeof old);
        memcpy(w->ext.extra.data() + index, &value, sizeof value);
      } else {
        setLastError(1413);  // invalid index
      }
      break;
  }
  return old;
}

BOOL SetWindowText(HWND hwnd, const char *text) {
  std::unique_lock<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return FALSE;
  w->text = text ? text : "";
  lock.unlock();
  noteChange(hwnd, DisplayBackend::Change::Text);
  return TRUE;
}

int GetWindowText(HWND hwnd, char *buffer, int size) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  size_t n = std::min(w->text.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, w->text.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessage(hereThreadId(), msg, wParam, lParam);
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w || !w->queue) {
    setLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (w->queue->posted.size() >= kMaxPosted) {
    setLastError(1816);  // not enough quota
    return FALSE;
  }
  w->queue->posted.push_back(MSG{hwnd, msg, wParam, lParam, static_cast<DWORD>(loopNowMs()), {0, 0}});
  wakeQueue(*w->queue);
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (threadId == hereThreadId()) currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  auto it = st().queues.find(threadId);
  auto q = it == st().queues.end() ? nullptr : it->second.lock();
  if (!q) {
    setLastError(1444);  // invalid thread id
    return FALSE;
  }
  if (q->posted.size() >= kMaxPosted) {
    setLastError(1816);
    return FALSE;
  }
  q->posted.push_back(MSG{nullptr, msg, wParam, lParam, static_cast<DWORD>(loopNowMs()), {0, 0}});
  wakeQueue(*q);
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Queue *here = &currentQueue();
  std::shared_ptr<SentMessage> sm;
  WNDPROC proc = nullptr;
  WindowHandler *handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *w = findLocked(hwnd);
    if (!w || !w->queue) return 0;
    if (w->queue.get() != here) {
      // A window whose thread has ended answers nothing: the send fails instead of waiting.
      auto it = st().queues.find(w->queue->tid);
      if (it == st().queues.end() || it->second.lock() != w->queue) return 0;
      sm = std::make_shared<SentMessage>();
      *sm = SentMessage{hwnd, msg, wParam, lParam, 0, false, t_queue.q};
      w->queue->sent.push_back(sm);
      w->queue->wake.signal();
    } else {
      // A send to a window of this thread is a call of its procedure: it is taken under the
      // same lock that found the window.
      proc = w->proc;
      handler = w->handler;
    }
  }
  if (!sm) {
    if (handler) return handler->windowProc(hwnd, msg, wParam, lParam);
    if (proc) return proc(hwnd, msg, wParam, lParam);
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  Queue *self = here;
  // Wait for the owner to answer, answering messages sent to this thread meanwhile.
  for (;;) {
    takeWake(*self);
    {
      std::lock_guard<std::mutex> lock(st().mu);
      if (sm->done) {
        // Another waiter may have needed the signal we drained.
        self->wake.signal();
        return sm->result;
      }
    }
    processSent(*self);
    {
      std::lock_guard<std::mutex> lock(st().mu);
      if (sm->done) {
        self->wake.signal();
        return sm->result;
      }
    }
    pollFor(*self, -1, nullptr, 0);
  }
}

void PostQuitMessage(int exitCode) {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  q.quit = true;
  q.quitCode = exitCode;
  q.wake.signal();
}

BOOL PeekMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  for (;;) {
    if (!peekImpl(currentQueue(), msg, hwnd, filterMin, filterMax, removeFlags)) return FALSE;
    detail::MessageFilter f = st().filter.load();
    if (!f || !(removeFlags & PM_REMOVE) || f(*msg, true)) return TRUE;
  }
}

BOOL GetMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return FALSE;
  Queue &q = currentQueue();
  const bool unfiltered = !hwnd && !filterMin && !filterMax;
  bool fresh = false;
  for (;;) {
    // Drain before looking, so that anything arriving after the look signals the wait.
    takeWake(q);
    // The look serves the descriptors that are ready as the wait does: in place of the
    // message this call would hand out (a host's answer is read and shown in this turn rather
    // than after a message of its own).
    const bool outerLook = t_idleGetMessage;
    t_idleGetMessage = unfiltered;
    const bool found = peekImpl(q, msg, hwnd, filterMin, filterMax, PM_REMOVE, fresh);
    fresh = false;
    t_idleGetMessage = outerLook;
    if (found) {
      detail::MessageFilter f = st().filter.load();
      if (f && !f(*msg, true)) continue;
      return msg->message != WM_QUIT;
    }
    const bool outer = t_idleGetMessage;
    t_idleGetMessage = unfiltered;
    q.watchRan = false;
    waitSignalled(q, UINT64_MAX, nullptr, 0);
    t_idleGetMessage = outer;
    // The wait ends with the display pumped and the ready descriptors served: a typed key's
    // message is taken at once, without a second pump, showing and poll of the descriptors
    // (a turn of the loop on the key's way to the host). A handler that ran in the wait may
    // have drawn or left events read: then the look does all of it.
    fresh = !q.watchRan && displayHere() != nullptr;
  }
}

BOOL TranslateMessage(const MSG *msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  DisplayBackend *disp = st().display.load();
  if (!disp || !disp->translateKey(*msg)) return FALSE;
  if (displayHere()) currentQueue().charsFirst = true;
  return TRUE;
}

LRESULT DispatchMessage(const MSG *msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a procedure of a live timer is called: a forged WM_TIMER cannot call anything.
    TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    bool known = false;
    {
      Queue &q = currentQueue();
      std::lock_guard<std::mutex> lock(st().mu);
      for (const auto &t : q.timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) known = true;
    }
    if (known) proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(loopNowMs()));
    return 0;
  }
  if (!msg->hwnd) {
    if (msg->message == kKeyStateMessage) applyKeyState(msg->wParam);
    return 0;
  }
  const UINT m = msg->message;
  const bool outer = t_dispatchingKey;
  t_dispatchingKey = m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_CHAR || m == WM_SYSCHAR;
  const LRESULT r = callProc(msg->hwnd, m, msg->wParam, msg->lParam);
  t_dispatchingKey = outer;
  return r;
}

bool plat::dispatchingKeyMessage() { return t_dispatchingKey; }

BOOL WaitMessage() {
  waitForWork(-1);
  return TRUE;
}

DWORD GetMessageTime() { return currentQueue().lastMessageTime; }

UINT RegisterWindowMessage(const char *name) {
  if (!name || !*name) return 0;
  std::lock_guard<std::mutex> lock(st().mu);
  auto &names = st().registeredMessages;
  for (size_t i = 0; i < names.size(); ++i)
    if (strcasecmp(names[i].c_str(), name) == 0) return kFirstRegisteredMessage + static_cast<UINT>(i);
  if (names.size() >= 0x3FFF) return 0;
  names.push_back(name);
  return kFirstRegisteredMessage + static_cast<UINT>(names.size() - 1);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  // A thread timer belongs to the calling thread, whose queue may not exist yet.
  std::shared_ptr<Queue> q = hwnd ? nullptr : currentQueuePtr();
  uint64_t now = loopNowMs();
  UINT interval = std::max(elapseMs, kMinTimerMs);
  std::lock_guard<std::mutex> lock(st().mu);
  if (hwnd) {
    WindowRec *w = findLocked(hwnd);
    if (!w) {
      setLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    q = w->queue;
  }
  for (auto &t : q->timers) {
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.interval = interval;
      t.due = now + interval;
      t.proc = proc;
      // Only another thread's wait needs the signal: the owning thread works its next wait
      // out from its timers (a write and a read of the signal for every timer it set).
      wakeQueue(*q);
      return hwnd ? id : t.id;
    }
  }
  if (!hwnd) {
    // Thread timers get ids of their own; the given id only names one to replace.
    id = q->nextThreadTimerId++;
  }
  q->timers.push_back(Timer{hwnd, id, interval, now + interval, proc});
  wakeQueue(*q);
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(st().mu);
  std::shared_ptr<Queue> q;
  if (hwnd) {
    WindowRec *w = findLocked(hwnd);
    if (!w) return FALSE;
    q = w->queue;
  } else {
    q = t_queue.q;
  }
  if (!q) return FALSE;
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  q->timers.erase(it);
  // Drop a WM_TIMER of it that may still wait, so none arrives after the kill.
  q->posted.erase(
      std::remove_if(q->posted.begin(), q->posted.end(),
                     [&](const MSG &m) { return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id; }),
      q->posted.end());
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return FALSE;
  RECT client{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  RECT r = client;
  if (rect && !IntersectRect(&r, rect, &client)) return TRUE;
  if (IsRectEmpty(&r)) return TRUE;
  bool pending = w->hasUpdate;
  if (pending)
    UnionRect(&w->update, &w->update, &r);
  else
    w->update = r;
  w->hasUpdate = true;
  if (erase) w->erase = true;
  // A window that already waits for its paint has woken its queue; the loop looks at pending
  // paints before it sleeps, so one wake per paint is enough (repeated text changes no longer
  // cost a system call each).
  if (!pending && w->queue) wakeQueue(*w->queue);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT *rect) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return FALSE;
  // A rectangle region is kept; validating part of it keeps the bounding rectangle unless the
  // part covers it.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    w->hasUpdate = false;
    w->erase = false;
    w->update = RECT{0, 0, 0, 0};
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT *rect, BOOL) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
  return w->hasUpdate ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool pending;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *w = findLocked(hwnd);
    if (!w) return FALSE;
    pending = w->hasUpdate && (w->style & WS_VISIBLE);
  }
  if (pending) SendMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT *rect) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT *rect) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  bool resized;
  width = std::max(0, width);
  height = std::max(0, height);
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *w = findLocked(hwnd);
    if (!w) return FALSE;
    resized = (w->rect.right - w->rect.left) != width || (w->rect.bottom - w->rect.top) != height;
    w->rect = RECT{x, y, x + width, y + height};
    if (resized && w->surface) w->surface->resize(width, height);
  }
  if (resized) {
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(static_cast<WORD>(width), static_cast<WORD>(height)));
  }
  if (repaint) InvalidateRect(hwnd, nullptr, TRUE);
  noteChange(hwnd, DisplayBackend::Change::Geometry);
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  bool was;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *w = findLocked(hwnd);
    if (!w) return FALSE;
    was = (w->style & WS_VISIBLE) != 0;
    if (cmd == SW_HIDE)
      w->style &= ~WS_VISIBLE;
    else
      w->style |= WS_VISIBLE;
    if (cmd == SW_SHOWMINIMIZED || cmd == SW_MINIMIZE)
      w->showState = SW_SHOWMINIMIZED;
    else if (cmd == SW_SHOWMAXIMIZED)
      w->showState = SW_SHOWMAXIMIZED;
    else if (cmd == SW_SHOWNORMAL || cmd == SW_RESTORE)
      w->showState = SW_SHOWNORMAL;
  }
  if (!was && cmd != SW_HIDE) InvalidateRect(hwnd, nullptr, TRUE);
  if (was != (cmd != SW_HIDE)) noteChange(hwnd, DisplayBackend::Change::Shown);
  return was ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  return w && w->showState == SW_SHOWMINIMIZED ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  return w && w->showState == SW_SHOWMAXIMIZED ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  if (!(flags & SWP_NOZORDER)) {
    intptr_t v = reinterpret_cast<intptr_t>(insertAfter);
    if (v == 0 || v == -1)  // HWND_TOP, HWND_TOPMOST
      detail::placeInZOrder(hwnd, detail::ZPlace::Top, nullptr);
    else if (v == 1)  // HWND_BOTTOM
      detail::placeInZOrder(hwnd, detail::ZPlace::Bottom, nullptr);
    else if (v != -2)  // HWND_NOTOPMOST keeps the place
      detail::placeInZOrder(hwnd, detail::ZPlace::After, insertAfter);
  }
  if (flags & SWP_NOMOVE) x = r.left, y = r.top;
  if (flags & SWP_NOSIZE) width = r.right - r.left, height = r.bottom - r.top;
  if (!MoveWindow(hwnd, x, y, width, height, (flags & SWP_NOREDRAW) ? FALSE : TRUE)) return FALSE;
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT *pt) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w || !pt) return FALSE;
  // A window has no frame here: its client origin is its position, relative to the parent's
  // client origin up the chain.
  for (int depth = 0; w && depth < 64; ++depth) {
    pt->x -= w->rect.left;
    pt->y -= w->rect.top;
    w = findLocked(w->parent);
  }
  return TRUE;
}

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
  // The update area is a rectangle: a region adds its bounding box.
  if (!rgn) return InvalidateRect(hwnd, nullptr, erase);
  RECT box;
  if (GetRgnBox(rgn, &box) == ERROR) return FALSE;
  return InvalidateRect(hwnd, &box, erase);
}

namespace {
plat::ScrollBarState *barLocked(HWND hwnd, int bar) {
  WindowRec *w = findLocked(hwnd);
  if (!w || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
  return &w->bars[bar];
}
}  // namespace

plat::ScrollBarState plat::scrollBarState(HWND hwnd, int bar) {
  std::lock_guard<std::mutex> lock(st().mu);
  ScrollBarState *b = barLocked(hwnd, bar);
  return b ? *b : ScrollBarState{};
}

int GetScrollPos(HWND hwnd, int bar) {
  std::lock_guard<std::mutex> lock(st().mu);
  plat::ScrollBarState *b = barLocked(hwnd, bar);
  return b ? b->pos : 0;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL) {
  std::lock_guard<std::mutex> lock(st().mu);
  plat::ScrollBarState *b = barLocked(hwnd, bar);
  if (!b) return 0;
  int old = b->pos;
  b->pos = std::clamp(pos, b->min, std::max(b->min, b->max));
  return old;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL) {
  std::lock_guard<std::mutex> lock(st().mu);
  plat::ScrollBarState *b = barLocked(hwnd, bar);
  if (!b || static_cast<int64_t>(maxPos) - minPos > 0x7FFFFFFF) return FALSE;
  b->min = minPos;
  b->max = maxPos;
  b->pos = std::clamp(b->pos, minPos, std::max(minPos, maxPos));
  return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  std::lock_guard<std::mutex> lock(st().mu);
  if (!findLocked(hwnd) || bar < SB_HORZ || bar > SB_BOTH || bar == SB_CTL) return FALSE;
  for (int b : {SB_HORZ, SB_VERT})
    if (bar == b || bar == SB_BOTH) barLocked(hwnd, b)->shown = show != FALSE;
  return TRUE;
}

bool plat::windowOnScreen(HWND hwnd) {
  HWND top = nullptr;
  for (HWND h = hwnd; h; h = GetParent(h)) {
    if (!IsWindowVisible(h)) return false;
    top = h;
  }
  if (!top) return false;
  DisplayBackend *backend = displayBackend();
  return !backend || backend->topShown(top);
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

HWND SetFocus(HWND hwnd) {
  Queue &q = currentQueue();
  HWND old = q.focus;
  if (old == hwnd) return old;
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  q.focus = hwnd;
  if (hwnd) SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return currentQueue().focus; }

HWND SetCapture(HWND hwnd) {
  Queue &q = currentQueue();
  HWND old = q.capture;
  q.capture = hwnd;
  return old;
}

BOOL ReleaseCapture() {
  currentQueue().capture = nullptr;
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps) {
  if (!ps) return nullptr;
  std::shared_ptr<Surface> surface;
  RECT paint;
  bool erase;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *w = findLocked(hwnd);
    if (!w) return nullptr;
    surface = w->surface;
    paint = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
    erase = w->erase;
    w->hasUpdate = false;
    w->erase = false;
    w->update = RECT{0, 0, 0, 0};
  }
  *ps = PAINTSTRUCT{};
  ps->rcPaint = paint;
  HDC dc = surface ? surfaceDC(*surface) : nullptr;
  if (dc) IntersectClipRect(dc, paint.left, paint.top, paint.right, paint.bottom);
  ps->hdc = dc;
  ps->fErase = erase ? FALSE : TRUE;
  if (erase && dc)
    ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT *ps) {
  if (ps && ps->hdc) DeleteDC(ps->hdc);
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  auto surface = windowSurface(hwnd);
  return surface ? windowDC(*surface) : nullptr;
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  if (!hdc) return 0;
  // Kept for the window's next GetDC only while the window (and so its surface) is there.
  auto surface = windowSurface(hwnd);
  return releaseWindowDC(surface.get(), hdc) ? 1 : 0;
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT *scrollRect, const RECT *clip, void *,
                   RECT *updateRect, UINT flags) {
  auto surface = windowSurface(hwnd);
  if (!surface) return 0;
  RECT uncovered{0, 0, 0, 0};
  surface->scroll(dx, dy, scrollRect, clip, false, &uncovered);
  {
    // Pending invalid parts move with the pixels, as the platform offsets the update region.
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *w = findLocked(hwnd);
    if (w && w->hasUpdate) {
      RECT moved = w->update;
      OffsetRect(&moved, dx, dy);
      UnionRect(&w->update, &w->update, &moved);
    }
  }
  if (updateRect) *updateRect = uncovered;
  if ((flags & SW_INVALIDATE) && !IsRectEmpty(&uncovered))
    InvalidateRect(hwnd, &uncovered, (flags & SW_ERASE) != 0);
  return 1;
}

BOOL CreateCaret(HWND hwnd, void *, int width, int height) {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return FALSE;
  if (q.caret.owner && q.caret.owner != hwnd)
    if (WindowRec *old = findLocked(q.caret.owner); old && old->surface) old->surface->destroyCaret();
  q.caret = CaretState{hwnd, width, height, {0, 0}, 1};
  if (w->surface) w->surface->createCaret(width, height);
  return TRUE;
}

BOOL DestroyCaret() {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  if (!q.caret.owner) return FALSE;
  if (WindowRec *w = findLocked(q.caret.owner); w && w->surface) w->surface->destroyCaret();
  q.caret = CaretState{nullptr, 0, 0, {0, 0}, 1};
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  if (!q.caret.owner || (hwnd && hwnd != q.caret.owner)) return FALSE;
  if (q.caret.hideCount > 0) --q.caret.hideCount;
  if (WindowRec *w = findLocked(q.caret.owner); w && w->surface) w->surface->showCaret();
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  if (!q.caret.owner || (hwnd && hwnd != q.caret.owner)) return FALSE;
  ++q.caret.hideCount;
  if (WindowRec *w = findLocked(q.caret.owner); w && w->surface) w->surface->hideCaret();
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  if (!q.caret.owner) return FALSE;
  q.caret.pos = POINT{x, y};
  if (WindowRec *w = findLocked(q.caret.owner); w && w->surface) w->surface->setCaretPos(x, y);
  return TRUE;
}

BOOL GetCaretPos(POINT *pos) {
  Queue &q = currentQueue();
  std::lock_guard<std::mutex> lock(st().mu);
  if (!pos) return FALSE;
  *pos = q.caret.pos;
  return TRUE;
}

namespace {
std::atomic<plat::detail::CursorLoader> g_cursorLoader{nullptr};
}  // namespace

void plat::detail::setCursorLoader(CursorLoader loader) { g_cursorLoader.store(loader); }

HCURSOR LoadCursor(void *instance, const char *name) {
  // A module's own cursors come from its resources; the standard ids stand for themselves.
  if (instance && name) {
    if (plat::detail::CursorLoader load = g_cursorLoader.load())
      if (HCURSOR c = load(instance, name)) return c;
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(const_cast<char *>(name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  Queue &q = currentQueue();
  HCURSOR old = q.cursor;
  q.cursor = cursor;
  return old;
}

HCURSOR GetCursor() { return currentQueue().cursor; }

SHORT GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  uint8_t v = st().keys[vk].load();
  return static_cast<SHORT>(((v & 0x80) ? 0x8000 : 0) | (v & 1));
}

SHORT GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return static_cast<SHORT>((st().keys[vk].load() & 0x80) ? 0x8000 : 0);
}

BOOL MessageBeep(UINT) {
  st().beeps.fetch_add(1);
  if (DisplayBackend *b = displayBackend()) {
    HWND focus = GetFocus();
    HWND top = focus;
    while (top && GetParent(top)) top = GetParent(top);
    b->beep(top);
  }
  return TRUE;
}

// ---- the toolkit's view of the window table (window_ext.h) ----

namespace plat::detail {

LRESULT notifyParent(HWND control, UINT code) {
  Queue *here = &currentQueue();
  HWND target = nullptr;
  WPARAM wParam = 0;
  WNDPROC proc = nullptr;
  WindowHandler *handler = nullptr;
  bool local = false;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    WindowRec *c = findLocked(control);
    if (!c) return 0;
    target = c->parent ? c->parent : c->ext.owner;
    WindowRec *p = target ? findLocked(target) : nullptr;
    if (!p || !p->queue) return 0;
    wParam = MAKELONG(static_cast<WORD>(c->id), static_cast<WORD>(code));
    if (p->queue.get() == here) {
      local = true;
      proc = p->proc;
      handler = p->handler;
    }
  }
  LPARAM lParam = reinterpret_cast<LPARAM>(control);
  if (!local) return SendMessage(target, WM_COMMAND, wParam, lParam);
  if (handler) return handler->windowProc(target, WM_COMMAND, wParam, lParam);
  if (proc) return proc(target, WM_COMMAND, wParam, lParam);
  return DefWindowProc(target, WM_COMMAND, wParam, lParam);
}

bool withExt(HWND hwnd, const std::function<void(WindowExt &)> &fn) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  if (!w) return false;
  fn(w->ext);
  return true;
}

bool withClass(const char *className, const std::function<void(ClassCore &, ClassExt &)> &fn) {
  if (!className) return false;
  std::lock_guard<std::mutex> lock(st().mu);
  for (auto &c : st().classes)
    if (strcasecmp(c.name.c_str(), className) == 0) {
      ClassCore core{c.proc, c.background, c.cursor, c.name, c.atom};
      fn(core, c.ext);
      c.proc = core.proc;
      c.background = core.background;
      c.cursor = core.cursor;
      return true;
    }
  return false;
}

std::string classNameOfAtom(ATOM atom) {
  std::lock_guard<std::mutex> lock(st().mu);
  for (auto &c : st().classes)
    if (c.atom == atom) return c.name;
  return "";
}

std::string windowClassName(HWND hwnd) {
  std::lock_guard<std::mutex> lock(st().mu);
  WindowRec *w = findLocked(hwnd);
  return w ? w->className : std::string();
}

std::vector<HWND> childrenAsStacked(HWND parent) {
  std::vector<std::pair<int64_t, HWND>> kids;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    auto &ws = st().windows;
    for (uint32_t i = 0; i < ws.size(); ++i)
      if (ws[i].used && !ws[i].destroying && ws[i].parent == parent)
        kids.emplace_back(ws[i].stacked, makeHwnd(i, ws[i].gen));
  }
  std::sort(kids.begin(), kids.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<HWND> out;
  out.reserve(kids.size());
  for (auto &k : kids) out.push_back(k.second);
  return out;
}

std::vector<HWND> childrenInZOrder(HWND parent) {
  std::vector<std::pair<int64_t, HWND>> kids;
  {
    std::lock_guard<std::mutex> lock(st().mu);
    auto &ws = st().windows;
    for (uint32_t i = 0; i < ws.size(); ++i)
      if (ws[i].used && !ws[i].destroying && ws[i].parent == parent)
        kids.emplace_back(ws[i].ext.z, makeHwnd(i, ws[i].gen));
  }
  std::stable_sort(kids.begin(), kids.end(), [](auto &a, auto &b) { return a.first < b.first; });
  std::vector<HWND> out;
  out.reserve(kids.size());
  for (auto &k : kids) out.push_back(k.second);
  return out;
}

bool placeInZOrder(HWND hwnd, ZPlace where, HWND after) {
  std::vector<HWND> stacked = childrenAsStacked(GetParent(hwnd));
  std::vector<HWND> order = childrenInZOrder(GetParent(hwnd));
  auto self = std::find(order.begin(), order.end(), hwnd);
  if (self == order.end()) return false;
  order.erase(self);
  if (where == ZPlace::Top) {
    order.insert(order.begin(), hwnd);
  } else if (where == ZPlace::Bottom) {
    order.push_back(hwnd);
  } else {
    auto it = std::find(order.begin(), order.end(), after);
    if (it == order.end()) return false;
    order.insert(it + 1, hwnd);
  }
  std::lock_guard<std::mutex> lock(st().mu);
  // Renumber the siblings in their new order, keeping the ranks within the range handed out.
  int64_t base = st().zTop - static_cast<int64_t>(order.size()) - 1;
  st().zTop = base;
  for (size_t i = 0; i < order.size(); ++i)
    if (WindowRec *w = findLocked(order[i])) w->ext.z = base + 1 + static_cast<int64_t>(i);
  // The display lays it the same way among its siblings: over all, under all, or just under
  // `after`. The siblings between take the places they had, in their order.
  WindowRec *moved = findLocked(hwnd);
  if (!moved) return true;
  if (where == ZPlace::Top) {
    moved->stacked = ++st().stackTop;
  } else if (where == ZPlace::Bottom) {
    moved->stacked = --st().stackBottom;
  } else {
    WindowRec *under = findLocked(after);
    std::vector<WindowRec *> recs;
    std::vector<int64_t> places;
    for (HWND h : stacked) {
      WindowRec *w = findLocked(h);
      if (!w) continue;
      places.push_back(w->stacked);
      if (w == moved) continue;
      if (w == under) recs.push_back(moved);
      recs.push_back(w);
    }
    if (recs.size() != places.size()) return true;  // the siblings changed meanwhile
    std::sort(places.begin(), places.end());
    for (size_t i = 0; i < recs.size(); ++i) recs[i]->stacked = places[i];
  }
  return true;
}

void setMessageFilter(MessageFilter filter) { st().filter.store(filter); }

void setDestroyHook(DestroyHook hook) { st().destroyHook.store(hook); }

}  // namespace plat::detail
