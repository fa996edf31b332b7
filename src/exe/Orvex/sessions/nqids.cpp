#include "nqids.h"

#include <algorithm>
#include <mutex>

namespace {
// The lock outlives every instance, so the counter stays usable from any thread at any time.
std::mutex &idLock() {
  static std::mutex m;
  return m;
}
int gLastId = 1;
int gInstances = 0;
}  // namespace

NqUniqueId::NqUniqueId() { ++gInstances; }
NqUniqueId::~NqUniqueId() { --gInstances; }

int NqUniqueId::GetNextId(const std::list<int> &inUse) {
  std::lock_guard<std::mutex> g(idLock());
  int candidate = gLastId < 1000 ? gLastId + 1 : 1;
  gLastId = candidate;
  while (std::find(inUse.begin(), inUse.end(), candidate) != inUse.end()) {
    ++candidate;
    gLastId = candidate;
  }
  return candidate;
}

void NqUniqueId::ResetForTest(int lastId) {
  std::lock_guard<std::mutex> g(idLock());
  gLastId = lastId;
}
