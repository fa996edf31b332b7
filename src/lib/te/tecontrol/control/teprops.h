// Properties of the character-terminal control: where each keeps its value and what a change does.
#pragma once

#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;

class TeProperties {
 public:
  explicit TeProperties(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // Sets connection property `prop` to the TerminalType text, or to `name` when that is empty.
  void SetTerminalTypeProp(int prop, const std::string &name);
  // 1 while the serial properties address the auxiliary port group.
  int auxSelected = 0;
  // SSH port forwards set through SetPropString/SetPropInt; Connect sends them for SSH. An
  // entry is in use when all four fields are set.
  struct SshForward {
    int localPort = 0;
    std::string host;
    int remotePort = 0;
    int type = 0;
    bool used() const { return localPort && remotePort && type && !host.empty(); }
  };
  SshForward forwards[30];

 private:
  CTecontrolCtrl &c_;
};
