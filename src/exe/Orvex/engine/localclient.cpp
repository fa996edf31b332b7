/*
 * Carries out local file commands on the POSIX file system and reports through the callback. Paths
 * arrive as wide strings, and resolve turns them into the narrow absolute form that the system
 * calls take. Relative paths start from the process's working directory, which chdir changes for
 * the whole process, while current_ keeps the last directory set here for pwd. A command sends its
 * text and path events first and its finished event last; a listing into a caller's vector sends
 * neither text nor finished event, which lets GetFileList build its tree walk on ls.
 */
#include "localclient.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Falls back to "/" when the working directory cannot be read, for example because it has been
// removed, so the constructor always has a path to store.
std::string processDirectory() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string("/") : p.string();
}

bool endsWithSeparator(const std::wstring &s) { return !s.empty() && (s.back() == L'/' || s.back() == L'\\'); }

// "/x/f" gives "f", a name without a slash comes back whole, and "/" gives an empty string.
std::string baseName(const std::string &p) {
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The status of the entry, following a link; a dangling link gives its own status.
bool entryStatus(const std::string &path, struct stat &st, bool &isLink) {
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0) return false;
  // The flag stays true even when st describes the target, so a caller can tell a linked directory
  // from a real one.
  isLink = S_ISLNK(lst.st_mode);
  if (isLink && ::stat(path.c_str(), &st) == 0) return true;
  st = lst;
  return true;
}

// Makes an entry removable: directories readable, writable and searchable by their owner.
bool resetAttributes(const std::string &path, const struct stat &st) {
  // chmod follows links, so changing a link here would alter the mode of its target instead.
  if (S_ISLNK(st.st_mode)) return true;
  // Bits are only added: a directory with mode 0555 becomes 0755, a file with 0444 becomes 0644.
  mode_t want = st.st_mode | S_IWUSR | (S_ISDIR(st.st_mode) ? (S_IRUSR | S_IXUSR) : 0);
  // chmod is skipped when the bits are already there, so an entry whose mode this user may not
  // change does not fail for that alone.
  return (want & 07777) == (st.st_mode & 07777) || ::chmod(path.c_str(), want & 07777) == 0;
}

}  // namespace

NqLocalClient::NqLocalClient() : current_(processDirectory()) {}

NqLocalClient::~NqLocalClient() {
  engineTrace(L"Entering NqLocalClient::~NqLocalClient.");
  engineTrace(L"Exiting NqLocalClient::~NqLocalClient.");
}

void NqLocalClient::output(const std::wstring &text, int code) {
  if (callback_) callback_->commandOutput(text, code);
}
void NqLocalClient::pathFinished(int id, bool directory, const std::wstring &path, int code) {
  if (!callback_) return;
  if (directory)
    callback_->directoryFinished(id, path, code);
  else
    callback_->fileFinished(id, path, code, 0);
}

void NqLocalClient::finished(int id, int code) {
  if (callback_) callback_->commandFinished(id, code);
}

// Works on the text of the path and does not check that it exists; out is written only on success.
// An empty path means the process's current directory.
bool NqLocalClient::resolve(const std::wstring &path, std::string &out) {
  std::string p = narrow(path);
  // An embedded NUL would cut the path short in c_str(), and the system call would then act on a
  // different entry.
  if (p.find('\0') != std::string::npos || p.size() >= PATH_MAX) return false;
  std::error_code ec;
  fs::path abs = p.empty() ? fs::current_path(ec) : fs::absolute(fs::path(p), ec);
  if (ec) return false;
  // Normalising is textual: "/a/b/../c/" becomes "/a/c/", and the next line makes it "/a/c". A
  // ".." therefore removes the name before it even where that name is a link.
  std::string s = abs.lexically_normal().string();
  // The size test keeps the root "/" from becoming empty.
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty() || s.size() >= PATH_MAX) return false;
  out = s;
  return true;
}

// The path is rewritten before the existence check, so a false result can still leave it absolute.
// A dangling link counts as missing, because stat follows it.
bool NqLocalClient::makeAbsolute(std::wstring &path) {
  std::string abs;
  if (!resolve(path, abs)) return false;
  path = widen(abs);
  struct stat st {};
  return ::stat(abs.c_str(), &st) == 0;
}

void NqLocalClient::chdir(int id, const std::wstring &path) {
  guarded(L"NqLocalClient::chdir", [&] {
    std::string abs;
    int code = kLocalInvalidPath;
    // current_ changes only after the system call has succeeded, so a failed command leaves both
    // directories as they were.
    if (resolve(path, abs) && ::chdir(abs.c_str()) == 0) {
      current_ = abs;
      code = kLocalOk;
      output(widen(abs), 0);
      if (callback_) callback_->directoryFinished(id, widen(abs), 0);
    } else {
      output(L"Invalid local path.\r\n", kLocalInvalidPath);
      if (callback_) callback_->directoryFinished(id, path, kLocalInvalidPath);
    }
    finished(id, code);
  });
}

void NqLocalClient::pwd(int id) {
  guarded(L"NqLocalClient::pwd", [&] {
    std::wstring dir = widen(current_);
    output(dir, 0);
    if (callback_) callback_->currentDirectoryFound(id, dir, 0);
    finished(id, 0);
  });
}

void NqLocalClient::mkdir(int id, const std::wstring &path) {
  guarded(L"NqLocalClient::mkdir", [&] {
    std::string abs;
    int code;
    std::wstring text;
    if (!resolve(path, abs)) {
      code = kLocalInvalidPath;
      text = L"Invalid local path.\r\n";
    } else if (::mkdir(abs.c_str(), 0777) == 0) {
      code = kLocalOk;
      text = widen(abs);
    } else if (errno == ENOENT) {
      code = kLocalNotFound;
      text = L"Path was not found.\r\n";
    } else if (errno == EEXIST) {
      // An existing entry of whatever type gives the success code; only the text tells it from a
      // new directory.
      code = kLocalOk;
      text = L"Dirname is the name of an existing file, directory, or device.\r\n";
    } else {
      code = kLocalInvalidPath;
      text = L"Invalid local path.\r\n";
    }
    output(text, code);
    if (callback_) callback_->directoryFinished(id, path, code);
    finished(id, code);
  });
}

int NqLocalClient::ls(int id, const std::wstring &path, std::vector<NqFileInfo> *list) {
  int result = 0;
  guarded(L"NqLocalClient::ls", [&] {
    std::string abs;
    DIR *dir = nullptr;
    if (!resolve(path, abs) || !(dir = ::opendir(abs.c_str()))) {
      if (!list) {
        output(L"Invalid local path.\r\n", kLocalInvalidPath);
        if (callback_) callback_->directoryFinished(id, path, kLocalInvalidPath);
        finished(id, kLocalInvalidPath);
      }
      // With a list, an unreadable directory gives 0 and no entries, so the caller cannot tell it
      // from an empty one by the result.
      result = list ? 0 : kLocalInvalidPath;
      return;
    }
    // Closes the directory on every way out of the block, exceptions included.
    std::unique_ptr<DIR, int (*)(DIR *)> closer(dir, ::closedir);
    std::string text = "Directory of " + abs + "\r\n\r\n";
    // Names keep the caller's spelling: "docs" gives "docs/a.txt", while an empty path gives
    // absolute names.
    std::wstring prefix = path.empty() ? widen(abs) : path;
    if (!endsWithSeparator(prefix)) prefix += L'/';
    while (dirent *e = ::readdir(dir)) {
      std::string entry = e->d_name;
      std::string full = abs == "/" ? "/" + entry : abs + "/" + entry;
      struct stat st {};
      bool isLink = false;
      if (!entryStatus(full, st, isLink)) continue;  // gone since the directory was read
      NqFileInfo info(NqFileInfo::kLocal);
      info.FromFindData(st, entry);
      info.link = isLink;
      info.name = prefix + widen(entry);
      char date[32] = "";
      struct tm tm {};
      time_t t = st.st_mtime;
      if (localtime_r(&t, &tm)) strftime(date, sizeof date, "%m/%d/%y %H:%M:%S", &tm);
      char line[64];
      if (info.directory) {
        text += std::string(date) + "\t<DIR>           " + entry + "\r\n";
        if (callback_) callback_->directoryFound(id, info.name, info, 0);
      } else {
        // A 64-bit size takes at most 20 characters, so with two tabs and the terminator the line
        // fits the buffer.
        snprintf(line, sizeof line, "\t%14lld\t", static_cast<long long>(info.size));
        text += std::string(date) + line + entry + "\r\n";
        if (callback_) callback_->fileFound(id, info.name, info, 0);
      }
      if (list) list->push_back(info);
    }
    if (!list) {
      output(widen(text), 0);
      if (callback_) callback_->directoryFinished(id, widen(abs), 0);
      finished(id, 0);
    }
  });
  return result;
}

// ls has closed its directory before the recursion starts, so a deep tree does not hold one open
// handle per level.
int NqLocalClient::GetFileList(int id, std::vector<NqFileInfo> &list, const std::wstring &path) {
  int result = 0;
  guarded(L"NqLocalClient::GetFileList", [&] {
    std::vector<NqFileInfo> mine;
    result = ls(id, path, &mine);
    for (auto &info : mine) {
      std::string base = baseName(narrow(info.name));
      // Without this test "." would send the walk into the same directory again and ".." up into
      // the parent.
      if (base == "." || base == "..") continue;
      bool recurse = info.directory && !info.link;  // a linked directory is not walked into
      // The name is copied first because the next line moves the record away.
      std::wstring sub = info.name;
      list.push_back(std::move(info));
      if (recurse) result = GetFileList(id, list, sub);
    }
  });
  return result;
}

// The code compares what was found with what was expected: a file where a directory is wanted
// gives kLocalIsFile, the reverse kLocalIsDirectory. In both cases the record is still filled and
// sent.
void NqLocalClient::stat(int id, const std::wstring &path, bool expectDirectory) {
  guarded(L"NqLocalClient::stat", [&] {
    std::string abs;
    struct stat st {};
    bool isLink = false;
    NqFileInfo info(NqFileInfo::kLocal);
    int code;
    if (!resolve(path, abs) || !entryStatus(abs, st, isLink)) {
      code = kLocalInvalidPath;
      info.name = path;
    } else {
      info.FromFindData(st, abs);
      info.link = isLink;
      info.name = path;
      if (expectDirectory)
        code = info.directory ? kLocalOk : kLocalIsFile;
      else
        code = info.directory ? kLocalIsDirectory : kLocalOk;
    }
    if (callback_) {
      if (expectDirectory)
        callback_->directoryFound(id, path, info, code);
      else
        callback_->fileFound(id, path, info, code);
    }
    finished(id, code);
  });
}

void NqLocalClient::cp(int id, const std::wstring &source, const std::wstring &destination, bool directory) {
  guarded(L"NqLocalClient::cp", [&] {
    std::string src, dst;
    int code = kLocalOk;
    std::wstring text;
    struct stat st {};
    if (!resolve(destination, dst) || !resolve(source, src) || ::stat(src.c_str(), &st) != 0) {
      code = kLocalInvalidPath;
      text = L"Invalid local path.\r\n";
    } else {
      text = widen(src);
      bool isDir = S_ISDIR(st.st_mode);
      if (isDir != directory) {
        code = isDir ? kLocalIsDirectory : kLocalIsFile;
      } else {
        // Into an existing directory the copy keeps its own name.
        std::error_code ec;
        fs::path target(dst);
        // Copying "/x/f" to the existing directory "/y" makes the target "/y/f"; a target that
        // does not exist is used as it stands.
        if (fs::is_directory(target, ec)) target /= baseName(src);
        fs::path targetNorm = target.lexically_normal();
        std::string t = targetNorm.string(), s = src + "/";
        // The slash added to s limits the match to whole names: for the source "/a/b", "/a/b/c" is
        // refused but "/a/bc" is not.
        bool intoItself = isDir && (t == src || t.compare(0, s.size(), s) == 0);
        if (intoItself || targetNorm == fs::path(src)) {
          code = kLocalCopyFailed;
        } else {
          // Links are recreated as links, not followed. A failure part way leaves what has already
          // been copied.
          fs::copy(src, target,
                   fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks,
                   ec);
          if (ec) code = kLocalCopyFailed;
        }
      }
      if (code == kLocalCopyFailed) text = L"Copy failed.";
    }
    output(text, code);
    // src is still empty when either path failed to resolve, and the event then carries the source
    // as it was given.
    if (callback_) callback_->directoryFinished(id, src.empty() ? source : widen(src), code);
    finished(id, code);
  });
}

// Empties the directory but leaves removing it to the caller. failed is only ever set to true, so
// the caller must start it at false; after a failure the remaining entries are still tried.
void NqLocalClient::recursiveDelete(const std::string &directory, bool &failed) {
  DIR *dir = ::opendir(directory.c_str());
  if (!dir) {
    failed = true;
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR *)> closer(dir, ::closedir);
  while (dirent *e = ::readdir(dir)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    std::string full = directory + "/" + entry;
    struct stat st {};
    // lstat keeps a link to a directory from being entered, and the mode is widened before the
    // descent so that the subdirectory can be opened and emptied.
    if (::lstat(full.c_str(), &st) != 0 || !resetAttributes(full, st)) {
      failed = true;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      recursiveDelete(full, failed);
      if (::rmdir(full.c_str()) != 0) failed = true;
    } else if (::unlink(full.c_str()) != 0) {
      failed = true;
    }
  }
}

bool NqLocalClient::Delete(int id, const std::wstring &path, bool directory) {
  bool failed = true;
  guarded(L"NqLocalClient::Delete", [&] {
    std::string abs;
    struct stat st {};
    failed = true;
    // The root is refused outright. failed is still true here, so any condition that does not hold
    // ends as a failed delete.
    if (resolve(path, abs) && abs != "/" && ::lstat(abs.c_str(), &st) == 0 && resetAttributes(abs, st)) {
      // The type on disk decides how the entry is removed; the directory argument only selects the
      // event.
      if (!S_ISDIR(st.st_mode)) {
        // A link is removed itself, never what it points to.
        failed = ::unlink(abs.c_str()) != 0;
      } else if (::rmdir(abs.c_str()) == 0) {
        failed = false;
      } else {
        bool inner = false;
        recursiveDelete(abs, inner);
        failed = inner || ::rmdir(abs.c_str()) != 0;
      }
    }
    int code = failed ? kLocalDeleteFailed : kLocalOk;
    pathFinished(id, directory, path, code);
    output(failed ? L"Couldn't delete local file.\r\n" : L"\r\n", code);
    finished(id, code);
  });
  return failed;
}

bool NqLocalClient::Rename(int id, const std::wstring &oldPath, const std::wstring &newPath, bool directory) {
  bool ok = false;
  guarded(L"NqLocalClient::Rename", [&] {
    std::string from, to;
    // rename replaces an existing file at the new path without asking, and fails when the two
    // paths lie on different file systems.
    ok = resolve(oldPath, from) && resolve(newPath, to) && ::rename(from.c_str(), to.c_str()) == 0;
    int code = ok ? kLocalOk : kLocalRenameFailed;
    pathFinished(id, directory, newPath, code);
    output(ok ? L"\r\n" : L"Couldn't rename local file.\r\n", code);
    finished(id, code);
  });
  return ok;
}
