// The read-only file properties dialogs of the file panes: one file with UNIX permissions (221),
// one file with Windows attributes (2010), and a selection of several files (2011). The caller
// fills the object through its setters (texts already formatted) and runs it; the dialogs end
// with IDOK however they are closed and change nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/types.h"
#include "platform/ui/window.h"

namespace nqprops {

constexpr int kUnixDialog = 221, kWindowsDialog = 2010, kMultipleDialog = 2011;
constexpr int kName = 18135, kSize = 2777, kDate = 2782, kTime = 2783;
constexpr int kSetUserId = 2837, kSetGroupId = 2838, kStickyBit = 2839;
constexpr int kOwnerRead = 1002, kOwnerWrite = 2826, kOwnerExecute = 2827;
constexpr int kGroupRead = 2828, kGroupWrite = 2829, kGroupExecute = 2830;
constexpr int kOtherRead = 2834, kOtherWrite = 2835, kOtherExecute = 2836;
constexpr int kHidden = 2778, kSystem = 2779, kReadOnly = 2780, kArchived = 2781;
constexpr int kCountLine = 18136, kSizeLine = 2784;
constexpr int kCountString = 3235;

}  // namespace nqprops

// What the three dialogs share: the modal run from a language library and the window while open.
class NqDlgFilePropertiesBase {
 public:
  virtual ~NqDlgFilePropertiesBase() = default;
  // IDOK, or -1 when the dialog could not be made (no module, no such template).
  INT_PTR DoModal(HMODULE module, HWND owner);
  HWND Window() const { return hwnd_.load(); }

 protected:
  explicit NqDlgFilePropertiesBase(int templateId) : template_(templateId) {}
  virtual void OnInitDialog(HWND dlg) = 0;
  HMODULE module_ = nullptr;  // the library of the showing

 private:
  static INT_PTR Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
  int template_;
  std::atomic<HWND> hwnd_{nullptr};
};

// The four texts of a single file; an empty text leaves the one set before.
class NqDlgSingleFileProperties : public NqDlgFilePropertiesBase {
 public:
  void SetName(const std::wstring &s) { keep(name_, s); }
  void SetSize(const std::wstring &s) { keep(size_, s); }
  void SetDate(const std::wstring &s) { keep(date_, s); }
  void SetTime(const std::wstring &s) { keep(time_, s); }

 protected:
  using NqDlgFilePropertiesBase::NqDlgFilePropertiesBase;
  void SetTexts(HWND dlg) const;

 private:
  static void keep(std::wstring &field, const std::wstring &s) {
    if (!s.empty()) field = s;
  }
  std::wstring name_, size_, date_, time_;
};

class NqDlgUnixFileProperties : public NqDlgSingleFileProperties {
 public:
  NqDlgUnixFileProperties() : NqDlgSingleFileProperties(nqprops::kUnixDialog) {}
  void SetSetUserId(bool on) { flags_[0] = on; }
  void SetSetGroupId(bool on) { flags_[1] = on; }
  void SetStickyBit(bool on) { flags_[2] = on; }
  void SetOwnerRead(bool on) { flags_[3] = on; }
  void SetOwnerWrite(bool on) { flags_[4] = on; }
  void SetOwnerExecute(bool on) { flags_[5] = on; }
  void SetGroupRead(bool on) { flags_[6] = on; }
  void SetGroupWrite(bool on) { flags_[7] = on; }
  void SetGroupExecute(bool on) { flags_[8] = on; }
  void SetOtherRead(bool on) { flags_[9] = on; }
  void SetOtherWrite(bool on) { flags_[10] = on; }
  void SetOtherExecute(bool on) { flags_[11] = on; }

 protected:
  void OnInitDialog(HWND dlg) override;

 private:
  bool flags_[12] = {};
};

class NqDlgWindowsFileProperties : public NqDlgSingleFileProperties {
 public:
  NqDlgWindowsFileProperties() : NqDlgSingleFileProperties(nqprops::kWindowsDialog) {}
  void SetHidden(bool on) { hidden_ = on; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  void SetSystem(bool on) { system_ = on; }
  void SetArchived(bool on) { archived_ = on; }

 protected:
  void OnInitDialog(HWND dlg) override;

 private:
  bool hidden_ = false, readOnly_ = false, system_ = false, archived_ = false;
};

class NqDlgWindowsFilePropertiesMultiple : public NqDlgFilePropertiesBase {
 public:
  NqDlgWindowsFilePropertiesMultiple() : NqDlgFilePropertiesBase(nqprops::kMultipleDialog) {}
  void SetCount(int count) { count_ = count; }
  void SetTotalSize(uint32_t low, uint32_t high) { total_ = (static_cast<uint64_t>(high) << 32) | low; }
  // The two lines as the dialog shows them (the count line from the library of the showing).
  std::wstring CountLine() const;
  std::wstring SizeLine() const;

 protected:
  void OnInitDialog(HWND dlg) override;

 private:
  int32_t count_ = 0;
  uint64_t total_ = 0;
};
