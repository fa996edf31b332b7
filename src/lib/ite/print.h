// Local printing of an IBM host control's screen: raw through the spooler (each row, then LF CR),
// drawn on a printer device context (a PDF job), or as text into a file; single screens and
// batches of up to 50 remembered screens. The printer properties of the control live here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"
#include "platform/draw/print.h"

namespace ite {

struct HostScreen;

// One remembered screen: top row first, rows x columns 16-bit cells.
struct PrintSnapshot {
  int index = 0, rows = 0, cols = 0;
  std::vector<uint16_t> cells;
  std::string Row(int r) const;  // the low bytes of a row
};
PrintSnapshot TakeSnapshot(const HostScreen *s, int index);

// One drawn document that characters are written into as they come (capture to the printer):
// LF moves down a line (a full page ends), CR back to the left edge, FF ends the page; other
// characters are buffered per line (at most 255) and drawn when the line moves or ends.
class PrintJob {
 public:
  PrintJob() = default;
  ~PrintJob();
  PrintJob(const PrintJob &) = delete;
  PrintJob &operator=(const PrintJob &) = delete;
  // Starts the document on `dc` (owned by the caller, kept until Close). `font` is the face to
  // size; lines and columns 0 are worked out from the device. False when the document did not start.
  bool Start(HDC dc, const LOGFONTA *font, int lines, int cols);
  void Char(uint16_t ch);
  // Ends the document; `abort` throws away what was not printed.
  void Close(bool abort);
  bool Open() const { return dc_ != nullptr; }
  int Lines() const { return lines_; }
  int Columns() const { return cols_; }
  int Pages() const { return pages_; }

 private:
  void Flush();
  void EndThePage();

  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  bool pagePending_ = true;
  int width_ = 0, height_ = 0, lineHeight_ = 0, lines_ = 0, cols_ = 0, x_ = 0, y_ = 0, pages_ = 0;
  std::u16string line_;
};

class HostPrinter {
 public:
  static constexpr int kModeNone = 0, kModePrinter = 4;
  static constexpr uint32_t kOptSetupEachBatch = 0x10, kOptRaw = 0x20, kOptDefaultSetup = 0x40, kOptFormFeed = 0x80,
                            kOptRestoreSetup = 0x100;
  static constexpr int kMaxBatch = 50;

  HostPrinter();
  ~HostPrinter();

  // EPrint(on) and EPrintScreenMultiple(text).
  std::function<void(bool)> onPrint;
  std::function<void(const std::string &)> onBatchScreen;

  // PrinterMode: options OR mode; the setter splits them.
  int GetMode() const { return static_cast<int>(options_) | mode_; }
  void SetMode(int value) {
    mode_ = value & 0xF;
    options_ = static_cast<uint32_t>(value) & 0xFF0;
  }
  const std::string &File() const { return name_; }
  // A new name discards the printer chosen in the Print Setup dialog.
  void SetFile(const std::string &name) {
    if (name != name_) setupPrinter_.clear();
    name_ = name;
  }
  // PrinterFlags: 1 while appending is off.
  int GetFlags() const { return (flags_ & 1) ? 0 : 1; }
  void SetFlags(bool on) { flags_ = on ? ((flags_ | 2) & ~1u) : ((flags_ | 1) & ~2u); }
  bool Flush() const { return flags_ & 8; }
  void SetFlush(bool on) { flags_ = on ? (flags_ | 8) : (flags_ & ~8u); }

  // PrintScreen: prints per the mode. 0 printed (or nothing to do), -1 failed (nothing or not
  // all of it was written, or the spooler refused the document), -2 refused (a file print of
  // more than 133 columns).
  int PrintScreen(const PrintSnapshot &snap);
  // PrintScreenMultiple: 0, or as PrintScreen for the options that print.
  int Multiple(int option, const std::function<PrintSnapshot(int)> &take);
  size_t BatchCount() const { return batch_.size(); }
  // Ends the print; false when the spooler did not take its document.
  bool EndPrint();

  // The page setup of capture to the printer: the printer it names (kept once confirmed).
  bool HasPageSetup() const { return hasPageSetup_; }
  const std::string &PageSetupDevice() const { return pageSetupDevice_; }
  void SetPageSetup(const std::string &device) {
    hasPageSetup_ = true;
    pageSetupDevice_ = device;
  }
  // The printer chosen in the Print Setup dialog, which drawn screen prints use ("" none).
  const std::string &SetupPrinter() const { return setupPrinter_; }
  // PrintSetup: option 0x100 restores the page setup that option 0x40 kept (for every control
  // of the process) and answers nothing (*list false); option 0x40 with a page setup keeps it
  // and answers its printer; no option at all runs the Print Setup dialog (`dialog`, which
  // answers the chosen printer) and answers PrinterFile; otherwise PrinterFile. *list tells
  // whether the caller turns the answer into the printer list.
  std::string PrintSetup(const std::function<bool(std::string &chosen)> &dialog, bool *list);

 private:
  int PrintToPrinter(const PrintSnapshot &snap);
  int PrintToFile(const PrintSnapshot &snap);
  int PrintBatch();
  // Ends the open document and lets go of the printer; false when the spooler did not take it.
  bool CloseJob();
  bool PrintRaw(const PrintSnapshot &snap);
  bool PrintDrawn(const PrintSnapshot &snap);

  int mode_ = kModePrinter;
  uint32_t options_ = 0;
  uint32_t flags_ = 0;
  std::string name_;
  bool hasPageSetup_ = false;
  std::string pageSetupDevice_, setupPrinter_;
  std::vector<PrintSnapshot> batch_;
  HANDLE_PRINTER raw_ = nullptr;
  bool rawDoc_ = false;
  HDC dc_ = nullptr;
  bool docOpen_ = false;
  HFONT font_ = nullptr;
  int y_ = 0, lineHeight_ = 0, lines_ = 0;
};

}  // namespace ite
