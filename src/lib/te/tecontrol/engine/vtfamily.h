#pragma once
// Mode words and dispatch of the VT family, kept in the session's family block. Only the VT
// files include this header.

#include <string>
#include <string_view>

#include "te/tecontrol/engine/session.h"
#include "te/tecontrol/engine/vtkeys.h"
#include "te/tecontrol/engine/vtparser.h"

// Every VT mode word; a reset starts from these values.
struct VtModes {
  int c1Level = 0;   // 2: 0x80..0x9F are controls
  int send8bit = 0;  // reports start with 8-bit introducers
  int udkLocked = 0;
  int nrcMode = 0;
  int glShift = 0, grShift = 1, singleShift = 0;  // singleShift: 3 SS2, 4 SS3
  int gSets[4] = {0, 2, 2, 2};
  int savedRow = 0, savedCol = 0, savedOriginRow = 0, savedGl = 0, savedSingleShift = 0;
  uint64_t savedCurAttr = 0;
  int cursorSaved = 0;
  int cursorKeyMode = 0, keypadMode = 0, insertMode = 0, newLineMode = 0, keyboardLocked = 0;
  int originMode = 0, lrMarginMode = 0, cursorVisible = 0;
  int graphicsSet = 0;
  uint8_t prnCtlState = 0;
  uint8_t prnHeld = 0;
  int udkKey = -1;
  int statusCapture = 0;
  // device-control strings
  int dcsType = 0;
  int rspsKind = 0;
  std::string dcsData;
  std::string decsclText;
  int decsclSet = 0;
  char statusDisplay = '0';
  // DECSASD with the status-line mode: the attribute state put aside
  uint64_t asideAttr = 0;
  decltype(TESession::classTable) asideClasses = {};
  // and the status line's own, kept while writing goes to the main screen
  uint64_t statusAttr = 0;
  decltype(TESession::classTable) statusClasses = {};
  int statusActive = 0;
  int captureRow = 0, captureCol = 0;
  int mbHolder = 0;  // lead byte of a double-byte pair
};

class VtFamily final : public VtSink {
 public:
  explicit VtFamily(TESession *session);

  // Status-line capture and operating-system commands keep at most this much text.
  static constexpr size_t kStringLimit = 4096;
  // Device-control data kept for a request (the parameter buffer's 80 bytes with its NUL).
  static constexpr size_t kDcsLimit = 79;

  TESession *s;
  VtParser parser;
  VtModes m;
  std::string stringBuf;  // status-line capture text
  int charSet = 0;        // national set of the session setting (0..13), kept across resets
  bool printerControllerOn = false;
  bool deferRecolour = false;  // SGR in progress: colours are applied to the attribute at its end
  // Tests: the parser hands over every unit, none passed over or dropped for having no effect
  // here, so a session without the shortcuts can be compared against one with them.
  bool everyUnit = false;
  // Tests: every character goes through putChar, the reference the run paths of vtPrint are
  // compared against.
  bool charsOneByOne = false;
  char keyBuf[16] = {};  // table key sequence handed to the engine
  // Where the last short run of vtPrintRun left off: the next cell, the room
  // from it and the parser's unit count of that run. A run that comes one unit later has
  // nothing but the parser's own bytes between the two (VtParser::units), so it starts there
  // without asking again what the row, the line and the modes allow.
  struct RunOn {
    TECell *next = nullptr;
    int room = 0;
    uint64_t unit = ~uint64_t{0};  // no unit is one past it
  } runOn;
  bool runOnHolds() const { return runOn.unit + 1 == parser.units(); }

  void applyParserOptions();
  // Replies and keys in their 8-bit form (S8C1T): never under UTF-8, where a lone C1 byte is not
  // a character and the host would take it as broken text.
  bool sends8bit() const { return m.send8bit != 0 && (s->vid.MBMode & 0x0F) != 1; }
  // Makes an attribute current: new characters take it and the window draws with it.
  void setAttr(uint64_t attr) {
    s->curAttr = attr;
    emSetAttr(s, attr);
  }
  // A character for the cell at the cursor; `mapped` false stores the byte as it came (the
  // bytes of a double-byte character are not characters of the G0-G3 sets).
  void putChar(uint64_t value, bool mapped = true);
  void putUnicode(uint32_t codePoint);
  // UTF-8 text from bytes[0], a lead byte, stored as one block where putChar would store each of
  // its characters on the cursor's line short of the last column; returns the bytes taken (0:
  // the character goes byte-wise).
  size_t putUtf8Run(const uint8_t *bytes, size_t count);
  // A character of no width (a combining mark): into the cell of the character before it.
  void putMark(uint32_t mark);
  int cellWidth(uint32_t codePoint);
  struct WidthMemo {
    uint32_t codePoint = 0;
    int width = 0;  // CharCellWidth(0)
  };
  static constexpr size_t kWidthMemo = 256;
  WidthMemo widthMemo[kWidthMemo];
  unsigned cls() const { return static_cast<unsigned>(s->classBits); }
  bool is(unsigned mask) const { return (cls() & mask) != 0; }

  // VtSink
  void vtPrint(const uint8_t *bytes, size_t count) override;
  size_t vtPrintRun(const uint8_t *bytes, size_t count, const VtTextBytes &text) override;
  void vtExecute(uint8_t control) override;
  void vtSubstitute() override;
  void vtC1(uint8_t control) override;
  void vtEscape(uint8_t final, std::string_view text) override;
  void vtCsi(uint8_t final, std::string_view text) override;
  void vtDesignate(int g, uint8_t final, bool percent) override;
  void vtHash(uint8_t final) override;
  void vtSpace(uint8_t final) override;
  void vtOsc(std::string_view text) override;
  void vtDcsStart(uint8_t final, std::string_view header) override;
  void vtDcsPut(uint8_t byte) override;
  void vtDcsPutRun(const uint8_t *bytes, size_t count) override;
  void vtDcsEnd(bool complete) override;
  void vtVt52(uint8_t final, uint8_t row, uint8_t col) override;
  void vtVt52Other(uint8_t final) override;
  void vtScoKey(int index, std::string_view text) override;

  // shared operations of the escape and control-sequence handlers
  void saveCursor();
  void restoreCursor();
  void index();
  void reverseIndex();
  void tab();
  void backTab();
  void fullReset();
  void enterVt52();
  void setLineAttr(int row, int value);
  void setLrMarginMode(int on);
  void printerControl(uint8_t byte, bool &display);

  // control sequences (vtcsi.cpp)
  void csiDispatch(uint8_t final, std::string_view text);
  void decPrivate(uint8_t final, std::string_view text);
  void scoPrivate(uint8_t final, std::string_view text);
  void eraseDisplay(int p);
  void eraseLine(int p);
  void setAnsiModes(std::string_view text, int v);
  void setDecModes(std::string_view text, int v);
  void sgr(std::string_view text);
  void sgrSco(std::string_view text);
  void colour(int n, int save = 0);
  void setClassColour(int cl, int pair, int save);
  void rectangle(uint8_t final, std::string_view text);
  void statusLine(uint8_t final, std::string_view text);
  void mediaCopy(int p);
  void scroll(int n, bool up);
  void insertDeleteLines(int n, bool insert);

  // reports and device-control strings (vtreport.cpp)
  void sendString(std::string_view text);
  void sendCsi(std::string_view text);
  void sendDcs(std::string_view text);
  void reportDA(bool secondary);
  void reportDSR(int p, bool privateForm);
  void reportMode(int mode, bool dec);
  void reportPresentation(int kind);
  void reportTerminalState();
  void answerSettingRequest();
  void restoreCursorInfo(std::string_view data);
  void restoreTabs(std::string_view data);
  void restoreTerminalState(std::string_view data);
  void udkFinishValue();
};

// The family block of a session (created by vtreset).
VtFamily *vtFamily(TESession *s);
