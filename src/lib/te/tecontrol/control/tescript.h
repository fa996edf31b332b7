// Script methods of the control: display, colours, reads, capture and the helpers.
#pragma once

#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;

class TeScriptMethods {
 public:
  explicit TeScriptMethods(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // 8-bit text fed to the emulation as if the host had sent it.
  void DisplayText(const std::string &text);

 private:
  CTecontrolCtrl &c_;
};
