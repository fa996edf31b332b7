// The auxiliary serial port: pass-through printing to it and its input to the host.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"
#include "te/tecontrol/control/connclient.h"

class CTecontrolCtrl;

class TeAuxPort {
 public:
  explicit TeAuxPort(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // The main serial client for ConnectionType 2, or null when the settings are incomplete.
  std::unique_ptr<CTConnectionClient> MakeMainSerialClient();
  // Connect steps: the aux client before the main client is made, its attach after.
  void Prepare();
  int Attach();
  void Drop();
  bool Exists() const;
  const plat::ipc::Event *ReadEvent() const;
  // The data road: reads the aux client and sends on what arrives.
  void ReadAux();
  // True when the byte went to the aux port (pass-through printing), not to the screen.
  bool PassThrough(int byte);

 private:
  CTecontrolCtrl &c_;
};
