#include "platform/ipc/ipc.h"

#include "platform/thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace plat::ipc {

struct EventState {
  int fd = -1;
  bool manual = false;
  // A signal is in the descriptor's counter: setting a set event costs no system call.
  std::atomic<bool> pending{false};
  ~EventState() {
    if (fd >= 0) ::close(fd);
  }
};

struct MutexState {
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  unsigned depth = 0;
};

struct MappingState {
  uint8_t *data = nullptr;
  size_t size = 0;
  size_t mapped = 0;
  uint32_t handle = 0;
  ~MappingState() {
    if (data) munmap(data, mapped);
  }
};

namespace {

enum class Kind { Event, Mutex, Mapping };

struct Entry {
  Kind kind;
  std::weak_ptr<void> object;
};

std::mutex &namesLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, Entry, std::less<>> &names() {
  static std::map<std::string, Entry, std::less<>> n;
  return n;
}

// Finds a live object of the name. A name held by an object of another kind is an error, as
// all named objects share one namespace.
std::shared_ptr<void> findLocked(std::string_view name, Kind kind, bool &wrongKind) {
  wrongKind = false;
  auto it = names().find(name);
  if (it == names().end()) return nullptr;
  // The kind is checked before a reference is taken: a reference dropped here, under the names
  // lock, could be the last one, and its release takes that lock to erase the name.
  if (it->second.kind != kind) {
    if (!it->second.object.expired()) {
      wrongKind = true;
      return nullptr;
    }
  }
  std::shared_ptr<void> obj = it->second.object.lock();
  if (!obj) {
    names().erase(it);
    return nullptr;
  }
  return obj;
}

// Wraps a new named object so that the release of its last handle also erases its name: names
// such as those of data pumps are never looked up again, and a process that opens many of them
// must not keep an entry for each one it ever had.
template <typename State>
std::shared_ptr<State> withNameRelease(std::shared_ptr<State> inner, std::string_view name) {
  State *raw = inner.get();
  return std::shared_ptr<State>(raw, [inner = std::move(inner), key = std::string(name)](State *) mutable {
    {
      std::lock_guard g(namesLock());
      auto it = names().find(key);
      // Another object may hold the name by now (created after this one's last handle went);
      // only an entry that no longer leads anywhere is this object's.
      if (it != names().end() && it->second.object.expired()) names().erase(it);
    }
    inner.reset();
  });
}

// Creates or opens a named object; `make` builds a new one (or returns null on failure).
template <typename State, typename Make>
std::shared_ptr<State> createNamed(std::string_view name, Kind kind, bool &existed, Make make) {
  existed = false;
  if (name.empty()) return make();
  std::lock_guard g(namesLock());
  bool wrong;
  if (auto obj = findLocked(name, kind, wrong)) {
    existed = true;
    setLastError(ERROR_ALREADY_EXISTS);
    return std::static_pointer_cast<State>(obj);
  }
  if (wrong) {
    setLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<State> s = make();
  if (!s) return nullptr;
  s = withNameRelease(std::move(s), name);
  names()[std::string(name)] = Entry{kind, s};
  return s;
}

template <typename State>
std::shared_ptr<State> openNamed(std::string_view name, Kind kind) {
  std::lock_guard g(namesLock());
  bool wrong;
  auto obj = findLocked(name, kind, wrong);
  if (!obj) {
    setLastError(wrong ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return std::static_pointer_cast<State>(obj);
}

using Clock = std::chrono::steady_clock;

int remainingMs(DWORD ms, Clock::time_point deadline) {
  if (ms == kInfinite) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// ---- Event ----

Event Event::create(bool manualReset, bool initialState, std::string_view name) {
  Event e;
  e.s_ = createNamed<EventState>(name, Kind::Event, e.existed_, [&]() -> std::shared_ptr<EventState> {
    int fd = eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
      setLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto s = std::make_shared<EventState>();
    s->fd = fd;
    s->manual = manualReset;
    s->pending.store(initialState);
    return s;
  });
  return e;
}

Event Event::open(std::string_view name) {
  Event e;
  e.s_ = openNamed<EventState>(name, Kind::Event);
  return e;
}

void Event::set() const {
  if (s_) plat::signalOnce(s_->fd, s_->pending);
}

void Event::reset() const { take(); }

bool Event::take() const { return s_ && plat::takeSignal(s_->fd, s_->pending); }

bool Event::manualReset() const { return s_ && s_->manual; }
int Event::fd() const { return s_ ? s_->fd : -1; }

bool Event::wait(DWORD ms) const {
  if (!s_) return false;
  Waitable w = Waitable::of(*this);
  return waitAny(std::span<const Waitable>(&w, 1), ms) == kWaitObject0;
}

// ---- Mutex ----

Mutex Mutex::create(std::string_view name, bool initiallyOwned) {
  Mutex m;
  m.s_ = createNamed<MutexState>(name, Kind::Mutex, m.existed_, [] { return std::make_shared<MutexState>(); });
  // A creator that opened an existing mutex does not own it until it takes it.
  if (m.s_ && initiallyOwned && !m.existed_) m.lock();
  return m;
}

Mutex Mutex::open(std::string_view name) {
  Mutex m;
  m.s_ = openNamed<MutexState>(name, Kind::Mutex);
  return m;
}

bool Mutex::lock(DWORD ms) const {
  if (!s_) return false;
  auto self = std::this_thread::get_id();
  std::unique_lock g(s_->m);
  if (s_->owner == self) {
    ++s_->depth;
    return true;
  }
  auto free = [&] { return s_->depth == 0; };
  if (ms == kInfinite) {
    s_->cv.wait(g, free);
  } else if (!s_->cv.wait_for(g, std::chrono::milliseconds(ms), free)) {
    return false;
  }
  s_->owner = self;
  s_->depth = 1;
  return true;
}

bool Mutex::unlock() const {
  if (!s_) return false;
  std::unique_lock g(s_->m);
  if (s_->owner != std::this_thread::get_id() || s_->depth == 0) return false;
  if (--s_->depth == 0) {
    s_->owner = std::thread::id();
    g.unlock();
    s_->cv.notify_one();
  }
  return true;
}

// ---- FileMapping ----

FileMapping FileMapping::create(std::string_view name, size_t size) {
  FileMapping f;
  if (size == 0) {
    setLastError(ERROR_INVALID_PARAMETER);
    return f;
  }
  f.s_ = createNamed<MappingState>(name, Kind::Mapping, f.existed_, [&]() -> std::shared_ptr<MappingState> {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - page) {
      setLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    size_t mapped = (size + page - 1) / page * page;
    void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      setLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    static std::atomic<uint32_t> next{0x100};
    auto s = std::make_shared<MappingState>();
    s->data = static_cast<uint8_t *>(p);
    s->size = size;
    s->mapped = mapped;
    s->handle = next.fetch_add(4, std::memory_order_relaxed);
    return s;
  });
  return f;
}

FileMapping FileMapping::open(std::string_view name) {
  FileMapping f;
  f.s_ = openNamed<MappingState>(name, Kind::Mapping);
  return f;
}

uint8_t *FileMapping::data() const { return s_ ? s_->data : nullptr; }
size_t FileMapping::size() const { return s_ ? s_->size : 0; }
uint32_t FileMapping::handleValue() const { return s_ ? s_->handle : 0; }

size_t namedObjectCount() {
  std::lock_guard g(namesLock());
  return names().size();
}

// ---- waits ----

DWORD waitAny(std::span<const Waitable> items, DWORD ms) {
  // Waits are short lists (a wake event, a pump event, a socket): no allocation for them.
  pollfd small[8];
  std::vector<pollfd> large;
  pollfd *fds = small;
  if (items.size() > 8) {
    large.resize(items.size());
    fds = large.data();
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Waitable &w = items[i];
    int fd = w.event ? w.event->fd() : w.fd;
    fds[i] = {fd, static_cast<short>(w.forWrite ? POLLOUT : w.urgent ? POLLIN | POLLPRI : POLLIN), 0};
  }
  auto deadline = ms == kInfinite ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int r = ::poll(fds, items.size(), remainingMs(ms, deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    if (r == 0) return kWaitTimeout;
    for (size_t i = 0; i < items.size(); ++i) {
      short re = fds[i].revents;
      if (!re || fds[i].fd < 0) continue;
      if (re & POLLNVAL) return kWaitFailed;
      const Waitable &w = items[i];
      if (w.event) {
        if (w.event->manualReset() || w.event->take()) return kWaitObject0 + static_cast<DWORD>(i);
      } else {
        return kWaitObject0 + static_cast<DWORD>(i);
      }
    }
    // Every ready auto-reset event was taken by another waiter: wait again.
    if (ms != kInfinite && remainingMs(ms, deadline) == 0) return kWaitTimeout;
  }
}

}  // namespace plat::ipc
