// Dialogs of a language library: its templates (dialog tables of the library's resource data)
// made into dialog templates of the window layer, and shown modally.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/ui/dialog.h"

// The template of dialog `id` of the library behind `module`; false when the library holds no
// such dialog (or no resource data).
bool orvexDialogTemplate(HMODULE module, int id, std::vector<uint8_t> &out);
// Shows dialog `id` of the library modally; -1 when it has no such dialog or it could not be made.
INT_PTR orvexDialogBox(HMODULE module, int id, HWND owner, DLGPROC proc, LPARAM param);

// The change-directory dialog (dialog 16000): shows the current directory and returns the
// directory typed.
class NqDlgDirectory {
 public:
  static constexpr int kDialogId = 16000;
  static constexpr int kTextId = 16001;
  static constexpr int kEditId = 16002;
  static constexpr size_t kMaxChars = 258;

  void SetCurrentDirectory(const std::wstring &text) { current_ = text; }
  void SetNewDirectory(const std::wstring &text) { next_ = text; }
  const std::wstring &GetNewDirectory() const { return next_; }
  // IDOK or IDCANCEL, -1 when the dialog could not be shown.
  INT_PTR DoModal(HMODULE module, HWND owner);

 private:
  static INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
  std::wstring current_, next_;
};

// The Active Tasks list (dialog 103): the operations whose events are still awaited. Its rows
// are refilled by the status-bar thread while it is open.
class NqDlgQueuedOperations {
 public:
  static constexpr int kDialogId = 103;
  static constexpr int kListId = 1005;

  static const wchar_t *TypeName(unsigned type);
  INT_PTR DoModal(HMODULE module, HWND owner);
  HWND GetHwnd() const { return dialog_.load(); }
  HWND GetList() const { return list_.load(); }
  void ClearRows();
  void AddOperationRow(int id, unsigned type, const std::wstring &source, unsigned sourceId, bool local);

 private:
  static INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
  void layout(HWND dlg);
  std::atomic<HWND> dialog_{nullptr}, list_{nullptr};
};

// The delete query (dialog 2004), asked once per file of a delete.
class NqDlgQueryDelete {
 public:
  static constexpr int kDialogId = 2004;
  static constexpr int kNameId = 2767;
  static constexpr int kYes = 2765, kYesToAll = 2764, kNo = 2763;

  void SetFileName(const std::wstring &text) {
    if (!text.empty()) name_ = text;
  }
  void SetShowYesToAll(bool on) { yesToAll_ = on; }
  // kYes, kYesToAll, kNo or IDCANCEL; -1 when the dialog could not be shown.
  INT_PTR DoModal(HMODULE module, HWND owner);

 private:
  static INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
  std::wstring name_;
  bool yesToAll_ = true;
};

// The file selection of a drag and drop (dialog 17000): steps through the dragged files; the
// notify window copies (WM_USER + 8) or drops (WM_USER + 9) its first pending item each time the
// dialog lets one go.
class NqDlgTransfer {
 public:
  static constexpr int kDialogId = 17000;
  static constexpr int kDestinationId = 17001, kListId = 17002, kSkipId = 17003, kCopyAllId = 17004,
                       kCopyNextId = 17005, kCancelId = 17006;
  static constexpr UINT kTransferNext = 0x0400 + 8, kSkipNext = 0x0400 + 9;

  NqDlgTransfer(HWND notify, WPARAM value) : notify_(notify), value_(value) {}
  void SetDestination(const std::wstring &text) { destination_ = text; }
  void AddFile(const std::wstring &text) { files_.push_back(text); }
  void ClearFiles();
  std::vector<std::wstring> GetFiles() const { return files_; }
  // IDOK (copy all remaining files) or IDCANCEL; -1 when the dialog could not be shown.
  INT_PTR DoModal(HMODULE module, HWND owner);

 private:
  static INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
  void takeFirst(const wchar_t *failure);
  HWND notify_;
  WPARAM value_;  // the target node of the drop: a pointer, kept whole
  HWND dialog_ = nullptr;
  std::wstring destination_;
  std::vector<std::wstring> files_;
};
