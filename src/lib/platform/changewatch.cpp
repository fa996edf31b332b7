/*
 * Turns inotify records into change events that the owner collects by serial. One thread sleeps in
 * poll, reads a batch of records, maps descriptors back to paths and joins the two halves of a
 * rename. Each change that passes the event mask is stored under a fresh serial, announced through
 * the notify function and removed by take(). The folder maps and pending changes are shared
 * between that thread and the callers under lock_, which is released before notify or trace runs,
 * so those callbacks may call watch() or take().
 */
#include "platform/changewatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace plat::shell {

namespace {

// IN_CLOSE_WRITE gives one notice when a writer closes the file, not one for each write.
// IN_ONLYDIR makes the kernel refuse a path that is not a directory.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string joinPath(const std::string &dir, const char *name) {
  return dir.size() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The maps compare names exactly, so "/a/b/" and "/a/b" must become one key. The size test keeps
// "/" itself.
std::string normalFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The character after the prefix must be a slash: for the folder "/a/b", "/a/b/c" is beneath and
// "/a/bc" is not. The root is a case apart because its only character is already that slash.
bool beneath(const std::string &path, const std::string &folder) {
  if (path == folder) return true;
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

ChangeWatch::ChangeWatch(long events, Notify notify, Trace trace, size_t maxWatches, size_t maxPending)
    : events_(events), notify_(std::move(notify)), trace_(std::move(trace)), maxWatches_(maxWatches),
      maxPending_(maxPending) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    this->trace(std::string("Change notices not available: ") + std::strerror(errno) + ".");
    return;
  }
  // Without the pipe the thread could not be told to end, so the inotify descriptor is given up
  // too and every watch() is refused.
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    this->trace(std::string("Change notices not available: ") + std::strerror(errno) + ".");
    ::close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

// The byte in the pipe ends the thread's endless poll. The join comes before the closes because
// the thread uses the descriptors until it returns; for the same reason the watch must not be
// destroyed from within notify, where the thread would join itself.
ChangeWatch::~ChangeWatch() {
  if (thread_.joinable()) {
    char c = 0;
    while (::write(wake_[1], &c, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int &f : wake_)
    if (f >= 0) ::close(f);
  if (fd_ >= 0) ::close(fd_);
}

void ChangeWatch::trace(const std::string &line) {
  if (trace_) trace_(line);
}

bool ChangeWatch::watch(const std::string &path) {
  if (fd_ < 0 || path.empty()) return false;
  std::string folder = normalFolder(path);
  std::unique_lock<std::mutex> g(lock_);
  if (byFolder_.count(folder)) return true;
  if (byFolder_.size() >= maxWatches_) {
    bool first = !limitTraced_;
    limitTraced_ = true;
    g.unlock();
    if (first) trace("Folder \"" + folder + "\" not watched: too many folders are watched.");
    return false;
  }
  // The lock is held from here until both maps are filled, so run() cannot look up a record of the
  // new descriptor before its folder is known.
  int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
  if (wd < 0) {
    int error = errno;
    // Exhausted kernel watches or memory are traced once, until unwatch() brings the count below
    // the bound; other errors are traced each time.
    bool limit = error == ENOSPC || error == ENOMEM;
    bool first = !limit || !limitTraced_;
    if (limit) limitTraced_ = true;
    g.unlock();
    if (first) trace("Folder \"" + folder + "\" not watched: " + std::strerror(error) + ".");
    return false;
  }
  // The same folder by another name (a link) gives the same descriptor: one name is kept.
  auto known = byDescriptor_.find(wd);
  if (known != byDescriptor_.end()) byFolder_.erase(known->second);
  byDescriptor_[wd] = folder;
  byFolder_[folder] = wd;
  return true;
}

void ChangeWatch::unwatch(const std::string &path) {
  std::string folder = normalFolder(path);
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = byFolder_.begin(); it != byFolder_.end();) {
    if (!beneath(it->first, folder)) {
      ++it;
      continue;
    }
    // The kernel answers with an IN_IGNORED record, which run() passes over because the descriptor
    // has left the map by then.
    if (fd_ >= 0) ::inotify_rm_watch(fd_, it->second);
    byDescriptor_.erase(it->second);
    it = byFolder_.erase(it);
  }
  if (byFolder_.size() < maxWatches_) limitTraced_ = false;
}

size_t ChangeWatch::watchCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return byFolder_.size();
}

bool ChangeWatch::isWatched(const std::string &folder) const {
  std::lock_guard<std::mutex> g(lock_);
  return byFolder_.count(normalFolder(folder)) != 0;
}

std::optional<Change> ChangeWatch::take(uint64_t serial) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = pending_.find(serial);
  if (it == pending_.end()) return std::nullopt;
  Change c = std::move(it->second);
  pending_.erase(it);
  return c;
}

void ChangeWatch::deliver(long event, std::string path, std::string newPath) {
  if (!(events_ & event)) return;
  uint64_t serial;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Changes nobody takes (an owner that stopped serving its messages) do not pile up.
    while (pending_.size() >= maxPending_) {
      // Serials rise and the map is ordered, so the first entry is the oldest change; take() finds
      // nothing for its serial afterwards.
      pending_.erase(pending_.begin());
      dropped = true;
    }
    serial = next_++;
    pending_[serial] = Change{event, std::move(path), std::move(newPath)};
  }
  if (dropped) trace("Folder changes dropped: too many wait to be handled.");
  if (notify_) notify_(serial, event);
}

void ChangeWatch::run() {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the records, so changes still unread at destruction are not delivered.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    // The records of one read; a move's two halves share a cookie and come together.
    struct Record {
      uint32_t mask, cookie;
      std::string path, folder;
      bool used = false;
    };
    std::vector<Record> records;
    size_t at = 0;
    {
      // Paths are resolved under one lock for the whole batch; delivery waits until it is
      // released, as deliver() takes the same non-recursive mutex.
      std::lock_guard<std::mutex> g(lock_);
      while (at + sizeof(inotify_event) <= static_cast<size_t>(n)) {
        inotify_event ev;
        std::memcpy(&ev, buffer + at, sizeof ev);
        // The length includes the name's NUL padding: "a.txt" with len 16 after the 16-byte header
        // puts the next record at at + 32, while strnlen keeps 5 characters.
        size_t end = at + sizeof ev + ev.len;
        if (end > static_cast<size_t>(n)) break;
        const char *name = ev.len ? buffer + at + sizeof ev : "";
        std::string nameText(name, strnlen(name, ev.len));
        at = end;
        auto folder = byDescriptor_.find(ev.wd);
        if (ev.mask & IN_IGNORED) {
          if (folder != byDescriptor_.end()) {
            byFolder_.erase(folder->second);
            byDescriptor_.erase(folder);
          }
          continue;
        }
        if (folder == byDescriptor_.end()) continue;
        Record r{ev.mask, ev.cookie, nameText.empty() ? folder->second : joinPath(folder->second, nameText.c_str()),
                 folder->second};
        records.push_back(std::move(r));
      }
    }
    for (size_t i = 0; i < records.size(); ++i) {
      Record &r = records[i];
      if (r.used) continue;
      r.used = true;
      bool dir = (r.mask & IN_ISDIR) != 0;
      if (r.mask & IN_CREATE) {
        deliver(dir ? kChangeMkDir : kChangeCreate, r.path, {});
      } else if (r.mask & IN_DELETE) {
        deliver(dir ? kChangeRmDir : kChangeDelete, r.path, {});
      } else if (r.mask & IN_MOVED_FROM) {
        Record *to = nullptr;
        // Only this batch is searched. The used mark on the second half keeps the outer loop from
        // reporting it again as a creation.
        for (size_t j = i + 1; j < records.size() && !to; ++j)
          if (!records[j].used && (records[j].mask & IN_MOVED_TO) && records[j].cookie == r.cookie) to = &records[j];
        if (to) {
          to->used = true;
          deliver(dir ? kChangeRenameFolder : kChangeRenameItem, r.path, to->path);
        } else {
          deliver(dir ? kChangeRmDir : kChangeDelete, r.path, {});  // moved out of sight
        }
      } else if (r.mask & IN_MOVED_TO) {
        deliver(dir ? kChangeMkDir : kChangeCreate, r.path, {});  // moved in from elsewhere
      } else if (r.mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
        if (r.path != r.folder) deliver(kChangeUpdateItem, r.path, {});
      } else if (r.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The folder itself went: its parent's watch (when there is one) reports the change.
        std::lock_guard<std::mutex> g(lock_);
        // The entry may be gone already: an IN_IGNORED record in the same batch clears it while
        // the paths are resolved.
        auto it = byFolder_.find(r.folder);
        if (it != byFolder_.end()) {
          ::inotify_rm_watch(fd_, it->second);
          byDescriptor_.erase(it->second);
          byFolder_.erase(it);
        }
      }
    }
  }
}

}  // namespace plat::shell
