// The 5250 data-stream interpreter: one host record at a time (RFC 1205: a 10-byte header and
// its data), its opcode, the commands after ESC and the orders and data of Write to Display
// against the session record; and every record the terminal sends: read replies, Read Screen,
// the query reply, the saved screen, negative responses and the special key records.
//
// Host records are outside data. Every operand is read through bounds checks against the record
// end, every address is checked against the screen before it is used, and a Restore Screen is
// validated whole before any of it changes the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ite/emu5250/session.h"

namespace emu5250 {

// Record header.
constexpr uint16_t kRecordType = 0x12A0;
constexpr size_t kHeaderSize = 10;

// Opcodes.
constexpr uint8_t kOpNoOp = 0, kOpInvite = 1, kOpOutputOnly = 2, kOpPutGet = 3, kOpSaveScreen = 4,
                  kOpRestoreScreen = 5, kOpReadImmediate = 6, kOpReadScreen = 8, kOpCancelInvite = 10,
                  kOpMessageOn = 11, kOpMessageOff = 12;

// Flags of outbound records.
constexpr uint8_t kFlagError = 0x80, kFlagAttention = 0x40, kFlagSysReq = 0x04, kFlagTestRequest = 0x02,
                  kFlagHelp = 0x01;

constexpr uint8_t kEsc = 0x04;

// Sense codes of negative responses.
inline constexpr Sense kSenseCommand = {0x10, 0x03, 0x01, 0x01};
inline constexpr Sense kSenseClearParam = {0x10, 0x03, 0x01, 0x05};
inline constexpr Sense kSenseWsf = {0x10, 0x05, 0x01, 0x11};
inline constexpr Sense kSensePremature = {0x10, 0x05, 0x01, 0x21};
inline constexpr Sense kSenseRowCol = {0x10, 0x05, 0x01, 0x22};
inline constexpr Sense kSenseBackwards = {0x10, 0x05, 0x01, 0x23};
inline constexpr Sense kSenseFieldLength = {0x10, 0x05, 0x01, 0x25};
inline constexpr Sense kSenseFieldOverlap = {0x10, 0x05, 0x01, 0x26};
inline constexpr Sense kSensePastScreen = {0x10, 0x05, 0x01, 0x28};
inline constexpr Sense kSenseTooManyFields = {0x10, 0x05, 0x01, 0x29};
inline constexpr Sense kSensePastEnd = {0x10, 0x05, 0x01, 0x2A};
inline constexpr Sense kSenseHeader = {0x10, 0x05, 0x01, 0x2B};
inline constexpr Sense kSenseRoll = {0x10, 0x05, 0x01, 0x2C};
inline constexpr Sense kSenseAttribute = {0x10, 0x05, 0x01, 0x30};

// Key codes the data stream and the keyboard share.
namespace keys {
constexpr int Help = 257, CPrint = 304;
constexpr int F1 = 1120, F12 = 1131, F13 = 1132, F24 = 1143;
constexpr int PA1 = 1144, PA2 = 1145, PA3 = 1146, Clear = 1148;
constexpr int Attention = 1151, TestRequest = 1156, SysRequest = 1157;
constexpr int Enter = 1169, AutoEnter = 1170, EdgeTrigger = 1171, RollUp = 1172, RollDown = 1173;
constexpr int RecordBackspace = 1176, Print = 1178;
}  // namespace keys

// AID byte of a key code, 0 when it has none.
uint8_t TnKeyToAID(int key);

// Run-length coding of the saved screen: a run of 4 ... 255 equal bytes is 0x11, byte, count;
// a lone 0x11 is 0x11 0x11 0x01. Appends to out; answers the bytes written.
size_t RunLengthEncode(const uint8_t *data, size_t length, std::vector<uint8_t> *out);
// Decodes exactly `length` input bytes into at most `room` output bytes. Answers the bytes
// written, or -1 when the input is cut inside a run or a run would pass the output's end.
long RunLengthDecode(const uint8_t *data, size_t length, uint8_t *out, size_t room);

class CDataStream {
 public:
  explicit CDataStream(CFwsSession *session) : s(session), host(session->host) { m_out.reserve(16384); }

  // ---- receiving ----
  // Appends host bytes to the record being assembled; at `recordEnd` the record is
  // interpreted. A record longer than the receive buffer's cap is dropped with a negative
  // response. Answers true when a record was interpreted.
  bool ReceiveBytes(const uint8_t *data, size_t length, bool recordEnd);
  // Interprets the complete record in the receive buffer (0 ... readPos).
  void DoReadMessage(bool process = true);

  // ---- sending ----
  bool SendPacket(uint8_t flags, uint8_t opcode, size_t length, const uint8_t *data);
  void SendNegativeResponse(const Sense &sense);
  int ProcessRead();
  void SendAttention();
  void SendTestRequest();
  void SendSystemRequest();
  // Help in the error state: the error code record (flags 0x01).
  void SendHelpRequest();

  // ---- commands and orders ----
  bool ProcessData(bool writeContext);
  bool ProcessCommand();
  bool ProcessSaveScreen();
  bool ProcessRestoreScreen();
  bool ProcessWSF();
  void ProcessCC1(uint8_t cc1);
  void ProcessCC2(uint8_t cc2);
  void ClearUnit();
  bool ClearUnitAlternate();
  void ClearFormatTable();
  // Builds the saved-screen record (ESC 0x12 ...) of the current session.
  void BuildSavedScreen(std::vector<uint8_t> *out);

  // Counters tests and the control read.
  size_t recordsInterpreted = 0;
  size_t recordsDropped = 0;
  Sense lastSense{};
  bool lastFailed = false;

 private:
  bool Fail(const Sense &sense);
  bool Need(size_t n) const { return s->readPos + n < s->recordEnd || (n == 0); }
  size_t Left() const { return s->recordEnd > s->readPos ? s->recordEnd - s->readPos - 1 : 0; }
  uint8_t At(size_t offset) const { return s->receive[s->readPos + offset]; }
  bool ValidRowCol(int row, int column) const {
    return row >= 1 && row <= s->Rows() && column >= 1 && column <= s->Columns();
  }
  bool ProcessSOH();
  bool ProcessRA();
  bool ProcessEA();
  bool ProcessTD();
  bool ProcessSBA();
  bool ProcessIC();
  bool ProcessMC();
  bool ProcessStartOfField();
  bool ProcessWTD();
  bool ProcessWriteError();
  bool ProcessRoll();
  bool ProcessReadCommand(uint8_t command);
  bool ProcessReadScreen();
  void SetScreenSize(int columns, int rows, bool resetSession);
  void PlaceCursorAfterUnlock();
  void ApplyReadCC();
  void TraceRecord(uint8_t flags, uint8_t opcode, const uint8_t *data, size_t length);
  // Marks the data bytes (offsets in the reply) that came from non-display positions, so the
  // trace dump never shows them.
  void MaskNonDisplay(size_t replyOffset, int address, size_t count);
  bool NonDisplayAt(int address) const;

  CFwsSession *s;
  CFwsHost *host;
  std::vector<uint8_t> m_out;    // reply data being built
  std::vector<uint8_t> m_frame;  // header + data
  std::vector<bool> m_mask;      // reply bytes hidden in traces
  bool m_overflow = false;       // the record being received passed the cap
};

}  // namespace emu5250
