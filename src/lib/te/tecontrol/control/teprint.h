// Screen printing, the printer-slot properties and print setup of the control.
#pragma once

#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;

class TePrinting {
 public:
  explicit TePrinting(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // Prints the screen on the current slot; the device name of its page setup.
  std::u16string PrintScreen();
  BOOL StopPrint();
  // The data road calls this on every turn: a withheld stop ends after the slot's idle time.
  void IdleStopCheck();

 private:
  CTecontrolCtrl &c_;
};
