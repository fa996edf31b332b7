// The Preferences dialog (dialog 13001 of the language library): four tab pages, one per
// subkey of the stored preferences (prefs.h). The dialog writes the registry; the program's
// readers apply the values.
#pragma once

#include <string>
#include <vector>

#include "prefs.h"

namespace nqpref {

constexpr int kDialog = 13001;
constexpr int kTabs = 1001;
constexpr int kSave = 15008;
constexpr int kHelp = 2788;
// Page templates in tab order.
constexpr int kLayoutPage = 13002, kStartupPage = 13005, kOptionsPage = 13003, kMiscPage = 13004;
// Layout.
constexpr int kToolBar = 15001, kStatusBar = 15003;
// Startup.
constexpr int kWindowResize = 18007, kSaveDir = 18124, kSaveConf = 18152;
// Options: the two collision groups and the spare pair kept hidden.
constexpr int kLocalOverwrite = 2801, kLocalKeep = 2802, kRemoteOverwrite = 2803, kRemoteRename = 2804;
constexpr int kSpareOverwrite = 32826, kSpareRename = 32827;
// Misc.
constexpr int kLogFileName = 1017, kTimeOut = 1018, kLogFileEnabled = 1033, kMonitorEnabled = 18150,
              kDebugEnabled = 18151, kTextFont = 18002, kWindowColor = 18003;
// Longest text an edit of a page gives.
constexpr size_t kTextMax = 299;

}  // namespace nqpref

// One page: its window while the dialog is open and its values, read from and written to one
// subkey.
class NqPrefPage {
 public:
  struct Flag {
    int control;           // check box, or the "on" button of a radio pair
    int offControl;        // the pair's other button; 0 for a check box
    const wchar_t *value;  // registry value name
    const wchar_t *failure;
  };
  struct Text {
    int control;
    const wchar_t *value;
    const wchar_t *failure;
  };

  NqPrefPage(int templateId, const wchar_t *name, const wchar_t *key, bool layoutFlags, std::vector<Flag> flags,
             std::vector<Text> texts);
  ~NqPrefPage() { Close(); }

  bool Create(HMODULE module, HWND parent);
  void Close();
  void Show();
  void Hide();
  HWND Window() const { return hwnd_; }
  const wchar_t *Name() const { return name_; }

  void Load();
  void SetControls();
  void Collect();
  void Save();

 private:
  static INT_PTR Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
  int template_;
  const wchar_t *name_;
  const wchar_t *key_;
  bool layoutFlags_;
  std::vector<Flag> flags_;
  std::vector<Text> texts_;
  std::vector<bool> flagValues_;
  std::vector<std::wstring> textValues_;
  bool firstShow_ = false;
  HWND hwnd_ = nullptr;
  NqOrvex_StorageRegistry store_;
};

// The dialog of one showing of NqDlgPrefMain.
class NqPrefDialog {
 public:
  explicit NqPrefDialog(NqDlgPrefMain &owner);
  INT_PTR Run(HMODULE module, HWND owner);
  HWND Window() const { return hwnd_; }
  NqPrefPage &Page(int index) { return *pages_[index]; }

 private:
  static INT_PTR Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void ShowPage(int index);
  void CreatePages();
  void LoadAll();
  void SaveAll();
  void CloseAll();

  NqDlgPrefMain &owner_;
  HMODULE module_ = nullptr;
  HWND hwnd_ = nullptr;
  NqPrefPage layout_, startup_, options_, misc_;
  NqPrefPage *pages_[4];
};
