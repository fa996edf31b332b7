#include "te/tecontrol/control/teprint.h"

#include "te/tecontrol/control/tecontrol.h"

HRESULT TePrinting::invoke(const plat::ctl::DispMember &, WORD, std::span<plat::ctl::Variant>, plat::ctl::Variant &) {
  return DISP_E_MEMBERNOTFOUND;
}

std::u16string TePrinting::PrintScreen() { return {}; }
BOOL TePrinting::StopPrint() { return TRUE; }
void TePrinting::IdleStopCheck() {}
