#include "te/tecontrol/control/tedialogdrv.h"

#include "te/tecontrol/control/tecontrol.h"

HRESULT TeDialogDriver::invoke(const plat::ctl::DispMember &, WORD, std::span<plat::ctl::Variant>, plat::ctl::Variant &) {
  return DISP_E_MEMBERNOTFOUND;
}

bool TeDialogDriver::TakeReadKey(int) { return false; }
int TeDialogDriver::CheckDialogBreak(const char *, int) { return 0; }
int TeDialogDriver::PerformLogin(const std::u16string &, int, int) { return 0; }
void TeDialogDriver::StopDialog() {}
bool TeDialogDriver::Running() const { return false; }
void TeDialogDriver::DialogTimer() {}
int TeDialogDriver::OnHostBatch(const BYTE *, int) { return -1; }
bool TeDialogDriver::TakePendingLoginStop() { return false; }
bool TeDialogDriver::AbortCollected() const { return false; }
bool TeDialogDriver::CollectKey(int, bool &alsoSend) {
  alsoSend = true;
  return false;
}
void TeDialogDriver::EndAllWaits() {}
