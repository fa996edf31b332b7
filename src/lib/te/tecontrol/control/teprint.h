// Screen printing, the printer-slot properties and print setup of the control.
#pragma once

#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"
#include "platform/ui/window.h"

class CTecontrolCtrl;
struct TEPrinterSlot;
struct TEPageSetup;

// Values of the LastError property that the print paths set.
constexpr LONG TE_PRINT_OK = 0;
constexpr LONG TE_PRINT_NO_PRINTER = 1000;  // printer not opened, no device context, job failed
constexpr LONG TE_PRINT_CANCELLED = 1001;   // the page setup gave no record
constexpr LONG TE_PRINT_NO_SESSION = 1002;

class TePrinting {
 public:
  explicit TePrinting(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // Prints the screen on the current slot; the device name of its page setup.
  std::u16string PrintScreen();
  // The two print paths: to a printer (raw through the spooler or drawn) and to a file.
  void PrintScreen_Printer();
  void PrintScreen_File();
  // Ends printing on the current slot with the forced stop; TRUE.
  BOOL StopPrint();
  // The data road calls this on every turn: a withheld stop ends after the slot's idle time.
  void IdleStopCheck();
  // A print that ends after an idle time is open.
  bool IdleStopPending();

  // The print-setup text of a slot (0..5): eleven numbers separated by ";" (lines, columns,
  // orientation, paper size, paper length, the 32-bit field after it, default source, margins
  // bottom, left, top, right). Empty when the slot is out of range or has no page setup.
  std::u16string GetPrintSetup(int printer);
  // Reads such a text into the slot (as far as it goes); a bad text or slot changes nothing.
  void SetPrintSetup(int printer, const std::string &text);
  // The page setup of the current slot (no dialog exists here), then the printer list with its
  // printer first.
  std::u16string PrintSetup(HWND owner);

  // The control slots behind the printer properties; `slot` is 0..5, other values do nothing
  // and read as empty or 0. An empty (or null) text clears both names.
  void SetPrinterFileOf(int slot, const std::string &text);
  std::u16string GetPrinterFileOf(int slot);
  void SetPrinterFlagsOf(int slot, int request);
  int GetPrinterFlagsOf(int slot);
  std::u16string GetPrinterFileText(int slot);
  std::u16string GetCurrentPrinterFileText();
  std::string GetPrinterFileTextA(int slot);
  std::string GetCurrentPrinterFileTextA();

  // The last error the print paths set (also given to the control's LastError property).
  LONG LastError() const { return lastError_; }

 private:
  void setLastError(LONG v);
  TEPrinterSlot *slot(int index);
  TEPrinterSlot *currentSlot();
  bool printRaw(const std::u16string &printer);
  void printDrawn(std::u16string printer);
  HRESULT invokeSlotProperty(int kind, int slot, bool put, std::span<plat::ctl::Variant> args,
                             plat::ctl::Variant &result);

  CTecontrolCtrl &c_;
  LONG lastError_ = 0;
};
