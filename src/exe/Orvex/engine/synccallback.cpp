/*
 * Copies each reported file, directory or link into the caller's list and stores the final code in
 * the caller's result word; both targets are optional, and the event handlers return 0.
 */
#include "synccallback.h"

void NqSyncCallback::setListTarget(std::vector<NqFileInfo> *list) {
  list_ = list;
  if (list_) list_->clear();
}

int NqSyncCallback::directoryFinished(int, const std::wstring &, int code) {
  if (result_) *result_ = code;
  return 0;
}

int NqSyncCallback::directoryFound(int, const std::wstring &name, const NqFileInfo &info, int) {
  addEntry(info, name);
  return 0;
}
int NqSyncCallback::fileFound(int, const std::wstring &name, const NqFileInfo &info, int) {
  addEntry(info, name);
  return 0;
}
int NqSyncCallback::linkFound(int, const std::wstring &name, const NqFileInfo &info, int) {
  addEntry(info, name);
  return 0;
}

void NqSyncCallback::addEntry(const NqFileInfo &info, const std::wstring &name) {
  // Counts the entry even when no list is set; setListTarget() does not reset the count.
  ++count_;
  if (!list_) return;
  // One slot stays free after every store, as the array it stands for grows by 100.
  if (list_->size() + 1 >= list_->capacity()) list_->reserve(list_->capacity() + 100);
  list_->push_back(info);
  list_->back().name = name;
}
