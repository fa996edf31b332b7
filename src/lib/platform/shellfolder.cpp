/*
 * Presents the desktop, the computer and the file systems as one tree of Folder objects addressed
 * by id lists. childPath() is the centre: it checks an id against the kind of folder and turns it
 * into a path, and attributes(), bind() and pathFromIdList() build on it. Folders keep no cached
 * listing, so answers follow the disk and /proc/mounts at the time of the call. pathFromIdList()
 * and iconIndex() start from a full id list and need no Folder from the caller.
 */
#include "platform/shellfolder.h"

#include <dirent.h>
#include <mntent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/folders.h"

namespace plat::shell {
namespace {

// "/home" can also be a mount point listed under the computer, so code that tests for this id
// checks the folder's kind or the length of the list as well.
constexpr const char *kHomeId = "/home";
constexpr const char *kComputerId = "/computer";

// Follows symbolic links, so a link to a folder counts as a folder. exists() below uses lstat, so
// a dangling link still exists but is no folder.
bool isDir(const std::string &path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string &path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string &dir, const std::string &name) {
  // Avoids a doubled slash at the root: "/" and "etc" give "/etc".
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A plain entry name: never a path of its own.
bool plainName(const std::string &id) { return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos; }

bool listDir(const std::string &path, std::vector<ItemId> &out, size_t limit) {
  DIR *d = ::opendir(path.c_str());
  if (!d) return false;
  // The limit applies to the size of out, including what it already holds; the order is that of
  // readdir, unsorted.
  while (out.size() < limit) {
    dirent *e = ::readdir(d);
    if (!e) break;
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return true;
}

bool isMount(const std::string &id) {
  for (const std::string &m : mountPoints())
    if (m == id) return true;
  return false;
}

}  // namespace

std::vector<std::string> mountPoints() {
  // The root is put in first, so it is there even when /proc/mounts cannot be read; its own line
  // there is later dropped as a duplicate.
  std::vector<std::string> out{"/"};
  FILE *f = ::setmntent("/proc/mounts", "r");
  if (!f) return out;
  static const char *const kSystem[] = {"/proc", "/sys", "/dev", "/run", "/snap", "/boot/efi"};
  mntent entry{};
  char buf[4096];
  while (::getmntent_r(f, &entry, buf, sizeof buf)) {
    // Keeps block devices only: sources such as tmpfs or proc do not begin with "/dev/".
    if (!entry.mnt_fsname || !entry.mnt_dir || std::strncmp(entry.mnt_fsname, "/dev/", 5) != 0) continue;
    // Copied because the entry's strings point into buf, which the next getmntent_r overwrites.
    std::string dir = entry.mnt_dir;
    if (dir.empty() || dir[0] != '/') continue;
    bool system = false;
    for (const char *s : kSystem) {
      size_t n = std::strlen(s);
      // Matches whole path components: "/dev/shm" is dropped because a slash follows the prefix,
      // while "/devel" stays.
      if (dir.compare(0, n, s) == 0 && (dir.size() == n || dir[n] == '/')) system = true;
    }
    if (system || std::find(out.begin(), out.end(), dir) != out.end()) continue;
    out.push_back(dir);
  }
  ::endmntent(f);
  return out;
}

std::shared_ptr<Folder> Folder::desktop() { return std::make_shared<Folder>(Kind::Desktop, IdList{}, std::string{}); }

bool Folder::enumerate(std::vector<ItemId> &out, size_t limit) const {
  out.clear();
  switch (kind_) {
    case Kind::Desktop:
      if (limit > 0) out.emplace_back(kHomeId);
      if (out.size() < limit) out.emplace_back(kComputerId);
      // The desktop folder may well be missing: the desktop then shows the two alone.
      if (out.size() < limit && isDir(desktopDir())) {
        std::vector<ItemId> files;
        // Gets the room left after the virtual items. A failed read is ignored, so the desktop
        // itself still enumerates successfully.
        listDir(desktopDir(), files, limit - out.size());
        out.insert(out.end(), files.begin(), files.end());
      }
      return true;
    case Kind::Computer:
      for (const std::string &m : mountPoints())
        if (out.size() < limit) out.push_back(m);
      return true;
    case Kind::FileSystem: return listDir(path_, out, limit);
  }
  return false;
}

std::optional<std::string> Folder::childPath(const ItemId &child) const {
  switch (kind_) {
    case Kind::Desktop:
      if (child == kHomeId) return homeDir();
      if (child == kComputerId) return std::nullopt;
      if (!plainName(child)) return std::nullopt;
      return join(desktopDir(), child);
    case Kind::Computer:
      // Looks the id up in the current mounts on each call, so a file system unmounted since the
      // listing no longer resolves.
      if (!isMount(child)) return std::nullopt;
      return child;
    case Kind::FileSystem:
      if (!plainName(child)) return std::nullopt;
      return join(path_, child);
  }
  return std::nullopt;
}

unsigned Folder::attributes(const ItemId &child) const {
  // Answered before childPath(), which has no path for the computer and would make it look
  // missing.
  if (kind_ == Kind::Desktop && child == kComputerId) return kAttrFolder | kAttrHasSubfolder;
  std::optional<std::string> p = childPath(child);
  if (!p || !exists(*p)) return 0;
  unsigned a = kAttrFileSystem;
  if (isDir(*p)) a |= kAttrFolder;
  // The desktop's home and the mounted file systems always hold something worth opening.
  if ((a & kAttrFolder) && (kind_ == Kind::Computer || (kind_ == Kind::Desktop && child == kHomeId)))
    a |= kAttrHasSubfolder;
  return a;
}

std::string Folder::displayName(const ItemId &child) const {
  if (kind_ == Kind::Desktop && child == kHomeId) return "Home";
  if (kind_ == Kind::Desktop && child == kComputerId) return "Computer";
  if (kind_ == Kind::Computer) return child == "/" ? "File System" : child;
  return child;
}

// The id list grows by the child even for the computer, so the new folder knows its full route
// from the desktop. A child that has vanished or is a plain file gives null.
std::shared_ptr<Folder> Folder::bind(const ItemId &child) const {
  IdList ids = ids_;
  ids.push_back(child);
  if (kind_ == Kind::Desktop && child == kComputerId)
    return std::make_shared<Folder>(Kind::Computer, std::move(ids), std::string{});
  std::optional<std::string> p = childPath(child);
  if (!p || !isDir(*p)) return nullptr;
  return std::make_shared<Folder>(Kind::FileSystem, std::move(ids), *p);
}

int Folder::compare(const ItemId &a, const ItemId &b) const {
  // Lower ranks sort first. Outside the computer an ordinary item costs file system calls in
  // attributes() for each comparison, which matters when sorting long listings.
  auto rank = [&](const ItemId &id) {
    if (kind_ == Kind::Desktop && id == kHomeId) return 0;
    if (kind_ == Kind::Desktop && id == kComputerId) return 1;
    if (kind_ == Kind::Computer) return id == "/" ? 2 : 3;
    return (attributes(id) & kAttrFolder) ? 4 : 5;
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  std::string na = displayName(a), nb = displayName(b);
  int c = strcasecmp(na.c_str(), nb.c_str());
  // Breaks ties between names that differ in case alone: "Readme" sorts before "readme" because
  // 'R' has the lower byte value. The result is 0 only for equal names.
  if (c == 0) c = na.compare(nb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::optional<std::string> pathFromIdList(const IdList &ids) {
  if (ids.empty()) return std::nullopt;
  std::shared_ptr<Folder> f = Folder::desktop();
  // Walks down to the parent of the last step, each step checked by the folder that holds it.
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    if (f->kind() == Folder::Kind::FileSystem) {
      std::string p = f->path();
      // Once inside the file system, the remaining steps are checked as plain names and joined
      // without touching the disk, so the path may name something that is gone. {"/home", "docs",
      // "a.txt"} binds home, joins "docs" here and leaves "a.txt" to childPath().
      for (size_t j = i; j + 1 < ids.size(); ++j) {
        if (!plainName(ids[j])) return std::nullopt;
        p = join(p, ids[j]);
      }
      f = std::make_shared<Folder>(Folder::Kind::FileSystem, IdList(ids.begin(), ids.end() - 1), p);
      break;
    }
    f = f->bind(ids[i]);
    if (!f) return std::nullopt;
  }
  return f->childPath(ids.back());
}

int iconIndex(const IdList &ids, bool open) {
  if (ids.empty()) return kIconDesktop;
  if (ids.size() == 1 && ids[0] == kHomeId) return kIconHome;
  if (ids.size() == 1 && ids[0] == kComputerId) return kIconComputer;
  // Two steps with the computer first are taken as a drive without looking at the mounts.
  if (ids.size() == 2 && ids[0] == kComputerId) return kIconDrive;
  std::optional<std::string> p = pathFromIdList(ids);
  if (p && isDir(*p)) return open ? kIconFolderOpen : kIconFolder;
  // Also the answer for an id list that resolves to no path or to an entry that no longer exists.
  return kIconFile;
}

}  // namespace plat::shell
