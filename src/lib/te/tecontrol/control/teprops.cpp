#include "te/tecontrol/control/teprops.h"

#include "te/tecontrol/control/tecontrol.h"

HRESULT TeProperties::invoke(const plat::ctl::DispMember &, WORD, std::span<plat::ctl::Variant>, plat::ctl::Variant &) {
  return DISP_E_MEMBERNOTFOUND;
}

void TeProperties::SetTerminalTypeProp(int, const std::string &) {}
