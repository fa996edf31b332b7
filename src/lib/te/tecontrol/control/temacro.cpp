#include "te/tecontrol/control/temacro.h"

#include "te/tecontrol/control/tecontrol.h"

HRESULT TeKeyMacro::invoke(const plat::ctl::DispMember &, WORD, std::span<plat::ctl::Variant>, plat::ctl::Variant &) {
  return DISP_E_MEMBERNOTFOUND;
}

void TeKeyMacro::RecordKeyMacro(const char *, int) {}
void TeKeyMacro::HostBatch(const BYTE *, int) {}
