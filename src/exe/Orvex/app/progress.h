// The "Transfer Progress" window of a package (dialog 18147): bars and texts for the current
// file and the whole batch, worked out from the byte counts the package's progress thread gives.
// The figures are computed on the calling thread; what changed is handed to the window thread
// by a posted message, so the progress thread never waits for the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "nqpackage.h"
#include "platform/types.h"
#include "platform/ui/window.h"

// The arithmetic of the window: per-mille bar positions, the transferred texts, the rate and the
// times, each reported only when it changed since it was last shown.
class NqXferProgressModel {
 public:
  enum Text { kFileDone, kRate, kFileNeeded, kFileLeft, kTotalDone, kTotalNeeded, kTotalLeft, kTextCount };
  // Control ids of the texts, in the order of Text.
  static constexpr int kTextIds[kTextCount] = {2808, 2814, 2809, 2813, 2810, 2811, 2812};
  // String numbers of their formats and the formats the program falls back to.
  static constexpr UINT kFormatIds[kTextCount] = {3150, 3151, 3143, 3146, 3147, 3148, 3149};

  struct Changes {
    std::optional<int> fileBar, totalBar;
    std::optional<std::wstring> texts[kTextCount];
    std::optional<std::wstring> source, destination;
  };

  NqXferProgressModel();
  // A format from the language library replaces the built-in one only when it takes the same
  // arguments in the same order (the texts are formatted with fixed arguments).
  void SetFormat(int text, const std::wstring &format);

  Changes BeginTotal(int64_t size, double now);
  Changes BeginFile(const std::wstring &source, const std::wstring &destination, int64_t size, double now);
  Changes Entry(const std::wstring &path, const std::wstring &direction, int64_t size, double now);
  Changes Update(int64_t totalDone, int64_t fileDone, double now);

  int64_t BatchTotal() const { return batchTotal_; }
  int64_t FileSize() const { return fileSize_; }

 private:
  std::wstring format(int text, long a, const std::wstring &ua, long b, const std::wstring &ub) const;
  std::wstring formatTime(int text, long seconds) const;
  void resetFile();
  std::wstring formats_[kTextCount];
  int64_t batchTotal_ = 0, fileSize_ = 0;
  double fileStart_ = 0, batchStart_ = 0;
  int lastTotalBar_ = 0, lastFileBar_ = 0;
  long lastFileLeft_ = 0, lastTotalLeft_ = 0, lastFileNeeded_ = 0, lastTotalNeeded_ = 0, lastRate_ = 0;
  long lastFileDone_ = -1, lastTotalDone_ = -1;
};

class NqDlgXferProgressWindow : public NqDlgXferProgress {
 public:
  static constexpr int kDialogId = 18147;
  // Makes the hidden window from the language library; call on the window thread.
  NqDlgXferProgressWindow(HMODULE module, HWND owner);
  ~NqDlgXferProgressWindow() override;
  // Destroys the window (window thread).
  void Destroy();
  HWND GetHwnd() const { return hwnd_.load(); }

  bool HasWindow() override;
  bool IsVisible() override;
  void Show() override;
  void Hide() override;
  void BeginTotal(int64_t size) override;
  void BeginFile(const std::wstring &source, const std::wstring &destination, int64_t size) override;
  void UpdateProgress(int64_t runningTotal, int64_t done) override;
  void showProgressEntry(const std::wstring &path, const std::wstring &direction, int64_t size) override;
  void SetComplete() override;
  bool IsCancelled() override { return cancelled_; }

 private:
  static INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
  void hand(const NqXferProgressModel::Changes &c);
  void apply();
  static double now();

  std::atomic<HWND> hwnd_{nullptr};
  std::mutex lock_;
  NqXferProgressModel model_;
  NqXferProgressModel::Changes pending_;
  std::optional<bool> show_;
  bool posted_ = false;
  std::atomic<bool> cancelled_{false};
  DWORD thread_ = 0;
};
