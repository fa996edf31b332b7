// The user's stored preferences: readers of the four subkeys of
// HKEY_CURRENT_USER "Software\Norvane Software\Orvex\Preferences" and the writers the main window
// uses at exit. Every value is a string; flags are "1" and "0", numbers decimal text.
#pragma once

#include <atomic>
#include <string>

#include "nqstorage.h"
#include "platform/draw/gdi.h"
#include "platform/types.h"
#include "platform/ui/window.h"

constexpr const wchar_t *kPrefKeyLayout = L"Software\\Norvane Software\\Orvex\\Preferences\\Layout";
constexpr const wchar_t *kPrefKeyMisc = L"Software\\Norvane Software\\Orvex\\Preferences\\Misc";
constexpr const wchar_t *kPrefKeyOptions = L"Software\\Norvane Software\\Orvex\\Preferences\\Options";
constexpr const wchar_t *kPrefKeyStartup = L"Software\\Norvane Software\\Orvex\\Preferences\\Startup";

// Layout flags are on unless stored as something other than "1"; the flags of the other pages
// are on only when stored as "1".
bool prefFlagLayout(NqOrvex_Storage &store, const std::wstring &name);
bool prefFlagStrict(NqOrvex_Storage &store, const std::wstring &name);
// A stored decimal number: leading blanks, a sign and digits, the rest ignored; false when the
// value is missing, empty or holds no digits, or the number does not fit in 32 bits.
bool prefNumber(NqOrvex_Storage &store, const std::wstring &name, int32_t &value);

class NqDlgPrefLayout {
 public:
  bool IsToolBarShown();
  bool IsStatusBarShown();

 private:
  NqOrvex_StorageRegistry store_;
};

class NqDlgPrefMisc {
 public:
  void GetLogFileName(std::wstring &out);
  void GetTimeOut(std::wstring &out);
  bool IsLogFileEnabled();
  bool IsMonitorEnabled();
  bool IsDebugEnabled();

 private:
  NqOrvex_StorageRegistry store_;
};

class NqDlgPrefOptions {
 public:
  // True: overwrite a file of the same name.
  bool GetLocalNameCollision();
  bool GetRemoteNameCollision();

 private:
  NqOrvex_StorageRegistry store_;
};

class NqDlgPrefStartup {
 public:
  bool IsWindowResizeEnabled();
  bool IsSaveDirEnabled();
  bool IsSaveConfEnabled();
  bool LoadWindowRect(RECT &out);
  bool LoadSplitterPositions(RECT &out);
  bool SaveWindowRect(const RECT &r);
  bool SaveSplitterPositions(const RECT &r);

 private:
  NqOrvex_StorageRegistry store_;
};

class NqPrefDialog;

// The readers of the four pages and the Preferences dialog (prefsdlg.cpp) that edits them.
class NqDlgPrefMain {
 public:
  NqDlgPrefLayout &Layout() { return layout_; }
  NqDlgPrefMisc &Misc() { return misc_; }
  NqDlgPrefOptions &Options() { return options_; }
  NqDlgPrefStartup &Startup() { return startup_; }

  // The holder of the language library's module handle the dialog and its pages come from.
  void SetResourceModule(const HMODULE *holder) { module_ = holder; }
  // Shows the dialog modally: IDOK or IDCANCEL, -1 when it could not be made. OK and "Save..."
  // write every value of the four pages; Cancel writes nothing.
  INT_PTR DoModal(HWND owner);
  // The dialog and its pages (0 Layout, 1 Startup, 2 Options, 3 Misc) while it is open.
  HWND Window() const;
  HWND PageWindow(int index) const;

 private:
  NqDlgPrefLayout layout_;
  NqDlgPrefStartup startup_;
  NqDlgPrefOptions options_;
  NqDlgPrefMisc misc_;
  const HMODULE *module_ = nullptr;
  int page_ = -1;  // the page on show; -1 before the first showing
  std::atomic<NqPrefDialog *> open_{nullptr};
  std::atomic<HWND> window_{nullptr};
  friend class NqPrefDialog;
};
