// The in-place label editor: an edit box laid over a grid cell. When it loses the keyboard
// focus it hands the text to its grid as an end-of-label-edit notice (LVN_ENDLABELEDIT, control
// 1002); Escape ends the edit without a text, Enter with the typed one.
#pragma once

#include <string>

#include "platform/ui/listview.h"

class CListEditCtrl {
 public:
  CListEditCtrl() = default;
  ~CListEditCtrl();
  CListEditCtrl(const CListEditCtrl &) = delete;
  CListEditCtrl &operator=(const CListEditCtrl &) = delete;

  // Makes the hidden edit box as a child of the grid window, which also receives its notices.
  bool Create(HWND grid);
  HWND Window() const { return m_hWnd; }

  void SetItem(int row) { row_ = row; }
  void SetSubItem(int column) { column_ = column; }
  void SetInitialText(const std::wstring &text) { initial_ = text; }
  const std::wstring &GetInitialText() const { return initial_; }
  int GetItem() const { return row_; }
  int GetSubItem() const { return column_; }

  // The end of an edit by a key (WM_USER + 7): Escape cancels; the box is hidden either way.
  void OnEndKey(WPARAM key);
  void OnKillFocus();

  static constexpr int kMaxText = 259;

 private:
  static LRESULT proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  HWND grid_ = nullptr;
  WNDPROC editProc_ = nullptr;
  int row_ = 0;
  int column_ = 0;
  std::wstring initial_;
  uint32_t cancelled_ = 0;
};
