// Changes that other programs make to folders: the local pane's registration for change
// notices. The owner names the folders it shows (each watched alone, not its subfolders); a
// thread of the watch reads the kernel's notices and hands each change to the owner's notify
// function with a serial, by which the owner takes the change (once) on its own thread. The
// owner's notify function typically posts a window message, so the changes are handled in order
// with the user's commands.
//
// Bounds: at most maxWatches folders are watched, and at most maxPending changes wait to be
// taken; a refused watch (the bound, or the system's own limit) and dropped changes are traced,
// never failures of the owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace plat::shell {

// The change events, numbered as the shell numbers them.
constexpr long kChangeRenameItem = 0x00000001;
constexpr long kChangeCreate = 0x00000002;
constexpr long kChangeDelete = 0x00000004;
constexpr long kChangeMkDir = 0x00000008;
constexpr long kChangeRmDir = 0x00000010;
constexpr long kChangeMediaInserted = 0x00000020;
constexpr long kChangeMediaRemoved = 0x00000040;
constexpr long kChangeDriveRemoved = 0x00000080;
constexpr long kChangeDriveAdd = 0x00000100;
constexpr long kChangeUpdateDir = 0x00001000;
constexpr long kChangeUpdateItem = 0x00002000;
constexpr long kChangeUpdateImage = 0x00008000;
constexpr long kChangeRenameFolder = 0x00020000;
constexpr long kChangeAssocChanged = 0x08000000;

// One change: the item's path, and for a rename the new path.
struct Change {
  long event = 0;
  std::string path;
  std::string newPath;
};

class ChangeWatch {
 public:
  // Called on the watch's thread for each change that passes the event mask.
  using Notify = std::function<void(uint64_t serial, long event)>;
  using Trace = std::function<void(const std::string &line)>;
  static constexpr size_t kDefaultMaxWatches = 4096;
  static constexpr size_t kDefaultMaxPending = 4096;

  ChangeWatch(long events, Notify notify, Trace trace = nullptr, size_t maxWatches = kDefaultMaxWatches,
              size_t maxPending = kDefaultMaxPending);
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch &) = delete;
  ChangeWatch &operator=(const ChangeWatch &) = delete;

  // Whether the kernel's notices could be opened (else every watch is refused).
  bool ok() const { return fd_ >= 0; }
  // Watches the folder's entries; true when it is watched (also when it already was). False,
  // with a trace, when the folder cannot be watched or the bound is reached.
  bool watch(const std::string &folder);
  // Stops watching the folder and every folder beneath it.
  void unwatch(const std::string &folder);
  size_t watchCount() const;
  bool isWatched(const std::string &folder) const;
  // The change of a serial handed to the notify function; none when taken already or dropped.
  std::optional<Change> take(uint64_t serial);

 private:
  void run();
  void deliver(long event, std::string path, std::string newPath);
  void trace(const std::string &line);

  long events_;
  Notify notify_;
  Trace trace_;
  size_t maxWatches_, maxPending_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex lock_;
  std::map<int, std::string> byDescriptor_;
  std::map<std::string, int> byFolder_;
  std::map<uint64_t, Change> pending_;
  uint64_t next_ = 1;
  bool limitTraced_ = false;
  std::thread thread_;
};

}  // namespace plat::shell
