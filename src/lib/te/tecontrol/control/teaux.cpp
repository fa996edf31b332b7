#include "te/tecontrol/control/teaux.h"

#include "te/tecontrol/control/tecontrol.h"

HRESULT TeAuxPort::invoke(const plat::ctl::DispMember &, WORD, std::span<plat::ctl::Variant>, plat::ctl::Variant &) {
  return DISP_E_MEMBERNOTFOUND;
}

std::unique_ptr<CTConnectionClient> TeAuxPort::MakeMainSerialClient() { return nullptr; }
void TeAuxPort::Prepare() {}
int TeAuxPort::Attach() { return 0; }
void TeAuxPort::Drop() {}
bool TeAuxPort::Exists() const { return false; }
const plat::ipc::Event *TeAuxPort::ReadEvent() const { return nullptr; }
void TeAuxPort::ReadAux() {}
bool TeAuxPort::PassThrough(int) { return false; }
