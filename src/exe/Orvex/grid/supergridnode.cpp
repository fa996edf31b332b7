/*
 * Implements the row records, the owning node tree, the listing comparison and the id supply
 * behind the grid. Each node carries a record and file data; NqListingSort::Less reads the label
 * from the first and the directory flag, size, date and time from the second. Changing the sort
 * settings moves nothing by itself: a list takes the new order when SortList next runs on it. Ids
 * come from a locked counter, then from the owner once that is used up.
 */
#include "supergridnode.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

#include "gridtrace.h"

// ---- item record ----

CSuperGridItemInfo::CSuperGridItemInfo(const CSuperGridItemInfo &other) { copyFrom(other); }

CSuperGridItemInfo &CSuperGridItemInfo::operator=(const CSuperGridItemInfo &other) {
  if (this != &other) copyFrom(other);
  return *this;
}

// missing_ is left out because no method writes to it; it only backs the reference that
// GetSubItemText returns for an absent index.
void CSuperGridItemInfo::copyFrom(const CSuperGridItemInfo &other) {
  text_ = other.text_;
  check_ = other.check_;
  image_ = other.image_;
  colour_ = other.colour_;
  subItems_ = other.subItems_;
}

void CSuperGridItemInfo::AddSubItemText(const std::wstring &text) {
  // The count serves as the next key, which works because keys run from 0 without gaps and no
  // method here erases one: with cells 0 and 1 present, the new one becomes 2.
  int index = GetSubItemCount();
  CSuperGridSubItem sub;
  sub.text = text;
  sub.image = 1;
  if (!subItems_.emplace(index, std::move(sub)).second)
    gridTrace(kGridRouteDebugger, L"Subitem text not inserted for item " + text + L".");
}

const std::wstring &CSuperGridItemInfo::GetSubItemText(int i) const {
  auto it = subItems_.find(i);
  return it == subItems_.end() ? missing_ : it->second.text;
}

void CSuperGridItemInfo::SetSubItemText(int i, const std::wstring &text) {
  auto it = subItems_.find(i);
  if (it != subItems_.end()) it->second.text = text;
}

GridColour CSuperGridItemInfo::GetSubItemColor(int i) const {
  auto it = subItems_.find(i);
  return it == subItems_.end() ? kNoColour : it->second.colour;
}

int CSuperGridItemInfo::GetSubItemImage(int i) const {
  auto it = subItems_.find(i);
  return it == subItems_.end() ? -1 : it->second.image;
}

// kind is written on both paths, so a caller may read it even after false; the return value tells
// a plain cell from an absent one, as both give 0.
bool CSuperGridItemInfo::GetSubItemControl(int i, int &kind) const {
  auto it = subItems_.find(i);
  kind = it == subItems_.end() ? 0 : it->second.control;
  return it != subItems_.end();
}

CSuperGridSubItem *CSuperGridItemInfo::SubItem(int i) {
  auto it = subItems_.find(i);
  return it == subItems_.end() ? nullptr : &it->second;
}

// ---- node ----

CSuperGridNode::~CSuperGridNode() { FreeChildren(); }

void CSuperGridNode::FreeChildren() {
  while (!children.empty()) {
    CSuperGridNode *child = children.front();
    // Unlinking before the delete keeps the list free of dangling pointers while the child's
    // destructor runs. That destructor calls FreeChildren in turn, so recursion goes as deep as
    // the tree.
    children.pop_front();
    delete child;
  }
}

// ---- listing order ----

int NqListingSort::SortMode = 0;
bool NqListingSort::SortAscending = true;
bool NqListingSort::SortDirectoriesFirst = true;
bool NqListingSort::SortMixed = false;

namespace {

// Compares ignoring case, character by character; when one name is a prefix of the other the
// shorter comes first, so "ab" precedes "ABC". Names differing only in case give 0.
int compareNames(const std::wstring &a, const std::wstring &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    wint_t ca = std::towlower(static_cast<wint_t>(a[i])), cb = std::towlower(static_cast<wint_t>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Digits [from, from + count) of a text as a number; a text too short or not numeric there
// counts as 0 in that place, so a damaged listing still sorts.
uint32_t digits(const std::string &text, size_t from, size_t count) {
  uint32_t value = 0;
  for (size_t i = from; i < from + count; ++i) {
    unsigned d = i < text.size() && text[i] >= '0' && text[i] <= '9' ? static_cast<unsigned>(text[i] - '0') : 0;
    value = value * 10 + d;
  }
  return value;
}

uint32_t dateKey(const NqFileInfo &f) {
  // MMDDYYYY
  return digits(f.modDate, 4, 4) * 10000 + digits(f.modDate, 0, 2) * 100 + digits(f.modDate, 2, 2);
}

uint32_t timeKey(const NqFileInfo &f) { return digits(f.modTime, 0, 6); }

bool nameBefore(const CSuperGridNode *a, const CSuperGridNode *b) {
  return compareNames(a->item.GetText(), b->item.GetText()) < 0;
}

}  // namespace

bool NqListingSort::Less(const CSuperGridNode *a, const CSuperGridNode *b) {
  bool aDir = a->file.directory, bDir = b->file.directory;
  // Grouping is decided before the column and ignores SortAscending, so reversing a column leaves
  // directories on their side.
  if (!SortMixed && aDir != bDir) return SortDirectoriesFirst ? aDir : !aDir;
  switch (SortMode) {
    case 1: {
      uint64_t sa = static_cast<uint64_t>(a->file.size), sb = static_cast<uint64_t>(b->file.size);
      if (sa != sb) return SortAscending ? sa < sb : sa > sb;
      // Equal sizes fall back to ascending names even in a descending sort; the date modes do the
      // same.
      return nameBefore(a, b);
    }
    case 2:
    case 3: {
      uint32_t da = dateKey(a->file), db = dateKey(b->file);
      if (da != db) return SortAscending ? da < db : da > db;
      if (SortMode == 3) {
        uint32_t ta = timeKey(a->file), tb = timeKey(b->file);
        if (ta != tb) return SortAscending ? ta < tb : ta > tb;
      }
      return nameBefore(a, b);
    }
    default: {
      int c = compareNames(a->item.GetText(), b->item.GetText());
      // Both tests are strict, so equal names give false in either direction. Negating the
      // ascending result instead would put each of two equal nodes before the other and break the
      // ordering that the sort requires.
      return SortAscending ? c < 0 : c > 0;
    }
  }
}

void NqListingSort::SelectColumn(int column) {
  if (column < 0 || column > 3) return;
  if (SortMode == column)
    SortAscending = !SortAscending;
  else
    SortAscending = true;
  SortMode = column;
}

void NqListingSort::FromSession(const std::wstring &reverse, const std::wstring &sortingExt,
                                const std::wstring &sorting) {
  // Values that match no branch still select something: any sortingExt other than the two below
  // mixes files and directories, and an unknown sorting means by name. Mode 3 is reachable only
  // through SelectColumn.
  SortAscending = reverse != L"1";
  if (sortingExt == L"FilesDirs") {
    SortDirectoriesFirst = false;
    SortMixed = false;
  } else if (sortingExt == L"DirsFiles") {
    SortDirectoriesFirst = true;
    SortMixed = false;
  } else {
    SortDirectoriesFirst = true;
    SortMixed = true;
  }
  if (sorting == L"Size")
    SortMode = 1;
  else if (sorting == L"Date")
    SortMode = 2;
  else
    SortMode = 0;
}

void NqListingSort::Reset() {
  SortMode = 0;
  SortAscending = true;
  SortDirectoriesFirst = true;
  SortMixed = false;
}

void NqListingSort::SortList(std::list<CSuperGridNode *> &nodes) {
  // std::list::sort is a stable merge sort: equal nodes keep their order.
  nodes.sort([](const CSuperGridNode *a, const CSuperGridNode *b) { return Less(a, b); });
}

// ---- ids ----

namespace {
std::mutex g_idLock;
uint32_t g_idCounter = 0;
constexpr uint32_t kIdLimit = 0xFFFFFFFEu;
}  // namespace

NqSearchIdCounter::NqSearchIdCounter() = default;
NqSearchIdCounter::~NqSearchIdCounter() = default;

uint32_t NqSearchIdCounter::GetNextId() {
  {
    std::lock_guard<std::mutex> lock(g_idLock);
    // The counter stops at kIdLimit and never wraps, so 0 stays free to mean that no id was
    // available.
    if (g_idCounter < kIdLimit) return ++g_idCounter;
  }
  // The owner reads its rows, which may mean a message to the window thread: it is asked
  // without the shared lock held, so a grid on another thread waiting for an id cannot block it.
  return owner_ ? owner_->GetAvailableId() : 0;
}

void NqSearchIdCounter::SetCounterForTest(uint32_t value) {
  std::lock_guard<std::mutex> lock(g_idLock);
  g_idCounter = value;
}

// Takes the list by value so that sorting leaves the caller's order alone. Ids 5, 1, 2 give 3; ids
// 4, 5 give 6, as space below the smallest is not considered. Duplicates differ by 0 and open no
// gap.
uint32_t NqFindAvailableId(std::vector<uint32_t> ids) {
  if (ids.empty()) return 1;
  std::sort(ids.begin(), ids.end());
  for (size_t i = 1; i < ids.size(); ++i)
    if (ids[i] - ids[i - 1] > 1) return ids[i - 1] + 1;
  uint32_t largest = ids.back();
  return largest < kIdLimit - 1 ? largest + 1 : 0;
}
