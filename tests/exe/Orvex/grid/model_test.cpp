// The node model without windows: the listing order under its four settings, the header-click
// rule, the session's sort values, the item record and the free-id search.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "supergridnode.h"

namespace {

struct Entry {
  const wchar_t *name;
  bool dir;
  int64_t size;
  const char *date;  // MMDDYYYY
  const char *time;  // HHMMSS
};

class ListingOrder : public ::testing::Test {
 protected:
  void SetUp() override { NqListingSort::Reset(); }
  void TearDown() override {
    NqListingSort::Reset();
    for (CSuperGridNode *n : nodes) delete n;
  }
  void add(const Entry &e) {
    auto *n = new CSuperGridNode;
    n->item.SetText(e.name);
    n->file.directory = e.dir;
    n->file.size = e.size;
    n->file.modDate = e.date;
    n->file.modTime = e.time;
    nodes.push_back(n);
  }
  std::wstring sorted() {
    std::list<CSuperGridNode *> list(nodes.begin(), nodes.end());
    NqListingSort::SortList(list);
    std::wstring out;
    for (CSuperGridNode *n : list) out += (out.empty() ? L"" : L",") + n->item.GetText();
    return out;
  }
  std::vector<CSuperGridNode *> nodes;
};

TEST_F(ListingOrder, EveryModeDirectionAndGrouping) {
  // Two folders and four files; "A" and "b" have the same size, "old" and "Same" the same day.
  for (const Entry &e : std::vector<Entry>{{L"zdir", true, 0, "03012020", "000000"},
                                           {L"Adir", true, 0, "01011980", "000000"},
                                           {L"b", false, 10, "05052021", "120000"},
                                           {L"A", false, 10, "05052021", "110000"},
                                           {L"old", false, 1, "12311999", "235959"},
                                           {L"Same", false, 70000, "12311999", "080000"}})
    add(e);
  struct Case {
    int mode;
    bool ascending, dirsFirst, mixed;
    const wchar_t *expected;
  };
  const Case cases[] = {
      {0, true, true, false, L"Adir,zdir,A,b,old,Same"},
      {0, false, true, false, L"zdir,Adir,Same,old,b,A"},
      // Files before directories, in both directions.
      {0, true, false, false, L"A,b,old,Same,Adir,zdir"},
      {0, false, false, false, L"Same,old,b,A,zdir,Adir"},
      {0, true, true, true, L"A,Adir,b,old,Same,zdir"},
      // Equal sizes fall to the name, ascending whatever the direction.
      {1, true, true, false, L"Adir,zdir,old,A,b,Same"},
      {1, false, true, false, L"Adir,zdir,Same,A,b,old"},
      // Date only: the two files of 31 December 1999 keep the name order; time is not read.
      {2, true, true, false, L"Adir,zdir,old,Same,A,b"},
      {2, false, true, false, L"zdir,Adir,A,b,old,Same"},
      // Date and time.
      {3, true, true, false, L"Adir,zdir,Same,old,A,b"},
      {3, false, true, false, L"zdir,Adir,b,A,old,Same"},
      // An unknown mode sorts by name.
      {7, true, true, false, L"Adir,zdir,A,b,old,Same"},
  };
  for (const Case &c : cases) {
    NqListingSort::SortMode = c.mode;
    NqListingSort::SortAscending = c.ascending;
    NqListingSort::SortDirectoriesFirst = c.dirsFirst;
    NqListingSort::SortMixed = c.mixed;
    EXPECT_EQ(sorted(), c.expected) << "mode " << c.mode << " ascending " << c.ascending << " dirs first "
                                    << c.dirsFirst << " mixed " << c.mixed;
  }
}

TEST_F(ListingOrder, EqualNamesKeepTheirOrderAndDamagedDatesStillSort) {
  // The unknown time is the first of January 1980; a short or garbled date sorts as zeros
  // in the places it lacks instead of reading past its end.
  add({L"same", false, 0, "01011980", "000000"});
  add({L"SAME", false, 0, "01011980", "000000"});
  add({L"bad", false, 0, "1x", ""});
  add({L"new", false, 0, "06152024", "101010"});
  NqListingSort::SortMode = 2;
  EXPECT_EQ(sorted(), L"bad,same,SAME,new");
  NqListingSort::SortMode = 0;
  EXPECT_EQ(sorted(), L"bad,new,same,SAME");
}

TEST(ListingSort, HeaderClicksAndSessionValues) {
  NqListingSort::Reset();
  // Size twice from mode 0: ascending, then descending; Folders then ascending again.
  NqListingSort::SelectColumn(1);
  EXPECT_EQ(NqListingSort::SortMode, 1);
  EXPECT_TRUE(NqListingSort::SortAscending);
  NqListingSort::SelectColumn(1);
  EXPECT_FALSE(NqListingSort::SortAscending);
  NqListingSort::SelectColumn(0);
  EXPECT_EQ(NqListingSort::SortMode, 0);
  EXPECT_TRUE(NqListingSort::SortAscending);
  NqListingSort::SelectColumn(4);
  NqListingSort::SelectColumn(-1);
  EXPECT_EQ(NqListingSort::SortMode, 0);
  EXPECT_TRUE(NqListingSort::SortAscending);

  struct Case {
    const wchar_t *reverse, *ext, *sorting;
    bool ascending, dirsFirst, mixed;
    int mode;
  };
  const Case cases[] = {
      {L"1", L"FilesDirs", L"Size", false, false, false, 1},
      {L"0", L"DirsFiles", L"Date", true, true, false, 2},
      {L"", L"", L"Ext", true, true, true, 0},
      {L"yes", L"Other", L"", true, true, true, 0},
  };
  for (const Case &c : cases) {
    NqListingSort::FromSession(c.reverse, c.ext, c.sorting);
    EXPECT_EQ(NqListingSort::SortAscending, c.ascending) << c.reverse;
    EXPECT_EQ(NqListingSort::SortDirectoriesFirst, c.dirsFirst) << c.ext;
    EXPECT_EQ(NqListingSort::SortMixed, c.mixed) << c.ext;
    EXPECT_EQ(NqListingSort::SortMode, c.mode) << c.sorting;
  }
  NqListingSort::Reset();
}

TEST(ItemRecord, SubItemsAndCopies) {
  CSuperGridItemInfo item;
  item.SetText(L"readme");
  item.AddSubItemText(L"12");
  item.AddSubItemText(L"05/05/2021");
  EXPECT_EQ(item.GetSubItemCount(), 2);
  EXPECT_EQ(item.GetSubItemText(1), L"05/05/2021");
  // A sub-item that does not exist reads empty and is not created by reading or setting.
  EXPECT_EQ(item.GetSubItemText(5), L"");
  item.SetSubItemText(5, L"x");
  EXPECT_EQ(item.GetSubItemCount(), 2);
  EXPECT_EQ(item.GetSubItemColor(5), kNoColour);
  EXPECT_EQ(item.GetSubItemImage(5), -1);
  int kind = 9;
  EXPECT_FALSE(item.GetSubItemControl(5, kind));
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(item.GetSubItemImage(0), 1);
  EXPECT_TRUE(item.GetSubItemControl(0, kind));

  item.SubItem(0)->options = {L"a", L"b"};
  item.SetCheck(true);
  CSuperGridItemInfo copy(item);
  item.SetSubItemText(0, L"changed");
  EXPECT_EQ(copy.GetText(), L"readme");
  EXPECT_TRUE(copy.GetCheck());
  EXPECT_EQ(copy.GetSubItemText(0), L"12");
  EXPECT_EQ(copy.SubItem(0)->options.size(), 2u);
}

TEST(ItemIds, FreeIdAmongTheRowsAndTheCounterAtItsEnd) {
  struct Case {
    std::vector<uint32_t> ids;
    uint32_t expected;
  };
  const Case cases[] = {
      {{3, 4, 6}, 5},
      {{6, 3, 4}, 5},
      {{3, 4}, 5},
      {{3, 0xFFFFFFFDu}, 4},
      {{7, 7, 8}, 9},
      {{0xFFFFFFFCu, 0xFFFFFFFDu}, 0},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(NqFindAvailableId(c.ids), c.expected) << c.ids.size();

  struct Owner : NqSearchId {
    uint32_t GetAvailableId() override {
      ++asked;
      return 42;
    }
    int asked = 0;
  } owner;
  NqSearchIdCounter counter;
  counter.SetOwner(&owner);
  NqSearchIdCounter::SetCounterForTest(0xFFFFFFFCu);
  EXPECT_EQ(counter.GetNextId(), 0xFFFFFFFDu);
  EXPECT_EQ(counter.GetNextId(), 0xFFFFFFFEu);
  EXPECT_EQ(owner.asked, 0);
  EXPECT_EQ(counter.GetNextId(), 42u);
  EXPECT_EQ(owner.asked, 1);
  NqSearchIdCounter::SetCounterForTest(0);
  EXPECT_EQ(counter.GetNextId(), 1u);
}

TEST(Nodes, DestroyingANodeFreesItsSubtree) {
  // Run under the address sanitizer: a leak or a double free of the children shows there.
  auto *root = new CSuperGridNode;
  for (int i = 0; i < 3; ++i) {
    auto *child = new CSuperGridNode;
    child->parent = root;
    child->children.push_back(new CSuperGridNode);
    child->children.back()->parent = child;
    root->children.push_back(child);
  }
  root->FreeChildren();
  EXPECT_TRUE(root->children.empty());
  root->children.push_back(new CSuperGridNode);
  delete root;
}

}  // namespace
