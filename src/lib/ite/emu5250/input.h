// 5250 keyboard input: key codes into cursor movement, typing under each field's FFW rules, the
// field exit keys with adjust and sign handling, the editing keys, the AID keys that answer the
// host's read command, the special records and the operator error codes.
#pragma once

#include "ite/emu5250/datastream.h"
#include "ite/emu5250/session.h"

namespace emu5250 {

namespace keys {
constexpr int Tab = 9, Up = 276, Down = 277, Right = 278, Left = 279, Home = 280;
constexpr int KpMinus = 291, KpStar = 314, KpPlus = 315, KpSlash = 316;
constexpr int Insert = 300, Delete = 301, Backspace = 319, HelpName = 457;
constexpr int BackTab = 1147, EraseInput = 1149, EraseEof = 1150, CursorSelect = 1158;
constexpr int FieldPlus = 1159, FieldMinus = 1160, FieldExit = 1161, FieldMark = 1162, Dup = 1163;
constexpr int ErrorReset = 1175, EndOfField = 1177;
}  // namespace keys

class CInput {
 public:
  CInput(CFwsSession *session, CDataStream *stream) : s(session), ds(stream), host(session->host) {}

  // The entry point of every key; false when the key was ignored (no display buffer).
  bool ProcessKey(int key);
  void ProcessAidKey(int key);
  void ProcessFieldKey(int key);
  void DoFieldExits(int key);
  void RightAdjust(int first, int last, uint16_t ffw, uint8_t fill);
  void DoDelete();
  // Shows a four-digit operator error code on the error line (state 2, alarm).
  void ShowOperatorError(const char *code);
  // Mouse clicks: column from 0, row counted from the window's bottom line (0 the bottom row).
  void MoveCursorToCell(int column, int rowFromBottom);
  void MoveCursor(int address, int direction = 1);

  static bool IsAidKey(int key);
  static bool IsNavigationKey(int key);

 private:
  bool InputField() const { return s->currentField && !s->currentField->bypass(); }
  bool PartlyFilled(const FieldEntry *f) const;
  // The mandatory-fill check before leaving the current field: true (after showing 0014) when
  // the move is refused.
  bool RefuseLeave(int target);
  void NextFieldFrom(int address);
  void Tab();
  void BackTab();
  void UpDown(int delta);
  void LeftRight(int delta);
  void Home();
  void Backspace();
  void EraseEof();
  void EraseInput();
  void DupOrMark(int key);
  void CursorSelect();
  void ErrorReset();
  void EnterSystemRequest();
  void EndSystemRequest();
  void AutoSend(const FieldEntry *f);
  int DbcsAdjust(int address, int direction) const;
  bool ExecuteUnlocked(int key);

  CFwsSession *s;
  CDataStream *ds;
  CFwsHost *host;
};

}  // namespace emu5250
