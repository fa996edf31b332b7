// CRegistry: one open registry key with typed values, and objects, lists and arrays kept as
// binary values in archive form. Every operation records the store's result, the value type and
// the byte count of its last access; none throws. Results are 1 for success and 0 for failure.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/types.h"
#include "te/tecontrol/registry/archive.h"

struct RegPoint {
  int x = 0;
  int y = 0;
};

class CRegistry {
 public:
  // Starts at the root: the machine's when localMachine is set, else the user's. A read-only
  // wrapper opens keys for reading and refuses every write, create and delete with 0 at once.
  explicit CRegistry(BOOL localMachine = FALSE, BOOL readOnly = FALSE);
  ~CRegistry();
  CRegistry(const CRegistry &) = delete;
  CRegistry &operator=(const CRegistry &) = delete;

  // Opens a sub-key of the current key and makes it current; keepPath false leaves the kept path.
  BOOL Open(const std::string &subKey, bool keepPath = true);
  void Close();
  BOOL CreateKey(const std::string &subKey);
  // Deletes a sub-key of the chosen root.
  BOOL DeleteKey(const std::string &subKey, BOOL localMachine);
  BOOL ValueExists(const std::string &name);
  BOOL DeleteValue(const std::string &name);

  BOOL Write(const std::string &name, int value);
  BOOL Write(const std::string &name, const char *text);
  BOOL Write(const std::string &name, const BYTE *bytes, DWORD count);
  BOOL Write(const std::string &name, RegSerializable &object);
  BOOL Write(const std::string &name, const std::vector<std::string> &list);
  BOOL WriteWords(const std::string &name, const std::vector<WORD> &words);
  BOOL WriteBlock(const std::string &name, const BYTE (&block)[16]);
  BOOL Write(const std::string &name, const RegPoint &point);

  BOOL Read(const std::string &name, int &value);
  // A text of at most kMaxText bytes; a longer one is not read.
  BOOL Read(const std::string &name, std::string &text);
  BOOL Read(const std::string &name, std::vector<BYTE> &bytes);
  BOOL Read(const std::string &name, RegSerializable &object);
  BOOL Read(const std::string &name, std::vector<std::string> &list);
  BOOL ReadWords(const std::string &name, std::vector<WORD> &words);
  BOOL ReadBlock(const std::string &name, BYTE (&block)[16]);
  BOOL Read(const std::string &name, RegPoint &point);

  LONG LastResult() const { return result_; }
  DWORD LastType() const { return type_; }
  DWORD LastSize() const { return size_; }
  const std::string &Path() const { return path_; }
  plat::HKEY Key() const { return key_; }

  static constexpr DWORD kMaxText = 200;
  static constexpr DWORD kListBuffer = 8192;  // largest list or array value read back

 private:
  DWORD access() const;
  BOOL setValue(const std::string &name, DWORD type, const void *data, DWORD size);
  // Reads a binary value of at most `limit` bytes into `out`.
  BOOL queryBinary(const std::string &name, DWORD limit, std::string &out);
  BOOL writeArchive(const std::string &name, void (*fill)(RegArchive &, const void *), const void *what);
  BOOL readArchive(const std::string &name, DWORD limit, void (*take)(RegArchive &, void *), void *what);

  plat::HKEY root_;
  plat::HKEY key_;
  bool readOnly_;
  LONG result_ = 0;
  DWORD type_ = 0;
  DWORD size_ = 0;
  std::string path_;
};
