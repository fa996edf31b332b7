// What the tree-list grid keeps behind its rows: the node forest, the record each row shows,
// item ids and the listing sort order shared by both grids of the process.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nqtypes.h"

using GridColour = uint32_t;
constexpr GridColour kNoColour = 0xFFFFFFFFu;

// One cell after the label.
struct CSuperGridSubItem {
  std::wstring text;
  GridColour colour = kNoColour;
  int image = -1;
  std::vector<std::wstring> options;  // choices of a drop-down cell
  int control = 0;                    // 1: the selected row shows a drop-down button in the cell
};

// What a row shows: the label and the cells of columns 1 and up (sub-item i is column i + 1).
class CSuperGridItemInfo {
 public:
  CSuperGridItemInfo() = default;
  CSuperGridItemInfo(const CSuperGridItemInfo &other);
  CSuperGridItemInfo &operator=(const CSuperGridItemInfo &other);

  const std::wstring &GetText() const { return text_; }
  void SetText(const std::wstring &text) { text_ = text; }
  bool GetCheck() const { return check_ != 0; }
  void SetCheck(bool check) { check_ = check ? 1 : 0; }
  int GetImage() const { return image_; }
  void SetImage(int image) { image_ = image; }
  GridColour GetColor() const { return colour_; }
  void SetColor(GridColour colour) { colour_ = colour; }

  int GetSubItemCount() const { return static_cast<int>(subItems_.size()); }
  // Appends sub-item GetSubItemCount() (colour none, image 1, plain).
  void AddSubItemText(const std::wstring &text);
  // The text of sub-item i; an empty text when there is none (nothing is created).
  const std::wstring &GetSubItemText(int i) const;
  // Replaces the text of an existing sub-item; nothing otherwise.
  void SetSubItemText(int i, const std::wstring &text);
  GridColour GetSubItemColor(int i) const;
  int GetSubItemImage(int i) const;
  bool GetSubItemControl(int i, int &kind) const;
  const std::map<int, CSuperGridSubItem> &SubItems() const { return subItems_; }
  CSuperGridSubItem *SubItem(int i);

 private:
  void copyFrom(const CSuperGridItemInfo &other);

  std::map<int, CSuperGridSubItem> subItems_;
  std::wstring text_;
  uint32_t check_ = 0;
  int image_ = -1;
  GridColour colour_ = kNoColour;
  std::wstring missing_;
};

class CSuperGridNode {
 public:
  CSuperGridNode() = default;
  virtual ~CSuperGridNode();
  CSuperGridNode(const CSuperGridNode &) = delete;
  CSuperGridNode &operator=(const CSuperGridNode &) = delete;

  // Destroys the children one by one from the front (their own children first).
  void FreeChildren();
  bool IsCollapsed() const { return collapsed != 0; }

  std::list<CSuperGridNode *> children;  // owned
  CSuperGridNode *parent = nullptr;
  CSuperGridItemInfo item;
  uint32_t collapsed = 0;
  int row = -1;
  uint32_t id = 0;
  int indent = -1;
  int childrenMarker = -1;  // anything but -1: a folder whose contents were not listed yet
  NqFileInfo file{NqFileInfo::kLocal};
  // Shell references of the local grid; the node neither makes nor frees them.
  void *parentFolder = nullptr;
  void *relativeIdList = nullptr;
  void *absoluteIdList = nullptr;
};

// The listing order of both grids: process-wide, set from the session and the column headers.
struct NqListingSort {
  static int SortMode;  // 0 name, 1 size, 2 date, 3 date and time; others sort by name
  static bool SortAscending;
  static bool SortDirectoriesFirst;
  static bool SortMixed;

  // Whether node a comes before node b.
  static bool Less(const CSuperGridNode *a, const CSuperGridNode *b);
  // A click on header column 0 to 3: the same column again inverts the direction, another one
  // sorts it ascending. Other columns change nothing.
  static void SelectColumn(int column);
  // The session's [ViewSort] values: "Reverse", "SortingExt", "Sorting".
  static void FromSession(const std::wstring &reverse, const std::wstring &sortingExt, const std::wstring &sorting);
  // The settings a process starts with.
  static void Reset();
  // A stable sort of a child list.
  static void SortList(std::list<CSuperGridNode *> &nodes);
};

// Hands out an id that no row holds when the counter has run out.
class NqSearchId {
 public:
  virtual ~NqSearchId() = default;
  virtual uint32_t GetAvailableId() = 0;
};

// The item ids of all grids come from one process-wide counter under one lock.
class NqSearchIdCounter {
 public:
  NqSearchIdCounter();
  ~NqSearchIdCounter();
  NqSearchIdCounter(const NqSearchIdCounter &) = delete;
  NqSearchIdCounter &operator=(const NqSearchIdCounter &) = delete;

  void SetOwner(NqSearchId *owner) { owner_ = owner; }
  // The next id (the first is 1); past 0xFFFFFFFD the owner is asked for a free one.
  uint32_t GetNextId();
  // Sets the shared counter (tests reach the end of the range this way).
  static void SetCounterForTest(uint32_t value);

 private:
  NqSearchId *owner_ = nullptr;
};

// The free id among the ids in use: the first gap above the smallest, else the largest + 1
// while that is below 0xFFFFFFFE, else 0.
uint32_t NqFindAvailableId(std::vector<uint32_t> ids);
