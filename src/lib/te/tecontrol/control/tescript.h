// Script methods of the control: text shown as if the host had sent it, colours and display
// attributes, sending, capture, file-type and path look-ups, and the helpers behind them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;

class TeScriptMethods {
 public:
  explicit TeScriptMethods(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // 8-bit text (UTF-8; bytes that form no UTF-8 sequence count as Latin-1) fed to the emulation
  // as if the host had sent it.
  void DisplayText(const std::string &text);

  // Each UTF-16 unit goes to the emulation as one received value, the caret placed after each.
  // A character beyond Latin-1 goes as its UTF-8 bytes when the session decodes UTF-8, else as
  // "?": its low byte alone would show an unrelated character.
  void Display(std::u16string_view text);
  // Display, then CR LF.
  void DisplayNL(std::u16string_view text);
  LONG Cls();
  // New colour pens from the palette, the whole screen repainted, the caret placed.
  void Redraw();
  // 1-based cursor position; 0 without a session.
  LONG GetCaretRow();
  LONG GetCaretCol();
  void SetScreenOffset(LONG type, LONG offset);
  LONG GetRGBEntry(LONG entry);
  void SetRGBEntry(LONG entry, LONG rgb);

  // The colour methods number the colour table without its entry 5 (0..4 are entries 0..4,
  // 5 and above are the entry one higher). 0 done; -1 refused (nType 0 with value 0, or an
  // argument the colour setter rejects).
  LONG SetFGColor(LONG type, LONG value);
  LONG SetBGColor(LONG type, LONG value);
  LONG SetTextAttribute(LONG type, LONG value);
  LONG GetTextAttribute(LONG type);
  BOOL SetBackgroundImage(const std::string &file, LONG method);
  void RevDim(LONG on);

  // The whole text through the wide send path; the bytes sent.
  LONG Xmit(std::u16string_view text);
  // Key names in angle brackets, escapes and characters, each code queued as a typed key.
  LONG SendKey(std::u16string_view text);
  void Break();
  void InterruptProcess();
  void Flush();
  // The main connection's status; -1 without a main connection or when it reports none.
  LONG MdmStat();

  // nType 11 writes the scroll-back and the screen to the file (0, -1 when it cannot be
  // opened); any other nType is a capture request, answered 0.
  LONG Capture(LONG type, const std::string &file);

  // The program registered to open a file type, as text only (it is never run); empty when
  // unknown or when a key or value does not fit the look-up's 100 bytes.
  static std::string GetExe(const std::string &fileType);
  // The first full path of `file` in the places named by the letters of `places` (P the PATH
  // folders, S the system folder, U the user folder); empty at any other letter, when nothing
  // is found, or when the path does not fit 100 bytes.
  static std::string GetPath(const std::string &file, const std::string &places);

  // The colour setter: entry 0..16, foreground and background settings 1..16 (palette index
  // + 1; above 16 none). 0, or the error number it reported (4107, 910).
  int SetColorEntry(int entry, int fg, int bg);
  // A method's colour number as a colour-table entry.
  static int ColorEntryOf(int number) { return number < 5 ? number : number + 1; }

 private:
  void displayUnit(char32_t codePoint);
  int writeScreenText(const std::string &file);

  CTecontrolCtrl &c_;
};
