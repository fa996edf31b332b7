// The login-dialog interpreter bound to a character-terminal control: what the script sends goes
// to the control's connection, ^B is the connection's break, ^H and ^C are the control's node
// and port, ^U and ^P take the control's UserName and Password (unscrambled when they hold a
// scrambled field), ticks come from the loop clock and the one-second tick is the control's
// dialog timer.
#pragma once

#include <string>

#include "te/tecontrol/dialog/zeldialog.h"

class CTecontrolCtrl;

// What the interpreter asks of the control. A base of its own: it is built before the
// interpreter and destroyed after it, so the interpreter's own destructor may still use it.
class ControlDialogPort : public DialogPort {
 public:
  explicit ControlDialogPort(CTecontrolCtrl &control) : m_pCtrl(control) {}

 protected:
  bool hasSession() const override;
  void transmit(const char *bytes, int length) override;
  void sendBreak() override;
  std::string nodeText() override;
  int portNumber() override;
  DWORD ticks() override;
  void startTimer(int ms) override;
  void stopTimer() override;
  bool stripParity() const override;
  int captureState() const override;
  void setCaptureState(int state) override;

  CTecontrolCtrl &m_pCtrl;
};

class ZelDialogWin : private ControlDialogPort, public ZelDialog {
 public:
  ZelDialogWin(CTecontrolCtrl &control, std::string script);
  ~ZelDialogWin() override;

 protected:
  std::string GetUserNameText() override;
  std::string GetPasswordText() override;
};
