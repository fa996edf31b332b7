// The 3270 data-stream engine: one host record at a time is executed against the presentation
// space (command, write control character, orders and data), and the engine builds the inbound
// records (read answers, attention keys). Plain functions over one session's `Host3270` state;
// the control that owns the state supplies the hooks (trace, send, keyboard, alarm).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ite/emu3270/bufcodes.h"

namespace ite {
struct HostScreen;
}

namespace emu3270 {

constexpr int kMaxCells = 10560;  // 132 x 80
constexpr int kInboundSize = 2048;
constexpr int kOutboundSize = 2048;
// A host record longer than this is dropped: nothing a real host sends comes near it, and the
// assembly buffer must not grow without bound on a stream that never ends a record.
constexpr size_t kRecordCap = 64 * 1024;

// Trace categories of the engine (all under the 3270 trace name).
constexpr int kTraceDataStream = 0x8000;
constexpr int kTraceDump = 0x80000;
constexpr int kTraceWire = 0x100000;

// Field-mark plane values.
constexpr uint8_t kMarkField = 1;
constexpr uint8_t kMarkGE = 2;

// Field attribute bits.
constexpr uint8_t kFaProtected = 0x20;
constexpr uint8_t kFaNumeric = 0x10;
constexpr uint8_t kFaDisplayMask = 0x0C;
constexpr uint8_t kFaNonDisplay = 0x0C;
constexpr uint8_t kFaMdt = 0x01;

// Attribute-plane word.
constexpr uint32_t kAttrDefaultHighlight = 0x1000;
constexpr uint32_t kAttrGE = 0x2000;
constexpr uint32_t kAttrReverse = 0x4000;
constexpr uint32_t kAttrUnderscore = 0x8000;
constexpr uint32_t kAttrHighlightMask = 0xF000;

// AIDs.
constexpr uint8_t kAidNone = 0x60;
constexpr uint8_t kAidEnter = 0x7D;
constexpr uint8_t kAidPA1 = 0x6C;
constexpr uint8_t kAidPA2 = 0x6E;
constexpr uint8_t kAidPA3 = 0x6B;
constexpr uint8_t kAidClear = 0x6D;
constexpr uint8_t kAidTestRequest = 0xF0;
constexpr uint8_t kAidStructuredField = 0x88;

// Status bits of one session (what a responder reads of it). Kept per session: two sessions in
// one process never share their insert, lock or wait state.
struct HostStatusBlock {
  uint8_t bytes[12] = {};
  uint64_t tick = 0;
};
constexpr uint8_t kStatusInsert = 0x80;     // byte 0
constexpr uint8_t kStatusHostWrite = 0x10;  // byte 0
constexpr uint8_t kStatusStarted = 0x04;    // byte 0
constexpr uint8_t kStatusTermWait = 0x40;   // byte 8
constexpr uint8_t kStatusSysLock = 0x20;    // byte 10

// What the engine needs of its owner. Every member has a harmless default.
class Host3270Hooks {
 public:
  virtual ~Host3270Hooks() = default;
  virtual bool TraceOn(int /*category*/) { return false; }
  virtual void Trace(int /*category*/, const std::string & /*line*/) {}
  // Takes the bytes of the outbound buffer; returns false when the connection cannot take them
  // now (they stay pending).
  virtual bool SendToHost(const uint8_t * /*data*/, size_t /*len*/, bool /*endOfRecord*/) { return true; }
  virtual void KeyboardUnlock() {}
  virtual void Beep() {}
  virtual void ScreenSizeChanged(int /*rows*/, int /*cols*/) {}
  virtual void StatusIndicator(int /*which*/, bool /*on*/) {}
  // The keyboard was locked by an attention key.
  virtual void KeyboardLock() {}
  // The attention key: the connection's break signal.
  virtual void SendAttention() {}
};

// One node of the key-sequence tree: the byte it matches (0xFF matches any byte), its value
// (kNodeUnbound, kNodeInterior, or an index of the key-function table) and its links as
// indexes into the tree's node vector (-1: none).
struct KeyNode {
  uint8_t byte = 0;
  int value = -1;
  int sibling = -1;
  int child = -1;
};
constexpr int kNodeUnbound = -1;
constexpr int kNodeInterior = -2;
constexpr int kTypeAheadSlots = 201;
constexpr int kKeyQueueSize = 100;

struct Host3270 {
  Host3270Hooks *hooks = nullptr;

  int rows = 24, cols = 80, size = 1920;
  int model = 1;
  bool extended = false;
  int modelRows = 24, modelCols = 80;
  int userRows = 0, userCols = 0;
  bool fixedSize = false;

  int bufferAddress = 0;
  int cursorAddress = 0;
  uint32_t charAttr = 0;
  bool orderSeen = false;
  bool gePending = false;
  int changedLow = 1920, changedHigh = -1;
  std::vector<bool> dirtyRows = std::vector<bool>(80, false);
  bool tn3270e = false;
  bool bound = false;     // a BIND image named the sizes in force
  bool sscpLu = false;    // the host's last data was SSCP-LU data: answers go back as such
  bool transferActive = false;
  bool tabStops[160] = {};
  int homeRow = 0, leftMargin = 0;
  bool numericCheckOff = false;
  bool keyboardLocked = false;

  uint8_t ps[kMaxCells] = {};
  uint8_t marks[kMaxCells] = {};
  uint32_t attrs[kMaxCells] = {};

  HostStatusBlock status;

  // Record assembly.
  std::vector<uint8_t> record;
  bool discarding = false;

  // Inbound direction.
  uint8_t aid = 0;
  bool aidPending = false;
  uint8_t inbound[kInboundSize] = {};
  int inboundWrite = 0, inboundSent = 0;
  uint8_t outbound[kOutboundSize] = {};
  int outboundWrite = 0;
  bool eorPending = false;

  // Keyboard.
  bool started = false;
  bool insertMode = false;
  bool backspaceErases = false;
  bool silent = false;
  int typeAhead[kTypeAheadSlots] = {};
  int typeAheadHead = 0, typeAheadTail = 0;
  uint8_t keyQueue[kKeyQueueSize] = {};
  int keyQueueRead = 0, keyQueueWrite = 0;
  // The sequence tree: node 0 is the root; empty until the key map is parsed.
  std::vector<KeyNode> keyTree;
  int keyNode = 0;  // the node of a sequence in progress (0: none)
  int spaceEntry = -1;
  bool recordError = false;  // the last host record was refused or cut short

  // Refresh into the host screen window (none: headless).
  ite::HostScreen *screen = nullptr;
  uint32_t foregroundPalette[13] = {0x00FFFFFF, 0x00FFFF00, 0x0000FF00, 0x0000FFFF, 0x00FFFF00, 0x00F09078, 0x000000FF,
                                    0x00FF00FF, 0x0000FF00, 0x00FFFF00, 0x0000FFFF, 0x00808080, 0x00FFFFFF};
  uint32_t backgroundPalette[13] = {};
  int lastCursorShown = -1;
  bool windowReady = false;
  bool refreshSuspended = false;
  int freezeCount = 0;
  bool showFieldAttributes = false;
  uint8_t nonDisplayChar = 0;
  // The field layout at the last hash: a buffer per session, overwritten by the next call.
  std::string hash;
};

// Engine set-up and sizes.
void InitDataStream(Host3270 &h);
// The session: start (parses the key map on the first start) and reset (stopped, model 1,
// record state and outbound buffer cleared).
void StartSession(Host3270 &h);
void ResetSession(Host3270 &h);

// Refresh into the host screen window (no-ops without one).
bool RefreshIfNeeded(Host3270 &h);
void DrainRefresh(Host3270 &h);
void FastScreen(Host3270 &h);
void SyncCursorAddress(Host3270 &h);
void BeginScreenUpdate(Host3270 &h);
void EndScreenUpdate(Host3270 &h);
void SuspendRefresh(Host3270 &h);
void ShowFieldAttributes(Host3270 &h, bool on);
void SetForegroundColour(Host3270 &h, int index, uint32_t colour);
void SetBackgroundColour(Host3270 &h, int index, uint32_t colour);
int ColourClass(int code);
// The MD5 of the field layout (where the fields start), 32 lower-case hex digits; empty
// without a record.
std::string ScreenHash(Host3270 *h);
void SetModelScreenSize(Host3270 &h);
std::string GetTerminalTypeString(int model, bool extended);
void EraseAllBuffers(Host3270 &h);

// Outbound: host records into the presentation space.
// Appends host bytes; `endOfRecord` says the telnet layer saw IAC EOR after them, and the
// record then runs. Returns true when a record ran.
bool AssembleHostRecord(Host3270 &h, const uint8_t *data, size_t len, bool endOfRecord);
size_t DataFromNetwork(Host3270 &h, const uint8_t *data, size_t len, bool endOfRecord);
int DecodeBufferAddress(uint8_t b1, uint8_t b2);
void ProcessWCC(Host3270 &h, uint8_t command, uint8_t wcc);
size_t ProcessStructuredField(Host3270 &h, const uint8_t *data, size_t len);
void RestoreKeyboard(Host3270 &h);
std::string FieldAttributeText(uint8_t fa);
std::string PositionText(const Host3270 &h, int address);
void ExitString(Host3270 &h, const char *message, int code);

// Presentation-space queries.
inline bool IsFieldAttribute(const Host3270 &h, int a) { return (h.marks[a] & kMarkField) && h.ps[a] >= 0xC0; }
// Address of the field attribute governing `a`, or -1 on an unformatted screen.
int FindFieldAttribute(const Host3270 &h, int a);
bool IsFormatted(const Host3270 &h);

// Inbound: records for the host.
void ResetInboundBuffer(Host3270 &h);
bool PutInbound(Host3270 &h, uint8_t byte);
void PutBufferAddress(Host3270 &h, int address);
// The two address bytes of a buffer address: 12-bit coded through the address table, or 14-bit
// binary on a screen of more than 4,096 cells.
void EncodeBufferAddress(const Host3270 &h, int address, uint8_t out[2]);
size_t DataToNetwork(Host3270 &h, const uint8_t *data, size_t len, bool endOfRecord);
void SendReadBuffer(Host3270 &h);
void SendReadModified(Host3270 &h, uint8_t command);
// One record of query replies, selected by a mask of reply bits (0xFF: all eight).
void BuildQueryReply(Host3270 &h, uint8_t mask);
// Hands the inbound buffer's unsent bytes to the connection as the end of a record.
void FlushInbound(Host3270 &h);
// Called after an attention key set `aid`.
void SendAid(Host3270 &h);
// The owner calls this once it has written the outbound buffer to the connection.
void OutboundSent(Host3270 &h);

}  // namespace emu3270
