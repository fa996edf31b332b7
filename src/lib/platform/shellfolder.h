// The shell namespace of the desktop, as the file browsers show it: the desktop at the top, with
// the user's home, the computer (its mounted file systems, "/" first) and whatever lies in the
// user's desktop folder; below them the folders and files of the file systems.
//
// An item is named by its id list from the desktop, one id per step. A step below a file-system
// folder is the entry's name as the file system holds it (never "/", "." or ".."); the steps
// beneath the desktop and the computer that are no file names begin with "/", which no file name
// can. Folders are objects that know their own id list; they are shared (std::shared_ptr) by
// whoever holds items of them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat::shell {

using ItemId = std::string;
using IdList = std::vector<ItemId>;

// Attributes of an item.
constexpr unsigned kAttrFolder = 0x20000000;      // it can be opened as a folder
constexpr unsigned kAttrFileSystem = 0x40000000;  // it has a file-system path
// It is known to hold folders. Only the desktop's own items claim it; for a file-system folder
// finding out would mean reading it, which the caller may do when it matters.
constexpr unsigned kAttrHasSubfolder = 0x80000000;

// The pictures of the system's small icons (plat::systemSmallIcons draws them).
enum Icon : int {
  kIconFile = 0,
  kIconFolder,
  kIconFolderOpen,
  kIconDesktop,
  kIconHome,
  kIconComputer,
  kIconDrive,
  kIconCount
};

class Folder {
 public:
  enum class Kind { Desktop, Computer, FileSystem };
  // The top of the namespace.
  static std::shared_ptr<Folder> desktop();

  Kind kind() const { return kind_; }
  const IdList &idList() const { return ids_; }
  // The folder's file-system path (empty for the desktop and the computer).
  const std::string &path() const { return path_; }

  // The items of the folder: folders, other files and hidden ones, in the order the file system
  // gives them; at most `limit`. False when the folder cannot be read (no permission, gone).
  bool enumerate(std::vector<ItemId> &out, size_t limit = static_cast<size_t>(-1)) const;
  // Attributes of a child (0 when it does not exist any more).
  unsigned attributes(const ItemId &child) const;
  // The name shown for a child.
  std::string displayName(const ItemId &child) const;
  // The file-system path of a child, none for the desktop's virtual items.
  std::optional<std::string> childPath(const ItemId &child) const;
  // Opens a child as a folder; null when it is none or the id is not one of this folder's.
  std::shared_ptr<Folder> bind(const ItemId &child) const;
  // Order of two children by name: the desktop's own items first, then folders before files,
  // then the names without regard to ASCII case. Negative, 0 or positive.
  int compare(const ItemId &a, const ItemId &b) const;

  Folder(Kind kind, IdList ids, std::string path) : kind_(kind), ids_(std::move(ids)), path_(std::move(path)) {}

 private:
  Kind kind_;
  IdList ids_;
  std::string path_;
};

// The file-system path of an id list from the desktop; none for the virtual items (the desktop,
// the computer) and for a list that names no item.
std::optional<std::string> pathFromIdList(const IdList &ids);
// The small icon of the item (open: the picture of an expanded folder).
int iconIndex(const IdList &ids, bool open);

// The mounted file systems shown under the computer: "/" first, then the mount points of block
// devices from /proc/mounts, without the system's own trees (/proc, /sys, /dev, /run).
std::vector<std::string> mountPoints();

}  // namespace plat::shell
