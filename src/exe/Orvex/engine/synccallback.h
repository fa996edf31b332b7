// Collects a listing into the caller's entry list and result word, for the synchronous
// operations whose caller waits on an event instead of following the events.
#pragma once

#include <vector>

#include "nqtypes.h"

class NqSyncCallback : public NqFTCallback {
 public:
  // The list is emptied and grows in steps of 100 entries.
  void setListTarget(std::vector<NqFileInfo> *list);
  void setResultTarget(int *result) { result_ = result; }
  int getCount() const { return count_; }

  int directoryFinished(int, const std::wstring &, int code) override;
  int directoryFound(int, const std::wstring &name, const NqFileInfo &info, int) override;
  int fileFound(int, const std::wstring &name, const NqFileInfo &info, int) override;
  int linkFound(int, const std::wstring &name, const NqFileInfo &info, int) override;

  void addEntry(const NqFileInfo &info, const std::wstring &name);

 private:
  std::vector<NqFileInfo> *list_ = nullptr;
  int count_ = 0;
  int *result_ = nullptr;
};
