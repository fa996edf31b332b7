// Waits, keyboard reads and the login-dialog driver of the control.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;
class ZelDialogWin;

class TeDialogDriver {
 public:
  explicit TeDialogDriver(CTecontrolCtrl &c);
  ~TeDialogDriver();
  TeDialogDriver(const TeDialogDriver &) = delete;
  TeDialogDriver &operator=(const TeDialogDriver &) = delete;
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
  // A modal wait (DoMessageLoopEx or a read) runs the message loop.
  bool Waiting() const { return !m_frames.empty(); }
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

  // The modal loop: 0 done, 1 timed out, 2 the collected text holds ENQ or ETX. The fourth
  // argument is not used.
  int DoMessageLoopEx(int allWindows, int pumpAfterData, int timeoutMs, int unused = 0);
  // A keyboard read: up to maxLength characters (-1: up to Enter), echoed when asked.
  std::u16string ReadFromKeyboard(int maxLength, bool echo);
  // Line editing of a keyboard read.
  void EditReadLine(int code);
  // 0 no session or already running, -1 time-out, -2 user exit, else the matched case
  // (with wait) or 0.
  int PerformDialog(const std::string &script, int wait, int isLogin);
  int DoDialog(const std::u16string &script) { return PerformLogin(script, 1, 0); }
  int Wait(const std::u16string &texts, int seconds);
  int Terminal(const std::u16string &texts);
  void CancelDialog();
  // One step of the running dialog (a host byte, or -1 for a tick); its status.
  int DriveDialog(int input);
  void Dialog_HaveData(const BYTE *bytes, int length);
  // Dialog mode 2: adds host bytes to the line text; 3, or -1 for a limit of 0.
  int CollectLine(const BYTE *bytes, int length, int limit);

  // The scripts that Wait and Terminal run, before their escapes are decoded.
  static std::string WaitScript(const std::string &texts, int seconds);
  static std::string WaitList(const std::string &texts);

  // The reading methods of the script interface.
  std::u16string Read(const std::u16string &prompt, bool echo);
  std::u16string Chrin();
  std::u16string Chrdy();
  std::u16string Comin();
  bool Comst();
  int Keyin();
  std::u16string Cread(int timeoutSeconds, int chars, int option);

  bool InTerminal() const { return m_inTerminal != 0; }
  int DialogMode() const { return m_dialogMode; }
  int MatchedCase() const { return m_resultCase; }
  bool TimedOutResult() const { return m_resultTimedOut != 0; }
  bool Reading() const { return m_read.reading; }

 private:
  // One nested modal loop: its own done and break flags, so a loop inside another ends only
  // for what concerns it.
  struct Frame {
    bool done = false;
    bool brk = false;
    bool quit = false;
  };
  // State of one keyboard read; a nested read saves the outer one and puts it back.
  struct ReadState {
    bool reading = false, echo = false, singleKey = false;
    int keyRead = 0;
    int maxLength = -1;
    std::u16string text;
    Frame *frame = nullptr;
  };

  int runLoop(Frame &f, int allWindows, int pumpAfterData, int timeoutMs);
  void finishRead();
  void displayText(const std::u16string &text);
  void placeCaret();
  void stopForStatus(int status, const char *where);
  bool collectedHas(char16_t a, char16_t b) const;

  CTecontrolCtrl &c_;
  std::unique_ptr<ZelDialogWin> m_running;
  // Dialogs stopped while one of their own calls was still on the stack; freed once it returns.
  std::vector<std::unique_ptr<ZelDialogWin>> m_retired;
  int m_driveDepth = 0;
  int m_resultCase = 0;
  BYTE m_resultTimedOut = 0, m_userExit = 0;
  int m_isLogin = 0;
  bool m_pendingLoginStop = false;
  Frame *m_dialogFrame = nullptr;   // the loop of a PerformDialog that waits
  Frame *m_collectFrame = nullptr;  // the loop of a Cread
  std::vector<Frame *> m_frames;    // every running loop, innermost last
  bool m_endAll = false;
  bool m_deadlineArmed = false;
  uint64_t m_deadline = 0;
  ReadState m_read;
  int m_inTerminal = 0;
  int m_dialogMode = 0;
  std::string m_lineText;
  int m_lineLimit = 0;
  bool m_lineComplete = false;
  bool m_keyCollect = false;
  std::u16string m_collected;
  mutable std::mutex m_collectLock;
};
