// The local side of the engine's commands: the current local directory, listings, directories,
// copies, deletes, renames and the status of one path. Used by one worker thread; reports go
// to the callback when one is set.
#pragma once

#include <string>
#include <vector>

#include "nqtypes.h"

// Result codes of the local client.
enum NqLocalResult {
  kLocalOk = 0, kLocalInvalidPath = 5, kLocalNotFound = 7, kLocalIsDirectory = 33, kLocalRenameFailed = 50,
  kLocalDeleteFailed = 51, kLocalIsFile = 54, kLocalCopyFailed = 55
};

class NqLocalClient {
 public:
  NqLocalClient();
  virtual ~NqLocalClient();
  NqLocalClient(const NqLocalClient &) = delete;
  NqLocalClient &operator=(const NqLocalClient &) = delete;

  void setCallback(NqFTCallback *cb) { callback_ = cb; }
  NqFTCallback *callback() const { return callback_; }
  void setCommandId(int id) { id_ = id; }

  void chdir(int id, const std::wstring &path);
  void pwd(int id);
  void mkdir(int id, const std::wstring &path);
  // With a list the entries are added to it and nothing but the found events is reported.
  int ls(int id, const std::wstring &path, std::vector<NqFileInfo> *list = nullptr);
  // The whole tree below the path, every directory before its contents, without "." and "..".
  int GetFileList(int id, std::vector<NqFileInfo> &list, const std::wstring &path);
  void stat(int id, const std::wstring &path, bool expectDirectory);
  void cp(int id, const std::wstring &source, const std::wstring &destination, bool directory);
  // True when something could not be removed.
  bool Delete(int id, const std::wstring &path, bool directory);
  // True on success.
  bool Rename(int id, const std::wstring &oldPath, const std::wstring &newPath, bool directory);

  // The path made absolute against the process's current directory; true when it exists. A
  // path that cannot be resolved is left as it was.
  static bool makeAbsolute(std::wstring &path);
  // The absolute form of the path (one trailing separator dropped), or false.
  static bool resolve(const std::wstring &path, std::string &out);
  std::wstring getCurrentDirectory() const { return widen(current_); }

 private:
  void recursiveDelete(const std::string &directory, bool &failed);
  void output(const std::wstring &text, int code);
  void finished(int id, int code);
  // The directory or file finished event of a path.
  void pathFinished(int id, bool directory, const std::wstring &path, int code);

  std::string current_;
  NqFTCallback *callback_ = nullptr;
  int id_ = 0;
};
