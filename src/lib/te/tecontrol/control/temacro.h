// Key-macro recording: lines the user sends, with the host text seen before them.
#pragma once

#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;

class TeKeyMacro {
 public:
  explicit TeKeyMacro(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // The bytes the send path sent.
  void RecordKeyMacro(const char *bytes, int length);
  // The tail of a host batch.
  void HostBatch(const BYTE *data, int count);

 private:
  CTecontrolCtrl &c_;
};
