// Waits, keyboard reads and the login-dialog driver of the control.
#pragma once

#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;

class TeDialogDriver {
 public:
  explicit TeDialogDriver(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // A keyboard read takes the key (the key road's first step); true when it did.
  bool TakeReadKey(int code);
  int CheckDialogBreak(const char *bytes, int length);
  // Runs a login or proxy script (wide text); the result of PerformDialog.
  int PerformLogin(const std::u16string &script, int wait, int isLogin);
  void StopDialog();
  bool Running() const;
  void DialogTimer();
  // A host batch, before the display: -1 to go on displaying, else the data road's result.
  int OnHostBatch(const BYTE *data, int count);
  // True once after a login dialog ended (the data road then fires ELoginStop).
  bool TakePendingLoginStop();
  // The collected text is exactly ETX and the control is not in terminal mode.
  bool AbortCollected() const;
  // The drain hands each key here first; true when the drain stops at this key.
  bool CollectKey(int raw, bool &alsoSend);
  // Ends every modal wait (window destruction).
  void EndAllWaits();

 private:
  CTecontrolCtrl &c_;
};
