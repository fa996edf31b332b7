#include "te/tecontrol/control/zeldialogwin.h"

#include "platform/ui/window.h"
#include "te/tecontrol/control/tecontrol.h"

ZelDialogWin::ZelDialogWin(CTecontrolCtrl &control, std::string script)
    : ControlDialogPort(control), ZelDialog(static_cast<ControlDialogPort *>(this), std::move(script)) {}

ZelDialogWin::~ZelDialogWin() { m_pCtrl.StopDialogTimer(); }

// The stored fields come through decrypt, so a scrambled value is sent in clear; one that does
// not unscramble sends nothing (the failure is reported by decrypt).
std::string ZelDialogWin::GetUserNameText() { return decrypt(m_pCtrl.m_userName).value_or(std::string()); }
std::string ZelDialogWin::GetPasswordText() { return decrypt(m_pCtrl.m_password).value_or(std::string()); }

bool ControlDialogPort::hasSession() const { return m_pCtrl.Session() != nullptr; }

// The lowest send layer: no line-end expansion, no echo and no key-macro record, so the user
// name and password never reach the screen or a recorded macro.
void ControlDialogPort::transmit(const char *bytes, int length) {
  if (bytes && length > 0) m_pCtrl.SendData(bytes, length);
}

void ControlDialogPort::sendBreak() {
  if (m_pCtrl.m_pMainConn) m_pCtrl.m_pMainConn->Break();
}

std::string ControlDialogPort::nodeText() { return m_pCtrl.m_node; }
int ControlDialogPort::portNumber() { return m_pCtrl.m_netPort; }

// The loop clock: the same time base as the dialog timer, so time-outs and ticks agree (and a
// test clock drives both).
DWORD ControlDialogPort::ticks() { return static_cast<DWORD>(plat::loopNowMs()); }

void ControlDialogPort::startTimer(int ms) { m_pCtrl.StartDialogTimer(static_cast<UINT>(ms > 0 ? ms : 1)); }
void ControlDialogPort::stopTimer() { m_pCtrl.StopDialogTimer(); }

bool ControlDialogPort::stripParity() const {
  TESession *s = m_pCtrl.Session();
  return s && s->stripParity;
}

int ControlDialogPort::captureState() const {
  TESession *s = m_pCtrl.Session();
  return s ? s->captureState : 0;
}

void ControlDialogPort::setCaptureState(int state) {
  if (TESession *s = m_pCtrl.Session()) s->captureState = state;
}
