// The listing order of the grid over entries read from the input: the four settings, then
// entries of a name, a size, a directory flag and the date and time texts a listing gave. The
// order must be a strict weak order (never both a < b and b < a, never a < a), and a sorted
// list must be a permutation of its input in that order.
#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nqtypes.h"
#include "supergridnode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  uint8_t settings = in.byte();
  NqListingSort::SortMode = static_cast<int>(in.pick(6)) - 1;
  NqListingSort::SortAscending = settings & 1;
  NqListingSort::SortDirectoriesFirst = settings & 2;
  NqListingSort::SortMixed = settings & 4;
  std::vector<std::unique_ptr<CSuperGridNode>> nodes;
  while (in.size() > 0 && nodes.size() < 64) {
    auto n = std::make_unique<CSuperGridNode>();
    n->item.SetText(widen(in.take(in.pick(12))));
    n->file.directory = in.byte() & 1;
    uint64_t s = in.u16();
    s = (s << 16 | in.u16()) << in.pick(33);
    n->file.size = static_cast<int64_t>(s);
    n->file.modDate = in.take(in.pick(11));
    n->file.modTime = in.take(in.pick(8));
    nodes.push_back(std::move(n));
  }
  for (auto &a : nodes) {
    FUZZ_CHECK(!NqListingSort::Less(a.get(), a.get()), "an entry before itself");
    for (auto &b : nodes)
      FUZZ_CHECK(!(NqListingSort::Less(a.get(), b.get()) && NqListingSort::Less(b.get(), a.get())),
                 "two entries each before the other");
  }
  std::list<CSuperGridNode *> list;
  for (auto &n : nodes) list.push_back(n.get());
  NqListingSort::SortList(list);
  FUZZ_CHECK(list.size() == nodes.size(), "entries lost in sorting");
  for (auto it = list.begin(); it != list.end() && std::next(it) != list.end(); ++it)
    FUZZ_CHECK(!NqListingSort::Less(*std::next(it), *it), "a sorted list out of order");
  for (auto &n : nodes) FUZZ_CHECK(std::count(list.begin(), list.end(), n.get()) == 1, "an entry lost or doubled");
  NqListingSort::Reset();
  return 0;
}
