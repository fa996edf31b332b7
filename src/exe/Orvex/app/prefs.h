// The user's stored preferences: readers of the four subkeys of
// HKEY_CURRENT_USER "Software\Norvane Software\Orvex\Preferences" and the writers the main window
// uses at exit. Every value is a string; flags are "1" and "0", numbers decimal text.
#pragma once

#include <string>

#include "nqstorage.h"
#include "platform/draw/gdi.h"
#include "platform/types.h"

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

class NqDlgPrefStartup {
 public:
  bool IsWindowResizeEnabled();
  bool IsSaveConfEnabled();
  bool LoadWindowRect(RECT &out);
  bool LoadSplitterPositions(RECT &out);
  bool SaveWindowRect(const RECT &r);
  bool SaveSplitterPositions(const RECT &r);

 private:
  NqOrvex_StorageRegistry store_;
};

class NqDlgPrefMain {
 public:
  NqDlgPrefLayout &Layout() { return layout_; }
  NqDlgPrefMisc &Misc() { return misc_; }
  NqDlgPrefStartup &Startup() { return startup_; }

 private:
  NqDlgPrefLayout layout_;
  NqDlgPrefStartup startup_;
  NqDlgPrefMisc misc_;
};
