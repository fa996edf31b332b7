// A grid in a pane window: the pane passes the view's drawing requests and notices on to the
// grid as the file panes do; the grid's file operations are recorded.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "listeditctrl.h"
#include "nqtypes.h"
#include "platform/ui/listview.h"
#include "supergrid.h"

namespace gridtest {

// Stands in for a file pane's grid: the overridden operations only count or log their calls, so a
// test reads the outcome from the public fields. The fields `local`, `localWidth` and `pending`
// work the other way, as answers a test sets beforehand.
class RecordingGrid : public CSuperGridCtrl {
 public:
  void DeleteSelection() override { ++deletes; }
  void TransferNode(CSuperGridNode *from, CSuperGridNode *to) override {
    // Labels are logged, not file paths: dropping "two" on "incoming" gives "two>incoming", and a
    // null target leaves nothing after the ">".
    transfers.push_back(narrow(from->item.GetText()) + ">" + narrow(to ? to->item.GetText() : L""));
  }
  void SynchronizeNode(CSuperGridNode *, CSuperGridNode *) override {}
  void CopyNode(CSuperGridNode *, CSuperGridNode *) override {}
  void MarkTransaction() override { ++markers; }
  void StartProgress() override { ++progressStarts; }
  void SetProgress(uint32_t low, uint32_t high, int flag) override {
    // Only the latest call is kept. A total of 2^32 + 3 bytes arrives as low 3, high 1.
    progressLow = low;
    progressHigh = high;
    progressFlag = flag;
  }
  void AddLocalWidth(POINT &pt) override { pt.x += localWidth; }
  void SubtractLocalWidth(POINT &pt) override { pt.x -= localWidth; }
  bool IsLocal() override { return local; }
  bool IsOperationPending(uint32_t id) override { return pending.count(id) != 0; }

  // The flag starts at -1 so that a call passing 0 differs from no call.
  int deletes = 0, markers = 0, progressStarts = 0, progressFlag = -1;
  uint32_t progressLow = 0, progressHigh = 0;
  std::vector<std::string> transfers;
  std::set<uint32_t> pending;
  bool local = true;
  int localWidth = 0;
};

class Pane : public plat::WindowHandler {
 public:
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    LRESULT result = 0;
    // The first attached grid that claims the message supplies the result; unclaimed messages get
    // default handling.
    for (CSuperGridCtrl *g : grids)
      if (g->Window() && g->RouteFromPane(msg, wParam, lParam, result)) return result;
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  // Not owned; a grid must outlive its entry here.
  std::vector<CSuperGridCtrl *> grids;
};

// `dir` only picks the size cell, blank or "1"; callers set the node's `file.directory`
// themselves.
inline CSuperGridItemInfo item(const std::wstring &text, bool dir = true) {
  CSuperGridItemInfo info;
  info.SetText(text);
  info.AddSubItemText(dir ? L"" : L"1");
  info.AddSubItemText(L"01/01/1980");
  info.AddSubItemText(L"00:00:00");
  return info;
}

// The list view's rows as "label/indent" texts, top to bottom.
inline std::vector<std::string> rows(HWND view) {
  std::vector<std::string> out;
  int n = ListView_GetItemCount(view);
  for (int i = 0; i < n; ++i) {
    char text[260] = "";
    LVITEM it{};
    it.mask = LVIF_TEXT | LVIF_INDENT | LVIF_PARAM;
    it.iItem = i;
    it.pszText = text;
    // Labels beyond 259 characters come back cut, leaving room for the terminator.
    it.cchTextMax = sizeof text;
    ListView_GetItem(view, &it);
    out.push_back(std::string(text) + "/" + std::to_string(it.iIndent));
  }
  return out;
}

}  // namespace gridtest
