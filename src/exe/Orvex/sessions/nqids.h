// Operation and connection ids, and the names of sessions.
#pragma once

#include <list>
#include <string>

// Hands out the ids of connections and queued operations from one process-wide counter: ids
// cycle through 1..1000 in ascending order and never equal an id of the caller's list.
class NqUniqueId {
 public:
  NqUniqueId();
  ~NqUniqueId();
  NqUniqueId(const NqUniqueId &) = delete;
  NqUniqueId &operator=(const NqUniqueId &) = delete;

  int GetNextId(const std::list<int> &inUse);

  // Sets the shared counter (tests).
  static void ResetForTest(int lastId);
};

// One session: its description and the path of its session file.
class NqSessionEntry {
 public:
  NqSessionEntry() = default;
  NqSessionEntry(std::wstring description, std::wstring filePath)
      : description_(std::move(description)), filePath_(std::move(filePath)) {}
  NqSessionEntry(const NqSessionEntry &other) { Assign(other); }
  NqSessionEntry &operator=(const NqSessionEntry &other) {
    Assign(other);
    return *this;
  }
  ~NqSessionEntry() = default;

  void Assign(const NqSessionEntry &other) {
    if (&other == this) return;
    description_ = other.description_;
    filePath_ = other.filePath_;
  }
  bool IsEqual(const NqSessionEntry &other) const {
    return description_ == other.description_ && filePath_ == other.filePath_;
  }
  const std::wstring &GetDescription() const { return description_; }
  const std::wstring &GetFilePath() const { return filePath_; }

 private:
  std::wstring description_, filePath_;
};
